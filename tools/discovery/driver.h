// The commands of tessaron-discovery, a small driver for checking discovery by hand and in
// scripts:
//
//   tessaron-discovery normalize FILE [--user ADDR]   raw events in (JSON lines), normalised out
//   tessaron-discovery validate POLICY.json           checks a discovery policy
//   tessaron-discovery onboard FILE --user ADDR [--policy FILE]
//                                                     raw events in, the recurring tasks out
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

// Reads every non-blank line of in as a raw event (as Normalize does; a bad line is named and
// skipped, and the exit code is then 1), runs the onboarding run for the user's address and
// writes the tasks as one JSON array. policy is the policy document's text, or empty for the
// default; a document that does not decode is refused before anything runs, one that fails
// validation is named on err and the run falls back to the default policy.
int Onboard(std::istream& in, std::string_view name, std::string_view user, std::string_view policy,
            std::string_view policyName, std::ostream& out, std::ostream& err);

// The whole command line, without the program name.
int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err);

}  // namespace tessaron::tools::discovery
