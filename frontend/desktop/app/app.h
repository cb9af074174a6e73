// App: the one application object of the desktop role. The window shell binds its exported
// operations to the page (each theme file registers its own; operations.cpp gathers them); it
// owns every manager, bridge and runner for the life of the process and holds the window
// context and the signed-in identity.
//
// Layout: App keeps its own fields and forwards to the packages under frontend/desktop that own
// the state of each subsystem (connection, signin, reports, huddle, tunnel …). Each theme file
// (signin.cpp, organizations.cpp, updates.cpp …) holds App's operations of one theme and
// the start, stop and teardown steps of that theme. docs/architecture.md tells how to add one.
//
// Threads: the hooks (startup, shutdown, updaterReady) run on the window shell's tasks;
// operations run concurrently on tasks of their own. `mu_` guards the fields marked so and is
// held only to read or write them: never across a call out, a wait or an event emission. The
// locks of the packages App holds are never taken while `mu_` is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/assistantbridge/agents.h"
#include "frontend/desktop/assistantbridge/quends.h"
#include "frontend/desktop/assistantbridge/router.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/connector.h"
#include "frontend/desktop/browserconnector/sources.h"
#include "frontend/desktop/browserconnector/workflows.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/dashboards.h"
#include "frontend/desktop/connection/meetings.h"
#include "frontend/desktop/huddle/huddle.h"
#include "frontend/desktop/identity/gate.h"
#include "frontend/desktop/inference/inference.h"
#include "frontend/desktop/lifecycle/lifecycle.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localingest/localingest.h"
#include "frontend/desktop/localmodel/localmodel.h"
#include "frontend/desktop/networkcapture/manager.h"
#include "frontend/desktop/notificationcenter/manager.h"
#include "frontend/desktop/notificationcenter/native.h"
#include "frontend/desktop/notificationcenter/realtime.h"
#include "frontend/desktop/notificationcenter/state.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/hosting.h"
#include "frontend/desktop/onboarding/manager.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/dashboards.h"
#include "frontend/desktop/pilottools/draft_reviews.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/pilottools/read_tools.h"
#include "frontend/desktop/pilottools/ticket_exec.h"
#include "frontend/desktop/reports/feedback.h"
#include "frontend/desktop/terminalrunner/activity.h"
#include "frontend/desktop/terminalrunner/runner.h"
#include "frontend/desktop/terminalrunner/transcripts.h"
#include "frontend/desktop/tunnel/tunnel.h"
#include "frontend/desktop/views/annotations.h"
#include "frontend/desktop/views/dashboards.h"
#include "frontend/desktop/views/exports.h"
#include "frontend/desktop/views/memory.h"
#include "frontend/desktop/views/uploads.h"
#include "frontend/desktop/views/views.h"
#include "frontend/desktop/workflows/artifacts.h"
#include "frontend/desktop/workflows/invitations.h"
#include "frontend/desktop/workflows/runner.h"
#include "frontend/desktop/workflows/workflows.h"
#include "platform/opener/opener.h"
#include "platform/window/window.h"

namespace tessaron::signin {
class AuthManager;
}  // namespace tessaron::signin
namespace tessaron::views {
struct SharingDeps;
}  // namespace tessaron::views
namespace tessaron::mockpilot {
class LocalMockPilotState;
}  // namespace tessaron::mockpilot
namespace tessaron::auth::v1 {
class WhoAmIResponse;
}  // namespace tessaron::auth::v1
namespace tessaron::localsearch {
class LocalSearchBridge;
}  // namespace tessaron::localsearch
namespace tessaron::searchdojo {
struct SearchPolicy;
}  // namespace tessaron::searchdojo
namespace tessaron::localengine {
class Runner;
struct BrowserSignals;
struct DiscoveryBrief;
}  // namespace tessaron::localengine
namespace tessaron::pilottools {
struct DraftPayloadDeps;
}  // namespace tessaron::pilottools
namespace tessaron::searchtools {
class WorkspaceSearchTools;
struct SearchToolsDeps;
class SearchDojoBridge;
}  // namespace tessaron::searchtools

namespace tessaron::desktop {

class AppTestPeer;

// What the terminal runner reports when it is invalidated (terminalrunner.cpp).
using TerminalRevocation = terminalrunner::TerminalRevocation;

// The sign-in and identity state the interface reads (signin.cpp). Every key is written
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

// Stand-ins for App's functions of other subsystems, set by tests before App runs: each one
// that is set is called in place of App's own function, so a test sees the calls and their order.
struct NeighbourSeams {
  std::function<void(std::string_view name, const core::Json& payload)>
      recordLocalFSEventToChatDojo;
  std::function<void()> resetChatDojo;
  std::function<void()> eraseChatDojoTraces;
  std::function<void()> resetProductionDojoState;
  std::function<void()> wipeApprovedDraftsDir;
  std::function<void()> clearBrowserNeedsLogin;
  std::function<void()> clearPilotDashboards;
  std::function<void()> resetOnboardingSync;
  std::function<core::Result<identity::Identity>(const core::Context&)> ensureLocalSearchReady;
  // Called at named points of local data's work with its context ("rescanned", "checked",
  // "batch-rescan", "scan-started"), so a test can place a sign-out or a slow step there.
  std::function<void(std::string_view point, const core::Context& ctx)> at;
  // What the local engine's operations use of other subsystems (their themes' files).
  std::function<localengine::ModelCallFunc(const core::Context& fence, const std::string& org)>
      makeLocalEngineCloudSynthCall;
  std::function<void(const window::WindowContext&, const core::Context& fence,
                     const std::string& org, const localengine::DiscoveryBrief&)>
      syncDiscoveryBriefIntoBackend;
  std::function<int64_t(const core::Context&, std::string_view sourceLabel,
                        std::string_view sourceID, const localengine::BrowserSignals&)>
      indexSignalsIntoLocalSearchAndRadar;
  std::function<void(const core::Context&, localengine::DiscoveryBrief*)>
      refreshToolRadarAndHarness;
  std::function<localengine::BrowserSignals(const localengine::BrowserSignals& known)>
      collectLiveBrowserSignals;
  std::function<localengine::BrowserSignals(const core::Context&,
                                            const localengine::BrowserSignals& known)>
      collectEnvAPISignals;
  std::function<void(localengine::CompanyHarness*, localengine::UserHarness*)> refreshHarnessTools;
  std::function<void(const localengine::DiscoveryBrief&)> syncDiscoveryBriefIntoPilot;
};

class App {
 public:
  // A bare App: no sign-in manager, no backend, no tunnel. NewApp builds the real one.
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Window hooks ----
  void startup(const window::WindowContext& wctx);
  void shutdown(const window::WindowContext& wctx);
  void updaterReady(const window::WindowContext& wctx);  // the page-loaded hook (updates.cpp)

