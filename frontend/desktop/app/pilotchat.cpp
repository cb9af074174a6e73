// The pilot's chat engine in App: what the engine takes of App (the two exchanges, the identity
// fields under App's lock, WhoAmI and the identity provider, the chat dojo's policy, the
// workspace search tools) and the operations App forwards to it. The engine itself is
// frontend/desktop/pilotchat.
#include <memory>
#include <utility>

#include "backend/services/assistant/api/assistant.grpc.pb.h"
#include "backend/services/user/api/auth_client.h"
#include "backend/services/work/api/work.grpc.pb.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

using WorkStub = work::v1::WorkService::StubInterface;
using AssistantStub = assistant::v1::AssistantService::StubInterface;

// The work service's calls of the workspace block; each runs on the block's shared context, which
// bounds it.
pilotchat::WorkServiceCalls workServiceCalls(std::shared_ptr<connection::BackendClient> backend) {
  pilotchat::WorkServiceCalls w;
  // With no backend, or one without a work client, all three calls stay unset, so whoever uses the
  // block has to test each one before calling it.
  if (!backend || !backend->client<work::v1::WorkService>()) return w;
  // Each lambda holds its own shared_ptr to the backend, which keeps the client alive for as long
  // as the engine keeps the call, even if App lets go of its copy.
  w.findWorkflows = [backend](const core::Context& ctx, int limit) -> core::Result<std::string> {
    work::v1::FindWorkflowsRequest req;
    req.set_limit(limit);
    auto res =
        connection::backendUnaryCall(backend->client<work::v1::WorkService>(),
                                     &WorkStub::FindWorkflows, ctx, req, std::chrono::seconds(2));
    if (!res.ok()) return res.error();
    // The JSON text goes back as the service sent it; nothing here parses or checks it.
    return res->workflows_json();
  };
  w.getWorkflow = [backend](const core::Context& ctx,
                            const std::string& id) -> core::Result<std::string> {
    work::v1::GetWorkflowRequest req;
    req.set_id(id);
    auto res =
        connection::backendUnaryCall(backend->client<work::v1::WorkService>(),
                                     &WorkStub::GetWorkflow, ctx, req, std::chrono::seconds(2));
    if (!res.ok()) return res.error();
    return res->workflow_json();
  };
  // Counts the tasks in the reply, not a total kept by the service. Where the service honours the
  // limit the number stops there: with 35 open reviews and a limit of 20 the result is 20.
  w.findOpenReviewTasks = [backend](const core::Context& ctx, int limit) -> core::Result<int64_t> {
    work::v1::FindTasksRequest req;
    req.set_state(work::v1::TASK_STATE_OPEN);
    req.set_kind(work::v1::TASK_KIND_REVIEW);
    req.set_limit(limit);
    auto res =
        connection::backendUnaryCall(backend->client<work::v1::WorkService>(), &WorkStub::FindTasks,
                                     ctx, req, std::chrono::seconds(2));
    if (!res.ok()) return res.error();
    return static_cast<int64_t>(res->tasks_size());
  };
  return w;
}

}  // namespace

core::Result<core::Json> App::identityProviderUserInfo(const core::Context& ctx) {
  // A missing sign-in manager and an empty frontend URL give the same error, so a caller can't
  // tell the two apart.
  if (!auth_ || auth_->config().frontendAPIURL.empty()) {
    return core::Error::New("no identity provider is configured");
  }
  return auth_->UserInfo(ctx);
}

