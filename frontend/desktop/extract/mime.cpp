// The MIME side of mail parsing: header blocks, media types with their parameters, encoded
// words, the walk over a message's parts, body decodings with their limits and charset
// conversion.
#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- header block ----

// One line up to LF without its line end; false at the end of the data.
bool nextLine(std::string_view* data, std::string_view* line, bool* hadEnd) {
  if (data->empty()) return false;
  size_t nl = data->find('\n');
  if (nl == std::string_view::npos) {
    *line = *data;
    *hadEnd = false;
    data->remove_prefix(data->size());
  } else {
    *line = data->substr(0, nl);
    *hadEnd = true;
    data->remove_prefix(nl + 1);
  }
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

bool isHeaderSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimHeaderValue(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

bool isTSpecial(unsigned char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- media types (RFC 2045 parameters, RFC 2231 extended and continued values) ----

std::string_view consumeToken(std::string_view v, std::string_view* rest) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(static_cast<unsigned char>(v[i]))) ++i;
  *rest = v.substr(i);
  return v.substr(0, i);
}

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(s, &len);
    if (!core::IsSpaceRune(r) || (r == core::kRuneError && len == 1)) break;
    s.remove_prefix(len);
  }
  return s;
}

bool consumeValue(std::string_view v, std::string* value, std::string_view* rest) {
  if (v.empty()) {
    *rest = v;
    return false;
  }
  if (v[0] != '"') {
    *value = std::string(consumeToken(v, rest));
    return true;
  }
  std::string buf;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      *value = std::move(buf);
      *rest = v.substr(i + 1);
      return true;
    }
    // A backslash before an ordinary character is a literal one, as some clients write paths.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(static_cast<unsigned char>(v[i + 1]))) {
      buf.push_back(v[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') break;
    buf.push_back(c);
  }
  *rest = v;
  return false;
}

// False when no parameter could be read at the start of v.
bool consumeMediaParam(std::string_view v, std::string* key, std::string* value,
                       std::string_view* rest) {
  std::string_view r = trimLeftSpace(v);
  if (r.empty() || r[0] != ';') return false;
  r = trimLeftSpace(r.substr(1));
  std::string_view after;
  std::string_view param = consumeToken(r, &after);
  if (param.empty()) return false;
  r = trimLeftSpace(after);
  if (r.empty() || r[0] != '=') return false;
  r = trimLeftSpace(r.substr(1));
  std::string val;
  std::string_view r2;
  if (!consumeValue(r, &val, &r2) || (val.empty() && r2.size() == r.size())) return false;
  *key = lowerASCII(param);
  *value = std::move(val);
  *rest = r2;
  return true;
}

bool percentHexUnescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(static_cast<unsigned char>(s[i + 1]));
    int lo = hexValue(static_cast<unsigned char>(s[i + 2]));
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool decode2231Enc(std::string_view v, std::string* out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = lowerASCII(v.substr(0, q1));
  if (charset.empty()) return false;
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return percentHexUnescape(v.substr(q2 + 1), out);
}

core::Error checkMediaTypeDisposition(std::string_view s) {
  std::string_view rest;
  std::string_view typ = consumeToken(s, &rest);
  if (typ.empty()) return core::Error::New("mime: no media type");
  if (rest.empty()) return {};
  if (rest[0] != '/') return core::Error::New("mime: expected slash after first token");
  std::string_view sub = consumeToken(rest.substr(1), &rest);
  if (sub.empty()) return core::Error::New("mime: expected token after slash");
  if (!rest.empty()) return core::Error::New("mime: unexpected content after media subtype");
  return {};
}

// ---- multipart ----

// Finds the parts of a multipart body one at a time, so a walk keeps what it gathered from the
// parts before a broken one. Accepts CRLF and bare LF line ends.
class multipartReader {
 public:
  multipartReader(std::string_view body, std::string_view boundary)
      : body_(body), dash_("--" + std::string(boundary)) {}

