// The approval tool: the arguments, the store's verdict, and the run of the approved record.
// The record is already "executed" when it runs, so a refused or failed run is never retried
// through the same id; the model stages the action again.
#include "frontend/desktop/pilottools/actions.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using pilotchat::PendingChatAction;

constexpr char kInvalidArgs[] = "invalid approve_and_run_chat_action arguments";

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

// The states in which the extension did not type.
bool typeRefused(const Json& answer) {
  auto state = answer.find("state");
  if (state == answer.end() || !state->is_string()) return false;
  const std::string& s = state->get_ref<const std::string&>();
  return s == "action_denied" || s == "access_required" || s == "site_denied" ||
         s == "page_unavailable";
}

Json typeInBrowser(const core::Context& ctx, const PilotToolsDeps& deps,
                   const PendingChatAction& a) {
  if (isBlockedSensitiveBrowserURL(a.origin, a.url)) return runFailure(a, kBrowserSensitive, true);
  std::shared_ptr<BrowserBroker> broker = deps.browser.broker ? deps.browser.broker() : nullptr;
  if (!broker) return runFailure(a, kBrowserNotConnected, false);
  std::string owner = resolveActiveBrowserOwner(deps.browser, broker.get());
  if (core::TrimSpace(owner).empty()) return runFailure(a, kBrowserSessionUnavailable, false);
  const BrowserLimits limits = effectiveBrowserLimits(deps.browser.limits);
  ActiveBrowserTab tab = ensureActiveBrowserTab(ctx, *broker, owner, a.origin, limits);
  if (tab.error) {
    Json j = runFailure(a, browserErrorText(tab.error), false);
    Json sites = Json::array();
    for (const std::string& s : tab.connectedSites) sites.push_back(s);
    j["connected_sites"] = std::move(sites);
    return j;
  }
  // Commands carry the grant's own origin: the broker compares it exactly, and the tab was found
  // ignoring the host's letter case.
  if (!a.url.empty()) {
    // A look first brings the page to the extension's attention; what it sees does not matter.
    Json observe{{"op", "observe"},
                 {"origin", tab.grantOrigin},
                 {"url", a.url},
                 {"extract", {{"mode", "snapshot"}, {"offset", 0}}}};
    auto [lookCtx, cancelLook] = core::Context::WithTimeout(ctx, limits.preTypeObserve);
    (void)broker->call(lookCtx, tab.registration.SourceID, tab.registration.OwnerScope,
                       core::WriteJsonOrNull(observe));
    cancelLook();
  }
  Json type{{"op", "type"},
            {"grant_id", tab.grantID},
            {"origin", tab.grantOrigin},
            {"site", tab.grantOrigin},
            {"url", a.url},
            {"action_id", a.actionID},
            {"text", a.text},
            {"submit", a.submit}};
  if (!a.field.empty()) type["field"] = a.field;
  if (!a.label.empty()) type["label"] = a.label;
  auto encoded = core::WriteJson(type);
  if (!encoded.ok()) return runFailure(a, encoded.error().text(), false);
  auto [typeCtx, cancelType] = core::Context::WithTimeout(ctx, limits.type);
  core::Result<std::string> answer =
      broker->call(typeCtx, tab.registration.SourceID, tab.registration.OwnerScope, *encoded);
  cancelType();
  if (!answer.ok()) return runFailure(a, browserErrorText(answer.error()), false);
  auto parsed = core::ParseJson(*answer);
  Json r = parsed.ok() && parsed->is_object()
               ? std::move(*parsed)
               : Json{{"raw", synctext::scrubSyncText(*answer, 400)}};
  r["ok"] = !typeRefused(r);
  r["action_id"] = a.actionID;
  r["payload_hash"] = a.payloadHash;
  r["browser_name"] = tab.browserName;
  chatdojo::StreamEvent e;
  e.Kind = "task_approved";
  e.SourceKind = "browser";
  e.TriggerKind = "chat_request";
  e.ApprovalMode = "in_chat";
  e.StepVerbs = {"stage_browser_type", "in_chat_approve", "browser_type"};
  // The user's approval is what the event records; whether the page took the text is the
  // answer's own business.
  e.Outcome = "approved";
  e.LocalSummary = core::Format("Ran in-chat approved browser action on %s", a.origin);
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
  if (a.kind == "browser_type") return typeInBrowser(ctx, deps, a);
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
