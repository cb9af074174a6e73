// The approval tool: the arguments, the store's verdict, and the run of the approved record.
// The record is already "executed" when it runs, so a refused or failed run is never retried
// through the same id; the model stages the action again.
#include "frontend/desktop/pilottools/actions.h"

#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/classifier.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using pilotchat::PendingChatAction;

constexpr char kInvalidArgs[] = "invalid approve_and_run_chat_action arguments";
constexpr char kBrowserUnavailable[] =
    "Browser extension is not connected yet. Open Chrome or Edge with the Tessaron browser "
    "extension installed and signed in, then try again.";

Json runFailure(const PendingChatAction& a, std::string error, bool isBlocked) {
  Json j{{"ok", false}};
  if (isBlocked) j["status"] = "blocked";
  j["action_id"] = a.actionID;
  j["payload_hash"] = a.payloadHash;
  j["error"] = std::move(error);
  return j;
}

void record(const PilotToolsDeps& deps, chatdojo::StreamEvent e) {
  if (deps.recordStreamEvent) deps.recordStreamEvent(std::move(e));
}

Json runTerminal(const core::Context& ctx, const PilotToolsDeps& deps, const PendingChatAction& a) {
  // Classified again: the rules may have learned to refuse what was staged, and a record staged
  // by another tool never met them. Asking for approval is moot now: this call is the approval.
  CommandClassification c = classifyLocalCommand(a.command);
  if (c.Outcome == CommandOutcome::Blocked) return runFailure(a, c.Reason, true);
  auto cwd = resolveSafeCommandCwd(deps.folders, a.cwd);
  if (!cwd.ok()) return runFailure(a, cwd.error().text(), true);
  Json r = executeDirectCommand(ctx, c.Program, c.Args, kApprovedTimeout, *cwd,
                                CommandApproval::kApproved);
  r["action_id"] = a.actionID;
  r["payload_hash"] = a.payloadHash;
  r["command"] = a.command;
  bool ok = r.value("ok", false);
  chatdojo::StreamEvent e;
  e.Kind = "task_approved";
  e.SourceKind = "chat";
  e.TriggerKind = "chat_request";
  e.ApprovalMode = "in_chat";
  e.StepVerbs = {"stage_terminal", "in_chat_approve", "exec_terminal"};
  e.Outcome = ok ? "approved" : "error";
  e.LocalSummary = core::Format("Ran in-chat approved command in %s: %s",
                                core::filepath::Base(*cwd), core::FirstRunes(a.command, 80));
  record(deps, std::move(e));
  return r;
}

}  // namespace

core::Result<ApproveChatActionArgs> decodeApproveChatActionArgs(std::string_view raw) {
  ApproveChatActionArgs out;
  if (core::TrimSpace(raw).empty()) return out;
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidArgs);
  std::string id, hash;
  if (core::ReadString(*parsed, "action_id", &id) ||
      core::ReadString(*parsed, "payload_hash", &hash)) {
    return core::Error::New(kInvalidArgs);
  }
  std::string_view trimmed = core::TrimSpace(id);
  if (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
  out.actionID = std::string(core::TrimSpace(trimmed));
  out.payloadHash = std::string(core::TrimSpace(hash));
  return out;
}

Json toolApproveAndRunChatAction(const core::Context& ctx, const PilotToolsDeps& deps,
                                 std::string_view args) {
  auto decoded = decodeApproveChatActionArgs(args);
  if (!decoded.ok()) return Json{{"error", decoded.error().text()}};
  pilotchat::ChatActionApprovalRequest req{decoded->actionID, decoded->payloadHash,
                                           pilotchat::pilotChatTurnMetaFromCtx(ctx)};
  pilotchat::ChatActionApprovalDecision d = deps.approve(req);
  if (!d.run) return std::move(d.answer);
  const PendingChatAction& a = *d.run;
  if (a.kind == "terminal") return runTerminal(ctx, deps, a);
  // The browser tools come with the browser connector's broker; until then no page can be
  // reached, which is the answer for a browser that is not connected.
  if (a.kind == "browser_type") return runFailure(a, kBrowserUnavailable, false);
  return Json{{"ok", false}, {"error", core::Format("unsupported chat action kind %q", a.kind)}};
}

core::Result<Json> previewStagedGitAction(const core::Context& ctx, const CommandFolders& folders,
                                          const PendingChatAction& action) {
  CommandClassification c = classifyLocalCommand(action.command);
  if (action.kind != "terminal" || commandProgramName(c.Program) != "git") {
    return core::Error::New("only a staged git command has a preview");
  }
  std::string sub = gitSubcommand(c.Args).Name;
  std::vector<std::string> args = {"status", "--short"};
  if (sub == "commit") {
    args = {"diff", "--cached", "--stat"};
  } else if (sub == "push") {
    args = {"log", "--oneline", "-n", "20", "@{upstream}..HEAD"};
  }
  auto cwd = resolveSafeCommandCwd(folders, action.cwd);
  if (!cwd.ok()) return cwd.error();
  // Read-only, so it runs as a command run at once would: nothing the repository names starts.
  Json r = executeDirectCommand(ctx, "git", args, kRunNowTimeout, *cwd, CommandApproval::kRunNow);
  r["preview_command"] = "git " + core::Join(args, " ");
  return r;
}

}  // namespace tessaron::pilottools
