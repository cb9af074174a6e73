// Network recording rules: the host policy, one recorded request and response (an exchange), and
// the normalisation that validates an exchange, rewrites it into its canonical form and removes
// credentials from its address, headers and bodies before it is queued for upload.
//
// Every failure is the one error ErrInvalidData, without detail: what the engine sent is not
// echoed back. Everything here is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::capturepolicy {

extern const core::Error ErrInvalidData;  // "invalid network capture data"

// Which hosts are recorded. A pattern is a host name or IPv4 address (that host exactly) or
// "*." and a name (every host below the name, not the name itself). Exclude wins over all.
struct Policy {
  bool Enabled = false;
  bool AllHosts = false;
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;

  // Whether the host (one trailing dot dropped, lower-cased) is recorded.
  bool Allows(std::string_view host) const;
  bool operator==(const Policy&) const = default;
};

// Reads a policy strictly (at most 16,384 bytes, unknown keys refused) and normalises its
// patterns: trimmed, one trailing dot dropped, lower-cased.
core::Result<Policy> ParsePolicy(std::string_view bytes);
// {"enabled","all_hosts","include","exclude"}; an empty list is written as null.
core::Json PolicyJson(const Policy& policy);

using HeaderMap = std::map<std::string, std::string>;

// One recorded request and response.
struct Exchange {
  std::string ID;
  int64_t Revision = 0;
  int64_t PolicyVersion = 0;
  std::optional<core::Time> StartedAt;  // none is the zero time
  std::string Method;
  std::string URL;
  std::string Host;
  std::string Protocol;
  int64_t Status = 0;
  int64_t DurationMS = 0;
  HeaderMap RequestHeaders;
  HeaderMap ResponseHeaders;
  std::optional<core::Json> RequestBody;  // any JSON value, numbers kept as written
  std::optional<core::Json> ResponseBody;
  bool RequestTruncated = false;
  bool ResponseTruncated = false;
  bool Complete = false;
  std::string Failure;

  // Checks and rewrites the exchange in place; on failure it may be partly rewritten. `now`
  // bounds how far in the future the start may lie.
  core::Error Normalize(const Policy& policy, core::Time now = core::SystemClock().Now());
};

// Reads one exchange from a decoded value (read with raw numbers), strictly: unknown keys and
// wrong types are ErrInvalidData.
core::Result<Exchange> ExchangeFromJson(const core::Json& value);
core::Json ExchangeJson(const Exchange& exchange);

// JSON whose numbers keep the text they were written in (a fraction, an exponent or an integer
// beyond 64 bits would otherwise come back as the nearest double): exactly one value, white space
// around it, duplicate keys, NUL bytes and a byte-order mark refused. Such numbers are held as
// values that only WriteJsonKeepingNumbers writes (core's writer writes them as null).
core::Result<core::Json> ParseJsonKeepingNumbers(std::string_view text);
core::Result<std::string> WriteJsonKeepingNumbers(const core::Json& value);
bool IsKeptNumber(const core::Json& value);

// Whether a header, parameter or key name looks like it carries a credential.
bool sensitive(std::string_view name);
// Replaces the values of sensitive keys by "[redacted]" throughout the value (also inside text
// that holds JSON), and every value deeper than 32 levels by "[depth limit]".
core::Json redact(core::Json value, int depth);

}  // namespace tessaron::capturepolicy