// Makes the engine on first use and returns the same one from then on. The lock is held only to
// look and to publish, not while the dependencies are gathered, because the fill methods, the test
// hook and the settings reader run in between and could need this lock themselves. Two threads may
// therefore each build an engine; the check at the end keeps the first.
pilotchat::PilotChat& App::pilotChat() {
  {
    core::MutexLock lock(pilotChatMu_);
    if (pilotChat_) return *pilotChat_;
  }
  pilotchat::PilotChatDeps d;
  // The exchanges and the origin are read once, here, while the lambdas ask App at each call.
  // Giving App another exchange later does not change an engine already made.
  d.exchange = inferenceExchange_;
  d.streamExchange = inferenceStreamExchange_;
  d.mockMode = [this] { return localMockPilotEnabled(); };
  d.signedIn = [this] { return signedIn(); };
  d.privateInferenceReady = [this] { return privateInferenceReady(); };
  d.inferenceOrigin = inferenceOrigin_;
  d.testBuild = core::build::TestFlag() == "1";
  // The generation and the three fields are read under one lock, so they belong to the same
  // sign-in. The generation has to be handed back to storeIdentity unchanged.
  d.readIdentity = [this] {
    core::MutexLock lock(mu_);
    return pilotchat::IdentityFields{identityGen_, {signedInOrgID_, signedInEmail_, signedInName_}};
  };
  // Stores an identity only if the sign-in it was looked up for is still current. If a lookup
  // starts at generation 4 and identityGen_ is 5 when the answer arrives, nothing is written and
  // the result is false; otherwise a late answer could put one account's details on another. The
  // check and the writes share one lock for that reason.
  d.storeIdentity = [this](uint64_t generation, const pilotchat::SignedInIdentity& id) {
    core::MutexLock lock(mu_);
    if (identityGen_ != generation) return false;
    // An empty field means the lookup did not learn it, so the value already known stays.
    if (!id.organizationID.empty()) signedInOrgID_ = id.organizationID;
    if (!id.email.empty()) signedInEmail_ = id.email;
    if (!id.name.empty()) signedInName_ = id.name;
    return true;
  };
  // In local mode the simulated backend answers WhoAmI, as it does for the identity gate;
  // without either, nothing is asked.
  d.whoAmIOrganization = [this](const core::Context& ctx) -> core::Result<std::string> {
    // Local mode passes without a backend. Outside it both the backend and its authentication
    // client must exist, and the && keeps a null backend from being dereferenced.
    if (!localMockPilotEnabled() && !(backend_ && backend_->client<auth::v1::AuthService>())) {
      return core::Error::New("no authentication service");
    }
    auto who = whoAmI(ctx);
    if (!who.ok()) return who.error();
    return who->organization_id();
  };
  d.userInfo = [this](const core::Context& ctx) { return identityProviderUserInfo(ctx); };
  // Asked anew at each use, so the engine does not hold on to a policy that has since changed.
  d.policy = [this] { return ensureChatDojo().Policy(); };
  // The search tools answer through the seam App holds; before it is made, the index counts as
  // closed.
  auto seam = [this](core::Result<core::Json> (searchtools::WorkspaceSearchTools::*tool)(
                  const core::Context&, const core::Json&)) {
    // The member pointer is captured by value because it is a parameter of seam, gone by the time
    // the tool runs.
    return
        [this, tool](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          // Tested at call time, so the engine may be made before the search tools exist and
          // starts using them once they do.
          if (!workspaceSearchTools_) return localsearch::ErrStoreClosed;
          return ((*workspaceSearchTools_).*tool)(ctx, args);
        };
  };
  d.tools.search["search_workspace_history"] =
      seam(&searchtools::WorkspaceSearchTools::SearchWorkspaceHistory);
  d.tools.search["open_search_receipt"] =
      seam(&searchtools::WorkspaceSearchTools::OpenSearchReceipt);
  d.tools.search["check_entity_timeline"] =
      seam(&searchtools::WorkspaceSearchTools::CheckEntityTimeline);
  fillTurnEngineDeps(d);
  fillWorkBridgeDeps(d);
  fillPilotToolDeps(d);
  fillPilotDraftTools(d);
  // Runs after every fill method so that a test can replace any dependency, and before the move
  // below, after which d must not be used.
  if (pilotChatDepsForTest_) pilotChatDepsForTest_(d);
  auto made = std::make_unique<pilotchat::PilotChat>(std::move(d));
  // The model chosen in Settings answers local mode only; it is read before the engine is
  // shared, and again whenever the choice changes.
  if (localMockPilotEnabled()) made->setEngineSettings(localModelEngineSettings());
  core::MutexLock lock(pilotChatMu_);
  // If another thread published first, its engine stays and this one is dropped. Locals are
  // destroyed in reverse order, so the lock is released before the spare engine's destructor runs.
  if (!pilotChat_) pilotChat_ = std::move(made);
  return *pilotChat_;
}