  // ---- Exported operations, each in its theme's file ----
  void CheckForUpdates(const core::Context& ctx);    // updates.cpp
  AuthState GetAuthState(const core::Context& ctx);  // signin.cpp
  AuthResult SignIn(const core::Context& ctx);       // signin.cpp
  AuthResult SignInWithEmail(const core::Context& ctx,
                             const std::string& address);  // signin.cpp
  AuthResult SignOut(const core::Context& ctx);            // signin.cpp
  core::Result<std::string> Clients(const core::Context& ctx,
                                    const core::Json& request);  // clients.cpp
  AuthState EnrollCompany(const core::Context& ctx);             // clients.cpp
  core::Result<core::Json> Organizations(const core::Context& ctx,
                                         const core::Json& request);  // organizations.cpp
  AuthResult SwitchOrganization(const core::Context& ctx);            // organizations.cpp
  core::Result<huddle::HuddleWindowState> HuddleWindow(const core::Context& ctx,
                                                       const std::string& action,
                                                       const std::string& conversationID,
                                                       const std::string& huddleID,
                                                       const std::string& title);  // huddle.cpp
  huddle::DictationStatus Dictation(const core::Context& ctx, const std::string& action,
                                    const std::string& sessionID);  // huddle.cpp
  // The staged in-chat actions as the Pilot page's cards show them (pilottools.cpp): the pending
  // records of a conversation, one record whatever its status (how its run went), a staged git
  // command's preview, and the user's rejection.
  core::Json PilotPendingActions(std::string_view conversationID);
  core::Result<core::Json> PilotChatAction(std::string_view actionID);
  core::Result<core::Json> PilotPreviewPendingAction(const core::Context& ctx,
                                                     std::string_view actionID);
  core::Result<core::Json> PilotRejectPendingAction(std::string_view actionID);
  // The drafts of messages the pilot queued in a conversation, in local mode, with their review
  // payloads, and the user's decision on one: approved (with the subject and body as edited when
  // edited) it is saved as a file for the user to send by hand; rejected, its run is cancelled
  // (pilot_drafts.cpp). Elsewhere the Inbox reviews them.
  core::Json PilotDraftReviews(std::string_view conversationID);
  core::Result<core::Json> PilotDecideDraftReview(std::string_view taskID,
                                                  std::string_view decision, bool edited,
                                                  std::string_view subject, std::string_view body);
  // One of the pilot's tools run as the chat engine's dispatcher runs a model's call (the
  // policy's veto, dispatch by exact name, the outcome record) inside a turn of the given ids:
  // how `tessaron-pilot tools` drives the tools over this home's services. The tool's result.
  std::string RunPilotTool(const core::Context& ctx, std::string_view name, std::string_view args,
                           std::string_view conversationID, std::string_view requestID);
  core::Json GetRuntimeInfo(const core::Context& ctx);  // reports.cpp
  core::Json GetTunnelState(const core::Context& ctx);  // tunnel.cpp
  core::Result<reports::FeedbackReceipt> SubmitFeedback(
      const core::Context& ctx, const reports::FeedbackRequest& request);  // reports.cpp
  // The freshness of the connected sources; never an error of its own (localingest.cpp).
  core::Result<localingest::FreshnessSnapshot> GetIngestFreshness(const core::Context& ctx);
  // ---- Workspace search (searchtools.cpp) ----
  // The search of past work in local search, as the page asks it: an argument object (null is
  // an empty one) in, the tool's result map or its error out.
  core::Result<core::Json> SearchWorkspaceHistory(const core::Context& ctx, const core::Json& args);
  // Opening a search receipt with its context and an entity's timeline, likewise
  // (searchtools_open.cpp).
  core::Result<core::Json> OpenSearchReceipt(const core::Context& ctx, const core::Json& args);
  core::Result<core::Json> CheckEntityTimeline(const core::Context& ctx, const core::Json& args);
  // ---- The chat dojo (chatdojo.cpp): its policy, scorecard and report, and what the interface
  // records in it. Each reaches the one recorder; none is wrapped by the panic guard ----
  chatdojo::Policy ChatDojoGetPolicy(const core::Context& ctx);
  core::Result<chatdojo::Policy> ChatDojoApplyPolicy(const core::Context& ctx,
                                                     const std::string& policyJSON);
  chatdojo::Scorecard ChatDojoScorecard(const core::Context& ctx);
  chatdojo::DistilledReport ChatDojoDistillReport(const core::Context& ctx);
  // The written file's path; a blank folder means the trace folder.
  core::Result<std::string> ChatDojoExportSnapshot(const core::Context& ctx,
                                                   const std::string& folder);
  std::string ChatDojoTraceDir(const core::Context& ctx);  // empty while tracing is off
  void ChatDojoRecordDashboardOpenFailure(const core::Context& ctx, const std::string& requestID,
                                          const std::string& page,
                                          const std::string& workItemOrigin,
                                          const std::string& reason);
  void ChatDojoRecordToolRefusal(const core::Context& ctx, const std::string& requestID,
                                 const std::string& toolName, const std::string& detail);
  // Nothing is recorded when the telemetry is refused.
  core::Error ChatDojoRecordDraftEditTelemetry(const core::Context& ctx, const std::string& taskID,
                                               const std::string& telemetryJSON);
  // Harvested e-mails, meetings and chats into the verified identity's local search and the tool
  // radar (searchtools_signals.cpp): the number of documents indexed, never an error.
  int64_t indexSignalsIntoLocalSearchAndRadar(const core::Context& ctx,
                                              std::string_view defaultProvider,
                                              std::string_view defaultOrigin,
                                              const localengine::BrowserSignals& bundle);
  // After a discovery run (searchtools_signals.cpp): the engine's harvested signals, the brief's
  // scan and repositories fed to the tool radar, then the radar's connected tools written into
  // the brief's harnesses. Nothing without a radar or a brief; never an error.
  void refreshToolRadarAndHarness(const core::Context& ctx, localengine::DiscoveryBrief* brief);
  // ---- The Views gateway (views.cpp) ----
  // One Views action of the page: the answer's JSON text, or the sentence for the user.
  core::Result<std::string> Views(const views::ViewsRequest& request);
  // ---- The Work gateway (workflows.cpp) ----
  // One Work action of the page: the answer's JSON text, or the error whose text the page shows
  // (a status error in its gRPC form, a plain one as its sentence). Run in the window's context.
  core::Result<std::string> Workflows(const workflows::WorkflowsRequest& request);
  // What the gateway reads of App, afresh for each call; the work runner calls the frame with it.
  workflows::Deps workflowsDeps();
  // ---- Data sources and uploads (views_data.cpp) ----
  core::Result<std::string> DataCall(const std::string& operation, const std::string& request);
  core::Result<views::DataFile> ChooseDataFile();
  core::Error OpenDataAuthorization(const std::string& url);
  core::Result<views::DataUploadResult> UploadDataFile(const views::DataUploadRequest& request);
  core::Result<views::DataUploadResult> ContinueDataUpload(const std::string& handle);
  void StopDataUpload(const std::string& handle);
  void ReleaseDataUpload(const std::string& handle);
  // ---- Memory and meetings (views_memory.cpp) ----
  core::Result<std::string> MemoryCall(const std::string& operation, const std::string& request);
  core::Result<std::vector<views::MeetingDTO>> MeetingsList(int64_t limit);
  // ---- Dashboards and dashboard-access links (views_dashboards.cpp) ----
  views::UserIdentity CurrentUser(const core::Context& ctx);
  core::Result<std::vector<views::SavedViewWire>> ListSavedViews();
  core::Result<views::SavedViewWire> SaveView(const views::SaveViewWireRequest& request);
  core::Result<std::vector<views::DatasetResultWire>> ExecuteDatasets(
      const std::vector<views::DatasetDefWire>& datasets);
  core::Result<views::ComposeViewWireResponse> ComposeView(
      const views::ComposeViewWireRequest& request);
  // Signs in or switches company as the invitation needs; may block for either.
  core::Result<views::DashboardDestination> OpenDashboardAccess(const core::Context& ctx,
                                                                const std::string& id);
  // The pending invitation id, left in place; empty when none (deep_links.cpp).
  std::string PendingDashboardAccess();
  // Saves a workbook export the page built, whole or in parts (views_exports.cpp).
  views::WorkbookSave SaveWorkbookFile(const views::WorkbookFileRequest& request);
  // ---- Sharing outside the company (views_sharing.cpp) ----
  // Each takes the page's record and gives the result record, or a sentence as the error.
  core::Result<core::Json> CompileExternalShareSpec(const core::Json& request);
  core::Result<core::Json> CreateExternalShare(const core::Json& request);
  core::Result<core::Json> ListExternalShares(const core::Json& request);
  core::Result<core::Json> RevokeExternalShare(const core::Json& request);
  core::Result<core::Json> CreatePullRequestLink(const core::Json& request);
  core::Result<core::Json> AttachLiveView(const core::Json& request);
  core::Result<core::Json> ForkSharedPipeline(const core::Json& request);
  core::Result<core::Json> MountSharedDatapoint(const core::Json& request);
  // The organisation's datasets and connections that name live query sources, cached for 60 s
  // per identity generation (views.cpp); null when there is none.
  views::LiveSourceCatalogPtr liveSourceCatalog(const core::Context& ctx);
  uint64_t currentIdentityGen();
  // ---- Inference (inference_relay.cpp) ----
  // The tunnel-only chat: refused in every build with an inference origin.
  core::Result<inference::InferenceChatWireResponse> InferenceChat(
      const inference::InferenceChatWireRequest& request);
  // ---- The pilot's model in local mode (localmodel.cpp) ----
  // Saves a change or clears the choice (both refused outside local mode), then answers what
  // the Settings screen shows: the choice without its key, and what the pilot answers through.
  core::Result<core::Json> PilotModel(const std::optional<localmodel::Change>& change, bool clear);
  // ---- The assistant operations (assistantbridge.cpp, agents.cpp, quends.cpp, work_chats.cpp) --
  // An assistant action of the page: the answer's JSON text, or the sentence for the user.
  core::Result<std::string> Assistant(const pilotchat::AssistantRequest& request);
  core::Result<std::string> AssistantFeedback(const std::string& conversationID,
                                              const std::string& requestID,
                                              const std::string& rating, const std::string& note);
  assistantbridge::QuendsResult Quends(const std::string& method, const std::string& payload);
  assistantbridge::WorkChatCatalogResult WorkChatCatalog(const std::string& action,
                                                         const std::string& payload);
  // The agents calls: the backend's, a substitute's in tests, or none without a backend.
  assistantbridge::AgentsBridge agentsClient();
  // Why no agents call can be made at all (local mode has no backend to ask), or no error.
  core::Error agentsRefusal() const;
  // Whether a model call can be planned: a valid origin, or a connected tunnel without one.
  bool privateInferenceReady() const;
  // "inference is unavailable: …" when the configured origin was rejected.
  core::Error inferenceConfigError() const;

