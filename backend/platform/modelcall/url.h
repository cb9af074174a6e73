// The URL and address checks of the gateway client: a URL split the way the gateway's settings
// are validated (scheme, user information, host, port, path, query, fragment), and the loopback
// tests that decide whether plain HTTP or a tunnel address is allowed.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::modelcall {

struct ParsedURL {
  std::string scheme;  // lower-cased
  std::string opaque;  // "mailto:x" style text after the scheme, when there is no "//"
  bool has_user = false;
  std::string host;        // as written, port included ("[::1]:8443")
  std::string hostname;    // without port and brackets
  std::string port;        // the digits after the host's colon; empty when none
  bool has_port = false;   // a colon followed the host (the digits may be empty)
  std::string path;        // still escaped
  bool has_query = false;  // a "?" was present, even with nothing after it
  std::string query;
  bool has_fragment = false;  // a "#" was present, even with nothing after it
  std::string fragment;
};

// Splits text as a URL. Fails (nullopt) for control characters, a malformed scheme, an
// unclosed IPv6 bracket, a port that is not all decimal digits, a bad percent escape, or a host
// holding characters a host name never has (blanks, quotes, angle brackets, backslashes …).
std::optional<ParsedURL> ParseURL(std::string_view text);

// An IP address literal of a loopback address: IPv4 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
// Host names, localhost included, are not literals.
bool IsLoopbackIPLiteral(std::string_view host);

// A decimal port from 1 to 65535 (digits only, no sign); 0 otherwise.
int ParsePort(std::string_view digits);

// "host:port" or "[v6]:port" split at the last colon, as a dialler reads an address. nullopt
// when the text has no port or its brackets are malformed.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> SplitHostPort(std::string_view address);

}  // namespace tessaron::modelcall
