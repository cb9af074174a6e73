// Arbitrary text fed to the tool-markup filter in pieces (the first byte seeds where it is cut,
// always between characters), checked against the pattern on the joined text: what passes is a
// beginning of the text, holds no markup, and ends no later than the text's first markup; a
// text without markup loses at most a held tail that begins with "<".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/filter.h"
#include "core/utf8.h"

namespace modelcall = tessaron::modelcall;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  modelcall::ToolMarkupFilter f;
  std::string out;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    size_t len = 0;
    tessaron::core::DecodeRune(text.substr(i), &len);
    i += len;
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 4 == 0 || i == text.size()) {
      out += f.Next(text.substr(start, i - start));
      start = i;
    }
  }
  long first = modelcall::toolMarkupIndex(text);
  if (!text.starts_with(out)) std::abort();
  if (modelcall::toolMarkupIndex(out) != -1) std::abort();
  if (first >= 0 && out.size() > static_cast<size_t>(first)) std::abort();
  if (first < 0 && out.size() < text.size() && text[out.size()] != '<') std::abort();
  return 0;
}
