#include "backend/platform/modelcall/url.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/strings.h"

namespace tessaron::modelcall {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Percent escapes must be complete; what they stand for is not needed here.
bool escapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || core::HexDigitValue(s[i + 1]) < 0 ||
        core::HexDigitValue(s[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

// What may stand in a host name or address as this client sends it on: letters, digits, the
// unreserved marks, the sub-delimiters, and bytes of non-ASCII characters. A "%" is kept for
// the zone of an IPv6 literal and judged by the callers.
bool hostByteAllowed(unsigned char c) {
  if (c >= 0x80) return true;
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  return std::strchr("-._~!$&'()*+,;=%", c) != nullptr && c != 0;
}

}  // namespace

std::optional<ParsedURL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  ParsedURL u;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!escapesValid(u.fragment)) return std::nullopt;
  }
  // The scheme: a letter, then letters, digits, "+", "-" or "." up to the first colon.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      u.scheme = lowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && !rest.starts_with("/")) {
    u.opaque = std::string(rest);
    return u;
  }
  if (rest.starts_with("//") && !rest.starts_with("///")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = {};
    }
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.has_user = true;
      if (!escapesValid(authority.substr(0, at))) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    u.host = std::string(authority);
    std::string_view name = authority;
    if (authority.starts_with("[")) {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      name = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':' || !allDigits(after.substr(1))) return std::nullopt;
        u.has_port = true;
        u.port = std::string(after.substr(1));
      }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      if (!allDigits(authority.substr(colon + 1))) return std::nullopt;
      u.has_port = true;
      u.port = std::string(authority.substr(colon + 1));
      name = authority.substr(0, colon);
    }
    for (unsigned char c : name) {
      // An IPv6 literal's colons stand inside its brackets only.
      if (c == ':' && authority.starts_with("[")) continue;
      if (!hostByteAllowed(c)) return std::nullopt;
    }
    if (!escapesValid(name)) return std::nullopt;
    u.hostname = std::string(name);
  }
  if (!escapesValid(rest) || !escapesValid(u.query)) return std::nullopt;
  u.path = std::string(rest);
  return u;
}

bool IsLoopbackIPLiteral(std::string_view host) {
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(v6.s6_addr, loopback, 16) == 0) return true;
    // An IPv4 address written in its IPv6 form is the IPv4 address.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6.s6_addr, mapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

int ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !allDigits(digits)) return 0;
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v >= 1 && v <= 65535 ? v : 0;
}

std::optional<HostPort> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    // An IPv6 address must be in brackets when a port follows it.
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace tessaron::modelcall
