// Arbitrary bytes as the nine fields of an onboarding record (split at NUL). Whatever validation
// accepts, sanitising leaves unchanged; sanitising always gives values from the sets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/chatdojo/chatdojo.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 12) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> f;
  size_t start = 0;
  while (f.size() < 9) {
    size_t nul = text.find('\0', start);
    f.push_back(
        text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  f.resize(9);
  // Any 64-bit duration, negative ones included (unsigned arithmetic wraps, as meant here).
  uint64_t bits = 0;
  for (char c : f[7]) bits = bits * 31 + static_cast<unsigned char>(c) - 64;
  const int64_t duration = static_cast<int64_t>(bits);
  bool alerts = !f[6].empty();
  auto v = chatdojo::ValidateOnboardingTelemetry(f[0], f[1], f[2], f[3], f[4], f[5], alerts,
                                                 duration, f[8]);
  chatdojo::OnboardingTelemetry s = chatdojo::SanitizeOnboardingTelemetry(
      f[0], f[1], f[2], f[3], f[4], f[5], alerts, duration, f[8]);
  if (s.DurationMs < 0 || s.DurationMs > 3'600'000) std::abort();
  if (!s.SessionHash.empty() && !chatdojo::isValidOnboardingSessionHash(s.SessionHash)) {
    std::abort();
  }
  if (v.ok()) {
    if (!(s == *v)) std::abort();
  } else if (!v.error().text().starts_with("invalid onboarding telemetry ")) {
    std::abort();
  }
  return 0;
}
