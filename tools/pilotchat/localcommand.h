// tessaron-pilot's local-command subcommands: the classifier's decision, a run-now command
// through the direct executor, and the two text cleaners, each by hand.
//   classify LINE
//     the line's words, the outcome (0 run now, 1 needs approval, 2 blocked) and the reason,
//     as one JSON object.
//   run [--root DIR] [--cwd C] LINE
//     a command the classifier lets run now, through the executor within the working-folder
//     rules, DIR the only granted folder; its result object as JSON. Any other outcome is
//     printed as the classify command prints it and nothing runs.
//   scrub [--redact] [--rows] N
//     each line of standard input as the synced-text scrub with a limit of N characters leaves
//     it (an empty line for a refused one); --redact blanks out its credentials first, as a
//     mail body is cleaned, and --rows empties interface labels, as observed rows drop them.
//   clean
//     standard input as the command output cleaning leaves it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessaron::pilotchat::driver {

// Whether args name one of the subcommands above.
bool IsLocalCommand(const std::vector<std::string>& args);

int RunLocalCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err);

}  // namespace tessaron::pilotchat::driver
