// Arbitrary bytes as a written address: normalisation must never crash, gives a lower-case,
// plausible, valid UTF-8 address or nothing, and normalising its own result gives it back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/emaildraft/text.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ed = tessaron::emaildraft;
  std::string text(reinterpret_cast<const char*>(data), size);
  ed::NormalizedAddress got = ed::parseNormalizedAddress(text);
  if (!tessaron::core::ValidUTF8(got.Address) || !tessaron::core::ValidUTF8(got.Name)) std::abort();
  if (!got.ok()) {
    if (!got.Name.empty()) std::abort();
    return 0;
  }
  if (tessaron::core::ToLower(got.Address) != got.Address) std::abort();
  if (!ed::isPlausibleEmail(got.Address)) std::abort();
  if (ed::parseNormalizedAddress(got.Address).Address != got.Address) std::abort();
  return 0;
}
