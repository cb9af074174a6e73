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

class AppTestPeer {
 public:
  explicit AppTestPeer(App& app) : app_(app) {}

  // ---- What App holds ----
  void SetAuth(std::shared_ptr<signin::authManager> auth) { app_.auth_ = std::move(auth); }
  signin::authManager* auth() const { return app_.auth_.get(); }
  // Builds the backend connection the way NewApp does, with these options.
  core::Error Connect(connection::BackendClientOptions options) {
    return app_.buildBackend(std::move(options));
  }
  void SetBackend(std::shared_ptr<connection::backendClient> backend) {
    app_.backend_ = std::move(backend);
  }
  connection::backendClient* backend() const { return app_.backend_.get(); }
  void SetShowWindow(std::function<void(const window::WindowContext&)> show) {
    core::MutexLock lock(app_.mu_);
    app_.showWindow_ = std::move(show);
  }
  std::function<void(const window::WindowContext&)> showWindow() const {
    core::MutexLock lock(app_.mu_);
    return app_.showWindow_;
  }
  // Stands in for invalidateTerminal(true) in sign-out and the organisation switch.
  void SetTerminalInvalidation(std::function<terminalRevocation(bool durable)> f) {
    app_.invalidateTerminalForTest_ = std::move(f);
  }
  // Each lifecycle step reports its name here before it runs.
  void SetTrace(std::function<void(std::string_view step)> trace) {
    app_.lifecycleTrace_ = std::move(trace);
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
  std::string pendingTaskInvitation() const {
    core::MutexLock lock(app_.mu_);
    return app_.pendingTaskInvitation_;
  }
  std::string PendingDashboardAccess() { return app_.PendingDashboardAccess(); }
  int huddleAuthChanges() const { return app_.huddle_.AuthChanges(); }

  // ---- The local mock pilot ----
  mockpilot::localMockPilotState* mockPilot() { return &app_.mockPilot(); }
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
  void teardownLocalFS(bool wipe) { app_.teardownLocalFS(wipe); }

 private:
  App& app_;
};

}  // namespace tessaron::desktop
