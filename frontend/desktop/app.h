// App: the one application object of the desktop role. The window shell binds its exported
// operations to the page (operations.cpp lists them); it owns every manager, bridge and runner
// for the life of the process and holds the window context and the signed-in identity.
//
// Each subsystem keeps its fields in a state struct of its own below, and its start/stop
// functions in a source file named after its theme (work_runner.cpp, notifications.cpp …), so a
// subsystem grows without editing the lifecycle code here.
//
// Threads: the hooks (startup, shutdown, updaterReady) run on the window shell's tasks;
// operations run concurrently on tasks of their own. `mu` guards the fields marked so and is
// held only to read or write them: never across a call out, a wait or an event emission. The
// subsystem locks (localfsMu, onboardingSyncMu, …) are never taken while `mu` is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/tunnel/tunnel.h"
#include "platform/window/window.h"

namespace tessaron::desktop {

class authManager;    // the sign-in manager (auth_manager.h)
class backendClient;  // the backend connection (backend_client.h)

// ---- Subsystem records used by the lifecycle ----

// What the terminal runner reports when it is invalidated (terminal_runner.cpp).
struct terminalRevocation {
  bool LocalStopped = false;
  std::string BackendRevocation = "unknown";  // "confirmed" or "unknown"
  bool LocalAuthorizationCleared = false;
  std::string SourceID;  // omitted when empty
};
core::Json ToJson(const terminalRevocation& r);

// In-app feedback (feedback.cpp, feedback.h).
struct FeedbackRequest {
  std::string Message;
  std::string Page;
  std::string Email;
};
struct FeedbackReceipt {
  bool OK = false;
  std::string ID;           // "local-<n>"
  std::string SubmittedAt;  // RFC 3339, UTC, whole seconds
};
using FeedbackSender = std::function<core::Error(const core::Context&, const FeedbackRequest&)>;
FeedbackSender newFeedbackSender(std::string_view webhook);

// The sign-in and identity state the interface reads (auth_state.cpp). Every key is written
// except the two stage flags, which are left out when false.
struct AuthState {
  std::string EligibleCompany;
  bool OrganizationsEnabled = false;
  std::string OrganizationID;
  std::string OrganizationName;
  std::string OrganizationRole;
  std::string TenantID;
  bool Configured = false;
  bool SignedIn = false;
  std::string Name;
  std::string Email;
  std::string Initials;
  std::string SubjectID;
  std::optional<std::vector<std::string>> Roles;  // null when no identity was read
  bool Operator = false;
  std::string Detail;
  bool IdentityUnavailable = false;
  bool StageWorkQuendsPilot = false;
  bool StageWorkQuendsEmailEntry = false;
  core::Json ToJson() const;
};
extern const char kNotConfiguredDetail[];

// An identity transition's answer: the authentication state, and the operation's error when it
// failed (the state then describes the session still in force, or is empty where that is said).
struct AuthResult {
  AuthState state;
  core::Error err;
};

// What the huddle-window operation answers (huddle_window.cpp).
struct HuddleWindowState {
  std::string ConversationID;
  std::string HuddleID;
  std::string Phase;  // "unsupported", "idle", or the phase a detached window reports
  uint64_t Revision = 0;
  core::Json ToJson() const;
};

// What the dictation operation answers (huddle_window.cpp).
struct DictationStatus {
  std::string State;  // "failed", "idle", "unavailable" or "unsupported"
  std::string Text;   // left out when empty
  core::Json ToJson() const;
};

// ---- Per-subsystem state ----

struct LocalFilesState {  // local file access
  std::mutex localfsMu;
};
struct LocalSearchState {  // local search index and ingest status
};
struct ChatState {  // pilot chat engine and chat dojo
  std::mutex chatDojoMu;
  std::mutex prodDojoMu;
};
struct InferenceState {  // assistant bridge and inference relay
  std::string inferenceOrigin;
  core::Error inferenceOriginErr;
  modelcall::InferenceExchange inferenceExchange;
  modelcall::InferenceStreamExchange inferenceStreamExchange;
  std::function<void(const core::Json&)> emitAssistantStream;
};
struct SearchDojoState {  // search dojo
};
struct BrowserConnectorState {  // browser connector; the task fields are guarded by App::mu
  std::mutex browserCredentialMu;
};
struct PilotToolsState {  // pilot tools and action safety
};
struct OnboardingSyncState {  // onboarding ingest
  std::mutex onboardingSyncMu;
};
struct TerminalState {  // terminal runner
  std::mutex terminalInit;
};
struct ViewsState {  // views, dashboards, sharing and data; the pending id is guarded by App::mu
  std::string pendingDashboardAccess;
};
struct WorkRunnerState {  // workflows and work runner; guarded by App::mu
  std::string pendingTaskInvitation;
};
struct NotificationsState {  // notifications, badge, realtime and updater; guarded by App::mu
};
struct ToolRadarState {  // tool radar
};
struct NetworkCaptureState {  // network capture
  std::mutex captureOps;
};
struct MockPilotState {  // local mock pilot
};
struct detachedHuddle;       // one detached huddle window (huddle_window.cpp)
struct HuddleSurfaceState {  // the detached huddle window; guarded by huddleWindowMu
  std::mutex huddleWindowMu;
  std::shared_ptr<detachedHuddle> huddleWindow;
  uint64_t huddleWindowEpoch = 0;
  uint64_t huddleWindowRevision = 0;
  int huddleWindowAuthChanges = 0;
};
struct IdentityState {  // identity transitions (auth_state.cpp, organizations.cpp)
  // When set, stands in for invalidateTerminal(true) in sign-out and the organisation switch, so
  // the stop rule can be exercised before the terminal runner rotates a consent epoch.
  std::function<terminalRevocation(bool durable)> invalidateTerminal;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Window hooks ----
  void startup(const window::WindowContext& wctx);
  void shutdown(const window::WindowContext& wctx);
  void updaterReady(const window::WindowContext& wctx);  // the page-loaded hook (updater.cpp)