  // True with the next part's bytes (header and body), false at the closing delimiter; an error
  // when the structure is broken.
  core::Result<bool> next(std::string_view* part) {
    if (done_) return false;
    if (!started_) {
      started_ = true;
      // The preamble runs to the first delimiter line.
      std::string_view rest = body_;
      std::string_view line;
      bool hadEnd = false;
      while (true) {
        std::string_view before = rest;
        if (!nextLine(&rest, &line, &hadEnd)) {
          return core::Error::New("multipart: NextPart: EOF");
        }
        int kind = delimiterKind(line);
        if (kind == 2) {
          done_ = true;
          return false;
        }
        if (kind == 1) {
          pos_ = static_cast<size_t>(before.data() - body_.data()) + (before.size() - rest.size());
          break;
        }
      }
    }
    // The part runs to the next line end followed by a delimiter.
    size_t search = pos_ > 0 ? pos_ - 1 : 0;
    while (true) {
      size_t at = body_.find(dash_, search);
      if (at == std::string_view::npos) {
        // No closing delimiter: the last part runs to the end of the body, as mail readers
        // (Python's email package among them) take it.
        done_ = true;
        std::string_view rest = pos_ < body_.size() ? body_.substr(pos_) : std::string_view();
        if (core::HasSuffix(rest, "\n")) rest.remove_suffix(1);
        if (core::HasSuffix(rest, "\r")) rest.remove_suffix(1);
        if (rest.empty()) return false;
        *part = rest;
        return true;
      }
      search = at + 1;
      if (at == 0 || body_[at - 1] != '\n' || at < pos_) continue;
      size_t lineStart = at;
      size_t lineEnd = body_.find('\n', at);
      std::string_view line =
          body_.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                    : lineEnd - lineStart);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      int kind = delimiterKind(line);
      if (kind == 0) continue;
      size_t partEnd = at - 1;  // drop the line end before the delimiter
      if (partEnd > pos_ && body_[partEnd - 1] == '\r') --partEnd;
      *part = partEnd >= pos_ ? body_.substr(pos_, partEnd - pos_) : std::string_view();
      if (kind == 2 || lineEnd == std::string_view::npos) {
        done_ = true;
      } else {
        pos_ = lineEnd + 1;
      }
      return true;
    }
  }

 private:
  // 0: not a delimiter; 1: a part delimiter; 2: the closing delimiter.
  int delimiterKind(std::string_view line) const {
    if (!core::HasPrefix(line, dash_)) return 0;
    std::string_view rest = line.substr(dash_.size());
    if (core::HasPrefix(rest, "--")) {
      rest.remove_prefix(2);
      while (!rest.empty() && isHeaderSpace(rest.front())) rest.remove_prefix(1);
      return rest.empty() ? 2 : 0;
    }
    while (!rest.empty() && isHeaderSpace(rest.front())) rest.remove_prefix(1);
    return rest.empty() ? 1 : 0;
  }

  std::string_view body_;
  std::string dash_;
  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
};

// ---- body decodings ----

// The values of the base64 alphabet; -1 for every other byte.
const int8_t* base64Table() {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table.data();
}

// Standard base64; padded requires "=" to complete the last group, unpadded refuses it.
bool decodeBase64(std::string_view in, bool padded, std::string* out) {
  const int8_t* table = base64Table();
  size_t n = in.size();
  size_t pad = 0;
  if (padded) {
    if (n % 4 != 0) return false;
    while (pad < 2 && n > 0 && in[n - 1] == '=') {
      --n;
      ++pad;
    }
  } else if (n % 4 == 1) {
    return false;
  }
  out->resize(n / 4 * 3 + 3);
  char* w = out->data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    int a = table[p[i]], b = table[p[i + 1]], c = table[p[i + 2]], d = table[p[i + 3]];
    if ((a | b | c | d) < 0) return false;
    uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                 (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
    *w++ = static_cast<char>(v >> 16);
    *w++ = static_cast<char>((v >> 8) & 0xFF);
    *w++ = static_cast<char>(v & 0xFF);
  }
  size_t rest = n - i;
  if (rest == 1) return false;
  if (rest >= 2) {
    int a = table[p[i]], b = table[p[i + 1]], c = rest == 3 ? table[p[i + 2]] : 0;
    if ((a | b | c) < 0) return false;
    uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                 (static_cast<uint32_t>(c) << 6);
    *w++ = static_cast<char>(v >> 16);
    if (rest == 3) *w++ = static_cast<char>((v >> 8) & 0xFF);
  }
  if (padded && pad > 0 && rest + pad != 4) return false;
  out->resize(static_cast<size_t>(w - out->data()));
  return true;
}

