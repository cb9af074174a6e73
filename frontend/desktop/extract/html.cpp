// HTML bodies reduced to text: script and style gone, one line per block element, character
// references decoded, white space collapsed.
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/html_entities.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

const RE2& scriptStylePattern() {
  // The lazy match stops at the nearest closing tag; a greedy one would swallow the text between
  // two scripts.
  static const RE2 re(R"((?is)<(script|style)[^>]*>.*?</(script|style)>)");
  return re;
}
const RE2& blockTagPattern() {
  // The word boundary keeps "p" from matching "<pre>". Closing tags do not match, so they later
  // become spaces rather than line breaks.
  static const RE2 re(R"((?i)<\s*(br|p|div|tr|li|h[1-6])\b[^>]*>)");
  return re;
}
const RE2& anyTagPattern() {
  static const RE2 re(R"(<[^>]+>)");
  return re;
}

}  // namespace

std::string stripHTMLToText(std::string_view html) {
  std::string s(html);
  // Script bodies must go while their tags still mark them, and block tags before the general
  // pattern would turn them into spaces.
  RE2::GlobalReplace(&s, scriptStylePattern(), " ");
  RE2::GlobalReplace(&s, blockTagPattern(), "\n");
  RE2::GlobalReplace(&s, anyTagPattern(), " ");
  // Decoding after the tags are gone lets "&lt;b&gt;" survive as the text "<b>".
  s = normalizeTextNewlines(core::DecodeHTMLEntities(s));
  std::string out;
  std::string_view rest = s;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string cleaned;
    bool pendingSpace = false;
    size_t i = 0;
    while (i < line.size()) {
      size_t len = 0;
      char32_t r = core::DecodeRune(line.substr(i), &len);
      if (core::IsSpaceRune(r) && !(r == core::kRuneError && len == 1)) {
        // A space is written only once more text follows, so "  a  b " becomes "a b".
        pendingSpace = !cleaned.empty();
      } else {
        if (pendingSpace) cleaned.push_back(' ');
        pendingSpace = false;
        cleaned.append(line.substr(i, len));
      }
      i += len;
    }
    if (!cleaned.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += cleaned;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace tessaron::extract
