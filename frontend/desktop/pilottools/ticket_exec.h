// The execution of a meeting ticket the user approved in the Inbox, on the user's own machine:
// a GitHub issue through the gh client and an isolated git worktree on a new feature branch, so
// that work can start without touching main or master. Nothing is pushed, merged or opened as a
// pull request, and the branch of the repository's own working folder never changes.
//
//   TicketExecDeps deps{.grantedFolders = ..., .latestBriefRepoPaths = ...};
//   auto [ctx50, cancel] = core::Context::WithTimeout(parent, std::chrono::seconds(50));
//   pilotchat::MeetingTicketResult r =
//       executeApprovedMeetingTicketCore(ctx50, deps, task.id(), task.title(), payload);
//
// The payload is the ticket's review payload JSON; the executor reads only its texts (a member
// that is missing or not a text reads as empty) and its list of criteria. A safety gate over the
// repository folder and the branch comes first; past it, the issue and the worktree are tried
// independently, and every failure is carried in the result, never returned as an error.
//
// Nothing here keeps state; every function may be called from any thread at once. The deps'
// functions are called without any lock of ours held.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "frontend/desktop/pilotchat/workbridge.h"

namespace tessaron::pilottools {

// A ticket command's limit when the deps name none.
inline constexpr std::chrono::milliseconds kTicketCommandTimeout = std::chrono::seconds(25);
// What is kept of a ticket command's output (standard output and error together).
inline constexpr size_t kTicketCommandOutputLimit = 16384;

// One ticket command's end: its output, trimmed, and the run's error (it could not start, it
// exited with another status than 0, or it was stopped at its limit or by the context).
struct TicketCommandResult {
  std::string output;
  core::Error error;
};
// (context, working folder, program name, arguments).
using TicketCommandRunner = std::function<TicketCommandResult(
    const core::Context&, const std::string&, const std::string&, const std::vector<std::string>&)>;

struct TicketExecDeps {
  // Runs the ticket's commands instead of the real programs; empty: the programs themselves.
  TicketCommandRunner runner;
  // The build-time test switch is "1": without a runner, no outside program may start.
  bool testBuild = false;
  // Each command's limit; zero or less: kTicketCommandTimeout.
  std::chrono::milliseconds commandTimeout{0};
  // The folders the user granted and the repositories of the latest discovery brief: the only
  // places a ticket's repository may be (git runs the repository's hooks, gh its configuration).
  // Empty functions: none.
  std::function<std::vector<std::string>()> grantedFolders;
  std::function<std::vector<std::string>()> latestBriefRepoPaths;
};

// The gate, then the issue and the worktree, the outcome with its next step, the four step
// entries (three after a refusal) and the result object. Returns when both attempts are over;
// ctx bounds the whole run (a Background context: no bound but each command's own).
pilotchat::MeetingTicketResult executeApprovedMeetingTicketCore(const core::Context& ctx,
                                                                const TicketExecDeps& deps,
                                                                const std::string& taskID,
                                                                const std::string& taskTitle,
                                                                const core::Json& payload);

// Runs program (found on PATH, never through a shell) with args in folder, under a child of ctx
// that ends at the command limit, with prompts of git and gh off and standard input empty. At
// the limit the program's whole process group is killed. Standard output and error are kept
// together in the order they came, at most kTicketCommandOutputLimit bytes. With a runner in
// deps the call goes to it; in a test build without one, nothing starts and the error is
// "external ticket command execution disabled during unit tests without injected runner".
TicketCommandResult runPilotTicketCmd(const core::Context& ctx, const TicketExecDeps& deps,
                                      const std::string& folder, const std::string& program,
                                      const std::vector<std::string>& args);

// The issue body in Markdown: the scope, the source meeting (with the verbatim quote when there
// is one), the target branch, the acceptance criteria when the payload lists any, and the note
// that it was created after the user's approval.
std::string buildMeetingTicketIssueMarkdown(std::string_view issueTitle,
                                            std::string_view branchLabel,
                                            const core::Json& payload);

// The first "https://" address in the trimmed text, up to white space, "<", ">", a double
// quote, ")" or "'", without the trailing ".,;:)" a sentence puts after it; empty when none.
std::string extractFirstHTTPSURL(std::string_view text);

// Whether the trimmed name may be handed to git as a start point: 1 to 120 bytes of ASCII
// letters, digits, ".", "/", "_" and "-", not starting with "-" or "/", not ending with "/" or
// ".", without "..", "@{" or "//". So it can never read as an option or a reflog expression.
bool isSafeGitBranchRef(std::string_view name);

// A branch-name token of a title: lower case, a leading "ticket:" dropped, at most 32 of a-z,
// 0-9 and single inner "-"; "meeting-ticket" when nothing is left.
std::string slugifyBranchToken(std::string_view title);

// The first six lower-case hexadecimal digits of the SHA-256 of the trimmed text.
std::string shortPilotExecID(std::string_view text);

}  // namespace tessaron::pilottools
