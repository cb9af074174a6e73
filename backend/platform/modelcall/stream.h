// The streamed exchange: the gateway's server-sent events are read as they come, every piece of
// reasoning, answer text and tool call goes to the caller's callback at once, and the pieces
// are assembled, within fixed limits, into one chat-completion body of the common form, so the
// caller gets the same kind of body as from a plain call.
//
// Limits: 4 MiB of raw stream up to "[DONE]", 256 KiB per line, a body of 1 MiB (judged before
// every chunk by an estimate, and finally on the written JSON, which a marker with the body's
// SHA-256 replaces when it is larger), 64 tool calls, and 45 s of silence.
//
// Thread-safety: the callback runs on the calling thread, in stream order, each piece after it
// was added to the assembly; nothing here keeps state between calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/exchange.h"
#include "backend/platform/modelcall/http.h"
#include "core/error.h"

namespace tessaron::modelcall {

extern const core::Error ErrStreamRawLimit;      // "inference stream exceeds its raw byte limit"
extern const core::Error ErrStreamLineLimit;     // "inference stream line exceeds its limit"
extern const core::Error ErrStreamLimit;         // "inference stream exceeds its limit"
extern const core::Error ErrStreamInvalidChunk;  // "inference stream carried an invalid chunk"
extern const core::Error ErrStreamIdle;          // "inference stream idle timeout"

inline constexpr size_t kStreamRawLimit = 4 << 20;
inline constexpr size_t kStreamLineLimit = 256 << 10;
inline constexpr size_t kStreamBodyLimit = 1 << 20;
inline constexpr size_t kStreamToolCallLimit = 64;
inline constexpr std::chrono::seconds kStreamIdleLimit{45};

// An error reported inside the stream: "inference stream failed", with ": " and Code when
// Code is not empty. Carried as the error's detail (core::As<StreamError>).
struct StreamError {
  std::string Code;
  std::string Type;
  std::string Message;
};
core::Error NewStreamError(StreamError e);

using DeltaFunc = std::function<void(const Delta&)>;

struct AssembledStream {
  std::string body;  // returned with every outcome
  core::Error err;
};

// Reads a server-sent event stream to its "[DONE]" and assembles the body. on_delta may be
// empty; provider, when given, receives the upstream provider the gateway names.
AssembledStream assembleChatStream(Reader& in, const DeltaFunc& on_delta,
                                   std::string* provider = nullptr);

// The body that replaces an assembled body larger than the limit.
std::string truncatedBody(std::string_view oversize);

// The streamed exchange of an engine: (body, status, stream error, call error).
struct StreamOutcome {
  std::string body;
  int status = 0;
  core::Error stream_err;
  core::Error call_err;
};
StreamOutcome streamChat(const InferenceEngine& engine, const core::Context& ctx,
                         std::string_view body, const DeltaFunc& on_delta,
                         std::string* provider = nullptr);

// For a caller that buffers what it makes of the pieces (a writer of them): streamChat calls
// `hook` on the calling thread, between callbacks, each time every piece of the bytes received
// so far has gone to the callback and its next read goes to the network, so nothing the stream
// brought waits in the caller's buffer while the exchange waits for more. The hook must not
// throw.
core::Context WithStreamWaitHook(const core::Context& ctx, std::function<void()> hook);

// Builds an engine with newInferenceClient and returns its stream exchange: the call failed
// before an answer could be used (no body, status 0, the error); the gateway answered with
// another status than 200, or 200 with "application/json" (that body and status, no error);
// the stream was assembled ((body, 200, no error)); or it broke after it began (the body so
// far, status 0, the error).
core::Result<InferenceStreamExchange> NewInferenceStreamTransport(
    InferenceConfig cfg, std::chrono::milliseconds idle_limit = std::chrono::milliseconds(0));

// The exchange over an engine already built (the engine is shared with the function).
InferenceStreamExchange StreamExchangeOf(std::shared_ptr<const InferenceEngine> engine);

}  // namespace tessaron::modelcall
