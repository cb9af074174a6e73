// The assistant operations: the router of the interface's assistant actions ("message",
// "history", "truncate", "rate" and the review actions) over the two conversation roads — the
// pilot's local chat and the backend's AssistantService — with the build channel's gates, the
// 100 s limit, the company-switch guard and the sentences the user sees; the chat turn relayed
// over ChatViaTunnel with its live "assistant:stream" events; and reply preparation.
//
// Everything the router needs of the program comes in RouterDeps, so App only fills it and
// tests can fill it with real servers on loopback. Calls keep no state between them; several
// may run at once, each with its own context, stream and coalescer.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/assistant/api/client.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "core/timer.h"
#include "frontend/desktop/assistantbridge/results.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::assistantbridge {

namespace pb = assistantv1::pb;
using pilotchat::AssistantRequest;

// ---- Sentences the user sees ----
inline constexpr char kBackendUnavailable[] =
    "The assistant backend is unavailable. Your draft is preserved.";
inline constexpr char kSwitchInProgress[] = "Company switching is in progress.";
inline constexpr char kCompanyChanged[] = "The company changed. Reopen this conversation.";
inline constexpr char kTookTooLong[] =
    "The assistant took too long to answer. Your draft is preserved; try again or ask a narrower "
    "question.";
inline constexpr char kRequestCancelled[] =
    "The assistant request was cancelled. Your draft is preserved.";
inline constexpr char kWorkflowUnavailable[] = "Workflow editing is unavailable in this version.";
inline constexpr char kReviewUnavailable[] =
    "Reply preparation and review are not available in this release.";
inline constexpr char kInvalidDecision[] = "invalid review decision";
inline constexpr char kInvalidAction[] = "invalid assistant action";
inline constexpr char kSignInAgain[] = "Sign in again to use the assistant.";
inline constexpr char kCouldNotFinish[] =
    "The assistant couldn't finish this answer. Your message is kept, so you can retry it.";
inline constexpr char kInferenceUnavailable[] =
    "Inference is unavailable right now. Check your connection and try again.";
inline constexpr char kConnectTunnelChat[] = "Connect the AWS tunnel to use the assistant.";
inline constexpr char kConnectTunnelPrepare[] = "Connect the AWS tunnel to prepare a reply.";
inline constexpr char kMeasurementsNeedUpdate[] =
    "Fresh measurements are unavailable. Try again after the service is updated.";
inline constexpr char kMeasurementsStale[] = "Fresh measurements are unavailable. Try again.";
// Local mode: the pilot answers only through a model of the user's own, and nothing of the
// backend's review work exists.
inline constexpr char kLocalModelNeeded[] =
    "Local mode answers through a model of your own: add a provider key or the address of a "
    "local OpenAI-compatible server under Settings, Pilot model (or set OPENAI_API_KEY, "
    "ANTHROPIC_API_KEY, GEMINI_API_KEY, OPENROUTER_API_KEY or TESSARON_LLM_BASE_URL before "
    "starting Tessaron).";
inline constexpr char kLocalModelFailed[] =
    "Your model did not answer. Check that it is running and reachable from this computer, "
    "then retry; your draft is preserved.";
inline constexpr char kLocalNoReviewRuns[] =
    "Review runs come from the product's backend, which local mode does not have.";
inline constexpr char kStartWithRun[] = "start cannot include a run ID";
inline constexpr char kRunRequired[] = "run ID is required";

inline constexpr auto kAssistantLimit = std::chrono::seconds(100);
inline constexpr auto kReviewPollLimit = std::chrono::seconds(20);

// ---- Channel gates ----
// Reply preparation and review: "beta", "local", "stage" and "development" only.
bool ReviewAllowed(std::string_view channel);
// The local mock pilot's channels: empty, "development" and "local".
bool MockPilotChannel(std::string_view channel);
// TESSARON_LOCAL_MOCK_PILOT exactly "1" in a mock pilot channel.
bool MockPilotSwitchOn(std::string_view channel);
bool HasWorkflowFields(const AssistantRequest& req);

