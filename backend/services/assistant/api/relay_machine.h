// The state machine of one relay stream (a chat turn on ChatViaTunnel or a reply preparation on
// PrepareReplyViaTunnel), apart from any network: it classifies each server frame, checks each
// model-call request (size, company, route, count) and each call's outcome, and says what to
// send back. relay.h drives it over a real stream; the fuzz target drives it directly.
//
// One machine per stream; not thread-safe (one task drives a stream).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/assistant/api/client.h"
#include "backend/services/assistant/api/rules.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::assistantv1 {

// Every breach of the relay protocol by the backend ends the stream with this internal error,
// wrapped with what was wrong: "assistant relay: internal error: …".
extern const core::Error ErrRelayProtocol;

inline constexpr size_t kMaxInferenceRequestBytes = 262144;
inline constexpr size_t kMaxInferenceResponseBytes = 1048576;
inline constexpr int kMinInferenceStatus = 100;
inline constexpr int kMaxInferenceStatus = 599;
// The status that carries the partial output of a streamed call that failed.
inline constexpr int kPartialOutputStatus = 502;
inline constexpr int kTurnModelCalls = 8;
inline constexpr int kTurnModelCallsUnrecognisedChannel = 4;
inline constexpr int kPreparationModelCalls = 4;

// The model calls a chat turn may make under the build's channel.
int TurnModelCallLimit(std::string_view channel);

// The route members of a model-call body.
struct ModelCall {
  std::string model;
  std::string data_policy;  // "tessaron_data_policy"; empty when absent
  bool stream = false;
};

// Reads "model", "tessaron_data_policy" and (with read_stream) "stream" of a chat-completions
// body and checks them against the route table. The body must be one JSON object without a
// key named twice: a gateway that reads the other copy of a key would run another route than
// the one checked here.
core::Result<ModelCall> ParseModelCall(std::string_view body, bool read_stream);

class RelayMachine {
 public:
  enum class Kind { kChatTurn, kPreparation };

  struct Settings {
    Kind kind = Kind::kChatTurn;
    int max_calls = kTurnModelCalls;
    // When set, the company every call must run for (the company the user works in);
    // otherwise the first model-call request fixes it.
    std::string organization_id;
    // A preparation that resumes a run: the run it must return.
    std::string resumed_run_id;
  };

  // What a server frame asks of the client.
  struct Frame {
    enum class Type { kProgress, kFinal, kModelCall };
    Type type = Type::kProgress;
    std::optional<pb::StreamStep> step;  // kProgress: the step to show, if any
    std::string request;                 // kModelCall: the body to post unchanged
    std::string organization_id;         // kModelCall: the company to call for
    bool stream = false;                 // kModelCall: stream the call
  };

  // What to do with a model call's outcome.
  struct Answer {
    bool send = false;  // send body and status to the backend
    std::string body;
    int status = 0;
    // Set when the stream ends after the send: read one more frame, discard it, and end
    // with this error.
    core::Error then_fail;
  };

  explicit RelayMachine(Settings settings);

  // A frame of ChatViaTunnel (chat turn) or PrepareReplyViaTunnel (preparation). An error
  // ends the stream; so does a kFinal frame.
  core::Result<Frame> OnChatFrame(const pb::ChatViaTunnelResponse& frame);
  core::Result<Frame> OnPreparationFrame(const pb::PrepareReplyViaTunnelResponse& frame);

  // The outcome of the model call asked for by the last kModelCall frame. An error ends the
  // stream with nothing sent.
  core::Result<Answer> OnCallResult(const modelcall::ExchangeResult& result);

  int calls() const { return calls_; }
  const std::string& organization_id() const { return organization_; }
  const StepBook& steps() const { return steps_; }

 private:
  enum class State { kAwaitingFrame, kAwaitingResult, kEnded };

  core::Result<Frame> OnModelCall(const std::string& request, const std::string& organization_id);
  core::Error End(core::Error err);

  Settings settings_;
  State state_ = State::kAwaitingFrame;
  int calls_ = 0;
  std::string organization_;
  bool call_streamed_ = false;
  StepBook steps_;
};

}  // namespace tessaron::assistantv1