  // ---- Local files: the folders, scans, catalogue search, live spreadsheets and policy
  // (localdata_ops.cpp), and the interface's preview cache (localpreview.cpp) ----
  core::Result<std::string> LocalFSSelectFolder(const core::Context& ctx);
  core::Result<localdata::DiskAccessStatus> LocalFSCheckDiskAccess(const core::Context& ctx);
  core::Error LocalFSOpenDiskAccessSettings(const core::Context& ctx);
  core::Result<localfs::ScanResult> LocalFSAutoScan(const core::Context& ctx,
                                                    const localfs::ScanOptions& options);
  core::Result<std::vector<std::string>> LocalFSDefaultRoots(const core::Context& ctx);
  core::Result<localfs::ScanResult> LocalFSStartScan(const core::Context& ctx,
                                                     const std::vector<std::string>& folders,
                                                     const localfs::ScanOptions& options);
  core::Error LocalFSCancelScan(const core::Context& ctx);
  core::Result<std::vector<localfs::FileEntry>> LocalFSSearch(const core::Context& ctx,
                                                              const std::string& query,
                                                              int64_t limit);
  core::Result<localwatch::DashboardSnapshot> LocalFSWatchFile(const core::Context& ctx,
                                                               const std::string& path);
  core::Error LocalFSUnwatchFile(const core::Context& ctx, const std::string& path);
  core::Result<localwatch::DashboardSnapshot> LocalFSGetSnapshot(const core::Context& ctx,
                                                                 const std::string& path);
  core::Result<std::vector<std::string>> LocalFSListWatched(const core::Context& ctx);
  core::Error LocalFSOpenFile(const core::Context& ctx, const std::string& path);
  core::Error LocalFSReset(const core::Context& ctx);
  core::Result<localfs::InventorySnapshot> LocalFSGetInventory(const core::Context& ctx);
  core::Result<localfs::InventorySnapshot> LocalFSMutateData(
      const core::Context& ctx, const localdata::DataMutationRequest& request);
  core::Result<std::map<std::string, std::string>> LoadLocalPreview(const core::Context& ctx);
  // ---- The local engine (localengine.cpp): harvested signals in, a discovery run over the
  // work folders, the latest brief out. None reports a failure of its own ----
  core::Error LocalFSFeedBrowserSignals(const core::Context& ctx,
                                        const localengine::BrowserSignals& signals);
  // The start report, also sent as "localfs:engine-progress"; "localfs:engine-ready" follows.
  core::Result<localengine::EngineProgress> LocalFSStartEngineDiscovery(
      const core::Context& ctx, const localengine::BrowserSignals& signals);
  // Before any run, a brief with an empty run id.
  core::Result<localengine::DiscoveryBrief> LocalFSGetDiscoveryBrief(const core::Context& ctx);
  core::Error SaveLocalPreview(const core::Context& ctx, const std::string& collection,
                               const std::string& data);

  // ---- Onboarding (onboarding.cpp): the site syncs of the first run, the hosting choice, the
  // screens' questions and telemetry ----
  core::Result<browserconnector::SiteSyncStatus> LocalFSStartSiteSync(std::string_view origin);
  core::Result<std::vector<browserconnector::SiteSyncStatus>> LocalFSGetSiteSyncStatus();
  core::Result<core::Json> SaveOnboardingHosting(const core::Context& ctx,
                                                 const core::Json& request);
  core::Result<core::Json> AskOnboardingQuestion(const core::Context& ctx,
                                                 const core::Json& request);
  core::Error RecordOnboardingTelemetry(const std::string& telemetryJSON);

  // ---- The terminal runner's interface operations (terminalrunner.cpp) ----
  // Raw JSON text, every failure an error object inside it.
  core::Result<std::string> TerminalSource(const terminalrunner::TerminalSourceRequest& request);
  // The values of the terminal result texts, every failure the error object; the save answers
  // false when the dialog was cancelled and returns its errors as they are.
  core::Result<core::Json> TerminalTaskActivity(
      const terminalrunner::TerminalTaskActivityRequest& request);
  core::Result<core::Json> TerminalLocalStatus();
  core::Result<core::Json> TerminalRunTranscripts(
      const terminalrunner::TerminalTranscriptRequest& request);
  core::Result<core::Json> TerminalTranscriptText(
      const terminalrunner::TerminalTranscriptRequest& request);
  core::Result<bool> TerminalSaveTranscript(
      const terminalrunner::TerminalTranscriptRequest& request);

  // ---- The browser connector (browserconnector.cpp) ----
  // The Browser panel's operation: list, install, stop, check and open_site.
  core::Result<core::Json> BrowserSources(const browserconnector::BrowserSourcesRequest& request);

  // A browser source's workflow planned, saved and maybe run; the work gateway hands its
  // browser-source requests here.
  core::Result<std::string> scheduleBrowserWorkflow(
      const core::Context& ctx, const browserconnector::BrowserWorkflowRequest& request);

  // ---- Task invitations and run artifacts (workflows_tasks.cpp) ----
  // The invitation a link or an open left pending (empty when none), without clearing it.
  std::string PendingTaskInvitation();
  // Accepts the invitation for the page (sign-in, acceptance under the App's lifetime, a switch
  // to the sharing company): where it leads, or the sentence to show.
  core::Result<workflows::TaskDestination> OpenTaskInvitation(const core::Context& ctx,
                                                              const std::string& id);
  // "download-run-artifact" of the Work gateway over App's backend, fence, window and dialog.
  core::Result<std::string> downloadRunArtifact(const core::Context& ctx,
                                                const core::Context& scope,
                                                const workflows::WorkflowsRequest& request);

