/*
 * Decodes the tool's JSON arguments, classifies the command, picks a working folder, and then
 * either runs the command or stages it. Classification comes before the folder lookup, so a
 * refused command never starts a search for repositories. Both remaining paths use the resolved
 * folder, so the user approves the place where the command will run. Every outcome, failures
 * included, is returned as a JSON object.
 */
#include "frontend/desktop/pilottools/command_tool.h"

#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/pilottools/executor.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

constexpr char kInvalidArgs[] = "invalid command arguments";

// Starting from an array matters when there are no items: the answer then holds [] rather than
// null.
Json stringArray(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

}  // namespace

core::Result<RunLocalCommandArgs> decodeRunLocalCommandArgs(std::string_view raw) {
  if (core::TrimSpace(raw).empty()) return core::Error::New(kInvalidArgs);
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidArgs);
  RunLocalCommandArgs out;
  // Each read gives an error, true on failure, and the first one stops the chain. A partly filled
  // result is dropped.
  if (core::ReadString(*parsed, "command", &out.command) ||
      core::ReadString(*parsed, "cwd", &out.cwd) ||
      core::ReadString(*parsed, "purpose", &out.purpose)) {
    return core::Error::New(kInvalidArgs);
  }
  return out;
}

Json toolRunLocalCommand(const core::Context& ctx, const PilotToolsDeps& deps,
                         std::string_view args) {
  auto decoded = decodeRunLocalCommandArgs(args);
  if (!decoded.ok()) return Json{{"error", decoded.error().text()}};
  const RunLocalCommandArgs& in = *decoded;
  CommandClassification c = classifyLocalCommand(in.command);
  if (c.Outcome == CommandOutcome::Blocked) {
    return Json{{"ok", false},
                {"status", "blocked"},
                {"reason", c.Reason},
                {"proposed_command", in.command}};
  }

  std::string requested(core::TrimSpace(in.cwd));
  std::string name = commandProgramName(c.Program);
  // git and gh work on a repository, so with a blank cwd they default to the first one discovered.
  // The normalised name makes "Git.exe" count as git.
  if (requested.empty() && (name == "git" || name == "gh")) {
    std::vector<localengine::LocalRepoInfo> repos = discoveredLocalReposForCwd(deps.folders);
    if (!repos.empty() && !core::TrimSpace(repos.front().Path).empty()) {
      requested = repos.front().Path;
    }
  }
  auto cwd = resolveSafeCommandCwd(deps.folders, requested);
  if (!cwd.ok()) {
    // What the model may use instead, so its next call can name a folder that works.
    std::vector<std::string> names;
    for (const localengine::LocalRepoInfo& r : discoveredLocalReposForCwd(deps.folders)) {
      if (!core::TrimSpace(r.Name).empty()) names.push_back(r.Name);
    }
    std::vector<std::string> granted;
    // The callback may be unset, and calling an empty std::function throws.
    if (deps.folders.grantedFolders) granted = deps.folders.grantedFolders();
    return Json{{"ok", false},
                {"status", "blocked"},
                {"reason", cwd.error().text()},
                {"proposed_command", in.command},
                {"cwd", in.cwd},
                {"available_repos", stringArray(names)},
                {"authorized_roots", stringArray(granted)}};
  }

  if (c.Outcome == CommandOutcome::RunNow) {
    // Passes the split words and not the original line, so the words that were classified are the
    // ones executed.
    return executeDirectCommand(ctx, c.Program, c.Args, kRunNowTimeout, *cwd);
  }
  std::string purpose(core::TrimSpace(in.purpose));
  pilotchat::PendingChatAction action{
      .kind = "terminal",
      .summary = core::Format("Run %q in %s", in.command, core::filepath::Base(*cwd)),
      .command = in.command,
      .cwd = *cwd,
      .purpose = purpose.empty() ? std::string("Requested in chat") : purpose};
  // Must come before the answer is built: staging fills in action.payloadHash, which is read
  // below.
  std::string id = deps.stage(ctx, action);
  return Json{
      {"status", "needs_chat_approval"},
      {"approval_surface", "chat"},
      {"action_id", id},
      {"payload_hash", action.payloadHash},
      {"reason", c.Reason},
      {"proposed_command", in.command},
      {"cwd", *cwd},
      {"next_step", core::Format("Ask the user right here in chat for a quick go-ahead to run this "
                                 "command (do NOT send to Inbox). Once they confirm, call "
                                 "approve_and_run_chat_action with action_id=%q.",
                                 id)}};
}

}  // namespace tessaron::pilottools