// Supplies what a chat turn reads from App and reports back to it. The lambdas capture this, so
// the engine must not call them once App is gone. Local data and the search index are tested at
// each call and may appear later; the backend is tested only here, when the engine is made.
void App::fillTurnEngineDeps(pilotchat::PilotChatDeps& d) {
  d.windowContext = [this] {
    window::WindowContext w = windowContext();
    // Without a valid window the turn runs on the background context, so no window's end will
    // cancel it.
    return w.valid() ? w.ctx() : core::Context::Background();
  };
  d.emitAssistantStream = emitAssistantStream_;  // set by NewApp before the engine is made
  // Through local data's emitter, which an embedding host may replace, else the window.
  d.emitWorkChanged = [this] {
    if (localData_) {
      localData_->Emit("work:changed", nullptr);
    } else {
      emitEvent("work:changed", nullptr);
    }
  };
  // The local engine's brief and signals, reduced to the names the workspace block and the gate
  // read: the bodies (transcripts, snippets) never reach the pilot.
  d.latestBrief = [this]() -> std::shared_ptr<const pilotchat::WorkspaceBrief> {
    // Null covers three cases: no local data, no runner, or no brief yet. The local shared_ptr
    // keeps the runner alive while its brief is read.
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return nullptr;
    auto [brief, ok] = runner->Latest();
    if (!ok) return nullptr;
    auto out = std::make_shared<pilotchat::WorkspaceBrief>();
    out->roleLabel = brief.Profile.RoleLabel;
    for (const auto& p : brief.Proposals) out->proposalTitles.push_back(p.Title);
    out->inboxItems = static_cast<int64_t>(brief.InboxApprovalItems.size());
    // The flag separates a brief without a company part from one whose company part lists no
    // repositories; the empty repos list alone would look the same.
    if (brief.Company) {
      out->hasCompanyHarness = true;
      for (const auto& r : brief.Company->LocalRepos) {
        out->repos.push_back(
            {r.Name, r.StagingBranch, r.ActiveBranch, r.RecentCommits, r.TopEntries});
      }
    }
    if (brief.User) {
      out->hasUserHarness = true;
      out->roleArchetype = brief.User->RoleArchetype;
      out->workLoops = brief.User->PrimaryWorkLoops;
    }
    return out;
  };
  // Null means there is no runner; a runner that has seen nothing gives an object with empty lists
  // and zero chats. Chats are only counted, with no title or sender passed on.
  d.signalsSnapshot = [this]() -> std::shared_ptr<const pilotchat::WorkspaceSignals> {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return nullptr;
    localengine::BrowserSignals signals = runner->SignalsSnapshot();
    auto out = std::make_shared<pilotchat::WorkspaceSignals>();
    for (const auto& m : signals.Meetings) out->meetingTitles.push_back(m.Title);
    for (const auto& e : signals.Emails) out->emailSenders.push_back(e.Sender);
    out->chats = static_cast<int64_t>(signals.Chats.size());
    return out;
  };
  d.dashboards = [this] {
    std::vector<pilotchat::PilotDashboardSummary> out;
    for (const pilottools::PilotDashboardRecord& r : listPilotDashboards()) {
      const localwatch::DashboardSnapshot& s = r.Snapshot;
      // The values are matched to the summary's fields by position. The last four are counts of
      // the same type (KPIs, series, callouts, table rows), so swapping two would still compile
      // and mislabel the dashboard. KPIs, series or rows that are absent count as 0.
      out.push_back({r.ID, r.Title, r.FilePath, r.SourceKind, r.SourceLabel,
                     static_cast<int64_t>(s.KPIs ? s.KPIs->size() : 0),
                     static_cast<int64_t>(s.Series ? s.Series->size() : 0),
                     static_cast<int64_t>(r.Callouts.size()),
                     static_cast<int64_t>(s.Table.Rows ? s.Table.Rows->size() : 0)});
    }
    return out;
  };
  d.authorizedRoots = [this] {
    auto svc = localData_ ? localData_->Service() : nullptr;
    // No service and a service with no authorized folder both give an empty list.
    return svc ? svc->AuthorizedRoots() : std::vector<std::string>{};
  };
  d.catalogueNames = [this](int limit) -> core::Result<std::vector<std::string>> {
    std::vector<std::string> names;
    // Absent local data is a success with no names, unlike the document count below, which reports
    // an error.
    if (!localData_) return names;
    for (const localfs::FileEntry& e : localData_->SearchCatalogue("", limit)) {
      names.push_back(e.Name);
    }
    return names;
  };
  d.indexedDocuments = [this]() -> core::Result<int64_t> {
    // An error rather than 0, so that a missing index is not taken for an empty one.
    if (!localSearchBridge_) return core::Error::New("no local search index");
    // This callback is given no context, so cancelling the turn does not cancel the query.
    auto stats = localSearchBridge_->Stats(core::Context::Background());
    if (!stats.ok()) return stats.error();
    return stats->Documents;
  };
  d.mockWorkflows = [this] {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    // Returns a copy, made before the lock is released; a reference would let the engine read the
    // list while another thread changes it.
    return state.workflows;
  };
  d.mockOpenTasks = [this] {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    int64_t open = 0;
    for (const work::v1::HumanTask& t : state.tasks) {
      if (t.state() == work::v1::TASK_STATE_OPEN) ++open;
    }
    return open;
  };
  d.mockPendingActions = [this] {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    std::vector<pilotchat::PendingChatAction> out;
    for (const auto& [id, j] : state.pendingActions) {
      // An entry that is not an object is skipped, so one malformed entry does not spoil the list.
      if (!j.is_object()) continue;
      out.push_back(pilotchat::pendingChatActionFromStoreJson(j));
      // The map key is what the entry is filed under, so it stands in when the stored JSON carries
      // no id; without it the listed action could not be named in a later approval or rejection.
      if (out.back().actionID.empty()) out.back().actionID = id;
    }
    return out;
  };
  // The mock pilot's counter numbers every simulated object, so its action ids are not
  // consecutive.
  d.mockStagePendingAction = [this](const pilotchat::PendingChatAction& action) {
    // Any id the caller set is replaced. The counter is raised before use: at 7 this gives
    // "act-8", and if another simulated object then takes 9, the next action is "act-10". Raising
    // it and storing the action under one lock keeps two stagings from getting the same id.
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    pilotchat::PendingChatAction stored = action;
    stored.actionID = core::Format("act-%d", ++state.nextSeq);
    state.pendingActions[stored.actionID] = pilotchat::pendingChatActionStoreJson(stored);
    return stored.actionID;
  };
  d.mockApprovePendingAction = [this](const pilotchat::ChatActionApprovalRequest& req) {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    // The whole decision is made under the lock, so two decisions on one action can't interleave.
    // The same holds for the rejection and the result below. None of these helpers may take the
    // mock state's lock again.
    return pilotchat::decidePendingChatActionApproval(state.pendingActions, req);
  };
  d.mockRejectPendingAction = [this](std::string_view actionID) {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    return pilotchat::rejectPendingChatActionIn(state.pendingActions, actionID);
  };
  d.mockRecordPendingActionResult = [this](std::string_view actionID, const core::Json& result) {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    return pilotchat::recordPendingChatActionResultIn(state.pendingActions, actionID, result);
  };
  d.work = workServiceCalls(backend_);
  d.recentOperationalEvents = [this](int limit) {
    return ensureChatDojo().RecentOperationalSummary(limit);
  };
  // Without an assistant client listTurns stays unset, and the engine has to test it before asking
  // for history. The local copy exists to be captured: it shares ownership of the backend instead
  // of reading App's member later.
  if (backend_ && backend_->client<assistant::v1::AssistantService>()) {
    auto backend = backend_;
    d.listTurns = [backend](
                      const core::Context& ctx,
                      const std::string& id) -> core::Result<assistant::v1::ListTurnsResponse> {
      assistant::v1::ListTurnsRequest req;
      req.set_conversation_id(id);
      return connection::backendUnaryCall(backend->client<assistant::v1::AssistantService>(),
                                          &AssistantStub::ListTurns, ctx, req,
                                          std::chrono::seconds(3));
    };
  }
  d.recordTurn = [this](chatdojo::TurnEpisode e) { ensureChatDojo().RecordTurn(std::move(e)); };
  d.markTurnRewound = [this](const std::vector<std::string>& ids, std::string_view reason) {
    ensureChatDojo().MarkTurnRewound(ids, reason);
  };
  // Takes the length of the note and not its text, so the dojo does not receive what the user
  // wrote through this call.
  d.markTurnRated = [this](std::string_view id, std::string_view rating, int64_t noteLen) {
    ensureChatDojo().MarkTurnRated(id, rating, noteLen);
  };
}