  // ---- Intake from outside the page ----
  // A deep link from the command line, a second launch or the desktop (deep_links.cpp).
  void receiveLink(const std::string& link);
  // A click on a native notification (notifications.cpp).
  void receiveNotificationOpen(const std::string& service, const std::string& action,
                               const std::string& sourceID, const std::string& runID,
                               const std::string& organizationID);

  window::WindowContext windowContext() const;

  // The App-lifetime context. The window's contexts, and so every page call's, derive from it;
  // shut-down ends it before it waits on anything, so an operation still waiting (a sign-in for
  // its browser callback) ends with "context canceled" instead of holding the process.
  const core::Context& context() const { return lifetime_; }

  // ---- Live updates and the notification centre (notifications.cpp) ----
  // What a notification click points at; kept as the pending open until the page takes it.
  struct NotificationTarget {
    std::string Service;
    std::string Action;
    std::string SourceID;
    std::string RunID;           // omitted when empty
    std::string OrganizationID;  // omitted when empty
    core::Json ToJson() const;
  };
  core::Error RealtimeStart(const std::string& epoch);
  core::Result<notificationcenter::NotificationState> GetNotificationState(
      const std::string& epoch);
  core::Error MarkNotificationsRead(const std::string& epoch, const std::vector<std::string>& ids);
  core::Result<int64_t> MarkAllNotificationsRead(const std::string& epoch);
  void SetForegroundContext(bool focused, const std::string& service, const std::string& sourceID);
  // The backend's answers as JSON text ("{}" in local mock mode).
  core::Result<std::string> GetUserConfig(const std::string& domain);
  core::Result<std::string> PatchUserConfig(const std::string& domain, const std::string& docJSON,
                                            const std::string& timezone, const std::string& summary,
                                            int64_t expectedRevision);
  core::Result<std::string> UndoUserConfig(const std::string& domain, int64_t targetRevision);
  core::Result<std::string> ExplainNotification(const std::string& id);
  core::Result<std::string> ListNotifications(const core::Json& request);
  core::Result<std::string> GetNotificationSettings(const core::Json& level);
  core::Result<std::string> SetNotificationSettings(const core::Json& change);
  core::Error SendTestNotification(const std::string& requestID);
  std::string GetNotificationPermission();
  std::string RequestNotificationPermission();
  core::Error OpenNotificationSettings();
  std::optional<NotificationTarget> TakePendingNotificationOpen();
  // The desktop's notification side (banners, permission, the badge); until one is set, banners
  // are not allowed and there is nothing to draw. Set before the first RealtimeStart.
  void setNativeNotifications(std::shared_ptr<notificationcenter::Native> native);
  friend void registerNotificationOperations(App& app, window::Bindings& bindings);
  // ---- end of live updates and the notification centre ----

  // ---- The updater (updates.cpp) ----
  // True when no update is required any more; the probe is WhoAmI on a fresh context.
  bool RetryForcedUpdate(const core::Context& ctx);
  core::Error probeBackend();
  void ConfirmUpdateInstall(const std::string& requestID, bool yes);
  // The updater's record with the required build and its detail, for the runtime information.
  core::Json updatesRecord();

  // ---- The tool radar (toolradar.cpp) ----
  // The Settings card's snapshot (include-all adds the ignored, snoozed and never-ask tools), and
  // one action on a tool ("ignore", "snooze", "connect", "never_ask") answered with the new one.
  core::Result<core::Json> GetToolRadarSnapshot(bool includeAll);
  core::Result<core::Json> SetToolRadarAction(const std::string& toolID, const std::string& action);

  // ---- Network capture (networkcapture.cpp) ----
  // "status" answers the neutral state; "stop" stops any capture and verifies that no
  // interception is left running, answering the state with its error when it is not verified;
  // anything else is refused. Not run inside the panic guard.
  std::pair<networkcapture::NetworkCaptureState, core::Error> NetworkCapture(
      const networkcapture::NetworkCaptureRequest& request);
  networkcapture::NetworkCaptureState captureState() TESSARON_EXCLUDES(mu_);
  // The interception engine: beside the executable, or TESSARON_CAPTURE_ENGINE (absolute) in a
  // local build.
  static std::string captureEnginePath();
  // Nothing calls it: no capture manager is made in this program.
  std::shared_ptr<networkcapture::Manager> newCaptureManager();

 private:
  struct CaptureStartOperation {
    core::CancelFunc cancel;
  };
  // None of the three is set in this program; the default verifier runs.
  std::shared_ptr<networkcapture::Manager> capture_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<CaptureStartOperation> captureStart_ TESSARON_GUARDED_BY(mu_);
  std::function<core::Error(const core::Context&)> captureVerifyStopped_;
  // Kept for a build that makes a manager; nothing here uses them.
  [[maybe_unused]] std::string captureScope_;
  [[maybe_unused]] core::Mutex captureOps_;

 private:
  friend class AppTestPeer;
  friend std::unique_ptr<App> NewApp();

  // ---- Construction (app.cpp, wiring.cpp, tunnel.cpp) ----
  void buildSignIn();
  core::Error buildBackend(connection::BackendClientOptions options = {});
  void buildTunnel();  // wanted only when no inference origin is set

  // ---- Window helpers (app.cpp) ----
  // Opens a URL in the user's browser through the window; without a window it only logs, and a
  // URL carrying "login_hint=" never reaches the log.
  void openBrowser(const std::string& url);
  // Sends an event to the page; dropped while there is no window context.
  void emitEvent(std::string_view name, const core::Json& payload);
  // The sign-in manager exists and reports a session; in local mode, the simulated identity is
  // signed in.
  bool signedIn() TESSARON_EXCLUDES(mu_);

  // ---- Identity (signin.cpp, organizations.cpp, clients.cpp, deep_links.cpp) ----
  void notifyAuthLost();
  AuthState configuredAuthState();
  AuthResult signIn(const core::Context& ctx, const std::string& loginHint);
  void describeIdentity(const core::Context& ctx, AuthState& state);
  TerminalRevocation revokeTerminalDurably();
  // The preview key, a new generation and the signed-in fields, under mu_.
  void clearIdentity() TESSARON_EXCLUDES(mu_);
  // Erases the preview file of the preview identity (localpreview.cpp), adding what could not
  // be erased to failures. Held with the identity change under one lock, so no save of the page
  // can bring the file back for the identity that left.
  void erasePreviewLocked(std::vector<std::string>& failures) TESSARON_REQUIRES(mu_);
  connection::RpcScope* fence();  // the backend connection's organisation fence, or null
  void receiveDashboardAccess(const std::string& link);
  void receiveTaskInvitation(const std::string& link);
  // Clears the pending task invitation only while it is still `id`.
  void clearTaskInvitation(const std::string& id) TESSARON_EXCLUDES(mu_);
  void receiveWorkChatLink(const std::string& link);
  // Stores a pending deep-link target and, with a window, brings it forward and emits the event.
  void deliverLinkTarget(std::string App::*pending, const std::string& id, std::string_view event);
  bool workQuendsPilot(const core::Context& ctx);

  // ---- The local mock pilot, the simulated backend of local builds (mockpilot.cpp) ----
  // The mode switch, read at every call; the operations that the mode takes over test it first.
  bool localMockPilotEnabled() const;
  // The one state, made on first use. App's lock is held only to make or read the pointer, never
  // while the state's own lock is taken (the state's lock comes first).
  mockpilot::LocalMockPilotState& mockPilot() TESSARON_EXCLUDES(mu_);
  AuthState mockPilotAuthState();
  // While the simulated member is signed in, names it as the preview identity, as the backend's
  // WhoAmI does for a real session when its state is read.
  void recordMockPreviewIdentity() TESSARON_EXCLUDES(mu_);
  AuthResult mockPilotSignInWithEmail(const std::string& address);
  AuthResult mockPilotSignOut(const core::Context& ctx);
  core::Result<core::Json> mockPilotOrganizations(const core::Json& request);
  std::string mockPilotViews(const core::Json& request);
  std::string mockPilotDataCall(std::string_view operation);
  std::string mockPilotMemoryCall(std::string_view operation);
  core::Json mockPilotNotificationState(const std::string& epoch);
  // Sends the event through the window, when there is one; App's lock only to read it.
  void emitMockPilotEvent(std::string_view name, const core::Json& data = nullptr)
      TESSARON_EXCLUDES(mu_);
  // Who is signed in, as the local subsystems check it: the backend's WhoAmI, or in mock mode the
  // mock identity (an UNAUTHENTICATED status while the mock user is signed out).
  core::Result<auth::v1::WhoAmIResponse> whoAmI(const core::Context& ctx);
  void buildMockPilotSteps();

