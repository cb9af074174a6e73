// The one way tests reach App's private state: they read its fields under its lock, put in a
// sign-in manager or backend connection of their own, and watch its lifecycle. Used only by
// *_test.cpp files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "backend/services/user/api/auth.pb.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/searchdojo/searchdojo.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

class AppTestPeer {
 public:
  explicit AppTestPeer(App& app) : app_(app) {}

  // ---- The work runner ----
  void SetWorkRunnerClock(core::Clock* clock) { app_.workRunnerClock_ = clock; }
  void StartWorkRunner(const window::WindowContext& wctx) { app_.startWorkRunner(wctx); }
  void StopWorkRunner() { app_.stopWorkRunner(); }
  workflows::StepOutcome WorkRunnerStepAt(const core::Context& ctx, workflows::WorkDiscovery& d) {
    return app_.workRunnerStepAt(ctx, d);
  }

  // ---- What App holds ----
  void SetAuth(std::shared_ptr<signin::AuthManager> auth) { app_.auth_ = std::move(auth); }
  signin::AuthManager* auth() const { return app_.auth_.get(); }
  // Builds the backend connection the way NewApp does, with these options.
  core::Error Connect(connection::BackendClientOptions options) {
    return app_.buildBackend(std::move(options));
  }
  // Where the pilot's model keeps its key; before the model is first read.
  void SetModelKeyStore(std::shared_ptr<credstore::Store> store) {
    app_.modelKeyStore_ = std::move(store);
  }
  // The browser connector's credential store and private folder.
  void SetBrowserStore(std::shared_ptr<credstore::Store> store) {
    app_.browserStore_ = std::move(store);
  }
  void SetBrowserFolder(std::filesystem::path folder) { app_.browserFolder_ = std::move(folder); }
  void SetBackend(std::shared_ptr<connection::BackendClient> backend) {
    app_.backend_ = std::move(backend);
  }
  connection::BackendClient* backend() const { return app_.backend_.get(); }
  void SetShowWindow(std::function<void(const window::WindowContext&)> show) {
    core::MutexLock lock(app_.mu_);
    app_.showWindow_ = std::move(show);
  }
  std::function<void(const window::WindowContext&)> showWindow() const {
    core::MutexLock lock(app_.mu_);
    return app_.showWindow_;
  }
  // Where the terminal runner keeps its device credentials.
  void SetTerminalStore(std::shared_ptr<credstore::Store> store) {
    app_.terminalStore_ = std::move(store);
  }
  // Changes what the transcript views read of App (the save dialog among it).
  void SetTranscriptDeps(std::function<void(terminalrunner::TranscriptDeps&)> f) {
    app_.transcriptDepsForTest_ = std::move(f);
  }
  // Stands in for invalidateTerminal(true) in sign-out and the organisation switch.
  void SetTerminalInvalidation(std::function<TerminalRevocation(bool durable)> f) {
    app_.invalidateTerminalForTest_ = std::move(f);
  }
  // Each lifecycle step reports its name here before it runs.
  void SetTrace(std::function<void(std::string_view step)> trace) {
    app_.lifecycleTrace_ = std::move(trace);
  }

  // ---- The assistant operations ----
  // Changes the router's settings of every later call (exchanges, channel, limits).
  void SetViewsDeps(std::function<void(views::Deps&)> f) { app_.viewsDepsForTest_ = std::move(f); }
  void SetWorkflowsDeps(std::function<void(workflows::Deps&)> f) {
    app_.workflowsDepsForTest_ = std::move(f);
  }
  void SetAssistantDeps(std::function<void(assistantbridge::RouterDeps&)> f) {
    app_.assistantDepsForTest_ = std::move(f);
  }
  void SetAgentsBackend(std::shared_ptr<connection::AgentsBackend> b) {
    app_.agentsBackend_ = std::move(b);
  }
  void SetMeetingsBackend(std::shared_ptr<connection::MeetingsBackend> b) {
    app_.meetingsBackend_ = std::move(b);
  }
  void SetDashboardsBackend(std::shared_ptr<connection::DashboardsBackend> b) {
    app_.dashboardsBackend_ = std::move(b);
  }
  void SetDataDeps(std::function<void(views::DataDeps&)> f) {
    app_.dataDepsForTest_ = std::move(f);
  }