  // ---- Exported operations (see operations.cpp) ----
  void CheckForUpdates();
  AuthState GetAuthState();                                           // auth_state.cpp
  AuthResult SignIn();                                                // auth_state.cpp
  AuthResult SignInWithEmail(const std::string& address);             // auth_state.cpp
  AuthResult SignOut();                                               // auth_state.cpp
  core::Result<std::string> Clients(const core::Json& request);       // clients.cpp
  AuthState EnrollCompany();                                          // clients.cpp
  core::Result<core::Json> Organizations(const core::Json& request);  // organizations.cpp
  AuthResult SwitchOrganization();                                    // organizations.cpp
  core::Result<HuddleWindowState> HuddleWindow(const std::string& action,
                                               const std::string& conversationID,
                                               const std::string& huddleID,
                                               const std::string& title);  // huddle_window.cpp
  DictationStatus Dictation(const std::string& action, const std::string& sessionID);
  core::Json GetRuntimeInfo();  // runtime_info.cpp
  core::Json GetTunnelState();  // tunnel.cpp
  // Builds the tunnel manager; wanted only when no inference origin is set (tunnel.cpp).
  void buildTunnel();
  std::pair<FeedbackReceipt, core::Error> SubmitFeedback(const FeedbackRequest& request);

  // ---- Window helpers ----
  // Opens a URL in the user's browser through the window; without a window it only logs, and a
  // URL carrying "login_hint=" never reaches the log.
  void openBrowser(const std::string& url);
  // Sends an event to the page; dropped while there is no window context.
  void emitEvent(std::string_view name, const core::Json& payload);
  window::WindowContext windowContext() const;

  // ---- Deep links and notification intake (deep_links.cpp, notifications.cpp) ----
  void receiveLink(const std::string& link);
  void receiveNotificationOpen(const std::string& service, const std::string& action,
                               const std::string& sourceID, const std::string& runID,
                               const std::string& organizationID);

  // ---- Subsystem start/stop functions the hooks call, each in its theme's file ----
  void initLocalFS();                                                       // local_files.cpp
  void teardownLocalFS(bool wipe);                                          // local_files.cpp
  void ensureLocalFSService();                                              // local_files.cpp
  void emitLocalFSEvent(std::string_view name, const core::Json& payload);  // local_files.cpp
  void buildLocalBridges();                                                 // local_search.cpp
  void startBrowserConnector(const window::WindowContext& wctx);            // browser_connector.cpp
  void stopBrowserConnector();                                              // browser_connector.cpp
  void startWorkRunner(const window::WindowContext& wctx);                  // work_runner.cpp
  void stopWorkRunner();                                                    // work_runner.cpp
  void startTerminalRunner(const window::WindowContext& wctx);              // terminal_runner.cpp
  terminalRevocation invalidateTerminal(bool durable);                      // terminal_runner.cpp
  void handleOSWake();                                                      // notifications.cpp
  void RealtimeStop();                                                      // notifications.cpp
  void notifyUpdateRequired(int64_t minimumBuild);                          // notifications.cpp
  void resetOnboardingSync();                                               // onboarding_sync.cpp
  void discardStageDictation(const std::string& sessionID);                 // huddle_window.cpp
  void stopHuddleWindow();                                                  // huddle_window.cpp
  void stopNetworkCapture();                                                // network_capture.cpp
  void closeViewsContent();                                                 // views_content.cpp
  void closeWorkbookExports();                                              // views_content.cpp
  void notifyAuthLost();                                                    // auth_state.cpp
  AuthState configuredAuthState();                                          // auth_state.cpp
  AuthResult signIn(const std::string& loginHint);                          // auth_state.cpp
  void describeIdentity(AuthState& state);                                  // auth_state.cpp
  std::function<void()> beginHuddleWindowAuthChange();                      // huddle_window.cpp
  DictationStatus readStageDictation(const std::string& action, const std::string& sessionID,
                                     const core::Context& fenceCtx);  // huddle_window.cpp
  void receiveDashboardAccess(const std::string& link);               // deep_links.cpp
  void receiveTaskInvitation(const std::string& link);                // deep_links.cpp
  void receiveWorkChatLink(const std::string& link);                  // deep_links.cpp
  std::string PendingDashboardAccess();                               // deep_links.cpp
  bool workQuendsPilot(const core::Context& ctx);                     // deep_links.cpp
  // Steps the identity changes ask of subsystems that do not hold them yet
  // (identity_neighbours.cpp until their owners take them over).
  terminalRevocation invalidateTerminalNow(bool durable);
  void clearPendingNotificationOpen();
  void resetNotificationState(const std::string& epoch);
  void resetProductionDojoState();
  void wipeApprovedDraftsDir();
  void hydrateLocalFSForIdentity(const std::string& tenant, const std::string& subject,
                                 uint64_t generation, bool checkGeneration);
  modelcall::ExchangeResult exchangeTunnelInference(const core::Context& ctx,
                                                    std::string_view body);  // assistant_bridge.cpp
  modelcall::ExchangeResult exchangeTunnelInferenceStream(
      const core::Context& ctx, std::string_view body,
      const std::function<void(const modelcall::Delta&)>& onDelta);  // assistant_bridge.cpp
  void emitAssistantStreamEvent(const core::Json& payload);          // assistant_bridge.cpp

