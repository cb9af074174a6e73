/*
 * Works in two passes over the lines of a body. The first finds the earliest line that opens old
 * history and drops everything from there on; the second filters the lines above it, then tidies
 * trailing and repeated blanks. Bytes are repaired and line ends unified beforehand, because the
 * patterns are matched line by line. IsCutLine judges one line at a time with a short look ahead,
 * for which it relies on hasNearbyMailHeader.
 */
#include "backend/platform/emaildraft/quoted.h"

#include "backend/platform/emaildraft/internal.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

namespace {

using internal::Contains;

// Most of these open a cut in IsCutLine. mobileSignature drops a single line instead, and
// signatureSeparator is tested just against the last kept line.
struct QuotePatterns {
  RE2 separator{
      R"((?i)^\s*(?:-{2,}\s*(?:original message|forwarded message|begin forwarded message)\s*-{2,}|begin forwarded message\s*:)\s*$)",
      internal::PatternOptions()};
  RE2 oneLineAttribution{R"((?i)^\s*on\s+.{4,200}\bwrote\s*:\s*$)", internal::PatternOptions()};
  RE2 attributionFirst{R"((?i)^\s*on\s+.{4,160}$)", internal::PatternOptions()};
  RE2 attributionSecond{R"((?i)^.{1,160}\bwrote\s*:\s*$)", internal::PatternOptions()};
  RE2 headerBlock{R"((?i)^\s*from\s*:\s*.+\b(?:sent|date)\s*:\s*.+$)", internal::PatternOptions()};
  RE2 fromHeader{R"((?i)^\s*from\s*:\s*\S+)", internal::PatternOptions()};
  RE2 otherHeader{R"((?i)^\s*(?:sent|date|to|cc|subject)\s*:\s*\S+)", internal::PatternOptions()};
  RE2 underscoreRule{R"(^\s*_{10,}\s*$)", internal::PatternOptions()};
  RE2 mobileSignature{
      R"((?i)^\s*(?:sent\s+(?:from|via|with)\s+(?:my\s+)?(?:iphone|ipad|ipod|android|galaxy|pixel|mobile|blackberry|outlook|mail\s+for|yahoo|superhuman|spark|proton|apple\s+mail|samsung)|get\s+outlook\s+for\s+(?:ios|android)|sent\s+from\s+outlook).*$)",
      internal::PatternOptions()};
  RE2 disclaimer{
      R"((?i)^\s*(?:confidentiality\s+notice\b|confidential\s*:|disclaimer\s*:|important\s+notice\s*:|legal\s+notice\s*:|notice\s*:\s*this\s+(?:email|e-mail|message)\b|this\s+(?:email|e-mail|message|communication)\s+(?:and\s+any\s+(?:attachments?|files?|documents?)(?:\s+transmitted\s+with\s+it)?\s+)?(?:is|are|may\s+be)\s+(?:strictly\s+)?(?:confidential|intended\s+(?:only|solely)|privileged|solely\s+for)|the\s+information\s+contained\s+in\s+this\s+(?:email|e-mail|message|transmission|communication)|if\s+you\s+are\s+not\s+the\s+intended\s+recipient|please\s+consider\s+the\s+environment\s+before\s+printing))",
      internal::PatternOptions()};
  RE2 signatureSeparator{R"(^\s*(?:--+|—+|__+)\s*$)", internal::PatternOptions()};
};

// The expressions compile once, on first use; C++ guarantees a single initialization even when
// first calls run concurrently.
const QuotePatterns& Patterns() {
  static const QuotePatterns p;
  return p;
}

std::string_view TrimSpacesTabsLeft(std::string_view s) { return core::TrimLeft(s, " \t"); }
std::string_view TrimSpacesTabsRight(std::string_view s) { return core::TrimRight(s, " \t"); }

// Whether line i begins the quoted history.
bool IsCutLine(const std::vector<std::string>& lines, size_t i) {
  const QuotePatterns& p = Patterns();
  std::string_view line = core::TrimSpace(lines[i]);
  if (Contains(p.separator, line) || Contains(p.oneLineAttribution, line)) return true;
  if (Contains(p.headerBlock, line) || Contains(p.disclaimer, line)) return true;
  if (i + 1 < lines.size() && Contains(p.attributionFirst, line)) {
    std::string_view next = core::TrimSpace(lines[i + 1]);
    // The length cap, in bytes, keeps ordinary prose from passing as a wrapped attribution: lines
    // of 153 and 107 bytes make 260 and do not cut.
    if (!next.empty() && Contains(p.attributionSecond, next) && line.size() + next.size() <= 240) {
      return true;
    }
  }
  // An underscore rule or a From line can be the author's own text, so either needs a mail header
  // close below it. "From: the team" followed by prose stays.
  if (Contains(p.underscoreRule, line) && hasNearbyMailHeader(lines, i + 1, 3)) return true;
  if (Contains(p.fromHeader, line) && hasNearbyMailHeader(lines, i + 1, 3)) return true;
  return false;
}

void DropTrailingBlank(std::vector<std::string>* lines) {
  while (!lines->empty() && internal::IsBlank(lines->back())) lines->pop_back();
}

}  // namespace