// Looks without making: null until pilotChat() has published an engine. It is for callers that
// must not start one merely by asking.
pilotchat::PilotChat* App::pilotChatIfMade() {
  core::MutexLock lock(pilotChatMu_);
  return pilotChat_.get();
}

// Like every forwarder below it goes through pilotChat(), so even a plain question makes the
// engine if there is none yet. None of them may be called with pilotChatMu_ held.
bool App::signedInferenceAvailable() { return pilotChat().signedInferenceAvailable(); }

core::Result<pilotchat::SignedChatAnswer> App::callSignedInferenceChat(
    const core::Context& ctx, std::string_view organizationID, const core::Json& body, bool stream,
    const std::function<void(const std::string&)>& onText) {
  return pilotChat().callSignedInferenceChat(ctx, organizationID, body, stream, onText);
}

// Call it without holding mu_: the engine's identity callbacks lock it.
pilotchat::SignedInIdentity App::resolveSignedInIdentity(const core::Context& ctx) {
  return pilotChat().resolveSignedInIdentity(ctx);
}

pilotchat::ToolOutcome App::executePilotToolTracked(const core::Context& ctx, std::string_view name,
                                                    std::string_view args) {
  return pilotChat().executePilotToolTracked(ctx, name, args);
}

// The input is passed on by mutable reference, so what the engine changes in it is seen by the
// caller.
core::Result<std::string> App::runTessaronInferenceToolLoop(
    const core::Context& ctx, const std::string& systemPrompt,
    const std::vector<pilotchat::PriorTurn>& priorTurns,
    const std::function<void(const std::string&)>& onProgress, pilotchat::ToolLoopInput& input) {
  return pilotChat().runTessaronInferenceToolLoop(ctx, systemPrompt, priorTurns, onProgress, input);
}

