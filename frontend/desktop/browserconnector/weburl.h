// The parts of an absolute web address ("scheme://authority/path?query#fragment") that the
// browser connector's checks look at. Pure and thread-safe.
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

// Nothing when the text is not "scheme://" and an authority whose host has only letters,
// digits, ".", "-", "_", "~" and "%" (or an IPv6 address in brackets) and whose port is digits.
// The host may be empty; callers that need one check.
std::optional<WebURL> parseWebURL(std::string_view text);

// ASCII lower case.
std::string lowerASCII(std::string_view text);

}  // namespace tessaron::browserconnector
