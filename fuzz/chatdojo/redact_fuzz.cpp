// Arbitrary text through the scrubbers, its first line as a caller's term. Valid UTF-8 in gives
// valid UTF-8 out; a prompt pattern holds at most 243 code points; the scrubbers never fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> terms;
  if (size_t nl = text.find('\n'); nl != std::string_view::npos && nl < 64) {
    terms.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  std::string out = chatdojo::RedactTextWithTerms(text, terms);
  std::string pattern = chatdojo::RedactPromptPatternWithTerms(text, terms);
  if (core::ValidUTF8(text)) {
    if (!core::ValidUTF8(out) || !core::ValidUTF8(pattern)) std::abort();
    if (core::RuneCount(pattern) > 243) std::abort();
  }
  return 0;
}