  // ---- Construction seams for the sign-in manager and the backend connection ----
  // (app_wiring.cpp) Each runs once from NewApp.
  void buildSignIn();
  core::Error buildBackend();
  bool signedIn();      // the sign-in manager exists and reports a session
  void closeBackend();  // closes the backend connection when it exists

  // Tests watch the lifecycle through this: each hook step reports its name before it runs.
  std::function<void(std::string_view step)> lifecycleTrace;

  // ---- Fields of the application shell ----
  mutable std::mutex mu;
  window::WindowContext windowCtx;                               // guarded by mu
  std::function<void(const window::WindowContext&)> showWindow;  // read under mu
  std::shared_ptr<authManager> auth;
  std::shared_ptr<backendClient> backend;
  std::unique_ptr<tunnel::tunnelManager> tunnel;
  std::vector<FeedbackRequest> feedback;  // delivered notes; guarded by mu
  FeedbackSender feedbackSend;            // set once by NewApp
  uint64_t identityGen = 0;               // guarded by mu
  std::string previewSubject;             // guarded by mu
  std::string signedInOrgID;              // guarded by mu
  std::string signedInEmail;              // guarded by mu
  std::string signedInName;               // guarded by mu
  bool authLostNotified = false;          // guarded by mu

  // ---- Fields of the other subsystems, one group per owner ----
  LocalFilesState localFiles;
  LocalSearchState localSearch;
  ChatState chat;
  InferenceState inference;
  SearchDojoState searchDojo;
  BrowserConnectorState browser;
  PilotToolsState pilotTools;
  OnboardingSyncState onboarding;
  TerminalState terminal;
  ViewsState views;
  WorkRunnerState work;
  NotificationsState notifications;
  ToolRadarState toolRadar;
  NetworkCaptureState capture;
  MockPilotState mockPilot;
  HuddleSurfaceState huddle;
  IdentityState identity;

 private:
  void trace(std::string_view step);
  terminalRevocation revokeTerminalDurably();  // auth_state.cpp
  // Stores a pending deep-link target and, with a window, brings it forward and emits the event.
  void deliverLinkTarget(std::string* pending, const std::string& id, std::string_view event);
};

// Builds App in its fixed order. Never fails: partial failures are logged and the program runs
// with what could be built.
std::unique_ptr<App> NewApp();

// Brings the window forward: shows the application, un-minimises and shows the window.
void showAppWindow(const window::WindowContext& wctx);

// ---- Process-wide facilities of other subsystems the entry point and hooks call ----
using NotificationOpenHandler = std::function<void(
    const std::string& service, const std::string& action, const std::string& sourceID,
    const std::string& runID, const std::string& organizationID)>;
void setNativeNotificationOpenHandler(NotificationOpenHandler handler);  // notifications.cpp
void startNativeNotifications(const window::WindowContext& wctx);        // notifications.cpp
void stopNativeNotifications();                                          // notifications.cpp
void startOSWakeObserver(const window::WindowContext& wctx, std::function<void()> onWake);
void stopOSWakeObserver();                        // notifications.cpp
void sparkleCheckForUpdates();                    // updater.cpp
void stopWindowsUpdater();                        // updater.cpp
core::Result<std::string> loadInferenceOrigin();  // assistant_bridge.cpp

}  // namespace tessaron::desktop
