// The parts of an absolute web address ("scheme://authority/path?query#fragment") that the
// browser connector's checks look at, read through libcurl's URL parser with the stricter rules
// of a browser's own origins. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::browserconnector {

struct WebURL {
  std::string scheme;  // as written
  bool hasUserInfo = false;
  std::string host;  // as written, without the port; IPv6 in its brackets
  bool hasPort = false;
  std::string port;
  std::string path;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Nothing when the text is not "scheme://" and an authority that a browser would write as it
// stands: a host of letters, digits, ".", "-", "_" and "~" with no empty label (one final dot
// allowed), or an IPv6 address in brackets, and a port, if any, from 1 to 65535 with no leading
// zero. libcurl's URL parser must read the same host from the text.
std::optional<WebURL> parseWebURL(std::string_view text);

// ASCII lower case.
std::string lowerASCII(std::string_view text);

}  // namespace tessaron::browserconnector
