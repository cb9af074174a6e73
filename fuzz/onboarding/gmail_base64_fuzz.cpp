// Any text as Gmail body data: what decodes is read again the same from its URL-safe and its
// standard encoding, padded, with line breaks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "frontend/desktop/onboarding/pull_gmail.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = onboarding::decodeGmailBase64URL(text);
  if (!decoded) return 0;
  if (decoded->size() > text.size()) std::abort();
  std::string url = core::Base64UrlEncode(*decoded);
  std::string standard = core::Base64Encode(*decoded);
  if (!url.empty()) {
    if (onboarding::decodeGmailBase64URL(url + "\r\n") != decoded) std::abort();
    std::string broken = standard;
    broken.insert(broken.size() / 2, "\n ");
    if (onboarding::decodeGmailBase64URL(broken) != decoded) std::abort();
  }
  return 0;
}
