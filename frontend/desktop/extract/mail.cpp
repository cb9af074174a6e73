// Mail parsing: one message into an EmailInput, an mbox into its messages, address lists,
// message ids, subjects, thread keys, and a single message as one extracted document.
#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// The GMime calls in parseAddressList and parseMailDate come after this one. The once flag lets
// several threads parse mail at the same time while g_mime_init runs a single time.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// A header text: trimmed and, when it decodes, with its encoded words decoded.
std::string decodedHeader(std::string_view raw) {
  std::string t = trimmed(raw);
  if (t.empty()) return t;
  auto decoded = decodeRFC2047(t);
  if (!decoded.ok()) return t;
  // Decoding can bring out white space at the ends that was hidden in an encoded word, so the
  // result is trimmed a second time.
  return trimmed(*decoded);
}

// The pieces of an address list at its top-level commas: commas inside quotes, comments, angle
// brackets and groups do not split. Blank pieces are left out.
std::vector<std::string_view> topLevelPieces(std::string_view text, bool splitGroups) {
  std::vector<std::string_view> pieces;
  bool quoted = false, escaped = false, inGroup = false;
  int parens = 0, angles = 0;
  size_t start = 0;
  auto add = [&](size_t end) {
    std::string_view p = core::TrimSpace(text.substr(start, end - start));
    if (!p.empty()) pieces.push_back(p);
    start = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    // A backslash hides the next character inside quotes and comments only, so an escaped quote
    // does not end a quoted name. Elsewhere it is an ordinary character.
    if ((quoted || parens > 0) && c == '\\') {
      escaped = true;
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '(')
      ++parens;
    else if (c == ')' && parens > 0)
      --parens;
    // Inside a comment nothing below counts, and the counter lets comments nest. Quotes were dealt
    // with first, so a parenthesis in a quoted name opens no comment.
    if (parens > 0) continue;
    if (c == '"')
      quoted = true;
    else if (c == '<')
      ++angles;
    else if (c == '>' && angles > 0)
      --angles;
    else if (angles == 0 && c == ':' && splitGroups)
      inGroup = true;
    else if (angles == 0 && c == ';')
      inGroup = false;
    else if (angles == 0 && !inGroup && c == ',')
      add(i);
  }
  add(text.size());
  return pieces;
}

// The members' text of a group piece ("name: a, b;"), or nothing when it is not a group.
bool groupMembers(std::string_view piece, std::string_view* members) {
  // A colon marks a group only outside quotes and angle brackets. *members is a view into piece,
  // written only on success. It stops at the last semicolon, or runs to the end when there is
  // none.
  bool quoted = false;
  int angles = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '<') ++angles;
    if (c == '>' && angles > 0) --angles;
    if (angles == 0 && c == ':') {
      std::string_view rest = piece.substr(i + 1);
      size_t semi = rest.rfind(';');
      *members = semi == std::string_view::npos ? rest : rest.substr(0, semi);
      return true;
    }
  }
  return false;
}

// Gives "name <addr>" when both are present, otherwise whichever is not empty. The name comes
// without its quotes, so a quoted "Lee, Ann" ends up with a bare comma and the result must not be
// split at commas again.
void appendMailbox(InternetAddress* ia, std::vector<std::string>* out) {
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
  const char* name = internet_address_get_name(ia);
  std::string a = addr != nullptr ? addr : "";
  std::string n = name != nullptr ? trimmed(name) : "";
  if (!n.empty() && !a.empty()) {
    out->push_back(core::Format("%s <%s>", n, a));
  } else if (!a.empty()) {
    out->push_back(a);
  } else if (!n.empty()) {
    out->push_back(n);
  }
}

