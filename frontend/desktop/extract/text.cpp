// File names and media types, plain text and markdown sections, and transcript windows.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// The lines are views into the text, which must outlive them. The result is never empty: "a\n"
// gives "a" and an empty line, and empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Gathers the text handed to the entity extractor; bounded so a large file costs little there.
void appendEntityText(std::string* entity, std::string_view body, size_t cap) {
  // The cap is tested before the append and the body is added whole, so the text can pass it: at
  // 7,999 bytes another section still goes in, and only the next is refused.
  if (entity->size() >= cap) return;
  entity->append(body);
  entity->push_back('\n');
}

constexpr size_t kEntityTextCap = 8'000;

// Group 1 is the optional start hour with its colon, groups 2 to 4 are minutes, seconds and
// fraction, and groups 5 to 8 repeat this for the end. Both a comma (SRT) and a dot (WebVTT) may
// stand before the fraction.
const RE2& cueTimingPattern() {
  static const RE2 re(
      R"((\d{1,2}:)?(\d{2}):(\d{2})[.,](\d{1,3})\s*-->\s*(\d{1,2}:)?(\d{2}):(\d{2})[.,](\d{1,3}))");
  return re;
}
// Matches a WebVTT voice tag such as "<v Ann>" and captures the name. A blank must follow the v,
// so a tag with a class, "<v.loud Ann>", names no speaker.
const RE2& voiceTagPattern() {
  static const RE2 re(R"(<v\s+([^>]+)>)");
  return re;
}
const RE2& anyTagPattern() {
  static const RE2 re(R"(<[^>]+>)");
  return re;
}

// One caption with its times in whole seconds; fractions are dropped when the timing line is read.
struct transcriptCue {
  int64_t startSec = 0;
  int64_t endSec = 0;
  std::string text;
};

std::string removeTags(std::string_view line) {
  std::string out(line);
  RE2::GlobalReplace(&out, anyTagPattern(), "");
  return std::string(core::TrimSpace(out));
}

// Turns "<v Ann>Hello</v>" into "Ann: Hello". Only the first voice tag of a line names the
// speaker. A tag without any words gives an empty string, so a bare name never becomes a line.
std::string cueTextLine(std::string_view line) {
  re2::StringPiece speaker;
  if (RE2::PartialMatch(line, voiceTagPattern(), &speaker)) {
    std::string who(core::TrimSpace(std::string_view(speaker.data(), speaker.size())));
    std::string text = removeTags(line);
    if (text.empty()) return "";
    if (who.empty()) return text;
    return who + ": " + text;
  }
  return removeTags(line);
}

// The array needs nine places, one for the whole match and eight for the groups. Without a match
// it is left unchanged. The search is not anchored, so cue settings after the times do no harm.
bool matchTiming(std::string_view line, std::string_view groups[9]) {
  re2::StringPiece m[9];
  if (!cueTimingPattern().Match(line, 0, line.size(), RE2::UNANCHORED, m, 9)) return false;
  for (int i = 0; i < 9; ++i) groups[i] = std::string_view(m[i].data(), m[i].size());
  return true;
}

}  // namespace

// Each result lists the whole match first and then its groups, as views into the text, which must
// outlive them. A negative max means no limit.
std::vector<std::vector<std::string_view>> findAllSubmatch(const RE2& re, std::string_view text,
                                                           int max) {
  std::vector<std::vector<std::string_view>> out;
  const int n = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> m(static_cast<size_t>(n));
  size_t pos = 0;
  // The position may equal the text size, so that a pattern able to match nothing is also tried at
  // the very end.
  while (pos <= text.size() && (max < 0 || static_cast<int>(out.size()) < max)) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, m.data(), n)) break;
    std::vector<std::string_view> one;
    one.reserve(m.size());
    for (const auto& g : m) {
      // A group that took no part in the match has no data pointer and becomes an empty view.
      one.push_back(g.data() == nullptr ? std::string_view()
                                        : std::string_view(g.data(), g.size()));
    }
    size_t end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    // After an empty match the search moves on by one byte; otherwise it would find the same match
    // forever.
    pos = m[0].empty() ? end + 1 : end;
    out.push_back(std::move(one));
  }
  return out;
}

