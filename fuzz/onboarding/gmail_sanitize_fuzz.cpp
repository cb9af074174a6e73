// Any bytes through the body cleaner: valid UTF-8, no CR, no control character but LF, never
// longer than the input, and a second pass changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/pull_gmail.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = onboarding::sanitizeGmailBodyText(text);
  if (out.size() > text.size() || !core::ValidUTF8(out)) std::abort();
  for (unsigned char c : out) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) std::abort();
  }
  if (onboarding::sanitizeGmailBodyText(out) != out) std::abort();
  return 0;
}
