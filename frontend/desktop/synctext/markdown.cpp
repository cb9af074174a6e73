// Markdown out of synced text: transcripts, notes and mail bodies become one plain line.
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::synctext {
namespace {

const re2::RE2& compiled(std::string_view pattern) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  return *new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

const re2::RE2& headingMarker() {
  static const re2::RE2& re = compiled(R"(^\s*#{1,6}\s+)");
  return re;
}

const re2::RE2& listMarker() {
  static const re2::RE2& re = compiled(R"(^\s*(?:[-*•]+|[0-9]+[.)])\s+)");
  return re;
}

// "__word__" between what may stand around emphasis; the characters around it are kept.
const re2::RE2& underscoreEmphasis() {
  static const re2::RE2& re = compiled(R"((^|[\s(\[{"'—–-])__([^_\n]+)__($|[\s)\]}"',.;:!?—–-]))");
  return re;
}

// "__" standing alone between blanks or line ends, and a run of "_" at either end of the line.
const re2::RE2& strayUnderscores() {
  static const re2::RE2& re = compiled(R"((?:^|\s)__(?:\s|$)|^_+|_+$)");
  return re;
}

// Each match takes the character before and after it, so a second match right behind a first
// lost its leading context in that pass; a next pass finds it. Every replacement removes
// underscores, so the passes end.
void replaceToFixedPoint(std::string* s, const re2::RE2& re, std::string_view rewrite) {
  re2::StringPiece rw(rewrite.data(), rewrite.size());
  while (re2::RE2::GlobalReplace(s, re, rw) > 0) {
  }
}

// Words as runs of anything but white space.
size_t wordCount(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    bool space = core::IsSpaceRune(core::DecodeRune(s.substr(i), &len));
    if (!space && !in) ++n;
    in = !space;
    i += len == 0 ? 1 : len;
  }
  return n;
}

// "**Name:**", "**Name**:" and their "__" forms.
bool wrappedSpeaker(std::string_view line, std::string_view mark, std::string_view cut) {
  if (!core::HasPrefix(line, mark)) return false;
  std::string_view rest = line.substr(mark.size());
  std::string closeColon = ":" + std::string(mark);
  std::string colonAfter = std::string(mark) + ":";
  if (!core::HasSuffix(rest, mark) && !core::HasSuffix(rest, closeColon) &&
      !core::HasSuffix(rest, colonAfter)) {
    return false;
  }
  std::string_view name = core::TrimRight(rest, cut);
  size_t runes = core::RuneCount(name);
  return name.find(mark) == std::string_view::npos && runes >= 1 && runes <= 47 &&
         wordCount(name) <= 5;
}

// "Ana Lopez **": a short name, no sentence in it.
bool trailingBoldSpeaker(std::string_view line) {
  if (!core::HasSuffix(line, "**")) return false;
  std::string_view head = line.substr(0, line.size() - 2);
  if (head.find("**") != std::string_view::npos) return false;
  std::string_view name = core::TrimRight(head, ": ");
  size_t runes = core::RuneCount(name);
  return runes >= 1 && runes <= 39 && wordCount(name) <= 4 &&
         name.find_first_of(".!?()") == std::string_view::npos;
}

std::string_view dropMarker(std::string_view line, const re2::RE2& re) {
  re2::StringPiece in(line.data(), line.size());
  re2::StringPiece whole;
  if (!re.Match(in, 0, in.size(), re2::RE2::ANCHOR_START, &whole, 1)) return line;
  return core::TrimSpace(line.substr(whole.size()));
}

// The line from its first character that the markers' patterns do not skip as white space.
std::string_view afterLeadingSpace(std::string_view line) {
  size_t i = line.find_first_not_of(" \t\n\f\r");
  return i == std::string_view::npos ? std::string_view() : line.substr(i);
}

// Whether a line can begin with a list marker; most lines cannot, and need no match.
bool mayStartList(std::string_view line) {
  std::string_view t = afterLeadingSpace(line);
  if (t.empty()) return false;
  char c = t.front();
  return c == '-' || c == '*' || (c >= '0' && c <= '9') || core::HasPrefix(t, "•");
}

// One trimmed, non-empty line without its markdown; empty when nothing is left of it.
std::string cleanLine(std::string_view line) {
  line = stripSyncLineMarkers(line);
  if (line.empty() || isFirefliesSpeakerHeader(line)) return "";
  // Every "**" out, taken from the left as it is found; the text between goes over whole.
  std::string s;
  s.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    size_t bold = line.find("**", i);
    if (bold == std::string_view::npos) {
      s.append(line.substr(i));
      break;
    }
    s.append(line.substr(i, bold - i));
    i = bold + 2;
  }
  if (s.find('_') != std::string::npos) {
    replaceToFixedPoint(&s, underscoreEmphasis(), R"(\1\2\3)");
    replaceToFixedPoint(&s, strayUnderscores(), " ");
  }
  std::string_view t = core::TrimSpace(s);
  while (true) {
    if (core::HasPrefix(t, "*") || core::HasPrefix(t, " ")) {
      t.remove_prefix(1);
    } else if (core::HasPrefix(t, "•")) {
      t.remove_prefix(std::string_view("•").size());
    } else {
      break;
    }
  }
  return std::string(core::TrimSpace(t));
}

}  // namespace

std::string_view stripSyncLineMarkers(std::string_view line) {
  if (core::HasPrefix(afterLeadingSpace(line), "#")) line = dropMarker(line, headingMarker());
  for (std::string_view before; before != line && mayStartList(line);) {
    before = line;
    line = dropMarker(line, listMarker());
  }
  return line;
}

bool isFirefliesSpeakerHeader(std::string_view raw) {
  std::string_view line = core::TrimSpace(raw);
  if (line.empty()) return false;
  return wrappedSpeaker(line, "**", "*: ") || wrappedSpeaker(line, "__", "_: ") ||
         trailingBoldSpeaker(line);
}

std::string stripSyncMarkdown(std::string_view text) {
  if (core::TrimSpace(text).empty()) return "";
  // Most texts are one line (a row's line, a cell, a segment of a line): that line, cleaned, is
  // the whole answer.
  if (text.find('\n') == std::string_view::npos) {
    std::string_view raw = text;
    if (raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = core::TrimSpace(raw);
    if (line.empty() || isFirefliesSpeakerHeader(line)) return "";
    return cleanLine(line);
  }
  std::vector<std::string> kept;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = core::TrimSpace(raw);
    if (!line.empty() && !isFirefliesSpeakerHeader(line)) {
      std::string clean = cleanLine(line);
      if (!clean.empty()) kept.push_back(std::move(clean));
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  if (kept.empty()) return "";
  std::string out = std::move(kept[0]);
  for (size_t i = 1; i < kept.size(); ++i) {
    char last = out.back();
    bool stop = last == '.' || last == '!' || last == '?' || last == ';' || last == '|';
    out += stop ? " " : "; ";
    out += kept[i];
  }
  return out;
}

}  // namespace tessaron::synctext
