// The Work gateway: the one road from the interface (and the work runner) to the backend work
// service. One request record, WorkflowsRequest, names an action; the frame (`workflows`) checks
// the build channel, the backend, the list bounds and the payloads, gives the call its time
// limit, fences it against company switches, hands it to the action table (`workflowsCall`) and
// turns every failure into one sentence (`workFailure`).
//
// Two kinds of error leave the frame: its own refusals are status errors (grpccall::StatusError,
// whose text is "rpc error: code = <Name> desc = <message>"), and everything that passed the
// failure table is a plain error whose text is the sentence alone. The page receives the text.
//
// State: none between calls. Everything the gateway reads of the program comes in Deps, which
// App fills for each call; the callbacks of Deps are called without any lock of the gateway.
// Threads: every function may run on any task, any number at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/workflows.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/connection/rpc_scope.h"

namespace tessaron::workflows {

// ---- Sentences ----
inline constexpr char kUnavailableInVersion[] = "Workflows are unavailable in this version.";
inline constexpr char kServiceUnavailable[] = "The Work service is unavailable.";
inline constexpr char kCompanyChangedBefore[] = "The company changed before this Work request.";
inline constexpr char kSwitchInProgress[] = "Company switching is in progress.";
inline constexpr char kInterrupted[] = "The Work request was interrupted.";
inline constexpr char kReopenInCompany[] =
    "The Work request was interrupted. Reopen it in the current company.";
inline constexpr char kSignInAgain[] = "Sign in again to access your work.";
inline constexpr char kCouldNotComplete[] =
    "The Work service could not complete this request. Reopen or retry; your request will not be "
    "duplicated.";
inline constexpr char kUnknownAction[] = "Unknown Work action.";

// ---- Limits ----
inline constexpr auto kLongLimit = std::chrono::seconds(100);
inline constexpr auto kShortLimit = std::chrono::seconds(30);

// ---- The request record ----
struct BrowserTypingGrant {
  std::string Site;
  std::string Text;
  bool Submit = false;
};

// Decoded from the interface's JSON object by its keys (unknown keys ignored, absent ones left at
// zero). Raw JSON fields hold the member's JSON text (null included), empty when absent.
// UseServerInference has no JSON form: only the work runner sets it.
struct WorkflowsRequest {
  std::string Action;
  std::string ID;
  std::string RequestID;
  std::string ProposalID;
  int64_t ExpectedRevision = 0;
  std::string WorkflowID;
  int64_t WorkflowRevision = 0;
  std::string ParentRunID;
  std::string Query;
  int32_t Limit = 0;
  int32_t Offset = 0;
  std::string Definition;     // raw JSON
  std::string Inputs;         // raw JSON
  std::string Response;       // raw JSON
  std::string ReviewPayload;  // raw JSON
  std::string RecipientSubjectID;
  std::string Email;
  std::string InvitationID;
  std::string Role;
  std::string Scope;
  std::string RunID;
  std::string ArtifactID;
  std::string TransferID;
  std::string TransferAction;
  bool Enabled = false;
  std::string Control;
  std::string State;
  std::string TaskKind;
  std::string TaskState;
  std::string Title;
  std::string Body;
  std::string ImpactDigest;
  std::string ReviewDigest;
  std::string ExpectedReviewDigest;
  std::string Decision;
  std::string TriggerID;
  std::string BrowserSourceID;
  bool BrowserResearch = false;
  std::string BrowserURL;
  std::string BrowserSchedule;
  std::vector<BrowserTypingGrant> BrowserTyping;
  std::string Repeat;
  std::string Day;  // raw JSON
  std::string Date;
  std::string Time;
  std::string Timezone;
  std::string Instructions;
  std::string Notification;
  bool RunNow = false;
  std::string SlotID;
  std::string SlotValue;
  std::string SlotNote;
  bool Edited = false;
  std::string EditedSubject;
  std::string EditedBody;
  bool UseServerInference = false;
};
// Fills *out only when the whole object reads; a member of the wrong type (or a number outside
// its field's range) fails naming its key.
core::Error FromJson(const core::Json& j, WorkflowsRequest* out);
// Every key in declared order, the raw fields as the values they hold (absent when empty);
// expected_review_digest, edited, edited_subject and edited_body are left out when empty.
core::Json ToJson(const WorkflowsRequest& r);
// The record from one JSON text (the driver's and the fuzz target's road).
core::Result<WorkflowsRequest> DecodeWorkflowsRequest(std::string_view text);

// ---- The company key ----
// A caller that must not act in another company than the one it began in stores under this key
// the fence's scope context as it was when it began (WithWorkCompany); the frame refuses the
// request once that is no longer the fence's current scope. Interface calls carry none.
extern const char workCompanyKey;
core::Context WithWorkCompany(const core::Context& ctx, const core::Context& scope);

// ---- The three helpers of every action ----
// The failure table: a plain error whose text is the sentence for the error's status code (no
// status counts as UNKNOWN).
core::Error workFailure(const core::Error& err);
// A backend JSON text of at most 8,388,608 bytes that is valid JSON, unchanged; else INTERNAL
// "The Work service returned an invalid response.".
core::Result<std::string> workJSON(std::string_view text);
// The list page {"items", "next_offset", "has_more"} of a backend array; INTERNAL "The Work
// service returned an invalid page." for an array that is not one or offsets that do not add up.
core::Result<std::string> workPageJSON(std::string_view items, int32_t next_offset, bool has_more);

// ---- What the gateway needs of the program ----
struct Deps {
  // The build channel; only "development", "local", "stage", "beta" and "production" serve.
  std::string channel;
  // The mock work service: set only while the mock switch is on, when it takes every request.
  std::function<core::Result<std::string>(const WorkflowsRequest&)> mock;
  // The backend's work client; null without a backend or its work service.
  workv1::WorkServiceClient* work = nullptr;
  // The backend connection's organisation fence, when it has one.
  connection::RpcScope* fence = nullptr;
  // The backend client's session-lost handling, run on UNAUTHENTICATED.
  std::function<void()> sessionLost;
  // The public webhook origin of the backend connection's target ("http://host:8080" on the
  // loopback host, "https://host" otherwise).
  std::string webhookOrigin;
  // "create-workflow" and "test-workflow": with a browser source, the browser-workflow
  // scheduler; otherwise the chat schedule. Each answers its JSON or a status error.
  std::function<core::Result<std::string>(const core::Context&,
                                          const browserconnector::BrowserWorkflowRequest&)>
      scheduleBrowserWorkflow;
  std::function<core::Result<std::string>(const core::Context&, const WorkflowsRequest&)>
      scheduleChatWorkflow;
  // "download-run-artifact": the time-limited context, the company scope context, the request.
  std::function<core::Result<std::string>(const core::Context&, const core::Context&,
                                          const WorkflowsRequest&)>
      downloadRunArtifact;
  // The inference exchange of "continue-run"'s relayed model calls; empty when none.
  modelcall::InferenceExchange exchange;
  // The local side of a review decision: the edited-draft override (stored by trimmed task id;
  // the take removes it), the approval-recorded mark, and the chat dojo's stream event.
  std::function<void(std::string_view taskID, std::string subject, std::string body)>
      putEditedDraft;
  std::function<void(std::string_view taskID)> takeEditedDraft;
  std::function<void(std::string_view taskID)> markApprovalRecorded;
  std::function<void(chatdojo::StreamEvent)> recordStreamEvent;
};

// ---- The gateway ----
// The frame, in its ten steps. `ctx` is the caller's context (the window's, or the runner's step
// context carrying workCompanyKey). The action's JSON, or an error whose text the page shows.
core::Result<std::string> workflows(const core::Context& ctx, const Deps& deps,
                                    WorkflowsRequest request);
// The frame's time limit for a request: 100 s for "continue-run", "run-workflow", "control-run"
// "resume"/"retry" and a browser-source "create-workflow"/"test-workflow"; 30 s otherwise.
std::chrono::seconds workTimeLimit(const WorkflowsRequest& request);
// The action table: one backend call or local handler per action, names compared exactly.
// Backend errors are returned unchanged (the frame maps them).
core::Result<std::string> workflowsCall(const core::Context& ctx, const core::Context& scope,
                                        const Deps& deps, const WorkflowsRequest& request);
// "continue-run": the relay road over private inference, or the server road when (and only
// when) the work runner set UseServerInference. The run JSON exactly as the service sent it.
core::Result<std::string> continueWorkflow(const core::Context& ctx, const Deps& deps,
                                           const WorkflowsRequest& request);
core::Result<std::string> continueWorkflowServer(const core::Context& ctx, const Deps& deps,
                                                 const WorkflowsRequest& request);

}  // namespace tessaron::workflows