// The error of a body that does not decode; a walk loses that part alone.
const core::Error errQuotedPrintable = core::Error::New("quotedprintable");

core::Result<std::string> decodeQuotedPrintable(std::string_view in, size_t limit) {
  std::string out;
  out.reserve(std::min(in.size(), limit));
  std::string_view rest = in;
  while (!rest.empty() && out.size() < limit) {
    size_t nl = rest.find('\n');
    std::string_view whole = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
    rest.remove_prefix(whole.size());
    const bool hasLF = !whole.empty() && whole.back() == '\n';
    const bool hasCRLF = whole.size() >= 2 && whole[whole.size() - 2] == '\r' && hasLF;
    std::string_view line = whole;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\n')) {
      line.remove_suffix(1);
    }
    bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(line[i]);
      if (b == '=') {
        int hi = i + 1 < line.size() ? hexValue(static_cast<unsigned char>(line[i + 1])) : -1;
        int lo = i + 2 < line.size() ? hexValue(static_cast<unsigned char>(line[i + 2])) : -1;
        if (hi >= 0 && lo >= 0) {
          out.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          continue;
        }
        // An "=" not followed by two hex digits stands for itself, as encoders that forget to
        // escape it intend.
        out.push_back('=');
        continue;
      }
      if (b != '\t' && b != '\r' && b < 0x80 && (b < ' ' || b > '~')) {
        return core::Errorf("%w: invalid unescaped byte 0x%s in body", errQuotedPrintable,
                            std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]});
      }
      out.push_back(static_cast<char>(b));
    }
    if (!soft && hasLF) out += hasCRLF ? "\r\n" : "\n";
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The name of a part: the disposition's filename, else the type's name.
std::string partName(const ParsedMediaType* disposition, const ParsedMediaType& type) {
  std::string name;
  if (disposition != nullptr) {
    if (auto it = disposition->params.find("filename"); it != disposition->params.end()) {
      name = std::string(core::TrimSpace(it->second));
    }
  }
  if (name.empty()) {
    if (auto it = type.params.find("name"); it != type.params.end()) {
      name = std::string(core::TrimSpace(it->second));
    }
  }
  if (!name.empty()) {
    auto decoded = decodeRFC2047(name);
    if (decoded.ok()) name = std::string(core::TrimSpace(*decoded));
  }
  return name;
}

// The last element of a name that a sender's system may have written with either separator.
std::string lastPathElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::string_view base = baseName(name);
  return base.empty() ? "attachment" : std::string(base);
}

// ---- encoded words ----

bool qDecode(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(static_cast<unsigned char>(s[i + 1]));
      int lo = hexValue(static_cast<unsigned char>(s[i + 2]));
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out->push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  return true;
}

bool hasNonWhitespace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

}  // namespace

std::string MimeHeader::get(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (equalFoldASCII(k, name)) return v;
  }
  return "";
}

