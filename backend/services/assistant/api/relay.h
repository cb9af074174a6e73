// The relay of backend-requested model calls: one chat turn over ChatViaTunnel, or one reply
// preparation over PrepareReplyViaTunnel. The backend reasons; each model call it needs comes
// down the stream, the desktop performs it for the stream's company through the injected
// inference exchange and sends the gateway's answer back, until the reply (or run) ends it.
//
// The caller's task drives the stream: the functions block until the stream ends, sending and
// receiving never overlap, and callbacks run on the calling thread. Cancelling ctx cancels the
// call; the client's sending side is closed on every way out.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/assistant/api/client.h"
#include "backend/services/assistant/api/relay_machine.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::assistantv1 {

// The stream metadata that tells the backend the user's local offset from UTC.
inline constexpr char kUTCOffsetMetadata[] = "x-tessaron-client-utc-offset";

// "+05:30", "-03:00", "+00:00" for an offset east of UTC in seconds.
std::string FormatUTCOffset(long seconds_east);
// The process's local offset from UTC now (TZ and the system zone as the C library sees them).
std::string LocalUTCOffset();

// The end of a stream before its reply or run, when the backend closed it without an error.
extern const core::Error ErrEndOfStream;  // "EOF"

struct RelayOptions {
  // The build channel that sets the tool protocol and the call limit; the build's own when
  // unset.
  std::optional<std::string> channel;
  // When set, the company the user works in: every model call must be for it.
  std::string organization_id;
  // The offset sent as kUTCOffsetMetadata; LocalUTCOffset() when empty.
  std::string utc_offset;
  // Adds the caller's call options (metadata, credentials) before the stream opens.
  std::function<void(grpc::ClientContext*)> configure_call;
  // Chat turns: each accepted progress step, and the live text and reasoning of streamed calls.
  std::function<void(const pb::StreamStep&)> on_step;
  std::function<void(const modelcall::Delta&)> on_delta;
  // Chat turns: before each streamed call, after one that succeeded (whether its body asks for
  // tool calls), and before each model-call answer goes back to the backend.
  std::function<void()> on_round_start;
  std::function<void(bool tool_calls)> on_round_end;
  std::function<void()> on_answer;
  // Chat turns: the check of the final reply, AcceptReply when unset. A caller whose interface
  // takes other replies says which.
  std::function<core::Error(const pb::Reply& reply, bool refresh_data)> accept_reply;
  // How long the backend may take to end the call once the client has closed its side.
  std::chrono::milliseconds finish_grace{3000};
};

// Whether a chat-completions body asks for tool calls: a non-empty "tool_calls" in the message
// of its first choice. A body that is not JSON asks for none.
bool AssembledToolCalls(std::string_view body);

// One chat turn. `ask` gets the desktop's members (PrepareChatAsk) and is sent alone first.
// Model calls with "stream" true go through stream_exchange, the others through exchange. The
// result is the final frame (its reply accepted by AcceptReply) or the error that ended the
// turn.
core::Result<pb::ChatViaTunnelResponse> RunChatTurn(
    AssistantServiceClient& client, const core::Context& ctx, pb::Ask ask,
    const modelcall::InferenceExchange& exchange,
    const modelcall::InferenceStreamExchange& stream_exchange, const RelayOptions& options = {});

// One reply preparation: `first` starts one (ask, reduced by PreparationAsk) or resumes a run
// (run_id), checked by CheckPreparationStart before anything is sent. Every call is made
// without streaming. The result is the final frame with its run.
core::Result<pb::PrepareReplyViaTunnelResponse> RunPreparation(
    AssistantServiceClient& client, const core::Context& ctx,
    pb::PrepareReplyViaTunnelRequest first, const modelcall::InferenceExchange& exchange,
    const RelayOptions& options = {});

}  // namespace tessaron::assistantv1
