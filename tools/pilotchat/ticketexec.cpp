/*
 * Runs one meeting ticket from a payload file and prints the result record. RunTicketExec checks
 * the arguments, then the payload, then the root, and calls the executor only when all three hold,
 * so a mistake in them starts nothing. Unusable arguments or a bad root give status 2; an
 * unreadable payload or a run that did not complete gives 1.
 */
#include "tools/pilotchat/ticketexec.h"

#include <map>
#include <ostream>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/pilottools/ticket_exec.h"

namespace tessaron::pilotchat::driver {
namespace {

constexpr char kUsage[] =
    "usage: tessaron-pilot ticket-exec PAYLOAD.json --task ID --title T [--root DIR]\n";

// Far past any review payload the Inbox holds.
constexpr size_t kMaxPayloadBytes = 1 << 20;

// The record's outcome is published as "state", beside a separate "status"; the exit status
// follows the outcome.
core::Json resultJson(const MeetingTicketResult& r) {
  return core::Json{{"state", r.outcome},
                    {"status", r.status},
                    {"steps", core::Json(r.steps)},
                    {"result", r.result},
                    {"issue_url", r.issueURL},
                    {"feature_branch", r.featureBranch},
                    {"worktree_path", r.worktreePath},
                    {"next_step", r.nextStep}};
}

}  // namespace

bool IsTicketExec(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "ticket-exec";
}

int RunTicketExec(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string payloadFile, task, title, root;
  bool havePayload = false;
  std::map<std::string, std::string*> valued = {
      {"--task", &task}, {"--title", &title}, {"--root", &root}};
  // Kept apart from the values so that an empty title passed on purpose counts as given, while a
  // missing --title does not.
  std::map<std::string, bool> given;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value, whatever it looks like. A flag in last place has none
    // and ends in the usage error.
    if (auto it = valued.find(a); it != valued.end() && i + 1 < args.size()) {
      *it->second = args[++i];
      given[a] = true;
    } else if (!havePayload && !core::HasPrefix(a, "--")) {
      payloadFile = a;
      havePayload = true;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (!havePayload || !given["--task"] || !given["--title"]) {
    err << kUsage;
    return 2;
  }
  auto data = core::ReadFileBounded(payloadFile, kMaxPayloadBytes);
  if (!data.ok()) {
    err << "tessaron-pilot: read payload: " << data.error().text() << "\n";
    return 1;
  }
  auto payload = core::ParseJson(*data);
  // Valid JSON of another kind, such as an array, is refused here, so the executor can rely on an
  // object.
  if (!payload.ok() || !payload->is_object()) {
    err << "tessaron-pilot: the payload is not a JSON object\n";
    return 1;
  }
  std::vector<std::string> granted;
  if (!root.empty()) {
    auto canonical = localfs::CanonicalRoot(root);
    if (!canonical.ok()) {
      err << "tessaron-pilot: " << canonical.error().text() << "\n";
      return 2;
    }
    granted.push_back(*canonical);
  }
  pilottools::TicketExecDeps deps;
  // A tool run by hand: its commands are real whatever the build.
  deps.testBuild = false;
  // Holds its own copy of the list, which stays empty without --root.
  deps.grantedFolders = [granted] { return granted; };
  MeetingTicketResult r = pilottools::executeApprovedMeetingTicketCore(core::Context::Background(),
                                                                       deps, task, title, *payload);
  out << core::WriteJsonOrNull(resultJson(r), {.escape_html = true, .indent = 2}) << "\n";
  // Any outcome other than exactly "completed" counts as a failure, though the record is printed
  // either way.
  return r.outcome == "completed" ? 0 : 1;
}

}  // namespace tessaron::pilotchat::driver
