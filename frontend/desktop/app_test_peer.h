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
#include "frontend/desktop/app.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

// Forwards to App's private members through a reference and owns nothing, so the App must outlive
// the peer and every pointer borrowed from it. Fields of App itself are read under mu_ and those
// of localfs_ under localfsMu; accessors that take no lock here leave it to the test to see that
// no other thread is using the same field at that moment.
class AppTestPeer {
 public:
  explicit AppTestPeer(App& app) : app_(app) {}

  // ---- What App holds ----
  void SetAuth(std::shared_ptr<signin::authManager> auth) { app_.auth_ = std::move(auth); }
  // A borrowed pointer, null when App holds no manager. Replacing the manager with SetAuth can
  // destroy the object behind a pointer fetched earlier, so fetch it again afterwards.
  signin::authManager* auth() const { return app_.auth_.get(); }
  // Builds the backend connection the way NewApp does, with these options.
  core::Error Connect(connection::BackendClientOptions options) {
    // SignInThrough sets the manager before it calls this, so the connection is built with that
    // manager in place. A failure is returned for the test to check.
    return app_.buildBackend(std::move(options));
  }
  void SetBackend(std::shared_ptr<connection::backendClient> backend) {
    // Puts the connection in directly, without going through buildBackend. The reference to the
    // former one is dropped, and Close is not called on it here.
    app_.backend_ = std::move(backend);
  }
  connection::backendClient* backend() const { return app_.backend_.get(); }
  void SetShowWindow(std::function<void(const window::WindowContext&)> show) {
    // The lock keeps a thread that is reading the hook from meeting a half-replaced std::function.
    core::MutexLock lock(app_.mu_);
    app_.showWindow_ = std::move(show);
  }
  std::function<void(const window::WindowContext&)> showWindow() const {
    // Hands back a copy, so the test calls the hook after mu_ has been released.
    core::MutexLock lock(app_.mu_);
    return app_.showWindow_;
  }
  // Stands in for invalidateTerminal(true) in sign-out and the organisation switch.
  void SetTerminalInvalidation(std::function<terminalRevocation(bool durable)> f) {
    // The function receives the durable flag, and the terminalRevocation it returns stands for the
    // outcome. ClearAuthorizationOnRevocation installs a simple one.
    app_.invalidateTerminalForTest_ = std::move(f);
  }
  // Each lifecycle step reports its name here before it runs.
  void SetTrace(std::function<void(std::string_view step)> trace) {
    // The step name is only a view, so a trace that keeps names must copy them into strings.
    app_.lifecycleTrace_ = std::move(trace);
  }

