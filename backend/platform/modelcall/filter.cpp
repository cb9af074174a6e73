#include "backend/platform/modelcall/filter.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <array>

#include "core/utf8.h"

namespace tessaron::modelcall {
namespace {

const RE2& markupPattern() {
  static const RE2* re = new RE2(
      "<\\p{Cf}*/?\\p{Cf}*[｜|]\\p{Cf}*(?:D\\p{Cf}*S\\p{Cf}*M\\p{Cf}*L\\p{Cf}*[｜|]|"
      "t\\p{Cf}*o\\p{Cf}*o\\p{Cf}*l\\p{Cf}*[▁_])");
  return *re;
}

// A fenced span (the shortest run between two sets of three backticks, across lines) before an
// inline one (one line, no backtick inside).
const RE2& codeSpanPattern() {
  static const RE2* re = new RE2("(?s)```.*?```|`[^`\\n]*`");
  return *re;
}

// The beginnings that are held back while they are incomplete. The closing-slash forms of the
// "tool" tokens are among them: the pattern takes a slash there too, and without them such a
// token split over two pieces would reach the user.
const std::array<std::string_view, 12> kPrefixes = {
    "<｜DSML｜", "</｜DSML｜", "<｜tool▁",  "<｜tool_",  "<|DSML|",  "</|DSML|",
    "<|tool▁",   "<|tool_",    "</｜tool▁", "</｜tool_", "</|tool▁", "</|tool_"};

bool beginsSomePrefix(std::string_view fragment) {
  for (std::string_view p : kPrefixes) {
    if (p.size() >= fragment.size() && p.starts_with(fragment)) return true;
  }
  return false;
}

}  // namespace

long toolMarkupIndex(std::string_view text) {
  re2::StringPiece match;
  re2::StringPiece input(text.data(), text.size());
  if (!markupPattern().Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) return -1;
  return static_cast<long>(match.data() - text.data());
}

bool HasToolMarkup(std::string_view text) {
  if (toolMarkupIndex(text) < 0) return false;
  std::string without(text);
  RE2::GlobalReplace(&without, codeSpanPattern(), "");
  return toolMarkupIndex(without) >= 0;
}

std::string withoutFormatCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (utf8proc_category(static_cast<utf8proc_int32_t>(r)) != UTF8PROC_CATEGORY_CF) {
      core::AppendRune(&out, r);
    }
    i += len;
  }
  return out;
}

std::string ToolMarkupFilter::Next(std::string_view piece) {
  if (stopped_) return {};
  std::string joined = std::move(held_);
  held_.clear();
  joined.append(piece);
  long p = toolMarkupIndex(joined);
  if (p >= 0) {
    stopped_ = true;
    joined.resize(static_cast<size_t>(p));
    return joined;
  }
  size_t lt = joined.rfind('<');
  if (lt == std::string::npos) return joined;
  if (beginsSomePrefix(withoutFormatCharacters(std::string_view(joined).substr(lt)))) {
    held_ = joined.substr(lt);
    joined.resize(lt);
  }
  return joined;
}

}  // namespace tessaron::modelcall
