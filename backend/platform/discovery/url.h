// A small parser for URL references (RFC 3986): absolute URLs and relative references alike,
// so intranet/page parses as a path. It keeps what discovery reads of a URL: the host with its
// port, the decoded path, the raw query and the decoded query parameters.
//
// Malformed input (control characters, a bad percent escape, a bad port, a character that has
// no place in a host) is refused rather than guessed at. Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::discovery {

struct ParsedURL {
  std::string Scheme;    // lower case; empty for a relative reference
  std::string Opaque;    // the rest of a scheme:rest reference without "//" or "/"
  std::string Host;      // decoded, with ":port" when one is given
  std::string Path;      // decoded
  std::string RawQuery;  // as written, without "?"

  // The decoded query parameters by name, values in the order written. Pairs that do not decode
  // are left out.
  std::map<std::string, std::vector<std::string>> Query() const;
};

std::optional<ParsedURL> ParseURL(std::string_view text);

}  // namespace tessaron::discovery