pilotchat::PilotChatProviderConfig App::resolvePilotChatLLM() {
  return pilotChat().resolvePilotChatLLM();
}

pilotchat::PilotChatRunTrace App::runPilotChatAgentWithContext(
    const core::Context* parent, const std::vector<assistant::v1::Turn>& prior,
    const pilotchat::AssistantRequest& req) {
  return pilotChat().runPilotChatAgentWithContext(parent, prior, req);
}

pilotchat::PilotChatRunTrace App::runPilotChatAgentWithTrace(
    const std::vector<assistant::v1::Turn>& prior, const pilotchat::AssistantRequest& req) {
  return pilotChat().runPilotChatAgentWithTrace(prior, req);
}

core::Time App::prodNow() { return pilotChat().prodNow(); }

void App::emitProductionWorkChanged() { pilotChat().emitProductionWorkChanged(); }

// Call it without holding the mock state's lock, which the engine's pending-action callbacks take.
std::vector<pilotchat::PendingChatAction> App::listPendingChatActions(
    std::string_view conversationID) {
  return pilotChat().listPendingChatActions(conversationID);
}

std::string App::buildPilotWorkspaceContextHintForConversation(std::string_view conversationID) {
  return pilotChat().buildPilotWorkspaceContextHintForConversation(conversationID);
}

std::vector<std::string> App::productionWorkspaceWorkflowAndInboxHints() {
  return pilotChat().productionWorkspaceWorkflowAndInboxHints();
}

std::pair<std::string, bool> App::tryProductionLocalDojoChat(
    const core::Context& ctx, const pilotchat::AssistantRequest& req) {
  return pilotChat().tryProductionLocalDojoChat(ctx, req);
}

// The optional goes through untouched, so the engine can tell a backend that gave no history from
// one that gave an empty history.
std::optional<assistant::v1::ListTurnsResponse> App::mergeProductionLocalChatHistory(
    std::string_view conversationID,
    const std::optional<assistant::v1::ListTurnsResponse>& backend) {
  return pilotChat().mergeProductionLocalChatHistory(conversationID, backend);
}

bool App::hasProdLocalChatTurn(std::string_view conversationID, std::string_view requestID) {
  return pilotChat().hasProdLocalChatTurn(conversationID, requestID);
}

int32_t App::truncateProductionLocalChat(std::string_view conversationID,
                                         std::string_view requestID) {
  return pilotChat().truncateProductionLocalChat(conversationID, requestID);
}

// The engine gets the note in full here, while its markTurnRated callback has room only for a
// length.
void App::rateProductionLocalChat(std::string_view conversationID, std::string_view requestID,
                                  std::string_view rating, std::string_view note) {
  pilotChat().rateProductionLocalChat(conversationID, requestID, rating, note);
}

bool App::shouldRunProductionLocalDojoChat(const pilotchat::AssistantRequest& req) {
  return pilotChat().shouldRunProductionLocalDojoChat(req);
}

// Although it only tests an id, it makes the engine too; pilotChatIfMade() is the way to ask
// without that.
bool App::isProdLocalDojoConv(std::string_view conversationID) {
  return pilotChat().isProdLocalDojoConv(conversationID);
}

}  // namespace tessaron::desktop