namespace {

core::Error readHeaderBlock(std::string_view data, MimeHeader* header, std::string_view* rest,
                            bool lenient) {
  header->fields.clear();
  std::string_view cur = data;
  std::string_view line;
  bool hadEnd = false;
  bool first = true;
  // A message saved from a mailbox may keep its envelope line ("From sender date") first.
  if (core::HasPrefix(cur, "From ")) nextLine(&cur, &line, &hadEnd);
  while (true) {
    std::string_view before = cur;
    if (!nextLine(&cur, &line, &hadEnd)) {
      *rest = cur;
      if (header->fields.empty()) return core::Error::New("EOF");
      return {};  // the data ended inside the header: what was read is the header
    }
    if (first && !line.empty() && isHeaderSpace(line[0])) {
      if (lenient) {
        *rest = before;
        return {};
      }
      return core::Error::New(
          core::Format("malformed MIME header initial line: %s", std::string(line)));
    }
    first = false;
    if (line.empty()) {
      *rest = cur;
      return {};
    }
    std::string full(trimHeaderValue(line));
    // Continuation lines are joined with one space.
    while (!cur.empty() && isHeaderSpace(cur[0])) {
      std::string_view cont;
      nextLine(&cur, &cont, &hadEnd);
      std::string_view t = trimHeaderValue(cont);
      full += ' ';
      full.append(t);
    }
    size_t colon = full.find(':');
    bool validKey = colon != std::string::npos && colon > 0;
    for (size_t i = 0; validKey && i < colon; ++i) {
      if (!isTokenChar(static_cast<unsigned char>(full[i]))) validKey = false;
    }
    if (!validKey) {
      // In a part, a line that is no header begins the body, as if the blank line were missing.
      if (lenient) {
        *rest = before;
        return {};
      }
      return core::Error::New(core::Format("malformed MIME header line: %s", full));
    }
    header->fields.emplace_back(
        full.substr(0, colon),
        std::string(trimHeaderValue(std::string_view(full).substr(colon + 1))));
  }
}

}  // namespace

core::Error readMIMEHeader(std::string_view data, MimeHeader* header, std::string_view* rest) {
  return readHeaderBlock(data, header, rest, false);
}

core::Error readPartHeader(std::string_view data, MimeHeader* header, std::string_view* rest) {
  return readHeaderBlock(data, header, rest, true);
}

core::Result<std::string> decodeRFC2047(std::string_view header) {
  size_t first = header.find("=?");
  if (first == std::string_view::npos) return std::string(header);
  std::string buf(header.substr(0, first));
  // Adjacent words of one charset are converted together: a character may be split between
  // two words, and a stateful charset carries its state from one word into the next.
  std::string pending, pendingCharset;
  core::Error failed;
  auto flush = [&] {
    if (pending.empty()) return;
    std::string converted;
    if (!convertHeaderCharset(pending, pendingCharset, &converted)) {
      failed = core::Error::New(core::Format("mime: unhandled charset %q", pendingCharset));
    }
    buf += converted;
    pending.clear();
  };
  // Every search below moves forward: a word that fails resumes just after its "=?", and the
  // next "?=" is remembered while it lies ahead, so a header full of broken words is read in
  // one pass instead of once per word.
  size_t literal = first;  // start of the text not yet copied
  size_t pos = first;
  size_t nextEnd = std::string_view::npos;
  bool endKnown = false;
  bool betweenWords = false;
  std::string content;
  while (!failed) {
    size_t start = header.find("=?", pos);
    if (start == std::string_view::npos) break;
    size_t cur = start + 2;
    size_t q = header.find('?', cur);
    if (q == std::string_view::npos) break;
    std::string_view charset = header.substr(cur, q - cur);
    cur = q + 1;
    if (header.size() < cur + 4) break;
    char encoding = header[cur++];
    if (header[cur] != '?') break;
    ++cur;
    if (!endKnown || (nextEnd != std::string_view::npos && nextEnd < cur)) {
      nextEnd = header.find("?=", cur);
      endKnown = true;
    }
    if (nextEnd == std::string_view::npos) break;
    std::string_view text = header.substr(cur, nextEnd - cur);
    // Encoded text holds no "?" (RFC 2047); one that does is not a word.
    bool ok = text.find('?') == std::string_view::npos;
    if (ok && (encoding == 'B' || encoding == 'b')) {
      ok = decodeBase64(text, true, &content);
    } else if (ok && (encoding == 'Q' || encoding == 'q')) {
      ok = qDecode(text, &content);
    } else {
      ok = false;
    }
    if (!ok) {
      betweenWords = false;
      pos = start + 2;
      continue;
    }
    // White space between two encoded words is not part of the text.
    std::string_view between = header.substr(literal, start - literal);
    std::string cs = lowerASCII(charset.substr(0, charset.find('*')));  // RFC 2231 language
    if (!between.empty() && (!betweenWords || hasNonWhitespace(between))) {
      flush();
      buf.append(between);
    } else if (cs != pendingCharset) {
      flush();
    }
    pendingCharset = std::move(cs);
    pending += content;
    literal = pos = nextEnd + 2;
    betweenWords = true;
  }
  flush();
  if (failed) return failed;
  buf.append(header.substr(literal));
  return buf;
}

