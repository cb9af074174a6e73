// The pilot's local tools in App: where their working-folder rules read App's state (the
// granted folders, local files' home override, the latest brief's repositories), where the
// browser tools reach the connector's broker, the two-gate tools in the chat engine's tool
// table over the engine's staged-action store (the meeting tickets among them), the workflow
// mend over the mock state's workflows or the engine's backend mend, and the dashboards over
// local files' watcher and event road, held in App's own store. The tools themselves are
// frontend/desktop/pilottools.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/pilottools/actions.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/pilottools/browser_tools.h"
#include "frontend/desktop/pilottools/classifier.h"
#include "frontend/desktop/pilottools/command_tool.h"
#include "frontend/desktop/pilottools/dashboards.h"
#include "frontend/desktop/pilottools/mend.h"
#include "frontend/desktop/pilottools/read_tools.h"
#include "frontend/desktop/pilottools/repo_inspect.h"
#include "frontend/desktop/pilottools/tickets.h"

namespace tessaron::desktop {
namespace {

// The id as the approval tool reads it: blanks and one leading "#" dropped.
std::string cardActionID(std::string_view id) {
  std::string_view t = core::TrimSpace(id);
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return std::string(core::TrimSpace(t));
}

// "act-12" sorts after "act-9".
int64_t actionNumber(const std::string& id) {
  size_t dash = id.rfind('-');
  return dash == std::string::npos ? 0 : std::strtoll(id.c_str() + dash + 1, nullptr, 10);
}

// The record as a card shows it. A terminal command also carries the words the executor will
// hand its program ("argv": the program, then each argument, quotes resolved) and the
// classifier's reason, read again now as the approval will, so the card shows what runs rather
// than the line the model wrote.
core::Json cardJson(const pilotchat::PendingChatAction& a) {
  core::Json j = pilotchat::pendingChatActionJson(a);
  if (a.kind != "terminal" || a.command.empty()) return j;
  pilottools::CommandClassification c = pilottools::classifyLocalCommand(a.command);
  if (!c.Program.empty()) {
    core::Json argv = core::Json::array({c.Program});
    for (const std::string& arg : c.Args) argv.push_back(arg);
    j["argv"] = std::move(argv);
  } else if (a.status == "refused") {
    // A refused command never runs, but its words still show what it was for (the issue a
    // refused ticket would have made).
    if (auto words = pilottools::splitCommandArgs(a.command); words.ok()) j["argv"] = *words;
  }
  core::PutOmitEmpty(j, "reason", c.Reason);
  return j;
}

// The run's answer as the record keeps it: what the approval added for the model is in the
// record already.
core::Json runResult(core::Json answer) {
  for (const char* key : {"action_id", "payload_hash", "command"}) answer.erase(key);
  return answer;
}

}  // namespace

pilottools::CommandFolders App::pilotCommandFolders() {
  pilottools::CommandFolders f;
  f.grantedFolders = [this] {
    auto svc = localData_ ? localData_->Service() : nullptr;
    return svc ? svc->AuthorizedRoots() : std::vector<std::string>{};
  };
  f.homeFolder = [this] { return localData_ ? localData_->HomeDir() : std::string(); };
  f.latestBriefRepos = [this] {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return std::vector<localengine::LocalRepoInfo>{};
    auto [brief, ok] = runner->Latest();
    if (!ok || !brief.Company) return std::vector<localengine::LocalRepoInfo>{};
    return brief.Company->LocalRepos;
  };
  return f;
}

pilottools::WorkspaceReadDeps App::workspaceReadDeps() {
  pilottools::WorkspaceReadDeps r;
  r.authorizedRoots = [this] {
    auto svc = localData_ ? localData_->Service() : nullptr;
    return svc ? svc->AuthorizedRoots() : std::vector<std::string>{};
  };
  r.autoScan = [this] { (void)LocalFSAutoScan(lifetime_, localfs::ScanOptions{}); };
  r.searchFiles = [this](const std::string& query, int64_t limit) {
    return LocalFSSearch(lifetime_, query, limit);
  };
  r.searchCatalogue = [this](std::string_view query, int64_t limit) {
    auto svc = localData_ ? localData_->Service() : nullptr;
    return svc ? svc->SearchCatalogue(query, limit) : std::vector<localfs::FileEntry>{};
  };
  r.isDeniedPath = [](std::string_view path) { return localfs::IsDeniedPath(path); };
  r.validateLocalRegularFile = [this](std::string_view path) -> core::Result<std::string> {
    auto svc = localData_ ? localData_->Service() : nullptr;
    if (!svc) return localfs::ErrOutsideRoots;
    return localdata::validateLocalRegularFile(*svc, path);
  };
  r.parseFile = [this](std::string_view path, const localwatch::Options& options) {
    return localwatch::ParseFile(lifetime_, path, nullptr, options);
  };
  r.signals = [this] {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    return runner ? runner->SignalsSnapshot() : localengine::BrowserSignals{};
  };
  r.latestBrief = [this]() -> std::optional<localengine::DiscoveryBrief> {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return std::nullopt;
    auto [brief, ok] = runner->Latest();
    if (!ok) return std::nullopt;
    return std::move(brief);
  };
  return r;
}

core::Result<std::string> App::resolveContainedSpreadsheetPath(std::string_view input) {
  return pilottools::resolveContainedSpreadsheetPath(workspaceReadDeps(), input);
}

void App::fillPilotToolDeps(pilotchat::PilotChatDeps& d) {
  auto deps = std::make_shared<pilottools::PilotToolsDeps>();
  deps->folders = pilotCommandFolders();
  // The engine is made by the time a tool runs: its own dispatcher calls these.
  deps->stage = [this](const core::Context& ctx, pilotchat::PendingChatAction& action) {
    return pilotChat().stagePendingChatAction(ctx, action);
  };
  deps->approve = [this](const pilotchat::ChatActionApprovalRequest& req) {
    return pilotChat().approvePendingChatAction(req);
  };
  deps->recordStreamEvent = [this](chatdojo::StreamEvent e) {
    ensureChatDojo().RecordStreamEvent(std::move(e));
  };
  // Read afresh on every use: the connector starts with the window and stops before it closes.
  deps->browser.broker = [this] { return pilottools::connectorBroker(browser_.broker()); };
  deps->browser.services = [this] { return browserServices(); };
  d.browser = pilottools::browserPresence(deps->browser);
  d.tools.raw["run_local_command"] = [deps](const core::Context& ctx, std::string_view args) {
    return pilottools::toolRunLocalCommand(ctx, *deps, args);
  };
  d.tools.raw["observe_browser_site"] = [deps](const core::Context& ctx, std::string_view args) {
    return pilottools::toolObserveBrowserSite(ctx, *deps, args);
  };
  d.tools.raw["browser_interact"] = [deps](const core::Context& ctx, std::string_view args) {
    return pilottools::toolBrowserInteract(ctx, *deps, args);
  };
  // The read tools run on the turn's task with no time limit of their own: every step is local
  // and bounded by its own caps.
  auto reads = std::make_shared<pilottools::WorkspaceReadDeps>(workspaceReadDeps());
  d.tools.raw["search_local_files"] = [reads](const core::Context&, std::string_view args) {
    return pilottools::toolSearchLocalFiles(*reads, args);
  };
  d.tools.raw["read_spreadsheet"] = [reads](const core::Context&, std::string_view args) {
    return pilottools::toolReadSpreadsheet(*reads, args);
  };
  d.tools.raw["get_workspace_signals"] = [reads](const core::Context&, std::string_view args) {
    return pilottools::toolGetWorkspaceSignals(*reads, args);
  };
  auto repos = std::make_shared<pilottools::RepoInspectDeps>();
  repos->folders = deps->folders;
  d.tools.raw["inspect_local_repo"] = [repos](const core::Context&, std::string_view args) {
    return pilottools::toolInspectLocalRepo(*repos, args);
  };
  // Each ticket is staged in the same store as a command, and runs only when approved.
  auto tickets = std::make_shared<pilottools::MeetingTicketDeps>();
  tickets->folders = deps->folders;
  tickets->signalsSnapshot = [this] {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    return runner ? runner->SignalsSnapshot() : localengine::BrowserSignals{};
  };
  tickets->stage = deps->stage;
  tickets->refuse = [this](const core::Context& ctx, pilotchat::PendingChatAction& action) {
    pilotChat().recordRefusedChatAction(ctx, action);
  };
  d.tools.raw["propose_meeting_tickets"] = [tickets](const core::Context& ctx,
                                                     std::string_view args) {
    return pilottools::toolProposeMeetingTickets(ctx, *tickets, args);
  };
  // The tool takes the road itself (the mock switch and the build's channel); the simulated
  // workflows are reached only on the mock road, and only under the mock state's lock.
  auto mend = std::make_shared<pilottools::WorkflowMendDeps>();
  mend->withMockWorkflows =
      [this](const std::function<void(std::vector<core::Json> & workflows)>& fn) {
        mockpilot::LocalMockPilotState& state = mockPilot();
        core::MutexLock lock(state.mu);
        fn(state.workflows);
      };
  mend->mendBackendWorkflow = [this](const core::Context& ctx, std::string_view reference,
                                     std::string_view slotID, std::string_view value,
                                     std::string_view rules, std::string_view note) {
    return pilotChat().mendBackendWorkflow(ctx, reference, slotID, value, rules, note);
  };
  mend->recordStreamEvent = deps->recordStreamEvent;
  mend->emitMockPilotEvent = [this](std::string_view name, const core::Json& data) {
    emitMockPilotEvent(name, data);
  };
  d.tools.raw["mend_workflow"] = [mend](const core::Context& ctx, std::string_view args) {
    return pilottools::toolMendWorkflowCtx(ctx, *mend, args);
  };
  // The dashboards take no context of the turn: a call runs to its end once started.
  auto dashboards = std::make_shared<pilottools::DashboardToolDeps>();
  dashboards->store = &pilotDashboards_;
  dashboards->resolveSpreadsheet = [this](std::string_view path) {
    return resolveContainedSpreadsheetPath(path);
  };
  dashboards->watchFile = [this](const std::string& path) {
    return LocalFSWatchFile(core::Context::Background(), path);
  };
  dashboards->listWatched = [this] { return LocalFSListWatched(core::Context::Background()); };
  dashboards->currentSnapshot = [this](const std::string& path) {
    return LocalFSGetSnapshot(core::Context::Background(), path);
  };
  dashboards->parseFile = pilottools::readSpreadsheetOnce;
  dashboards->emit = [this](std::string_view name, const core::Json& payload) {
    localData_->Emit(name, payload);
  };
  d.tools.raw["create_or_edit_dashboard"] = [dashboards](const core::Context&,
                                                         std::string_view args) {
    return pilottools::toolCreateOrEditDashboard(*dashboards, args);
  };
  d.tools.raw["approve_and_run_chat_action"] = [this, deps](const core::Context& ctx,
                                                            std::string_view args) {
    core::Json answer = pilottools::toolApproveAndRunChatAction(ctx, *deps, args);
    // Only a run leaves the record "executed" with no result; every refusal before it leaves
    // the record as it was, so nothing is kept for those.
    auto id = answer.find("action_id");
    if (answer.is_object() && id != answer.end() && id->is_string()) {
      pilotChat().recordPendingChatActionResult(id->get<std::string>(), runResult(answer));
    }
    return answer;
  };
}

std::vector<pilottools::PilotDashboardRecord> App::listPilotDashboards() {
  return pilotDashboards_.listPilotDashboards();
}

// Every teardown of local data: shut-down, sign-out, the loss of the session, a company switch
// and the user's reset. A dashboard call still under way then stores nothing.
void App::clearPilotDashboards() {
  pilotDashboards_.clearPilotDashboards();
  // The drafts queued in the chat go with the session's other pilot records.
  draftReviews_.clear();
  if (localfsSeams_.clearPilotDashboards) localfsSeams_.clearPilotDashboards();
}

core::Json App::PilotPendingActions(std::string_view conversationID) {
  std::vector<pilotchat::PendingChatAction> pending =
      pilotChat().listPendingChatActions(core::TrimSpace(conversationID));
  // The store keeps no order; cards read in the order the actions were staged.
  std::sort(pending.begin(), pending.end(),
            [](const pilotchat::PendingChatAction& a, const pilotchat::PendingChatAction& b) {
              if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
              return actionNumber(a.actionID) < actionNumber(b.actionID);
            });
  core::Json out = core::Json::array();
  for (const pilotchat::PendingChatAction& a : pending) {
    out.push_back(cardJson(a));
  }
  return out;
}

core::Result<core::Json> App::PilotChatAction(std::string_view actionID) {
  std::string id = cardActionID(actionID);
  std::optional<pilotchat::PendingChatAction> action = pilotChat().findPendingChatAction(id);
  if (!action) return core::Errorf("pending chat action %q not found", id);
  return cardJson(*action);
}

core::Result<core::Json> App::PilotPreviewPendingAction(const core::Context& ctx,
                                                        std::string_view actionID) {
  std::string id = cardActionID(actionID);
  std::optional<pilotchat::PendingChatAction> action = pilotChat().findPendingChatAction(id);
  if (!action) return core::Errorf("pending chat action %q not found", id);
  return pilottools::previewStagedGitAction(ctx, pilotCommandFolders(), *action);
}

core::Result<core::Json> App::PilotRejectPendingAction(std::string_view actionID) {
  auto rejected = pilotChat().rejectPendingChatAction(cardActionID(actionID));
  if (!rejected.ok()) return rejected.error();
  return pilotchat::pendingChatActionJson(*rejected);
}

std::string App::RunPilotTool(const core::Context& ctx, std::string_view name,
                              std::string_view args, std::string_view conversationID,
                              std::string_view requestID) {
  core::Context turn = pilotchat::withPilotChatTurnMeta(ctx, conversationID, requestID);
  return pilotChat().executePilotToolTracked(turn, name, args).result;
}

void registerPilotToolsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("PilotPendingActions", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto conversation = stringArg(args, 0);
    if (!conversation.ok()) return conversation.error();
    return a->PilotPendingActions(*conversation);
  });
  b.Add("PilotChatAction", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    return a->PilotChatAction(*id);
  });
  b.Add("PilotPreviewPendingAction", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    return a->PilotPreviewPendingAction(ctx, *id);
  });
  b.Add("PilotRejectPendingAction", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    return a->PilotRejectPendingAction(*id);
  });
}

}  // namespace tessaron::desktop