// The list as RFC 5322 reads it, or false when any entry is not an address. The library skips
// what it cannot read, so the entries it returns are checked against the pieces of the text.
bool parseAddressList(const std::string& text, std::vector<std::string>* out) {
  // The library would stop at the first NUL, while the pieces are cut from the whole text, so the
  // two could not be compared.
  if (text.find('\0') != std::string::npos) return false;
  initGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (list == nullptr) return false;
  std::vector<std::string_view> pieces = topLevelPieces(text, true);
  // Equal counts are what lets pieces[i] stand for entry i below. If the library dropped an entry,
  // the counts differ and the whole list is refused rather than returned with someone missing.
  bool ok = internet_address_list_length(list) == static_cast<int>(pieces.size());
  for (int i = 0; ok && i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      if (!plausibleAddrSpec(addr))
        ok = false;
      else
        appendMailbox(ia, out);
      continue;
    }
    // The members belong to the group and go when the list is released. They are counted against
    // the group's own text, because a member the library skipped does not change the outer count.
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
    std::string_view memberText;
    if (!groupMembers(pieces[static_cast<size_t>(i)], &memberText) ||
        internet_address_list_length(members) !=
            static_cast<int>(topLevelPieces(memberText, false).size())) {
      ok = false;
      // Leaves the loop, not the function, so the list is still released below.
      break;
    }
    for (int k = 0; ok && k < internet_address_list_length(members); ++k) {
      InternetAddress* m = internet_address_list_get_address(members, k);
      if (!INTERNET_ADDRESS_IS_MAILBOX(m) ||
          !plausibleAddrSpec(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(m)))) {
        ok = false;
      } else {
        appendMailbox(m, out);
      }
    }
  }
  g_object_unref(list);
  // Entries appended before the failure are taken back: the caller gets the whole list or nothing.
  if (!ok) out->clear();
  return ok;
}

// An RFC 5322 date in UTC, or core::Time{} when it does not parse or lies outside the range the
// clock can hold.
core::Time parseMailDate(std::string_view text) {
  std::string t = trimmed(text);
  if (t.empty() || t.find('\0') != std::string::npos) return core::Time{};
  initGMime();
  GDateTime* dt = g_mime_utils_header_decode_date(t.c_str());
  if (dt == nullptr) return core::Time{};
  // The values are copied out before the unref, after which dt may be gone.
  int year = g_date_time_get_year(dt);
  int64_t unix = g_date_time_to_unix(dt);
  int micro = g_date_time_get_microsecond(dt);
  g_date_time_unref(dt);
  // The test stands before the conversion, so a year outside 1678 to 2261 is never turned into a
  // core::Time.
  if (year < 1678 || year > 2261) return core::Time{};
  return core::FromUnixSeconds(unix) + std::chrono::microseconds(micro);
}

// Puts a blank line between parts and trims only the ends of the whole. Parts that are all blank
// give an empty string, which makes ParseEMLBytes turn to the HTML.
std::string joinBodies(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return trimmed(out);
}

std::string utcDay(core::Time t) {
  int64_t days = core::UnixSeconds(t);
  // Integer division rounds toward zero, so times before 1970 are shifted first to round down.
  // Second -1 gives (-1 - 86399) / 86400 = -1, the day 1969-12-31, where plain division would give
  // day 0.
  days = days >= 0 ? days / 86400 : (days - 86399) / 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  core::CivilFromDays(days, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

}  // namespace

// Keeps the first 8 bytes of the digest, as 16 hex digits. Thread keys are built from it, so a
// change here gives the same mail a different key.
std::string shortHash(std::string_view text) {
  core::Sha256Digest d = core::Sha256(text);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

// Sender first, then To, then Cc, without blanks. Duplicates are found by their lower-case form,
// but the first spelling is kept: "Ann" followed by "ann" gives "Ann".
std::vector<std::string> collectParticipants(std::string_view from,
                                             const std::vector<std::string>& to,
                                             const std::vector<std::string>& cc) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view v) {
    std::string t = trimmed(v);
    if (t.empty()) return;
    if (!seen.insert(core::ToLower(t)).second) return;
    out.push_back(std::move(t));
  };
  add(from);
  for (const auto& v : to) add(v);
  for (const auto& v : cc) add(v);
  return out;
}