  // ---- Huddle window and dictation (huddle.cpp) ----
  std::function<void()> beginHuddleWindowAuthChange();
  void stopHuddleWindow();
  void discardStageDictation(const std::string& sessionID);
  huddle::DictationStatus readStageDictation(const std::string& action,
                                             const std::string& sessionID,
                                             const core::Context& fenceCtx);

  // ---- The lifecycle and the identity changes as ordered tables of steps (lifecycle.cpp) ----
  // What the steps of an identity change hand on to later ones.
  struct IdentityRun : lifecycle::Run {
    using lifecycle::Run::Run;
    std::string loginHint;               // sign-in
    AuthState state;                     // the transition's answer
    bool answered = false;               // sign-in: company enrolment gave the answer
    core::Error signInErr;               // organisation switch: its sign-in's failure
    std::function<void()> finishHuddle;  // ends the huddle-window authentication change
    bool fencePaused = false;
    window::WindowContext notify;  // session loss: the window to tell, when it is told
    // What the erasing steps of local data could not erase; reported once at the end.
    std::vector<std::string> eraseFailures;
  };
  void buildLifecycle();
  // The tables as other packages add their steps to them.
  lifecycle::Transitions transitions();

  // ---- The steps of the lifecycle and the identity changes, each in its theme's file ----
  // ---- Local data (localdata.cpp) ----
  // The identity gate over App's identity fields, the backend's WhoAmI (the simulated one in
  // local mode) and the identity provider.
  void buildIdentityGate();
  // Local data's view of App: the lifetime, the sign-in state, the gate and the event road.
  localdata::Host localDataHost();
  void initLocalFS();
  // The steps of the subsystems that keep data of local files, each in the identity changes'
  // tables right after "teardownLocalFS".
  void addLocalDataSteps();
  // The user's reset: the local-reset table, its erase failures as one error.
  core::Error eraseLocalData();
  void closeLocalSearch();
  void stopIngestStatus();
  // The gate in front of the index: the identity verified and the index opened for it.
  core::Result<identity::Identity> ensureLocalSearchReady(const core::Context& ctx);
  // Whom the program holds as signed in, from its own fields: no backend call.
  std::vector<identity::Identity> knownIdentities();
  void recordLocalFSEventToChatDojo(std::string_view name, const core::Json& payload);
  void resetChatDojo();
  // The chat dojo's rings and its trace files, for the tables that erase local data.
  core::Error eraseChatDojoTraces();
  chatdojo::Recorder& ensureChatDojo();  // chatdojo.cpp
  void clearBrowserNeedsLogin();
  void clearPilotDashboards();  // pilottools.cpp
  void buildLocalBridges();     // localsearch.cpp
  // ---- The local engine (localengine.cpp) ----
  // What a run's finishing step needs of its start: whether the mock pilot took it, the fence
  // context taken then (none when the fence was paused or there is no backend) and the
  // organisation.
  struct EngineRunPlan {
    bool mock = false;
    std::optional<core::Context> fence;
    std::string org;
  };
  // The process's engine runner, made by local data on first use; null when local data holds
  // another kind of engine.
  std::shared_ptr<localengine::Runner> localEngine();
  core::Context windowOrLifetimeContext();
  void indexBrowserSignalsIntoLocalSearch(const localengine::BrowserSignals& signals);
  localengine::EngineProgress startEngineDiscovery(localengine::BrowserSignals given);
  void finishEngineRun(const EngineRunPlan& plan, const localengine::DiscoveryBrief& brief);
  // Of the pilot, the search tools, the browser connector, onboarding ingest, the tool radar and
  // the mock pilot (their themes' files).
  localengine::ModelCallFunc makeLocalEngineCloudSynthCall(const core::Context& fence,
                                                           const std::string& org);
  void syncDiscoveryBriefIntoBackend(const window::WindowContext& wctx, const core::Context& fence,
                                     const std::string& org,
                                     const localengine::DiscoveryBrief& brief);
  localengine::BrowserSignals collectLiveBrowserSignals(const localengine::BrowserSignals& known);
  localengine::BrowserSignals collectEnvAPISignals(const core::Context& ctx,
                                                   const localengine::BrowserSignals& known);
  // Onboarding's site syncs (onboarding.cpp): the manager, made on first use and never replaced,
  // and what it and the batch need of App. The manager's lock comes before mu_.
  onboarding::OnboardingSyncManager& onboardingSync() TESSARON_EXCLUDES(onboardingSyncMu_);
  onboarding::OnboardingSyncManager* onboardingSyncIfMade() TESSARON_EXCLUDES(onboardingSyncMu_);
  onboarding::BatchDeps onboardingBatchDeps();
  onboarding::SiteSyncDeps onboardingSiteSyncDeps();
  onboarding::OnboardingDeps onboardingDeps();
  void refreshHarnessTools(localengine::CompanyHarness* company, localengine::UserHarness* user);
  void syncDiscoveryBriefIntoPilot(const localengine::DiscoveryBrief& brief);
  // The ingest-status bridge (localingest.cpp).
  void buildIngestStatus();
  void startBrowserConnector(const window::WindowContext& wctx);     // browserconnector.cpp
  void stopBrowserConnector();                                       // browserconnector.cpp
  void emitBrowserChanged();                                         // browserconnector.cpp
  browserconnector::Services browserServices();                      // browserconnector.cpp
  browserconnector::HarvestHost browserHarvestHost();                // browserconnector.cpp
  void setBrowserNeedsLogin(std::string_view origin, bool flagged);  // browserconnector.cpp
  bool isBrowserNeedsLogin(std::string_view origin);                 // browserconnector.cpp
  // The mock pilot's browser sources (mockpilot.cpp).
  core::Result<std::string> mockPilotBrowserSources(
      const browserconnector::BrowserSourcesRequest& request);
  // The chat schedule builder's definition for the browser-workflow scheduler (workflows.cpp).
  core::Result<core::Json> chatScheduleFor(core::Time now,
                                           const browserconnector::BrowserWorkflowRequest& request);
  void startWorkRunner(const window::WindowContext& wctx);  // workflows.cpp
  void stopWorkRunner();                                    // workflows.cpp
  // ---- The terminal runner (terminalrunner.cpp) ----
  void startTerminalRunner(const window::WindowContext& wctx);
  TerminalRevocation invalidateTerminal(bool durable);
  TerminalRevocation invalidateTerminalNow(bool durable);
  // What the runner needs of App.
  terminalrunner::Host terminalHost();
  // The source of an earlier consent still registered for the signed-in identity; "" for none.
  core::Result<std::string> pendingTerminalRevocation();
  // What the transcript views read of App.
  terminalrunner::TranscriptDeps transcriptDeps();
  void startNativeNotifications(const window::WindowContext& wctx);  // notifications.cpp
  void stopNativeNotifications();                                    // notifications.cpp
  void startOSWakeObserver(const window::WindowContext& wctx);       // notifications.cpp
  void stopOSWakeObserver();                                         // notifications.cpp
  void handleOSWake();                                               // notifications.cpp
  void RealtimeStop();                                               // notifications.cpp
  void clearPendingNotificationOpen();                               // notifications.cpp
  void resetNotificationState(const std::string& epoch);             // notifications.cpp
  void notifyUpdateRequired(int64_t minimumBuild);                   // updates.cpp
  void stopUpdater();                                                // updates.cpp
  void resetOnboardingSync();                                        // onboarding.cpp
  void stopNetworkCapture();                                         // networkcapture.cpp
  void closeViewsContent();                                          // views.cpp
  void closeWorkbookExports();                                       // views_exports.cpp
  void resetProductionDojoState();                                   // unbuilt_subsystems.cpp
  void wipeApprovedDraftsDir();                                      // pilotchat_workbridge.cpp
  modelcall::ExchangeResult exchangeTunnelInference(const core::Context& ctx,
                                                    std::string_view body);  // inference_relay.cpp
  modelcall::ExchangeResult exchangeTunnelInferenceStream(
      const core::Context& ctx, std::string_view body,
      const std::function<void(const modelcall::Delta&)>& onDelta);  // inference_relay.cpp
  void emitAssistantStreamEvent(const core::Json& payload);          // inference_relay.cpp
  // The roads to the gateway over App's origin, tunnel and sign-in manager (inference_relay.cpp).
  inference::Gateway inferenceGateway() const;

