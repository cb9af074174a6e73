// tessaron-pilot's "ticket-exec": an approved meeting ticket executed by hand, as the approved
// Inbox task would execute it.
//   ticket-exec PAYLOAD.json --task ID --title T [--root DIR]
//     the executor over the review payload in the file, for task ID titled T, DIR the only
//     granted folder (none without it, so the gate refuses every repository); git and gh are
//     the ones on the PATH. The result record as one JSON object; exit status 0 when the run
//     completed, 1 when it failed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessaron::pilotchat::driver {

bool IsTicketExec(const std::vector<std::string>& args);

int RunTicketExec(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::pilotchat::driver
