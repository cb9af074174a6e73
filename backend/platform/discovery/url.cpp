/*
 * Splits a URL into scheme, host, path and raw query, and decodes the query on request. The parser
 * cuts the text from the outside in: fragment, scheme, query, authority, then path, and each cut
 * keeps later steps from misreading characters that belong to another part. One percent-decoder
 * serves all parts, with a mode that says which rules apply. Any malformed part makes the whole
 * parse fail, whereas decoding the query merely skips a bad pair.
 */
#include "backend/platform/discovery/url.h"

#include "core/strings.h"

namespace tessaron::discovery {

namespace {

// The part of the URL a byte stands in; it decides which escapes and raw bytes are accepted and
// whether "+" means a blank.
enum class Mode { kHost, kZone, kPath, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether an ASCII byte has to be escaped in the given part; for hosts this is the set of bytes
// that may not appear at all.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Square brackets and the colon must pass here, because the host is decoded together with its
  // port and the brackets of an IPv6 literal.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // With a host or zone only "/", "?" and "@" get here, the rest of the group having been
        // accepted above. They end at the final true, so a host cannot contain them.
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Percent-decoding of one part. A malformed escape fails; in a host, escapes are only for bytes
// from 0x80 (and %25 before a zone), and a byte with no place in a host fails too.
std::optional<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Two characters must follow the "%": "%41" passes, and "%4" at the end of the text fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = core::HexDigitValue(s[i + 1]);
      int lo = core::HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // A high digit below 8 means an ASCII byte, so "%41" is refused in a host while "%C3" is
      // decoded.
      if (mode == Mode::kHost && hi < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      unsigned char v = static_cast<unsigned char>(hi << 4 | lo);
      // A zone may escape ASCII, but the decoded byte must be one a host allows, or a blank: "%41"
      // gives "A", and "%2F" fails.
      if (mode == Mode::kZone && s.substr(i, 3) != "%25" && v != ' ' &&
          ShouldEscape(v, Mode::kHost))
        return std::nullopt;
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if (c == '+') {
      out.push_back(mode == Mode::kQueryComponent ? ' ' : '+');
      ++i;
      continue;
    }
    // Raw bytes from 0x80 are let through, so a host written in UTF-8 is accepted without escapes.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode))
      return std::nullopt;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// ":" followed by digits, a lone ":", or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Returns the decoded host with its port still attached; brackets are kept too.
std::optional<std::string> ParseHost(std::string_view host) {
  // The colons inside a bracketed IPv6 literal are no port separators, so a port is looked for
  // only after the last "]".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // Each piece is decoded under its own rules. "[fe80::1%25en0]:80" splits into "[fe80::1",
      // "%25en0" and "]:80" and comes back as "[fe80::1%en0]:80".
      auto a = Unescape(host.substr(0, zone), Mode::kHost);
      auto b = Unescape(host.substr(zone, close - zone), Mode::kZone);
      auto c = Unescape(host.substr(close), Mode::kHost);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return Unescape(host, Mode::kHost);
}

// Checks the text before decoding, hence "%" is allowed. "@" is allowed because the caller splits
// at the last one, which leaves earlier ones in here.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// The user name and password are only checked, then dropped; the host is written only on success.
bool ParseAuthority(std::string_view authority, std::string* host) {
  size_t at = authority.rfind('@');
  auto h = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!h) return false;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return false;
    size_t colon = userinfo.find(':');
    if (!Unescape(userinfo.substr(0, colon), Mode::kUserPassword)) return false;
    if (colon != std::string_view::npos &&
        !Unescape(userinfo.substr(colon + 1), Mode::kUserPassword))
      return false;
  }
  *host = std::move(*h);
  return true;
}

// A scheme is a letter followed by letters, digits, "+", "-" or "."; a text that starts with
// ":" has an empty scheme, which is malformed.
bool SplitScheme(std::string_view text, std::string* scheme, std::string_view* rest) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, "+", "-" or "." cannot start a scheme, so the whole text is left as the rest, as
      // with "1a:b/c".
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme->clear();
      for (char s : text.substr(0, i))
        scheme->push_back((s >= 'A' && s <= 'Z') ? static_cast<char>(s - 'A' + 'a') : s);
      *rest = text.substr(i + 1);
      return true;
    }
    break;
  }
  scheme->clear();
  *rest = text;
  return true;
}

}  // namespace

std::optional<ParsedURL> ParseURL(std::string_view text) {
  // A blank is not refused here: it fails later in a host but may stand in a path.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::nullopt;

  std::string_view frag;
  // The fragment goes first, so that a "?" or "/" behind the "#" is not taken for a query or path.
  // It is checked for bad escapes and not returned.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    frag = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (!frag.empty() && !Unescape(frag, Mode::kFragment)) return std::nullopt;

  ParsedURL u;
  std::string_view rest;
  if (!SplitScheme(text, &u.Scheme, &rest)) return std::nullopt;

  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    // A lone trailing "?" asks for an empty query.
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // "a:b/c" without a scheme would read as one; such a reference is refused.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }

  bool authority =
      core::HasPrefix(rest, "//") && (!u.Scheme.empty() || !core::HasPrefix(rest, "///"));
  if (authority) {
    std::string_view auth = rest.substr(2);
    rest = {};
    if (size_t slash = auth.find('/'); slash != std::string_view::npos) {
      rest = auth.substr(slash);
      auth = auth.substr(0, slash);
    }
    if (!ParseAuthority(auth, &u.Host)) return std::nullopt;
  }

  // After decoding, an escaped slash looks like a separator: "/a%2Fb" becomes "/a/b".
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return std::nullopt;
  u.Path = std::move(*path);
  return u;
}

// The map sorts the names, while the values of one name keep their order and repeats:
// "b=2&a=1&a=1" gives a with 1 and 1, then b with 2.
std::map<std::string, std::vector<std::string>> ParsedURL::Query() const {
  std::map<std::string, std::vector<std::string>> out;
  std::string_view query = RawQuery;
  while (!query.empty()) {
    std::string_view pair = query;
    if (size_t amp = query.find('&'); amp != std::string_view::npos) {
      pair = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      query = {};
    }
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair, value;
    // Only the first "=" separates, so "a=b=c" has the value "b=c"; a name without "=" gets an
    // empty value.
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = Unescape(key, Mode::kQueryComponent);
    if (!k) continue;
    auto v = Unescape(value, Mode::kQueryComponent);
    if (!v) continue;
    out[*k].push_back(std::move(*v));
  }
  return out;
}

}  // namespace tessaron::discovery
