// The commands of tessaron-discovery, a small driver for checking discovery by hand and in
// scripts:
//
//   tessaron-discovery normalize FILE [--user ADDR]   raw events in (JSON lines), normalised out
//   tessaron-discovery validate POLICY.json           checks a discovery policy
//
// Each command writes its results to out and its complaints to err and returns the exit code:
// 0 when all went well, 1 when some input was refused, 2 for a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::tools::discovery {

// Normalises every non-blank line of in (one RawEvent as JSON, unknown keys refused) for the
// user's address and writes one NormalizedEvent per line. A line that does not decode is named
// on err with its number and skipped; the others are still written.
int Normalize(std::istream& in, std::string_view name, std::string_view user, std::ostream& out,
              std::ostream& err);

// Decodes the policy document (unknown and repeated keys refused; a missing knob counts as 0)
// and validates it; "ok" on out when it passes, the first violation on err when not.
int ValidatePolicy(std::string_view text, std::string_view name, std::ostream& out,
                   std::ostream& err);

// The whole command line, without the program name.
int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err);

}  // namespace tessaron::tools::discovery