core::Result<ParsedMediaType> parseMediaType(std::string_view v) {
  size_t semi = v.find(';');
  std::string_view base = v.substr(0, semi);
  ParsedMediaType out;
  out.type = lowerASCII(core::TrimSpace(base));
  if (core::Error err = checkMediaTypeDisposition(out.type)) return err;
  std::map<std::string, std::map<std::string, std::string>> continuation;
  std::string_view rest = v.substr(base.size());
  while (!rest.empty()) {
    rest = trimLeftSpace(rest);
    if (rest.empty()) break;
    std::string key, value;
    std::string_view after;
    if (!consumeMediaParam(rest, &key, &value, &after)) {
      if (core::TrimSpace(rest) == ";") break;  // a trailing semicolon is harmless
      return core::Error::New("mime: invalid media parameter");
    }
    std::map<std::string, std::string>* pmap = &out.params;
    if (size_t star = key.find('*'); star != std::string::npos) {
      pmap = &continuation[key.substr(0, star)];
    }
    if (auto it = pmap->find(key); it != pmap->end() && it->second != value) {
      return core::Error::New("mime: duplicate parameter name");
    }
    (*pmap)[key] = value;
    rest = after;
  }
  for (const auto& [key, pieces] : continuation) {
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string decoded;
      if (decode2231Enc(it->second, &decoded)) out.params[key] = decoded;
      continue;
    }
    std::string buf;
    bool valid = false;
    for (int n = 0;; ++n) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto p = pieces.find(simple); p != pieces.end()) {
        valid = true;
        buf += p->second;
        continue;
      }
      auto p = pieces.find(simple + "*");
      if (p == pieces.end()) break;
      valid = true;
      std::string decoded;
      if (n == 0) {
        if (decode2231Enc(p->second, &decoded)) buf += decoded;
      } else {
        if (!percentHexUnescape(p->second, &decoded)) decoded.clear();
        buf += decoded;
      }
    }
    if (valid) out.params[key] = buf;
  }
  return out;
}

core::Result<std::string> decodeMIMEBody(std::string_view body, std::string_view transferEncoding,
                                         size_t limit) {
  std::string enc = core::ToLower(core::TrimSpace(transferEncoding));
  if (enc == "base64") {
    std::string_view read = body.substr(0, std::min(body.size(), limit * 2));
    std::string cleaned(read.size(), '\0');
    char* w = cleaned.data();
    for (char c : read) {
      *w = c;
      w += (c != '\t' && c != '\n' && c != '\r' && c != ' ');
    }
    cleaned.resize(static_cast<size_t>(w - cleaned.data()));
    std::string decoded;
    if (decodeBase64(cleaned, true, &decoded) || decodeBase64(cleaned, false, &decoded)) {
      return decoded;
    }
    return std::string(read);
  }
  if (enc == "quoted-printable") return decodeQuotedPrintable(body, limit);
  return std::string(body.substr(0, std::min(body.size(), limit)));
}

namespace {

// Converts through iconv; false when the charset is unknown to it. A byte the charset does not
// define, or a sequence cut short at the end, becomes U+FFFD.
bool iconvToUTF8(std::string_view bytes, const std::string& charset, std::string* out) {
  initGMime();
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  out->reserve(bytes.size() + bytes.size() / 2);
  char buf[16384];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out->append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    core::AppendRune(out, core::kRuneError);
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out->append(buf, static_cast<size_t>(o - buf));
  g_mime_iconv_close(cd);
  return true;
}

}  // namespace