// A start at or past the end gives false, so IsCutLine can pass i + 1 even for the last line.
bool hasNearbyMailHeader(const std::vector<std::string>& lines, size_t start, int limit) {
  const QuotePatterns& p = Patterns();
  int seen = 0;
  for (size_t i = start; i < lines.size() && seen < limit; ++i) {
    std::string_view line = core::TrimSpace(lines[i]);
    if (line.empty()) continue;
    ++seen;
    if (Contains(p.otherHeader, line) || Contains(p.fromHeader, line)) return true;
  }
  return false;
}

std::string StripQuotedEmailBody(std::string_view input) {
  if (internal::IsBlank(input)) return "";
  std::string body = core::ToValidUTF8(input);

  std::string unified;
  unified.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // "\r\n" must become one line end. Two would put a blank line inside a wrapped attribution,
    // whose second line may not be blank.
    if (body[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      unified.push_back(body[i]);
    }
  }
  std::vector<std::string> lines;
  for (auto l : core::Split(unified, '\n')) lines.emplace_back(l);

  size_t cut = lines.size();
  bool trimmed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (internal::IsBlank(lines[i])) continue;
    // The first hit wins, so anything typed below the quoted history is dropped with it.
    if (IsCutLine(lines, i)) {
      cut = i;
      trimmed = true;
      break;
    }
  }

  const QuotePatterns& p = Patterns();
  std::vector<std::string> kept;
  for (size_t i = 0; i < cut; ++i) {
    std::string_view left = TrimSpacesTabsLeft(lines[i]);
    // The left-trimmed view serves the test alone; a kept line retains its indentation.
    if ((!left.empty() && left.front() == '>') || Contains(p.mobileSignature, left)) {
      trimmed = true;
      continue;
    }
    kept.emplace_back(TrimSpacesTabsRight(lines[i]));
  }

  DropTrailingBlank(&kept);
  // A closing "--" goes only if something else was removed: "Bob\n--" stays whole, but a "--" left
  // above a dropped "> quoted" line is dropped too.
  if (trimmed && !kept.empty() && Contains(p.signatureSeparator, kept.back())) {
    kept.pop_back();
    DropTrailingBlank(&kept);
  }

  std::string out;
  bool previousBlank = false;
  bool first = true;
  for (const auto& line : kept) {
    bool blank = internal::IsBlank(line);
    // Of a blank run just the first line adds a newline, so three blanks between two paragraphs
    // come out as "\n\n".
    if (blank && previousBlank) continue;
    if (!first) out.push_back('\n');
    first = false;
    if (!blank) out.append(line);
    previousBlank = blank;
  }
  return std::string(core::TrimSpace(out));
}

}  // namespace tessaron::emaildraft
