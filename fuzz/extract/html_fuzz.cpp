// Arbitrary bytes as HTML: the text has no tags' line structure left over: no empty lines and no
// line with white space at either end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string html(reinterpret_cast<const char*>(data), size);
  std::string text = ex::stripHTMLToText(html);
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.empty()) std::abort();
    if (tessaron::core::TrimSpace(line).size() != line.size()) std::abort();
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return 0;
}