// The result includes the dot: "a.tar.gz" gives ".gz". Searching from the end and stopping at a
// separator keeps a dot in a folder name out, so "dir.d/file" has no extension.
std::string_view fileExtension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

// Both kinds of slash count on every platform. A name ending in one gives an empty result.
std::string_view baseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Entries must be lower case and start with a dot, because IsSupportedFileExt brings its input to
// that form and then compares exactly.
const std::vector<std::string>& SupportedFileExts() {
  static const std::vector<std::string> kSupported = {".md",   ".markdown", ".txt",  ".csv", ".tsv",
                                                      ".pdf",  ".eml",      ".mbox", ".vtt", ".srt",
                                                      ".xlsx", ".xlsm",     ".docx"};
  return kSupported;
}

// Accepts the extension with or without its dot, in any case and with blanks around it: " PDF" is
// looked up as ".pdf".
bool IsSupportedFileExt(std::string_view ext) {
  std::string e = core::ToLower(core::TrimSpace(ext));
  if (e.empty()) return false;
  if (e[0] != '.') e.insert(e.begin(), '.');
  for (const std::string& s : SupportedFileExts()) {
    if (e == s) return true;
  }
  return false;
}

// Goes by the name alone and never looks at the content; an unlisted extension gives the general
// binary type.
std::string InferMediaType(std::string_view fileName) {
  std::string ext = core::ToLower(fileExtension(fileName));
  struct Entry {
    const char* ext;
    const char* type;
  };
  static const Entry kTypes[] = {
      {".md", "text/markdown"},
      {".markdown", "text/markdown"},
      {".txt", "text/plain"},
      {".csv", "text/csv"},
      {".tsv", "text/tab-separated-values"},
      {".pdf", "application/pdf"},
      {".eml", "message/rfc822"},
      {".mbox", "application/mbox"},
      {".vtt", "text/vtt"},
      {".srt", "application/x-subrip"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const Entry& e : kTypes) {
    if (ext == e.ext) return e.type;
  }
  return "application/octet-stream";
}

// The first rule that fits wins, and either the extension or the media type can satisfy it. A
// ".csv" name sent as "application/pdf" is therefore a spreadsheet.
std::string inferDocKind(std::string_view fileName, std::string_view mediaType) {
  std::string ext = core::ToLower(fileExtension(fileName));
  std::string mt = core::ToLower(mediaType);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".csv" || ext == ".tsv" ||
      mt.find("spreadsheet") != std::string::npos || mt == "text/csv") {
    return "spreadsheet";
  }
  if (ext == ".pdf" || mt == "application/pdf") return "pdf";
  if (ext == ".eml" || ext == ".mbox" || mt == "message/rfc822") return "email";
  if (ext == ".vtt" || ext == ".srt") return "transcript";
  return "document";
}