// The error shown to the user for a failure of an action: the status table of the router.
core::Error AssistantError(const core::Error& err);

// The Ask of a chat turn, values copied untrimmed; the workflow members and tool protocol 2
// only in a recognised channel.
pb::Ask WorkflowAssistantAsk(const AssistantRequest& req, std::string_view channel);

// The reply check of a refresh_data turn: "clarify" passes, feedback or no measurements asks
// for a service update, a measurement without a valid time or marked stale asks to try again.
core::Error CheckMeasurements(const pb::Reply& reply, bool refreshData);

// The client metadata of the build ("x-tessaron-client" …) added to a call, unless the build
// number is not a decimal integer or is "0".
void WithClientBuild(grpc::ClientContext* call);

// What the pilot's local chat offers the router. Every member may be empty: an empty gate
// never accepts, an empty store holds no turn.
struct LocalChat {
  std::function<bool(const AssistantRequest&)> shouldRun;
  std::function<std::pair<std::string, bool>(const core::Context&, const AssistantRequest&)>
      tryTurn;
  std::function<std::optional<pb::ListTurnsResponse>(std::string_view conversationID,
                                                     const std::optional<pb::ListTurnsResponse>&)>
      mergeHistory;
  std::function<bool(std::string_view conversationID, std::string_view requestID)> hasTurn;
  std::function<int32_t(std::string_view conversationID, std::string_view requestID)> truncate;
  std::function<void(std::string_view conversationID, std::string_view requestID,
                     std::string_view rating, std::string_view note)>
      rate;
  std::function<bool(const core::Context&)> pollApprovedReviewTasks;
  // Whether a model answers the local chat at all; empty: it is not known, and a turn that
  // gives no answer is the backend's sentence.
  std::function<bool()> modelReady;
};

struct RouterDeps {
  std::string channel;
  // The mock pilot's answers while its switch is on; none until it is built.
  MockPilotAnswers* mock = nullptr;
  bool mockSwitch = false;
  // The backend's assistant client; null without a backend.
  pb::AssistantService::StubInterface* assistant = nullptr;
  // The backend connection's organisation fence, when it has one.
  connection::RpcScope* fence = nullptr;
  // The window's context, or none.
  std::function<std::optional<core::Context>()> windowContext;
  // The backend client's session-lost callback.
  std::function<void()> sessionLost;
  // The company the user is signed in to, when known: every model call must be for it.
  std::string organizationID;
  // The installed exchanges; empty when App holds none.
  modelcall::InferenceExchange exchange;
  modelcall::InferenceStreamExchange streamExchange;
  // An inference origin is configured or was rejected.
  bool inferenceOrigin = false;
  // Pushes one "assistant:stream" payload to the interface.
  std::function<void(const core::Json&)> emit;
  core::TimerQueue* timers = nullptr;  // DefaultStreamTimers() when null
  LocalChat local;
  std::chrono::nanoseconds limit = kAssistantLimit;
  // Further options of the relay calls (a driver's credentials); the backend connection's
  // interceptors add App's own.
  std::function<void(grpc::ClientContext*)> configureCall;
  // How long the backend may take to end a relay call after the desktop closed its side.
  std::chrono::milliseconds finishGrace{3000};
};

// `assistant`: the mock diversion, the limit, the guard, the outcome order and the error table.
// The result is the answer's JSON text.
core::Result<std::string> Assistant(const RouterDeps& deps, const AssistantRequest& req);
// `assistantCall`: the gates and the dispatch, under ctx.
core::Result<std::string> AssistantCall(const RouterDeps& deps, const core::Context& ctx,
                                        const AssistantRequest& req);
// The backend road of "message": one chat turn over ChatViaTunnel.
core::Result<std::string> RelayChatTurn(const RouterDeps& deps, const core::Context& ctx,
                                        const AssistantRequest& req);
// "prepare-reply" and "resume-review-run" over PrepareReplyViaTunnel.
core::Result<std::string> PrepareReply(const RouterDeps& deps, const core::Context& ctx,
                                       const AssistantRequest& req);

}  // namespace tessaron::assistantbridge