  // ---- The chat dojo ----
  chatdojo::Recorder& ensureChatDojo() { return app_.ensureChatDojo(); }
  bool hasChatDojo() {
    core::MutexLock lock(app_.chatDojoMu_);
    return app_.chatDojo_ != nullptr;
  }
  void recordLocalFSEventToChatDojo(std::string_view name, const core::Json& payload) {
    app_.recordLocalFSEventToChatDojo(name, payload);
  }
  void resetChatDojo() { app_.resetChatDojo(); }

  // ---- Local data ----
  localdata::LocalData& localData() { return *app_.localData_; }
  void SetLocalFSBridges(std::shared_ptr<localsearch::FolderIndex> search,
                         std::shared_ptr<localdata::ToolRadarBridge> radar,
                         std::shared_ptr<searchtools::SearchDojoBridge> dojo) {
    app_.localSearch_ = search;
    app_.toolRadar_ = radar;
    app_.searchDojo_ = std::move(dojo);
    app_.localData_->SetSearch(std::move(search));
    app_.localData_->SetToolRadar(std::move(radar));
  }
  NeighbourSeams& localfsSeams() { return app_.localfsSeams_; }
  std::shared_ptr<localfs::Service> localfsService() { return app_.localData_->Service(); }
  void SetLocalFSEngineFactory(localdata::EngineFactory f) {
    app_.localData_->SetEngineFactory(std::move(f));
  }
  void SetLocalFSEmit(localdata::Emitter emit) { app_.localData_->SetEmitter(std::move(emit)); }
  std::string localfsHydratedKey() { return app_.localData_->HydratedKey(); }
  size_t localSearchBgSize() { return app_.localData_->IndexRunsInFlight(); }
  uint64_t localSearchBgSeq() { return app_.localData_->IndexRunCount(); }
  std::vector<std::string> localfsUnavailableRoots() { return app_.localData_->UnavailableRoots(); }
  localfs::FolderWatcher* localfsFolderWatch() { return app_.localData_->FolderWatcher(); }
  void hydrateLocalFSForIdentity(const std::string& tenant, const std::string& subject,
                                 uint64_t gen, bool check) {
    app_.localData_->Hydrate(tenant, subject, gen, check);
  }
  // Local data's own teardown; without wipe, also what the shut-down does to local search and
  // connector ingest.
  core::Error teardownLocalFS(bool wipe) {
    core::Error err = app_.localData_->Teardown(wipe);
    if (!wipe) {
      app_.closeLocalSearch();
      app_.stopIngestStatus();
    }
    return err;
  }
  // The user's reset: local data and every subsystem that keeps data of it, as LocalFSReset.
  core::Error eraseLocalData() { return app_.eraseLocalData(); }
  core::Error persistLocalFSPrefs(const std::string& tenant, const std::string& subject) {
    return app_.localData_->SavePolicy(tenant, subject);
  }
  bool pollApprovedLocalReviewTasks(const core::Context& ctx) {
    return app_.pollApprovedLocalReviewTasks(ctx);
  }
  void emitLocalFSEvent(std::string_view name, const core::Json& payload) {
    app_.localData_->Emit(name, payload);
  }
  void launchIndexLocalRootsIntoSearch(const std::vector<std::string>& roots,
                                       const localfs::ScanResult& scan) {
    app_.localData_->LaunchIndexRun(roots, scan);
  }
  void syncFolderWatcherForService() { app_.localData_->SyncFolderWatcher(); }
  core::Result<std::shared_ptr<localwatch::Watcher>> ensureLocalFSWatcher() {
    return app_.localData_->EnsureSheetWatcher();
  }
  void handleFolderWatchBatch(const std::vector<std::string>& paths, bool folderChanged) {
    app_.localData_->HandleFolderWatchBatch(paths, folderChanged);
  }
  std::optional<identity::Identity> resolveLocalFSPrefsScope(const core::Context& ctx) {
    return app_.localData_->PolicyScope(ctx);
  }
  void stopLocalFSTasks() { app_.localData_->StopTasks(); }
  bool forgetUnavailableLocalFSRoot(const std::string& root) {
    return app_.localData_->ForgetUnavailableRoot(root);
  }
  void emitSiteSyncEvent(const core::Json& status) { app_.localData_->EmitSiteSync(status); }
  std::shared_ptr<localdata::EngineRunner> ensureLocalFSEngine() {
    return app_.localData_->Engine();
  }
  std::shared_ptr<localengine::Runner> localEngine() { return app_.localEngine(); }
  // The browser broker the connector holds, in place of the one it started (or of none).
  void setBrowserBroker(std::shared_ptr<browserconnector::Broker> broker) {
    app_.browser_.setBroker(std::move(broker));
  }