// Drops a leading byte order mark and turns both CRLF and a lone CR into one newline, so
// "a\r\n\rb" becomes "a\n\nb". The line splitting after it then has only '\n' to look for.
std::string normalizeTextNewlines(std::string_view text) {
  if (text.size() > 2 && core::HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Minutes are not carried into hours: 3725 seconds gives "62:05". Negative input is shown as
// "00:00".
std::string formatMMSS(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

// Takes the groups as the timing pattern captures them, hours with their colon: "01:", "02" and
// "03" give 3600 + 120 + 3 = 3723.
int64_t parseHMSSeconds(std::string_view hours, std::string_view minutes,
                        std::string_view seconds) {
  auto read = [](std::string_view g) -> int64_t {
    if (!g.empty() && g.back() == ':') g.remove_suffix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(g.data(), g.data() + g.size(), v);
    // A part that is empty, too large or not wholly a number counts as 0, which also covers a
    // missing hour.
    if (g.empty() || ec != std::errc() || p != g.data() + g.size()) return 0;
    return v;
  };
  return read(hours) * 3600 + read(minutes) * 60 + read(seconds);
}

// Collects lines into sections that end before a heading, after 45 lines, or once 1,600 bytes are
// reached. Every section keeps its line range and the heading in force.
ExtractedFile extractTextBytes(std::string_view fileName, std::string_view bytes,
                               const ExtractOptions& options) {
  ExtractedFile out;
  out.DocKind = "document";
  out.MediaType = InferMediaType(fileName);
  out.ExtractStatus = "ok";
  std::string text = normalizeTextNewlines(bytes);
  // Blank input is still "ok", but has no chunks and no entity tokens.
  if (core::TrimSpace(text).empty()) return out;

  std::vector<std::string_view> lines = splitLines(text);
  std::vector<std::string_view> pending;
  size_t runningSize = 0;
  int64_t lineStart = 0;
  std::string heading;
  std::string entity;

  // Reads the heading and the start line by reference at the time of the call, so it must run
  // before either is changed for the next section.
  auto close = [&](int64_t lineEnd) {
    std::string joined;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (i > 0) joined += '\n';
      joined.append(pending[i]);
    }
    std::string body(core::TrimSpace(joined));
    // A section of blank lines makes no chunk, but its lines are cleared all the same. Trimming
    // the body does not alter the line range, which may include blank lines at the edges.
    if (!body.empty()) {
      ChunkRecord c;
      c.ChunkKind = "doc_section";
      c.Locator["line_start"] = lineStart;
      c.Locator["line_end"] = lineEnd;
      if (!heading.empty()) c.Locator["heading"] = heading;
      c.ContextHeader = options.ContextHeader;
      out.ExtractedChars += static_cast<int64_t>(body.size());
      appendEntityText(&entity, body, kEntityTextCap);
      c.Body = std::move(body);
      out.Chunks.push_back(std::move(c));
    }
    pending.clear();
    runningSize = 0;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    std::string_view line = lines[i];
    std::string_view t = core::TrimSpace(line);
    // A blank anywhere after the leading # is enough: "# Setup" and "#tag word" are headings,
    // "#tag" is not.
    const bool isHeading = core::HasPrefix(t, "#") && t.find(' ') != std::string_view::npos;
    // The open section ends on the line before, under its old heading; the heading line itself
    // opens the next one.
    if (isHeading && !pending.empty()) close(n - 1);
    if (isHeading) {
      size_t hashes = t.find_first_not_of('#');
      heading = std::string(
          core::TrimSpace(t.substr(hashes == std::string_view::npos ? t.size() : hashes)));
    }
    if (pending.empty()) lineStart = n;
    pending.push_back(line);
    runningSize += line.size() + 1;
    // Tested after the line is added, and lines are not cut, so one very long line makes a section
    // well over 1,600 bytes.
    if (pending.size() >= 45 || runningSize >= 1'600) close(n);
  }
  if (!pending.empty()) close(static_cast<int64_t>(lines.size()));

  out.EntityTokens = ExtractEntityTokens(std::string(fileName) + " " + entity);
  return out;
}

// Reads the cues first, then groups them into windows of about a minute. Lines outside a cue, such
// as the WEBVTT header or cue numbers, have no timing and are passed over.
ExtractedFile extractTranscriptBytes(std::string_view fileName, std::string_view bytes,
                                     const ExtractOptions& options) {
  std::string text = normalizeTextNewlines(bytes);
  std::vector<std::string_view> lines = splitLines(text);
  std::vector<transcriptCue> cues;
  std::string_view g[9];
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = core::TrimSpace(lines[i]);
    ++i;
    if (!matchTiming(line, g)) continue;
    transcriptCue cue;
    cue.startSec = parseHMSSeconds(g[1], g[2], g[3]);
    cue.endSec = parseHMSSeconds(g[5], g[6], g[7]);
    // An end before the start is raised to the start, so no cue has a negative length.
    if (cue.endSec < cue.startSec) cue.endSec = cue.startSec;
    std::vector<std::string> textLines;
    while (i < lines.size()) {
      std::string_view l = core::TrimSpace(lines[i]);
      if (l.empty()) {
        ++i;
        break;
      }
      std::string_view unused[9];
      // A new timing line ends the cue even without a blank line between them. The index stays on
      // it, so the outer loop reads it as the next cue.
      if (matchTiming(l, unused)) break;
      std::string t = cueTextLine(l);
      if (!t.empty()) textLines.push_back(std::move(t));
      ++i;
    }
    if (textLines.empty()) continue;
    for (size_t k = 0; k < textLines.size(); ++k) {
      if (k > 0) cue.text += ' ';
      cue.text += textLines[k];
    }
    cues.push_back(std::move(cue));
  }

  // Without a single usable cue the file is cut into sections like plain text. Only the document
  // kind is changed; the chunks remain sections with line ranges.
  if (cues.empty()) {
    ExtractedFile out = extractTextBytes(fileName, bytes, options);
    out.DocKind = "transcript";
    return out;
  }

  ExtractedFile out;
  out.DocKind = "transcript";
  out.MediaType = InferMediaType(fileName);
  out.ExtractStatus = "ok";
  std::string entity;
  int64_t winStart = cues.front().startSec;
  int64_t winEnd = cues.front().endSec;
  std::vector<std::string> winLines;
  auto close = [&] {
    std::string body(core::TrimSpace(joinLines(winLines)));
    if (!body.empty()) {
      ChunkRecord c;
      c.ChunkKind = "transcript_window";
      c.Locator["start_sec"] = winStart;
      c.Locator["end_sec"] = winEnd;
      c.Locator["timestamp"] = core::Format("%s-%s", formatMMSS(winStart), formatMMSS(winEnd));
      c.ContextHeader = options.ContextHeader;
      out.ExtractedChars += static_cast<int64_t>(body.size());
      appendEntityText(&entity, body, kEntityTextCap);
      c.Body = std::move(body);
      out.Chunks.push_back(std::move(c));
    }
    winLines.clear();
  };
  for (const transcriptCue& cue : cues) {
    // Cues starting at 0, 30 and 60 seconds give two windows, as the third starts 60 seconds after
    // the first. 24 lines also fill a window, however short the time.
    if (!winLines.empty() && (cue.startSec - winStart >= 60 || winLines.size() >= 24)) {
      close();
      winStart = cue.startSec;
      winEnd = cue.endSec;
    }
    // Cues can overlap, so the window ends at the latest end seen and not at that of the last cue.
    if (cue.endSec > winEnd) winEnd = cue.endSec;
    winLines.push_back(core::Format("[%s] %s", formatMMSS(cue.startSec), cue.text));
  }
  // The loop closes a window only when another cue follows, so the last one is closed here.
  close();
  out.EntityTokens = ExtractEntityTokens(std::string(fileName) + " " + entity);
  return out;
}

// The limit counts bytes. Text within it is returned as it is, blanks included, while the pieces
// of longer text are trimmed.
std::vector<std::string> splitTextBounded(std::string_view text, size_t limit) {
  if (text.size() <= limit) return {std::string(text)};
  limit = std::max<size_t>(limit, 4);  // room for any one character
  std::vector<std::string> parts;
  std::string buf;
  auto close = [&] {
    parts.emplace_back(core::TrimSpace(buf));
    buf.clear();
  };
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A line longer than the bound is cut into pieces within it, at the last blank of the
    // second half of a piece when there is one (so words stay whole), else at a character
    // boundary; the last piece goes on like a line of its own.
    while (line.size() > limit) {
      // Lines gathered earlier go out first, which keeps the pieces in text order.
      if (!buf.empty()) close();
      size_t cut = core::PrefixBytes(line, limit);
      size_t blank = line.substr(0, cut).rfind(' ');
      // With a limit of 10, "hello world foo" is first cut to "hello worl"; the blank at 5 lies in
      // the second half, so the piece is "hello" and "world foo" remains.
      if (blank != std::string_view::npos && blank >= cut / 2) cut = blank + 1;
      buf.assign(line.substr(0, cut));
      close();
      line.remove_prefix(cut);
    }
    // The extra 1 is the newline that would join the line to the piece.
    if (!buf.empty() && buf.size() + 1 + line.size() > limit) close();
    if (!buf.empty()) buf.push_back('\n');
    buf.append(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!buf.empty()) close();
  return parts;
}

}  // namespace tessaron::extract
