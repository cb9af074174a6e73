// The about-and-diagnostics record (runtimeInfo, which App::GetRuntimeInfo answers): the build
// part from core/buildinfo.h plus what only the running program knows: the operating-system
// user, the git details of a development checkout, the backend connection's endpoint and state,
// the identity provider's and tunnel issuer's addresses and the updater's state.
//
// Every address shown passes through diagnosticEndpoint first, so no user name or password that
// a setting carries ever reaches the page.
//
// Thread-safety: all functions may run on many threads at once. gitOutputs starts child
// processes and reaps every one of them before it returns.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tessaron::reports {

// How long the git details may take, all commands together.
inline constexpr std::chrono::milliseconds kGitTimeout{1000};

// The address without user information and fragment (and without a "?" that has no query
// after it); scheme, host, port, path and query stay. A bare "host:port" is read as an
// authority and shown unchanged. Empty input gives ""; an address that does not parse gives
// "unavailable".
std::string diagnosticEndpoint(std::string_view address);

// Runs `git` with the arguments in the working folder; its standard output trimmed of white
// space, or "" when it cannot start, fails, exits non-zero or overruns the limit (it is then
// killed with its process group).
std::string gitOutput(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = kGitTimeout);
// Several git commands run at once under one shared limit; the answers in the same order.
std::vector<std::string> gitOutputs(const std::vector<std::vector<std::string>>& commands,
                                    std::chrono::milliseconds limit = kGitTimeout);

// The git details a development build shows.
struct GitDetails {
  std::string worktree;        // last element of the top-level folder; "" when git names none
  std::string branch;          // current branch; "" when detached or unknown
  std::string checkoutCommit;  // revision of the checked-out tree
};
GitDetails readGitDetails(std::chrono::milliseconds limit = kGitTimeout);

// The current user's name as the operating system gives it, or "unknown".
std::string runtimeUserID();

// What the running App knows of its connections; each empty when there is none.
struct RuntimeConnections {
  std::string apiTarget;     // the backend connection's address
  std::string apiState;      // the backend connection's state name ("IDLE", "READY", …)
  std::string authURL;       // the identity provider's frontend address
  std::string tunnelIssuer;  // the tunnel issuer's address, only while the tunnel is wanted
  core::Json updates;        // the updater's record (null: no updater)
};

// The whole record as the interface reads it: every key present, the local mock pilot's
// answer in a channel that allows it, and the updater's part.
core::Json runtimeInfo(const RuntimeConnections& connections);

// The updater's record for the view: every key of the updater's record, its values taken from
// record where they have the right type (a null record reads as disabled: nothing enabled,
// nothing to check, status "disabled"), and the feed address in its cleaned endpoint form.
core::Json runtimeUpdateInfo(const core::Json& record);

}  // namespace tessaron::reports