// A light check, not the full grammar: something on both sides of the last "@", and no space or
// control byte below it. The cast to unsigned char makes bytes from 0x80 up compare above the
// space, so addresses in UTF-8 pass.
bool plausibleAddrSpec(const char* addr) {
  if (addr == nullptr) return false;
  std::string_view a(addr);
  size_t at = a.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
  for (char c : a) {
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

// Tries the strict reading first. If that refuses the list, or finds nobody in it, the text is cut
// at its commas instead, quoted or not, so "Alice Smith, Bob" still gives both names. One bad
// entry sends the whole list this way.
std::vector<std::string> splitAddressList(std::string_view text) {
  std::string t = trimmed(text);
  if (t.empty()) return {};
  std::vector<std::string> out;
  if (parseAddressList(t, &out) && !out.empty()) return out;
  out.clear();
  size_t start = 0;
  // The "<=" lets in start == size after a trailing comma, where the piece is empty and is
  // dropped.
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    std::string piece = trimmed(std::string_view(t).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Takes off at most one bracket at each end, each end on its own, so "<a@b" and "a@b>" both give
// "a@b".
std::string normalizeMessageID(std::string_view id) {
  std::string_view t = core::TrimSpace(id);
  if (core::HasPrefix(t, "<")) t.remove_prefix(1);
  if (core::HasSuffix(t, ">")) t.remove_suffix(1);
  return trimmed(t);
}

std::vector<std::string> parseReferencesHeader(std::string_view header) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < header.size()) {
    // Fields are separated by runs of white space.
    size_t len = 0;
    char32_t r = core::DecodeRune(header.substr(i), &len);
    // A byte that is not valid UTF-8 decodes to the error rune with length 1. It counts as part of
    // an id, not as a separator.
    if (core::IsSpaceRune(r) && !(r == core::kRuneError && len == 1)) {
      i += len;
      continue;
    }
    size_t start = i;
    while (i < header.size()) {
      r = core::DecodeRune(header.substr(i), &len);
      if (core::IsSpaceRune(r) && !(r == core::kRuneError && len == 1)) break;
      i += len;
    }
    std::string id = normalizeMessageID(header.substr(start, i - start));
    if (!id.empty()) out.push_back(std::move(id));
  }
  return out;
}

// Passes over the prefixes repeat until one removes nothing, so any stack of them goes. "RE: Fwd:
// re: Plan" loses "re:" and "fwd:" in the first pass, "re:" in the second, and returns "plan"
// after the third.
std::string normalizeEmailSubject(std::string_view subject) {
  std::string s = trimmed(core::ToLower(subject));
  static const char* const kPrefixes[] = {"re:", "fw:", "fwd:"};
  while (true) {
    bool removed = false;
    for (const char* p : kPrefixes) {
      if (core::HasPrefix(s, p)) {
        s = trimmed(std::string_view(s).substr(std::string_view(p).size()));
        removed = true;
      }
    }
    if (!removed) return s;
  }
}

// A key already set wins and is only trimmed. Next come the first reference, In-Reply-To and the
// message's own id, so replies naming a root message share its key. A first reference that is
// blank after normalizing leads to In-Reply-To, not to the second reference.
std::string ComputeThreadKey(const EmailInput& e) {
  if (!core::TrimSpace(e.ThreadKey).empty()) return trimmed(e.ThreadKey);
  if (!e.References.empty()) {
    std::string first = normalizeMessageID(e.References.front());
    if (!first.empty()) return "thr_" + shortHash(first);
  }
  if (std::string id = normalizeMessageID(e.InReplyTo); !id.empty()) return "thr_" + shortHash(id);
  if (std::string id = normalizeMessageID(e.MessageID); !id.empty()) return "thr_" + shortHash(id);
  std::vector<std::string> people = collectParticipants(e.From, e.To, e.Cc);
  // Sorted so that the same people in other fields or another order give the same key.
  std::sort(people.begin(), people.end());
  std::string joined;
  for (size_t i = 0; i < people.size(); ++i) {
    if (i > 0) joined += ',';
    joined += people[i];
  }
  return "thr_" + shortHash(normalizeEmailSubject(e.Subject) + "|" + joined);
}

core::Result<EmailInput> ParseEMLBytes(std::string_view bytes) {
  MimeHeader h;
  std::string_view body;
  if (core::Error err = readMIMEHeader(bytes, &h, &body)) {
    return core::Errorf("localsearch: parse eml: %w", err);
  }
  EmailInput e;
  e.Subject = decodedHeader(h.get("Subject"));
  e.From = decodedHeader(h.get("From"));
  e.To = splitAddressList(decodedHeader(h.get("To")));
  e.Cc = splitAddressList(decodedHeader(h.get("Cc")));
  e.MessageID = normalizeMessageID(h.get("Message-ID"));
  e.InReplyTo = normalizeMessageID(h.get("In-Reply-To"));
  e.References = parseReferencesHeader(h.get("References"));
  e.Date = parseMailDate(h.get("Date"));

  MimeCollected got;
  core::Error walkErr = walkMIMEPart(h.get("Content-Type"), h.get("Content-Transfer-Encoding"),
                                     h.get("Content-Disposition"), body, 0, &got);
  // An error after something was collected is let go, and the message keeps its readable parts.
  if (walkErr && got.empty()) return core::Errorf("localsearch: parse eml body: %w", walkErr);

  e.Body = joinBodies(got.plain);
  // HTML is used only when the plain parts leave no text.
  if (e.Body.empty() && !got.html.empty()) {
    std::string html;
    for (size_t i = 0; i < got.html.size(); ++i) {
      if (i > 0) html += "\n\n";
      html += got.html[i];
    }
    e.Body = trimmed(stripHTMLToText(html));
  }
  e.Attachments = std::move(got.attachments);
  // The key is built from the ids, people and subject, so it must follow them.
  e.ThreadKey = ComputeThreadKey(e);
  return e;
}

MboxResult ParseMboxBytes(std::string_view bytes) {
  MboxResult result;
  std::string gathered;
  auto endMessage = [&] {
    // t looks into gathered, so clearing waits until the parse is done. A message that does not
    // parse is left out without setting err.
    std::string_view t = core::TrimSpace(gathered);
    if (!t.empty()) {
      auto parsed = ParseEMLBytes(t);
      if (parsed.ok()) result.messages.push_back(std::move(*parsed));
    }
    gathered.clear();
  };
  size_t pos = 0;
  bool dropping = false;
  int64_t dropped = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    // Tested before the "From " prefix, so an over-long line that begins that way starts no
    // message. splitMboxMessages keeps the same rule, and the two must agree. The line ending is
    // not counted.
    if (line.size() > kMboxMaxLine) {
      // The message holding the line is lost alone: reading goes on at the next "From " line.
      gathered.clear();
      dropping = true;
      ++dropped;
      continue;
    }
    if (core::HasPrefix(line, "From ")) {
      if (!gathered.empty()) endMessage();
      dropping = false;
      continue;
    }
    if (dropping) continue;
    // Takes off one level of mbox quoting: ">From " loses its mark, while ">>From " stays as it
    // is.
    if (core::HasPrefix(line, ">From ")) line.remove_prefix(1);
    gathered.append(line);
    gathered.push_back('\n');
  }
  // The last message has no "From " line after it to end it.
  endMessage();
  if (dropped > 0) {
    result.err = core::Error::New(
        core::Format("localsearch: read mbox: %d messages held a line longer than %d bytes and "
                     "were skipped",
                     dropped, static_cast<int64_t>(kMboxMaxLine)));
  }
  return result;
}

// The pieces are views into the caller's buffer, in order and without gaps, still quoted as in the
// file. Text before the first "From " line is a piece of its own.
std::vector<std::string_view> splitMboxMessages(std::string_view bytes) {
  std::vector<std::string_view> out;
  size_t start = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An over-long line never ends a message, whatever it begins with.
    if (pos > start && line.size() <= kMboxMaxLine && core::HasPrefix(line, "From ")) {
      // The "From " line opens the next piece. Requiring pos > start keeps one at the very
      // beginning from yielding an empty piece.
      out.push_back(bytes.substr(start, pos - start));
      start = pos;
    }
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
  }
  if (start < bytes.size()) out.push_back(bytes.substr(start));
  return out;
}