bool convertHeaderCharset(std::string_view bytes, std::string_view charset, std::string* out) {
  std::string cs = lowerASCII(core::TrimSpace(charset));
  out->clear();
  if (cs == "utf-8" || cs == "utf8") {
    out->assign(bytes);
    return true;
  }
  if (cs == "iso-8859-1") {
    for (unsigned char c : bytes) core::AppendRune(out, c);
    return true;
  }
  if (cs == "us-ascii") {
    for (unsigned char c : bytes) {
      if (c >= 0x80) {
        core::AppendRune(out, core::kRuneError);
      } else {
        out->push_back(static_cast<char>(c));
      }
    }
    return true;
  }
  return !cs.empty() && iconvToUTF8(bytes, cs, out);
}

std::string convertCharsetToUTF8(std::string_view bytes, std::string_view charset) {
  std::string cs = lowerASCII(core::TrimSpace(charset));
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") {
    return std::string(bytes);
  }
  // Mail labelled Latin-1 is written by systems that mean Windows-1252, which only adds
  // printable characters where Latin-1 has unused control codes.
  if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "latin1" || cs == "l1" ||
      cs == "iso_8859-1") {
    cs = "windows-1252";
  }
  std::string out;
  if (!iconvToUTF8(bytes, cs, &out)) return std::string(bytes);
  return out;
}

core::Error walkMIMEPart(std::string_view contentType, std::string_view transferEncoding,
                         std::string_view disposition, std::string_view body, int depth,
                         MimeCollected* out) {
  if (depth > kMaxMIMEDepth) return {};
  ParsedMediaType type;
  if (auto parsed = parseMediaType(contentType); parsed.ok() && !parsed->type.empty()) {
    type = std::move(*parsed);
  } else {
    type.type = "text/plain";
  }

  if (core::HasPrefix(type.type, "multipart/")) {
    auto b = type.params.find("boundary");
    if (b == type.params.end() || b->second.empty()) return {};
    multipartReader reader(body, b->second);
    core::Error undecodable;  // the first part that was lost to its body's encoding
    while (true) {
      std::string_view part;
      auto more = reader.next(&part);
      if (!more.ok()) return more.error();
      if (!*more) return out->empty() ? undecodable : core::Error();
      MimeHeader h;
      std::string_view partBody;
      if (core::Error err = readPartHeader(part, &h, &partBody)) {
        if (!part.empty()) return err;  // an empty part has neither header nor body
      }
      if (core::Error err = walkMIMEPart(h.get("Content-Type"), h.get("Content-Transfer-Encoding"),
                                         h.get("Content-Disposition"), partBody, depth + 1, out)) {
        // A body that does not decode loses its own part; the parts after it are still read.
        if (!core::Is(err, errQuotedPrintable)) return err;
        if (!undecodable) undecodable = std::move(err);
      }
    }
  }

  auto decoded = decodeMIMEBody(body, transferEncoding, kMaxMIMEBodyBytes);
  if (!decoded.ok()) return decoded.error();

  std::optional<ParsedMediaType> disp;
  if (auto d = parseMediaType(disposition); d.ok()) disp = std::move(*d);
  std::string name = partName(disp ? &*disp : nullptr, type);
  const bool isAttachment = disp && disp->type == "attachment";
  const bool isText = type.type == "text/plain" || type.type == "text/html";
  if (!isAttachment && (name.empty() || isText)) {
    if (!isText) return {};
    auto cs = type.params.find("charset");
    std::string text =
        cs == type.params.end() ? std::move(*decoded) : convertCharsetToUTF8(*decoded, cs->second);
    std::string trimmed(core::TrimSpace(text));
    if (trimmed.empty()) return {};
    (type.type == "text/html" ? out->html : out->plain).push_back(std::move(trimmed));
    return {};
  }
  AttachmentInput a;
  a.FileName = name.empty() ? "attachment" : lastPathElement(name);
  a.MediaType = type.type;
  a.Content = std::move(*decoded);
  out->attachments.push_back(std::move(a));
  return {};
}

}  // namespace tessaron::extract
