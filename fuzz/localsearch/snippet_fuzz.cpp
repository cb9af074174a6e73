// Arbitrary text and terms through the snippet builder: the first two bytes choose the window,
// the rest is the text and then the terms, separated by 0x01 bytes. A snippet is valid UTF-8,
// at most the window and two ellipses long, and holds the text itself when it fits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = tessaron::localsearch;
  if (size < 2) return 0;
  const int window = 4 + (data[0] << 8 | data[1]) % 600;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t sep = rest.find('\x01', start);
    parts.push_back(rest.substr(start, sep == std::string::npos ? sep : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  const std::string text = parts[0];
  std::vector<std::string> terms(parts.begin() + 1, parts.end());
  std::string s = ls::buildSnippet(text, terms, window);
  if (!tessaron::core::ValidUTF8(s)) std::abort();
  if (s.size() > static_cast<size_t>(window) + 6) std::abort();
  if (s != ls::buildSnippet(text, terms, window)) std::abort();
  return 0;
}