  // ---- The hooks and registration of the local-file operations ----
  void SetLocalFSPickDialog(localdata::PickDialogHook hook) {
    app_.localData_->SetPickDialog(std::move(hook));
  }
  void SetLocalFSOpenFile(localdata::OpenFileHook hook) {
    app_.localData_->SetOpenFile(std::move(hook));
  }
  void SetLocalFSHomeDir(std::string home) { app_.localData_->SetHomeDir(std::move(home)); }
  bool localfsScanRegistered() { return app_.localData_->ScanRunning(); }
  void SetPreviewSubject(std::string subject) {
    core::MutexLock lock(app_.mu_);
    app_.previewSubject_ = std::move(subject);
  }

  // ---- Local search ----
  // Makes the local search bridge over the local file service, as NewApp does.
  void buildLocalBridges() { app_.buildLocalBridges(); }
  localsearch::LocalSearchBridge* localSearchBridge() { return app_.localSearchBridge_.get(); }
  searchtools::SearchDojoBridge* searchDojo() { return app_.searchDojo_.get(); }
  searchdojo::SearchPolicy activeSearchPolicy() { return app_.activeSearchPolicy(); }
  core::Result<identity::Identity> ensureLocalSearchReady(const core::Context& ctx) {
    return app_.ensureLocalSearchReady(ctx);
  }
  // The sign-out's and the organisation switch's step: a new generation, the identity forgotten.
  void clearIdentity() { app_.clearIdentity(); }
  void setPreviewIdentity(const std::string& preview, const std::string& org) {
    core::MutexLock lock(app_.mu_);
    app_.previewSubject_ = preview;
    app_.signedInOrgID_ = org;
  }

