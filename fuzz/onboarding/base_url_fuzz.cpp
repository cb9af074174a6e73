// Arbitrary text as the upload's base address. The result is empty or a scheme, "://" and a
// host, normalising it again changes nothing, and the token rule never reads past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/onboarding/batch.h"

namespace ob = tessaron::onboarding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string base = ob::normalizeHTTPBaseURL(raw);
  (void)ob::tokenSafeBase(raw);
  if (base.empty()) return 0;
  if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) std::abort();
  if (base.find_first_of("/?#", base.find("://") + 3) != std::string::npos) std::abort();
  if (ob::normalizeHTTPBaseURL(base) != base) std::abort();
  // Clear text is only ever chosen for loopback text or text that asked for it.
  if (base.rfind("http://", 0) == 0 && raw.find("http://") == std::string_view::npos &&
      !ob::tokenSafeBase(base)) {
    std::abort();
  }
  (void)ob::tokenSafeBase(base);
  return 0;
}
