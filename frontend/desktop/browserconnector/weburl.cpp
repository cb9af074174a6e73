#include "frontend/desktop/browserconnector/weburl.h"

#include <curl/curl.h>

#include <memory>

#include "core/utf8.h"

namespace tessaron::browserconnector {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Percent signs are not among them: a browser decodes them, so the host it would show differs
// from the one written.
bool hostChar(char c) {
  return alpha(c) || digit(c) || c == '.' || c == '-' || c == '_' || c == '~';
}

// Labels between dots are never empty, though one dot may end the name.
bool plainLabels(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  size_t from = 0;
  while (true) {
    size_t dot = host.find('.', from);
    if (dot == from) return false;
    if (dot == std::string_view::npos) return true;
    from = dot + 1;
    if (from == host.size()) return false;
  }
}

// A port as a browser writes it: 1 to 65535 in decimal, without a leading zero.
bool canonicalPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned n = 0;
  for (char c : port) {
    if (!digit(c)) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= 65535;
}

// The host that libcurl's URL parser reads from the text, empty when it refuses the text.
std::string curlHost(const std::string& text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) return "";
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  char* part = nullptr;
  std::string host;
  if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
    host = part;
  }
  curl_free(part);
  return host;
}

bool ipv6Char(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<WebURL> parseWebURL(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !alpha(text[0])) return std::nullopt;
  WebURL u;
  u.scheme = std::string(text.substr(0, sep));
  for (char c : u.scheme) {
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(sep + 3);
  for (char c : rest) {
    // Control characters, blanks and backslashes have no place anywhere in an address.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUserInfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    for (char c : authority.substr(1, close - 1)) {
      if (!ipv6Char(c)) return std::nullopt;
    }
    u.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      u.hasPort = true;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    for (char c : host) {
      if (!hostChar(c)) return std::nullopt;
    }
    u.host = std::string(host);
    if (colon != std::string_view::npos) {
      u.hasPort = true;
      port = authority.substr(colon + 1);
    }
  }
  if (u.hasPort && !canonicalPort(port)) return std::nullopt;
  u.port = std::string(port);
  if (u.host.empty() || (u.host.front() != '[' && !plainLabels(u.host))) return std::nullopt;
  // The URL parser has the last word on the rest: an address it reads another way (a numeric
  // IPv4 form it rewrites, an IPv6 address it refuses) is no address here either.
  if (!core::EqualFold(curlHost(std::string(text)), u.host)) return std::nullopt;
  size_t hash = tail.find('#');
  u.hasFragment = hash != std::string_view::npos;
  std::string_view beforeHash = tail.substr(0, hash);
  size_t q = beforeHash.find('?');
  u.hasQuery = q != std::string_view::npos;
  u.path = std::string(beforeHash.substr(0, q));
  return u;
}

}  // namespace tessaron::browserconnector
