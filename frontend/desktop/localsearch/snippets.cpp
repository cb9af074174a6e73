// Snippets, receipts and their labels, locator values, and JSON string lists.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits picks out those at
// which no character starts.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text's words (split at Unicode white space) joined by single blanks.
std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  bool pendingBlank = false;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // The ASCII white space, without decoding.
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        // A blank is only noted here and written before the next word, so leading and trailing
        // space vanish and a run becomes one: "  a \n b " gives "a b".
        pendingBlank = !out.empty();
      } else {
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = 1;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (core::IsSpaceRune(r)) {
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      // The original bytes are copied, not the decoded character, so the text is otherwise
      // unchanged.
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// A lower-cased copy and, for every byte of it, the offset in the original of the character it
// came from: lower-casing can change a character's length ('İ' has two bytes, 'i' one), so
// a position found in the copy is mapped back rather than reused.
struct loweredText {
  std::string text;
  std::vector<uint32_t> origin;  // empty when every character kept its length
};

// For "İa" the copy is "ia" with origins {0, 2}: 'a' is found at 1 and maps back to 2. A character
// that grows repeats its offset for each byte it adds, so the origins stay as long as the copy.
loweredText lowerWithOrigins(std::string_view s) {
  loweredText out;
  out.text.reserve(s.size());
  std::vector<uint32_t> origin;
  origin.reserve(s.size());
  bool shifted = false;
  size_t i = 0;
  while (i < s.size()) {
    if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
      // ASCII lowers to itself or its small letter, one byte either way.
      out.text += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      origin.push_back(static_cast<uint32_t>(i));
      ++i;
      continue;
    }
    size_t len = 1;
    char32_t r = core::DecodeRune(s.substr(i), &len);
    size_t before = out.text.size();
    // An undecodable byte is copied as it is. Appending the error character instead would write
    // three bytes for one.
    if (r == core::kRuneError && len == 1) {
      out.text += s[i];
    } else {
      core::AppendRune(&out.text, lowerRune(r));
    }
    size_t added = out.text.size() - before;
    if (added != len) shifted = true;
    origin.insert(origin.end(), added, static_cast<uint32_t>(i));
    i += len;
  }
  // Without a length change the two texts share their offsets and the table is dropped; an empty
  // table tells the caller to use the position directly.
  if (shifted) out.origin = std::move(origin);
  return out;
}

std::string ymdUTC(core::Time t) {
  int64_t secs = unixSeconds(t);
  // Division must round down, but C++ rounds toward zero. For -1 second this gives -1, the last
  // day of 1969, where plain division would give day 0.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  core::CivilFromDays(days, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// A locator value that counts only when it is non-empty text.
std::string locatorText(const core::Json& locator, const char* key) {
  if (!locator.is_object()) return {};
  auto it = locator.find(key);
  if (it == locator.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Accepts an optional sign and digits and nothing else; other text, blanks included, gives 0.
// Values too large for 64 bits end at the limit on their side.
int64_t parseDecimalClamped(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // Checking the digits first is what rejects "+-5": with the plus skipped, from_chars would
  // accept the rest as -5.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  int64_t v = 0;
  // from_chars takes a minus but no plus, so a leading '+' is stepped over. The empty text has
  // already returned, which keeps s[0] valid.
  auto [ptr, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

// Truncated toward zero; values outside the 64-bit range at the nearest limit, NaN as 0.
int64_t truncateDouble(double d) {
  if (std::isnan(d)) return 0;
  // The constant is 2^63, one above the largest int64_t, and exact as a double; the largest
  // int64_t itself is not. Hence >= here and < below, where -2^63 still fits. Converting a value
  // out of range would be undefined.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

bool isJSONBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A list of plain double-quoted strings without escapes, or nullopt when the text has another
// form.
std::optional<std::vector<std::string>> fastStringList(std::string_view text) {
  // nullopt means "not this simple form", not "invalid": the caller then asks the full parser. A
  // valid empty list is an empty vector instead.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  size_t i = 1;
  const size_t end = text.size() - 1;
  auto skipBlanks = [&] {
    while (i < end && isJSONBlank(text[i])) ++i;
  };
  skipBlanks();
  if (i == end) return out;
  while (true) {
    // After a comma another string has to follow. In ["a",] the position reaches the end here, so
    // the text goes to the parser, which rejects it.
    if (i >= end || text[i] != '"') return std::nullopt;
    size_t close = i + 1;
    while (close < end && text[close] != '"') {
      // JSON forbids raw control characters in strings, so such text is left to the parser to
      // refuse. Bytes of 0x80 and above pass without a UTF-8 check.
      if (static_cast<unsigned char>(text[close]) < 0x20) return std::nullopt;
      ++close;
    }
    if (close >= end) return std::nullopt;
    out.emplace_back(text.substr(i + 1, close - i - 1));
    i = close + 1;
    skipBlanks();
    if (i == end) return out;
    if (text[i] != ',') return std::nullopt;
    ++i;
    skipBlanks();
  }
}

}  // namespace

// Gives the text in one line, cut to about `window` bytes around the earliest match of any term.
// Terms must already be lower case, as only the text is lowered. The result is valid UTF-8 of at
// most the window plus six bytes, for an ellipsis at each end.
std::string buildSnippet(std::string_view text, const std::vector<std::string>& terms, int window) {
  // Invalid bytes become U+FFFD first, so every cut below lands in valid text.
  const std::string collapsed = collapseSpace(core::ToValidUTF8(text));
  // At least 4, so that W - 3 below leaves room for one byte beside the ellipsis and cannot wrap
  // around.
  const size_t W = window > 3 ? static_cast<size_t>(window) : 4;
  const size_t L = collapsed.size();
  if (L <= W) return collapsed;

  loweredText lower = lowerWithOrigins(collapsed);
  size_t best = std::string::npos;
  for (const std::string& t : terms) {
    size_t p = lower.text.find(t);
    // The earliest position wins, whatever the order of the terms.
    if (p != std::string::npos && p < best) best = p;
  }
  if (best == std::string::npos) {
    // Without a match the start of the text is shown, and here the ellipsis counts toward the
    // window: 237 bytes and three dots for 240.
    return collapsed.substr(0, core::PrefixBytes(collapsed, W - 3)) + "...";
  }
  size_t pos = best;
  if (!lower.origin.empty()) pos = best < lower.origin.size() ? lower.origin[best] : L;

  // A third of the window goes before the match and the rest after it: a match at byte 300 with a
  // window of 240 shows bytes 220 to 460. A match near the start begins at 0, which also avoids
  // unsigned wrap-around.
  size_t start = pos > W / 3 ? pos - W / 3 : 0;
  size_t end = start + W;
  // Near the end the window slides back to keep its full width instead of shrinking. With 499
  // bytes and a match at 480 it covers 259 to 499.
  if (end > L) {
    end = L;
    start = L > W ? L - W : 0;
  }
  // Each cut moves inward to the nearest character boundary.
  while (start < end && isContinuation(collapsed[start])) ++start;
  while (end > start && end < L && isContinuation(collapsed[end])) --end;

  std::string out;
  if (start > 0) out += "...";
  // A cut can fall beside a blank, which would otherwise stand between the ellipsis and the word.
  out += core::TrimSpace(std::string_view(collapsed).substr(start, end - start));
  if (end < L) out += "...";
  return out;
}

// 0 stands for a missing key, a wrong type and unreadable text alike, so callers treat only values
// above 0 as present. Text is accepted as well as numbers: "3" and 3.9 both give 3.
int64_t locatorInt(const core::Json& locator, std::string_view key) {
  if (!locator.is_object()) return 0;
  auto it = locator.find(std::string(key));
  if (it == locator.end()) return 0;
  const core::Json& v = *it;
  switch (v.type()) {
    case core::Json::value_t::string:
      return parseDecimalClamped(v.get_ref<const std::string&>());
    case core::Json::value_t::number_integer:
      return v.get<int64_t>();
    case core::Json::value_t::number_unsigned: {
      // Non-negative numbers from parsed JSON have the unsigned type, so ordinary pages come
      // through here; those above the signed limit are clamped to it.
      uint64_t u = v.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    case core::Json::value_t::number_float:
      return truncateDouble(v.get<double>());
    default:
      return 0;
  }
}

// The first usable key wins, in the order page, sheet, timestamp, lines, section. A locator with
// page "3" and sheet "S" gives "p.3".
std::string formatLocatorSuffix(const core::Json& locator) {
  if (!locator.is_object() || locator.empty()) return {};
  if (int64_t page = locatorInt(locator, "page"); page > 0) return core::Format("p.%d", page);
  if (std::string sheet = locatorText(locator, "sheet"); !sheet.empty()) {
    std::string range = locatorText(locator, "range");
    return range.empty() ? sheet : core::Format("%s!%s", sheet, range);
  }
  if (std::string ts = locatorText(locator, "timestamp"); !ts.empty()) return "@" + ts;
  if (int64_t start = locatorInt(locator, "line_start"); start > 0) {
    int64_t end = locatorInt(locator, "line_end");
    // A missing line_end reads as 0 and falls below the start, giving "L7". Equal ends give
    // "L7-L7".
    return end < start ? core::Format("L%d", start) : core::Format("L%d-L%d", start, end);
  }
  return locatorText(locator, "section");
}

std::string formatReceiptLabel(std::string_view name, const core::Json& locator,
                               const DocumentRecord& doc) {
  const std::string S = formatLocatorSuffix(locator);
  std::string label;
  // Tested before the other kinds, so a pdf with a parent document is labelled as an attachment.
  if (doc.DocKind == "attachment" || !doc.ParentDocID.empty()) {
    label = S.empty() ? core::Format("Email \u2192 Attachment: %s", name)
                      : core::Format("Email \u2192 Attachment: %s %s", name, S);
  } else if (doc.DocKind == "pdf") {
    int64_t page = locatorInt(locator, "page");
    label = page > 0 ? core::Format("%s:p.%d", name, page) : std::string(name);
  } else if (doc.DocKind == "email") {
    // An email is named by its title and UTC date; the name passed in and the locator play no
    // part.
    label = doc.OccurredAt != core::Time{}
                ? core::Format("Email: %s (%s)", doc.Title, ymdUTC(doc.OccurredAt))
                : core::Format("Email: %s", doc.Title);
  } else if (doc.DocKind == "transcript") {
    std::string ts = locatorText(locator, "timestamp");
    label = ts.empty() ? std::string(name) : core::Format("%s@%s", name, ts);
  } else if (doc.DocKind == "spreadsheet") {
    std::string sheet = locatorText(locator, "sheet");
    std::string range = locatorText(locator, "range");
    // A range says nothing without its sheet, so it is dropped. A numeric sheet counts as missing.
    if (sheet.empty()) {
      label = std::string(name);
    } else {
      label = range.empty() ? core::Format("%s:%s", name, sheet)
                            : core::Format("%s:%s!%s", name, sheet, range);
    }
  } else {
    label = S.empty() ? std::string(name) : core::Format("%s:%s", name, S);
  }
  // File names on Linux are bytes; a label is shown and written as JSON, so it is valid text.
  return core::ToValidUTF8(label);
}

// chunk may be null for a receipt on the whole document. A chunk's locator has to be decoded with
// ensureChunkLocator beforehand, or the label lacks its place.
Receipt buildReceipt(const DocumentRecord& doc, const ChunkRecord* chunk,
                     std::string_view sourceKind, std::string_view quote) {
  Receipt r;
  r.PathOrURI = !doc.FilePath.empty() ? doc.FilePath : doc.ExternalURI;
  std::string name = doc.FileName;
  if (name.empty()) name = doc.Title;
  // The path is the last resort for a name, after file name and title.
  if (name.empty() && !doc.FilePath.empty()) name = std::string(baseName(doc.FilePath));
  r.OccurredAt =
      chunk != nullptr && chunk->OccurredAt != core::Time{} ? chunk->OccurredAt : doc.OccurredAt;
  if (chunk != nullptr && chunk->Locator.is_object() && !chunk->Locator.empty()) {
    r.Locator = chunk->Locator;  // a copy: the receipt never shares the chunk's map
  }
  // Uses r.Locator, so it has to follow the copy above. Without a chunk locator that is JSON null,
  // which the label code treats as no place.
  r.Label = formatReceiptLabel(name, r.Locator, doc);
  r.SourceKind = std::string(sourceKind);
  r.DocKind = doc.DocKind;
  r.Quote = std::string(quote);
  r.Visibility = doc.VisibilityScope;
  r.DocID = doc.ID;
  r.ParentDocID = doc.ParentDocID;
  if (chunk != nullptr) r.ChunkID = chunk->ID;
  return r;
}

// Can be called repeatedly: a locator that holds entries is kept and the text is not parsed again.
// Empty, broken or non-object text leaves the locator as it was.
void ensureChunkLocator(CandidateRow& row) {
  if (row.chunk.Locator.is_object() && !row.chunk.Locator.empty()) return;
  if (row.locatorJSON.empty() || row.locatorJSON == "{}") return;
  auto parsed = core::ParseJson(row.locatorJSON);
  if (parsed.ok() && parsed->is_object()) row.chunk.Locator = std::move(*parsed);
}

// Returns the list, or an empty one for anything that is not an array of strings. The simple form
// is tried first, and only other text pays for a full parse.
std::vector<std::string> parseJSONStringSlice(std::string_view text) {
  if (text.empty() || text == "[]") return {};
  if (auto fast = fastStringList(text)) return std::move(*fast);
  auto parsed = core::ParseJson(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const core::Json& v : *parsed) {
    // One element of another type discards the whole list: ["a", 1] gives nothing, not "a".
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace tessaron::localsearch