  // ---- App's fields, read under its lock ----
  uint64_t identityGen() const {
    core::MutexLock lock(app_.mu_);
    return app_.identityGen_;
  }
  std::string previewSubject() const {
    core::MutexLock lock(app_.mu_);
    return app_.previewSubject_;
  }
  std::string signedInOrgID() const {
    core::MutexLock lock(app_.mu_);
    return app_.signedInOrgID_;
  }
  void clearSignedInOrgID() {
    core::MutexLock lock(app_.mu_);
    app_.signedInOrgID_.clear();
  }
  void setSignedInIdentity(const pilotchat::SignedInIdentity& id) {
    core::MutexLock lock(app_.mu_);
    app_.signedInOrgID_ = id.organizationID;
    app_.signedInEmail_ = id.email;
    app_.signedInName_ = id.name;
  }
  pilotchat::SignedInIdentity signedInIdentity() const {
    core::MutexLock lock(app_.mu_);
    return {app_.signedInOrgID_, app_.signedInEmail_, app_.signedInName_};
  }
  // ---- The pilot's chat engine ----
  pilotchat::SignedInIdentity resolveSignedInIdentity(const core::Context& ctx) {
    return app_.resolveSignedInIdentity(ctx);
  }
  bool signedInferenceAvailable() { return app_.signedInferenceAvailable(); }
  pilotchat::PilotChat& pilotChat() { return app_.pilotChat(); }
  // Changes the engine's settings (its tool table, say) when it is made; call it before the
  // engine's first use.
  void SetPilotChatDeps(std::function<void(pilotchat::PilotChatDeps&)> f) {
    app_.pilotChatDepsForTest_ = std::move(f);
  }
  std::vector<pilottools::PilotDashboardRecord> listPilotDashboards() {
    return app_.listPilotDashboards();
  }
  bool shouldRunProductionLocalDojoChat(const pilotchat::AssistantRequest& req) {
    return app_.shouldRunProductionLocalDojoChat(req);
  }
  std::vector<std::string> productionWorkspaceWorkflowAndInboxHints() {
    return app_.productionWorkspaceWorkflowAndInboxHints();
  }
  std::string buildPilotWorkspaceContextHintForConversation(std::string_view conversationID) {
    return app_.buildPilotWorkspaceContextHintForConversation(conversationID);
  }
  std::string pendingTaskInvitation() const {
    core::MutexLock lock(app_.mu_);
    return app_.pendingTaskInvitation_;
  }
  std::string PendingDashboardAccess() { return app_.PendingDashboardAccess(); }
  int huddleAuthChanges() const { return app_.huddle_.AuthChanges(); }

  // ---- The local mock pilot ----
  mockpilot::LocalMockPilotState* mockPilot() { return &app_.mockPilot(); }
  bool mockPilotMade() const {
    core::MutexLock lock(app_.mu_);
    return app_.localMockPilot_ != nullptr;
  }
  std::string mockPilotViews(const core::Json& request) { return app_.mockPilotViews(request); }
  std::string mockPilotDataCall(std::string_view op) { return app_.mockPilotDataCall(op); }
  std::string mockPilotMemoryCall(std::string_view op) { return app_.mockPilotMemoryCall(op); }
  core::Json mockPilotNotificationState(const std::string& epoch) {
    return app_.mockPilotNotificationState(epoch);
  }
  void emitMockPilotEvent(std::string_view name, const core::Json& data = nullptr) {
    app_.emitMockPilotEvent(name, data);
  }
  // The mock road of an approved meeting ticket, and the runner its commands go to instead of
  // the real programs (set before the first run).
  void launchApprovedMeetingTicket(const std::string& taskID, const std::string& runID,
                                   const std::string& taskTitle, const core::Json& payload) {
    app_.launchApprovedMeetingTicket(taskID, runID, taskTitle, payload);
  }
  void SetTicketExecRunner(pilottools::TicketCommandRunner runner) {
    app_.pilotTicketExecRunner_ = std::move(runner);
  }
  core::Result<auth::v1::WhoAmIResponse> whoAmI(const core::Context& ctx) {
    return app_.whoAmI(ctx);
  }

  // ---- App's own steps ----
  void notifyAuthLost() { app_.notifyAuthLost(); }
  void openBrowser(const std::string& url) { app_.openBrowser(url); }
  void emitEvent(std::string_view name, const core::Json& payload) {
    app_.emitEvent(name, payload);
  }
  void emitAssistantStreamEvent(const core::Json& payload) {
    app_.emitAssistantStreamEvent(payload);
  }
  void emitBrowserChanged() { app_.emitBrowserChanged(); }
  lifecycle::Transitions transitions() { return app_.transitions(); }
  TerminalRevocation invalidateTerminal(bool durable) { return app_.invalidateTerminal(durable); }
  TerminalRevocation invalidateTerminalNow(bool durable) {
    return app_.invalidateTerminalNow(durable);
  }
  // The ingest-status bridge (made by NewApp; buildIngestStatus makes it for a bare App).
  localingest::IngestStatusBridge* ingestStatus() { return app_.ingestStatus_.get(); }
  void buildIngestStatus() { app_.buildIngestStatus(); }

 private:
  App& app_;
};

}  // namespace tessaron::desktop