core::Result<ExtractedFile> extractEMLAsSingleExtractedFile(const core::Context& /*ctx*/,
                                                            std::string_view fileName,
                                                            std::string_view bytes,
                                                            const ExtractOptions& options) {
  auto parsed = ParseEMLBytes(bytes);
  // Bytes that do not parse as mail are still extracted, as ordinary text.
  if (!parsed.ok()) return extractTextBytes(fileName, bytes, options);
  const EmailInput& e = *parsed;
  std::string date = e.Date == core::Time{} ? "unknown-date" : utcDay(e.Date);
  std::string header = core::Format("From: %s · Subject: %s · Date: %s", e.From, e.Subject, date);
  if (!options.ContextHeader.empty()) header = options.ContextHeader + " · " + header;

  ExtractedFile out;
  out.DocKind = "email";
  out.MediaType = "message/rfc822";
  out.ExtractStatus = "ok";
  std::vector<std::string> pieces = splitTextBounded(e.Body, 1'800);
  for (size_t i = 0; i < pieces.size(); ++i) {
    ChunkRecord c;
    c.ChunkKind = "email_body";
    c.Locator["part"] = static_cast<int64_t>(i) + 1;
    c.Title = e.Subject;
    c.ContextHeader = header;
    // Counts bytes, and must come before the move that empties the piece.
    out.ExtractedChars += static_cast<int64_t>(pieces[i].size());
    c.Body = std::move(pieces[i]);
    out.Chunks.push_back(std::move(c));
  }
  out.EntityTokens = ExtractEntityTokens(e.Subject + " " + e.From + " " + e.Body);
  return out;
}

}  // namespace tessaron::extract