  // What the Views gateway uses of App (views.cpp).
  views::Deps viewsDeps();
  // The chat schedule of a workflow without a browser source (workflows.cpp).
  core::Result<std::string> scheduleChatWorkflow(const core::Context& ctx,
                                                 const workflows::WorkflowsRequest& request);
  // The mock work service (mockpilot.cpp).
  core::Result<std::string> mockPilotWorkflows(const workflows::WorkflowsRequest& request);
  core::Result<bool> canFetchLiveSourceCatalog(const core::Context& ctx);
  // One sharing operation over the backend's sharing client (views_sharing.cpp).
  core::Result<core::Json> sharingCall(core::Result<core::Json> (*op)(const views::SharingDeps&,
                                                                      const core::Json&),
                                       const core::Json& request);
  core::Result<views::LiveSourceCatalog> fetchLiveSourceCatalog(const core::Context& ctx);
  // What the assistant router and the generic bridges use of App (assistantbridge.cpp).
  assistantbridge::RouterDeps assistantDeps();
  assistantbridge::BridgeDeps bridgeDeps();
  std::optional<core::Context> windowCallContext();

  // ---- The pilot's chat engine (pilotchat.cpp) ----
  // The engine over App's exchanges, identity fields, chat-dojo policy and search tools; made
  // on first use (after NewApp has set the exchanges) and never replaced.
  pilotchat::PilotChat& pilotChat() TESSARON_EXCLUDES(pilotChatMu_);
  bool signedInferenceAvailable();
  core::Result<pilotchat::SignedChatAnswer> callSignedInferenceChat(
      const core::Context& ctx, std::string_view organizationID, const core::Json& body,
      bool stream, const std::function<void(const std::string&)>& onText = nullptr);
  pilotchat::SignedInIdentity resolveSignedInIdentity(const core::Context& ctx);
  pilotchat::ToolOutcome executePilotToolTracked(const core::Context& ctx, std::string_view name,
                                                 std::string_view args);
  core::Result<std::string> runTessaronInferenceToolLoop(
      const core::Context& ctx, const std::string& systemPrompt,
      const std::vector<pilotchat::PriorTurn>& priorTurns,
      const std::function<void(const std::string&)>& onProgress, pilotchat::ToolLoopInput& input);
  // The turn engine, the local chat turn and store, and the local chat gate.
  pilotchat::PilotChatProviderConfig resolvePilotChatLLM();
  pilotchat::PilotChatRunTrace runPilotChatAgentWithContext(
      const core::Context* parent, const std::vector<assistant::v1::Turn>& prior,
      const pilotchat::AssistantRequest& req);
  pilotchat::PilotChatRunTrace runPilotChatAgentWithTrace(
      const std::vector<assistant::v1::Turn>& prior, const pilotchat::AssistantRequest& req);
  core::Time prodNow();
  void emitProductionWorkChanged();
  std::vector<pilotchat::PendingChatAction> listPendingChatActions(std::string_view conversationID);
  std::string buildPilotWorkspaceContextHintForConversation(std::string_view conversationID);
  std::vector<std::string> productionWorkspaceWorkflowAndInboxHints();
  std::pair<std::string, bool> tryProductionLocalDojoChat(const core::Context& ctx,
                                                          const pilotchat::AssistantRequest& req);
  std::optional<assistant::v1::ListTurnsResponse> mergeProductionLocalChatHistory(
      std::string_view conversationID,
      const std::optional<assistant::v1::ListTurnsResponse>& backend);
  bool hasProdLocalChatTurn(std::string_view conversationID, std::string_view requestID);
  int32_t truncateProductionLocalChat(std::string_view conversationID, std::string_view requestID);
  void rateProductionLocalChat(std::string_view conversationID, std::string_view requestID,
                               std::string_view rating, std::string_view note);
  bool shouldRunProductionLocalDojoChat(const pilotchat::AssistantRequest& req);
  bool isProdLocalDojoConv(std::string_view conversationID);
  // What the turn engine reads of App: the window, the streams, local files, the pilot's
  // dashboards, the search index, the mock pilot, the work and assistant services and the chat
  // dojo.
  void fillTurnEngineDeps(pilotchat::PilotChatDeps& d);
  // ---- The pilot's local tools (pilottools.cpp) ----
  pilottools::CommandFolders pilotCommandFolders();
  // "run_local_command", the browser tools, the read tools, "inspect_local_repo",
  // "propose_meeting_tickets", "mend_workflow", "create_or_edit_dashboard" and
  // "approve_and_run_chat_action" in the engine's tool table.
  void fillPilotToolDeps(pilotchat::PilotChatDeps& d);
  // The read tools' seams over local data, the engine runner and the parser.
  pilottools::WorkspaceReadDeps workspaceReadDeps();
  // A path or bare file name from the model as the canonical path of a permitted local file.
  core::Result<std::string> resolveContainedSpreadsheetPath(std::string_view input);
  // The pilot's dashboards, newest first: copies of the store's records.
  std::vector<pilottools::PilotDashboardRecord> listPilotDashboards();
  // ---- Drafts of messages to other people (pilot_drafts.cpp) ----
  // What the draft payload reaches of App, read afresh for each call.
  std::shared_ptr<pilottools::DraftPayloadDeps> draftPayloadDeps();
  // "queue_draft_task" in the engine's tool table.
  void fillPilotDraftTools(pilotchat::PilotChatDeps& d);
  // The mock road's review task and run, then "work:changed"; the new task's id.
  std::string queuePilotApprovalTaskWithPayload(const std::string& title,
                                                const std::string& destination,
                                                const std::string& content,
                                                const std::string& payload);
  // ---- Approved meeting tickets (pilot_tickets.cpp) ----
  // What the executor takes of App: the granted folders, the latest brief's repositories, the
  // build's test switch and the replacement runner a test sets.
  pilottools::TicketExecDeps ticketExecDeps();
  // The mock road: one run of an approved ticket on a task App owns; returns at once. Its outcome
  // goes into the mock run `runID`.
  void launchApprovedMeetingTicket(const std::string& taskID, const std::string& runID,
                                   const std::string& taskTitle, const core::Json& payload);
  // The body of one run, under the run's task context: the executor within 50 s, then the
  // outcome into the run.
  void executeApprovedMeetingTicket(const core::Context& ctx, const std::string& taskID,
                                    const std::string& runID, const std::string& taskTitle,
                                    const core::Json& payload);
  // Under the mock state's lock: the first run with that id takes the outcome; then
  // "work:changed", also when no run has that id.
  void finishMeetingTicketRun(const std::string& runID, const std::string& state,
                              const std::vector<core::Json>& steps, const core::Json& result)
      TESSARON_EXCLUDES(mu_);
  // The shut-down step "stopTicketRuns", after "stopWorkRunner".
  void addTicketRunSteps();
  // Ends every run still going and waits for them within one bound.
  void stopTicketRuns() TESSARON_EXCLUDES(ticketRunsMu_);
  // ---- The work bridge (pilotchat_workbridge.cpp) ----
  void fillWorkBridgeDeps(pilotchat::PilotChatDeps& d);
  bool pollApprovedLocalReviewTasks(const core::Context& ctx);
  core::Result<std::string> queueBackendDraftTaskWithPayload(const core::Context& ctx,
                                                             std::string_view title,
                                                             std::string_view destination,
                                                             std::string_view body,
                                                             std::string_view payload);
  core::Json mendBackendWorkflow(const core::Context& ctx, std::string_view reference,
                                 std::string_view slotID, std::string_view value,
                                 std::string_view rule, std::string_view note);
  // The engine when it exists, without making it (a reset has nothing to clear before).
  pilotchat::PilotChat* pilotChatIfMade() TESSARON_EXCLUDES(pilotChatMu_);
  // The identity provider's user information, the one lookup the signed identity and local
  // data's identity gate share; fails without a provider.
  core::Result<core::Json> identityProviderUserInfo(const core::Context& ctx);