  // ---- Local files ----
  void SetLocalFSBridges(std::shared_ptr<localfs_bridge::LocalSearchBridge> search,
                         std::shared_ptr<localfs_bridge::ToolRadarBridge> radar,
                         std::shared_ptr<localfs_bridge::SearchDojoBridge> dojo) {
    // Replaces all three bridges at once; a null argument leaves App without that bridge, it does
    // not keep the former one.
    app_.localSearch_ = std::move(search);
    app_.toolRadar_ = std::move(radar);
    app_.searchDojo_ = std::move(dojo);
  }
  // A reference to App's own object and not a copy: what the test changes here, App sees.
  localfs_bridge::NeighbourSeams& localfsSeams() { return app_.localfsSeams_; }
  std::shared_ptr<localfs::Service> localfsService() { return app_.ensureLocalFSService(); }
  void SetLocalFSEngineFactory(localfs_bridge::EngineFactory f) {
    // The fields of localfs_ have a mutex of their own, separate from mu_.
    core::MutexLock lock(app_.localfs_.localfsMu);
    app_.localfs_.localfsEngineFactory = std::move(f);
  }
  void SetLocalFSEmit(localfs_bridge::Emitter emit) {
    core::MutexLock lock(app_.localfs_.localfsMu);
    app_.localfs_.localfsEmit = std::move(emit);
  }
  std::string localfsHydratedKey() {
    // The string is copied before the lock is released, so a later change of the key does not
    // touch the returned text.
    core::MutexLock lock(app_.localfs_.localfsMu);
    return app_.localfs_.localfsHydratedKey;
  }
  size_t localSearchBgSize() {
    // A snapshot that background work may outdate at once; a test that waits for a size has to ask
    // again.
    core::MutexLock lock(app_.localfs_.localfsMu);
    return app_.localfs_.localSearchBg.size();
  }
  uint64_t localSearchBgSeq() {
    core::MutexLock lock(app_.localfs_.localfsMu);
    return app_.localfs_.localSearchBgSeq;
  }
  std::vector<std::string> localfsUnavailableRoots() {
    core::MutexLock lock(app_.localfs_.localfsMu);
    // Takes only the root of each entry, in the order App holds them. The lock is held for the
    // whole walk, so the list cannot change under the loop.
    std::vector<std::string> out;
    for (const auto& u : app_.localfs_.localfsUnavailableRoots) out.push_back(u.root);
    return out;
  }
  localfs::FolderWatcher* localfsFolderWatch() {
    // The lock covers only the read of the pointer. The watcher still belongs to App, so the
    // result is good only while App keeps it, and null when there is none.
    core::MutexLock lock(app_.localfs_.localfsMu);
    return app_.localfs_.localfsFolderWatch.get();
  }
  void hydrateLocalFSForIdentity(const std::string& tenant, const std::string& subject,
                                 uint64_t gen, bool check) {
    app_.hydrateLocalFSForIdentity(tenant, subject, gen, check);
  }
  core::Error teardownLocalFS(bool wipe) { return app_.teardownLocalFS(wipe); }
  core::Error persistLocalFSPrefs(const std::string& tenant, const std::string& subject) {
    // The service pointer lasts to the end of this full expression, which keeps the service alive
    // while the preferences are persisted.
    return app_.persistLocalFSPrefs(tenant, subject, *app_.ensureLocalFSService());
  }
  void emitLocalFSEvent(std::string_view name, const core::Json& payload) {
    app_.emitLocalFSEvent(name, payload);
  }
  void launchIndexLocalRootsIntoSearch(const std::vector<std::string>& roots,
                                       const localfs::ScanResult& scan) {
    app_.launchIndexLocalRootsIntoSearch(roots, scan);
  }
  void syncFolderWatcherForService() {
    // C++ does not fix the order in which these two arguments are evaluated, so neither may depend
    // on the other having run first.
    app_.syncFolderWatcherForService(app_.localfsParentContext(), app_.ensureLocalFSService());
  }
  core::Result<std::shared_ptr<localwatch::Watcher>> ensureLocalFSWatcher() {
    return app_.ensureLocalFSWatcher();
  }
  void handleFolderWatchBatch(const std::vector<std::string>& paths, bool folderChanged) {
    app_.handleFolderWatchBatch(paths, folderChanged);
  }
  std::optional<localfs_bridge::PolicyScope> resolveLocalFSPrefsScope(const core::Context& ctx) {
    return app_.resolveLocalFSPrefsScope(ctx);
  }
  void stopLocalFSTasks() { app_.stopLocalFSTasks(); }
  bool forgetUnavailableLocalFSRoot(const std::string& root) {
    return app_.forgetUnavailableLocalFSRoot(root);
  }
  void emitSiteSyncEvent(const core::Json& status) { app_.emitSiteSyncEvent(status); }
  std::shared_ptr<localfs_bridge::EngineRunner> ensureLocalFSEngine() {
    return app_.ensureLocalFSEngine();
  }

