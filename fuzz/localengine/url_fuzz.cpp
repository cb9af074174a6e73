// Arbitrary text as a harvested web address. The clean form is empty or an http(s) address
// without user information, fragment or secret, cleaning it again changes nothing, and the
// deny test answers for both.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/localengine/records/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)localengine::IsDeniedDiscoveryUrl(text);
  std::string clean = localengine::sanitizeSignalURL(text);
  if (clean.empty()) return 0;
  if (!clean.starts_with("http://") && !clean.starts_with("https://")) std::abort();
  if (clean.find('#') != std::string::npos) std::abort();
  if (localengine::hasTourSecretToken(clean)) std::abort();
  if (clean.size() > 3 * size + 16) std::abort();
  if (localengine::sanitizeSignalURL(clean) != clean) std::abort();
  (void)localengine::IsDeniedDiscoveryUrl(clean);
  return 0;
}