  // ---- Fields of the application shell ----
  core::Context lifetime_;
  core::CancelFunc endLifetime_;
  mutable core::Mutex mu_;
  window::WindowContext windowCtx_ TESSARON_GUARDED_BY(mu_);
  std::function<void(const window::WindowContext&)> showWindow_ TESSARON_GUARDED_BY(mu_);
  uint64_t identityGen_ TESSARON_GUARDED_BY(mu_) = 0;
  std::string previewSubject_ TESSARON_GUARDED_BY(mu_);
  std::string signedInOrgID_ TESSARON_GUARDED_BY(mu_);
  std::string signedInEmail_ TESSARON_GUARDED_BY(mu_);
  std::string signedInName_ TESSARON_GUARDED_BY(mu_);
  bool authLostNotified_ TESSARON_GUARDED_BY(mu_) = false;
  // A session has been held since the last sign-out or loss: only then can a refused call lose
  // one.
  bool sessionHeld_ TESSARON_GUARDED_BY(mu_) = false;
  std::string pendingDashboardAccess_ TESSARON_GUARDED_BY(mu_);
  std::string pendingTaskInvitation_ TESSARON_GUARDED_BY(mu_);
  // A save dialog put in place of the window's for the prep sheet; empty in normal operation.
  workflows::WorkArtifactSaveDialog workArtifactSaveDialog_ TESSARON_GUARDED_BY(mu_);
  std::unique_ptr<mockpilot::LocalMockPilotState> localMockPilot_ TESSARON_GUARDED_BY(mu_);

  // Set once while App is built and read-only afterwards.
  std::shared_ptr<signin::AuthManager> auth_;
  std::shared_ptr<connection::BackendClient> backend_;
  std::unique_ptr<tunnel::TunnelManager> tunnel_;
  browserconnector::Connector browser_;
  // Where the browser device credential is kept; the user's Secret Service when null.
  std::shared_ptr<credstore::Store> browserStore_;
  // The model the pilot answers through in local mode, as chosen in Settings (localmodel.cpp);
  // made on first use, its key in modelKeyStore_ (the user's Secret Service when null).
  std::shared_ptr<credstore::Store> modelKeyStore_;
  core::Mutex localModelMu_;
  std::unique_ptr<localmodel::Setting> localModel_ TESSARON_GUARDED_BY(localModelMu_);
  localmodel::Setting& localModel() TESSARON_EXCLUDES(localModelMu_);
  // The engine settings of the saved choice: empty when nothing is chosen.
  pilotchat::PilotChatEngineSettings localModelEngineSettings();
  // The browser connector's private folder; the program's own when empty.
  std::filesystem::path browserFolder_;
  std::unique_ptr<reports::Feedback> feedback_;
  // Made in NewApp without a scheduler, and never replaced (localingest.cpp).
  std::unique_ptr<localingest::IngestStatusBridge> ingestStatus_;

  // The inference relay's origin and the three functions injected at construction.
  std::string inferenceOrigin_;
  core::Error inferenceOriginErr_;
  modelcall::InferenceExchange inferenceExchange_;
  modelcall::InferenceStreamExchange inferenceStreamExchange_;
  std::function<void(const core::Json&)> emitAssistantStream_;
  // The mock pilot's answers to the assistant operations; none until the mock pilot gives them.
  std::shared_ptr<assistantbridge::MockPilotAnswers> mockPilotAnswers_;
  // Tests stand in for the backend's agents calls; otherwise made on the backend connection for
  // each call.
  std::shared_ptr<connection::AgentsBackend> agentsBackend_;
  // The meetings source in place of the backend's, and the dashboards calls' stand-in: set by
  // tests only; otherwise the backend's are made on the connection for each call.
  std::shared_ptr<connection::MeetingsBackend> meetingsBackend_;
  std::shared_ptr<connection::DashboardsBackend> dashboardsBackend_;
  // What a test changes of the data gateways' view of App (a fake dialog, a clock).
  std::function<void(views::DataDeps&)> dataDepsForTest_;
  views::DataDeps dataDeps(bool memory);  // views_data.cpp
  // The router's settings a test shortens or changes (the channel, the 100 s limit).
  std::function<void(assistantbridge::RouterDeps&)> assistantDepsForTest_;
  // What a test changes of the Views gateway's view of App (a fake dialog, a clock).
  std::function<void(views::Deps&)> viewsDepsForTest_;
  // What a test changes of the Work gateway's view of App (the channel, a fake schedule).
  std::function<void(workflows::Deps&)> workflowsDepsForTest_;
  // Tests replace what the transcript views read of App (the save dialog among it).
  std::function<void(terminalrunner::TranscriptDeps&)> transcriptDepsForTest_;
  // The live source catalog; its fetch is replaceable for tests.
  views::LiveSourceCache liveSources_;
  // Opens saved exports in their application.
  opener::Opener exportOpener_;
  // What a test changes of the pilot engine's settings (its tool table) before it is made.
  std::function<void(pilotchat::PilotChatDeps&)> pilotChatDepsForTest_;

  // The one identity gate, made with App and never replaced.
  std::unique_ptr<identity::Gate> gate_;
  // Local data, made with App and never replaced; it owns its state, locks and tasks.
  std::unique_ptr<localdata::LocalData> localData_;
  // The one local search bridge, made in NewApp and never replaced (localsearch.cpp); null in a
  // bare App. localSearch_ is what local data and the erasure steps speak to: the same bridge, or
  // a stand-in in tests.
  std::shared_ptr<localsearch::LocalSearchBridge> localSearchBridge_;
  std::shared_ptr<localsearch::FolderIndex> localSearch_;
  // The workspace search tools the interface and the pilot call; made with the local bridges.
  std::shared_ptr<searchtools::WorkspaceSearchTools> workspaceSearchTools_;
  void buildWorkspaceSearchTools();  // searchtools.cpp
  // The bridge's opening and timeline for the tools (searchtools_open.cpp).
  void addReceiptAndTimelineReads(searchtools::SearchToolsDeps& deps);
  std::shared_ptr<localdata::ToolRadarBridge> toolRadar_;
  std::shared_ptr<searchtools::SearchDojoBridge> searchDojo_;
  // The search dojo's active policy, or the default one without a dojo (localsearch.cpp).
  searchdojo::SearchPolicy activeSearchPolicy() const;
  NeighbourSeams localfsSeams_;  // tests only
  // The process's one chat-dojo recorder, made on first use and never replaced; its lock guards
  // only the reference, the recorder serialises its own state.
  core::Mutex chatDojoMu_;
  std::unique_ptr<chatdojo::Recorder> chatDojo_ TESSARON_GUARDED_BY(chatDojoMu_);
  // The pilot's dashboards, in memory only: every teardown of local data clears them.
  pilottools::PilotDashboardStore pilotDashboards_;
  // The drafts the pilot queued, by conversation; cleared with the dashboards.
  pilottools::DraftReviewLedger draftReviews_;
  // The pilot's chat engine; its lock guards only the reference.
  core::Mutex pilotChatMu_;
  std::unique_ptr<pilotchat::PilotChat> pilotChat_ TESSARON_GUARDED_BY(pilotChatMu_);
  // The cache root of the work bridge's receipts and drafts instead of the per-user cache folder;
  // nothing sets it in a shipped build.
  std::optional<std::filesystem::path> workBridgeCacheRoot_ TESSARON_GUARDED_BY(mu_);