  // ---- The hooks and registration of the local-file operations ----
  void SetLocalFSPickDialog(localfs_bridge::PickDialogHook hook) {
    core::MutexLock lock(app_.localfs_.localfsMu);
    app_.localfs_.localfsPickDialog = std::move(hook);
  }
  void SetLocalFSOpenFile(localfs_bridge::OpenFileHook hook) {
    core::MutexLock lock(app_.localfs_.localfsMu);
    app_.localfs_.localfsOpenFile = std::move(hook);
  }
  void SetLocalFSHomeDir(std::string home) {
    core::MutexLock lock(app_.localfs_.localfsMu);
    app_.localfs_.localfsHomeDir = std::move(home);
  }
  bool localfsScanRegistered() {
    core::MutexLock lock(app_.localfs_.localfsMu);
    // Asks only whether a cancel function is held. It is not called, so a scan in progress goes
    // on.
    return static_cast<bool>(app_.localfs_.localfsScanCancel);
  }
  void SetPreviewSubject(std::string subject) {
    // This field belongs to App itself, so it is guarded by mu_, unlike the hooks above.
    core::MutexLock lock(app_.mu_);
    app_.previewSubject_ = std::move(subject);
  }

  // ---- Local search ----
  // Makes the local search bridge over the local file service, as NewApp does.
  void buildLocalBridges() { app_.buildLocalBridges(); }
  // Reads localSearchBridge_, which is a different member and type from the localSearch_ that
  // SetLocalFSBridges replaces.
  localsearch::LocalSearchBridge* localSearchBridge() { return app_.localSearchBridge_.get(); }
  core::Result<localfs_bridge::LocalSearchIdentity> ensureLocalSearchReady(
      const core::Context& ctx) {
    return app_.ensureLocalSearchReady(ctx);
  }
  // The sign-out's and the organisation switch's step: a new generation, the identity forgotten.
  void clearIdentity() { app_.clearIdentity(); }
  void setPreviewIdentity(const std::string& preview, const std::string& org) {
    // Both values change under one lock, so no reader holding mu_ sees the new subject with the
    // old organisation. The identity generation is left as it was.
    core::MutexLock lock(app_.mu_);
    app_.previewSubject_ = preview;
    app_.signedInOrgID_ = org;
  }

  // ---- App's fields, read under its lock ----
  uint64_t identityGen() const {
    // Read it before and after a step to learn whether that step moved App to a new generation.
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
    // Empties the organisation alone; the preview subject and the generation stay.
    core::MutexLock lock(app_.mu_);
    app_.signedInOrgID_.clear();
  }
  std::string pendingTaskInvitation() const {
    core::MutexLock lock(app_.mu_);
    return app_.pendingTaskInvitation_;
  }
  // Calls App's own method instead of reading a field, so no lock is taken here.
  std::string PendingDashboardAccess() { return app_.PendingDashboardAccess(); }
  int huddleAuthChanges() const { return app_.huddle_.AuthChanges(); }

  // ---- The local mock pilot ----
  mockpilot::localMockPilotState* mockPilot() { return &app_.mockPilot(); }
  bool mockPilotMade() const {
    // Looks at the pointer itself, because mockPilot() returns a reference and so cannot answer
    // that there is none.
    core::MutexLock lock(app_.mu_);
    return app_.localMockPilot_ != nullptr;
  }
  std::string mockPilotViews(const core::Json& request) { return app_.mockPilotViews(request); }
  std::string mockPilotDataCall(std::string_view op) { return app_.mockPilotDataCall(op); }
  std::string mockPilotMemoryCall(std::string_view op) { return app_.mockPilotMemoryCall(op); }
  core::Json mockPilotNotificationState(const std::string& epoch) {
    return app_.mockPilotNotificationState(epoch);
  }
  // Without data the event carries a JSON null, not an empty object.
  void emitMockPilotEvent(std::string_view name, const core::Json& data = nullptr) {
    app_.emitMockPilotEvent(name, data);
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
  lifecycle::Transitions transitions() { return app_.transitions(); }
  terminalRevocation invalidateTerminal(bool durable) { return app_.invalidateTerminal(durable); }
  terminalRevocation invalidateTerminalNow(bool durable) {
    return app_.invalidateTerminalNow(durable);
  }
  // The ingest-status bridge (made by NewApp; buildIngestStatus makes it for a bare App).
  localingest::IngestStatusBridge* ingestStatus() { return app_.ingestStatus_.get(); }
  void buildIngestStatus() { app_.buildIngestStatus(); }

 private:
  // Being a reference, it ties the peer to one App for its whole life.
  App& app_;
};

}  // namespace tessaron::desktop