  huddle::Surfaces huddle_;
  // The terminal runner's state (its lifecycle lock among it); the device credentials go to
  // terminalStore_ when set, else to the user's Secret Service.
  terminalrunner::TerminalState terminal_;
  std::shared_ptr<credstore::Store> terminalStore_;

  lifecycle::Table<> startup_{"startup"};
  lifecycle::Table<> shutdown_{"shutdown"};
  lifecycle::Table<IdentityRun> signIn_{"sign-in"};
  lifecycle::Table<IdentityRun> signOut_{"sign-out"};
  lifecycle::Table<IdentityRun> sessionLost_{"session loss"};
  lifecycle::Table<IdentityRun> organizationSwitch_{"organisation switch"};
  lifecycle::Table<IdentityRun> mockSignOut_{"mock sign-out"};
  // The user's reset of local data (LocalFSReset): the local-data steps of a sign-out alone.
  lifecycle::Table<IdentityRun> localReset_{"local reset"};
  // Tests watch the lifecycle through this (AppTestPeer): each step reports its name first.
  lifecycle::Trace lifecycleTrace_;
  // Tests stand in for invalidateTerminal(true) in sign-out and the organisation switch, so the
  // stop rule can be exercised before the terminal runner rotates a consent epoch.
  std::function<TerminalRevocation(bool durable)> invalidateTerminalForTest_;

  // The pushes of finished briefs to the backend, each on a task of its own that may outlive its
  // run; declared last, so they end (bounded) before anything they use goes.
  core::Mutex engineSyncMu_;
  std::vector<std::unique_ptr<core::Task>> engineSyncTasks_ TESSARON_GUARDED_BY(engineSyncMu_);
  // The ticket commands' runner instead of the real programs; tests only, empty in the program.
  pilottools::TicketCommandRunner pilotTicketExecRunner_;
  // The runs of approved meeting tickets on the mock road, each on a task of its own under App's
  // lifetime; "stopTicketRuns" ends them. Declared last, so they end before what they use goes.
  core::Mutex ticketRunsMu_;
  std::vector<std::unique_ptr<core::Task>> ticketRuns_ TESSARON_GUARDED_BY(ticketRunsMu_);
  // Onboarding's site syncs; declared last, so its workers end (bounded) before anything they
  // use goes. Its lock guards only the reference.
  core::Mutex onboardingSyncMu_;
  std::unique_ptr<onboarding::OnboardingSyncManager> onboardingSync_
      TESSARON_GUARDED_BY(onboardingSyncMu_);

  // ---- The work runner (workflows.cpp) ----
  // One step of one poller: the gates, a 110 s step context tied to the fence's company, the
  // readiness of inference, browser and terminal, the runner's step, then the approved local
  // review tasks.
  workflows::StepOutcome workRunnerStepAt(const core::Context& ctx,
                                          workflows::WorkDiscovery& discovery)
      TESSARON_EXCLUDES(mu_);
  // The live terminal runner's own ready sources; none while there is no live terminal runner.
  core::Result<std::optional<std::set<std::string>>> terminalWorkSources(const core::Context& ctx);
  // Whether the terminal service reports the run's current terminal operation as unknown.
  core::Result<bool> terminalTaskUnknown(const core::Context& ctx, const workflows::RunnerRun& run);
  // Set by the first start in a channel that runs work, never cleared: no restart in a process.
  bool workRunnerStarted_ TESSARON_GUARDED_BY(mu_) = false;
  // The clock of the pollers' waits and of each step; tests put in a manual one before the start.
  core::Clock* workRunnerClock_ = &core::SystemClock();
  // The runner task; declared last, so it ends (bounded) before anything it uses goes. Only the
  // start and shut-down hooks touch it, one after the other.
  core::Task workRunner_;

  // ---- Live updates and the notification centre (notifications.cpp) ----
  void emitRealtime(const notificationcenter::RealtimeState& state) TESSARON_EXCLUDES(mu_);
  // Session loss: both managers cancelled without waiting, the foreground context and the
  // pending open cleared, and the state reset with an empty epoch.
  void cancelRealtime() TESSARON_EXCLUDES(mu_);
  // Where the store shows the state: the window's badge and "notifications:changed".
  notificationcenter::StateSinks notificationSinks();
  std::optional<notificationcenter::AttentionClients> attentionClients();
  // The fence's context (or a background one) with a limit.
  std::pair<core::Context, core::CancelFunc> notificationsCallContext(
      std::chrono::nanoseconds limit);
  // The fence's context plus 10 s; "notifications backend unavailable" without the client.
  core::Result<std::pair<core::Context, core::CancelFunc>> notificationsContext();
  notifications::v1::NotificationsServiceClient* notificationsClient();
  // Drops the banners that piled up while they were not allowed, then refreshes alerts.
  void notificationPermissionGranted(const core::Context& ctx) TESSARON_EXCLUDES(mu_);
  void receiveNativeNotificationOpen(const std::string& service, const std::string& action,
                                     const std::string& sourceID, const std::string& runID,
                                     const std::string& organizationID);
  std::shared_ptr<notificationcenter::Native> nativeNotifications() TESSARON_EXCLUDES(mu_);
  // The state, attention data, preferences and badge, behind a lock of its own.
  notificationcenter::NotificationStore notificationStore_{notificationSinks()};
  std::shared_ptr<notificationcenter::Native> nativeNotifications_ TESSARON_GUARDED_BY(mu_);
  // Made by the first RealtimeStart with a backend and kept for the process.
  std::unique_ptr<notificationcenter::RealtimeManager> realtimeManager_ TESSARON_GUARDED_BY(mu_);
  std::unique_ptr<notificationcenter::NotificationManager> notificationManager_
      TESSARON_GUARDED_BY(mu_);
  notificationcenter::ForegroundContext foregroundContext_ TESSARON_GUARDED_BY(mu_);
  std::optional<NotificationTarget> pendingNotificationOpen_ TESSARON_GUARDED_BY(mu_);
  // ---- end of live updates and the notification centre ----
};

// Folders in order, each trimmed and kept once by its exact text; blanks dropped.
std::vector<std::string> mergeEngineRoots(const std::vector<std::string>& first,
                                          const std::vector<std::string>& second);

// Builds App in its fixed order. Never fails: partial failures are logged and the program runs
// with what could be built.
std::unique_ptr<App> NewApp();

// Brings the window forward: shows the application, un-minimises and shows the window.
void showAppWindow(const window::WindowContext& wctx);

// The native notifications' click handler, process-wide as the desktop's notification service
// knows one per program (notifications.cpp). The entry point sets it before the window runs and
// clears it before App goes.
using NotificationOpenHandler = std::function<void(
    const std::string& service, const std::string& action, const std::string& sourceID,
    const std::string& runID, const std::string& organizationID)>;
void setNativeNotificationOpenHandler(NotificationOpenHandler handler);

// The configured origin of the private inference gateway (inference_relay.cpp).
core::Result<std::string> loadInferenceOrigin();

}  // namespace tessaron::desktop
