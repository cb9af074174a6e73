// Continuing a workflow run that waits for the desktop, and reading what runs hand back.
//
// The relay road (ContinueRunViaTunnel): the service sends model-call requests down the stream;
// the desktop checks each (size, company, model and data policy), performs it through the
// injected inference exchange for the stream's company, and sends the gateway's answer back,
// at most four times, until the service sends the run. The server road (ContinueRun): the
// backend makes the calls itself and sends heartbeats until the run.
//
// ContinuationMachine is the relay's rule book apart from any network (the fuzz target drives
// it); ContinueRunViaTunnel and ContinueRunServer drive real streams. Refusals are status errors
// (client.h) with the sentences below. One machine per stream, not thread-safe; the drivers block
// their calling task, and cancelling ctx cancels the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::workv1 {

inline constexpr size_t kMaxInferenceRequestBytes = 262144;
inline constexpr size_t kMaxInferenceResponseBytes = 1048576;
inline constexpr int kMaxRelayedCalls = 4;
// The one route a continuation's model calls may take.
inline constexpr char kContinuationModel[] = "qwen3.8-27b";
inline constexpr char kContinuationDataPolicy[] = "internal_only";

inline constexpr char kContinuationArgumentsRequired[] =
    "A run, revision and request are required.";
inline constexpr char kInvalidContinuationResult[] = "Invalid workflow continuation result.";
inline constexpr char kInvalidContinuationIdentity[] = "Invalid workflow continuation identity.";
inline constexpr char kInvalidInferenceRequest[] = "Invalid workflow inference request.";
inline constexpr char kNoInferenceExchange[] = "Connect the AWS tunnel to continue this workflow.";
inline constexpr char kInvalidRouting[] = "Invalid workflow model or company routing.";
inline constexpr char kInvalidInferenceResponse[] = "Invalid workflow inference response.";

struct ContinueParams {
  std::string run_id;
  std::string request_id;
  int64_t expected_revision = 0;
};

// INVALID_ARGUMENT kContinuationArgumentsRequired unless all three are set (revision above 0).
core::Error CheckContinueParams(const ContinueParams& params);

// A run JSON the service returned for `run_id`: passes CheckWorkJson (INTERNAL
// kInvalidResponse) and is an object whose "id" is run_id (INTERNAL
// kInvalidContinuationIdentity).
core::Error CheckContinuedRun(std::string_view run_json, std::string_view run_id);

class ContinuationMachine {
 public:
  struct Step {
    bool done = false;            // the result: run_json is the run, checked
    std::string run_json;         // done
    std::string request;          // otherwise: the model-call body, exactly as received
    std::string organization_id;  // and the company to make it for
  };

  ContinuationMachine(std::string run_id, bool has_exchange);

  // One service frame. An error ends the exchange.
  core::Result<Step> OnFrame(const pb::ContinueRunViaTunnelResponse& frame);
  // The exchange's outcome for the last model-call request: the answer frame to send, or the
  // error that ends the exchange (the exchange's own error unchanged).
  core::Result<pb::ContinueRunViaTunnelRequest> OnCallResult(
      const modelcall::ExchangeResult& result);

  int relayed() const { return relayed_; }

 private:
  std::string run_id_;
  bool has_exchange_;
  bool awaiting_result_ = false;
  bool ended_ = false;
  int relayed_ = 0;
  std::string organization_;
};

// The relay road. The first frame carries run, key and revision alone; the sending side is
// closed on every way out, and the desktop does not wait for the service to end the stream.
// Without an exchange a model-call request ends it with FAILED_PRECONDITION
// kNoInferenceExchange. The result is the run JSON exactly as sent.
core::Result<std::string> ContinueRunViaTunnel(WorkServiceClient& client, const core::Context& ctx,
                                               const ContinueParams& params,
                                               const modelcall::InferenceExchange& exchange);

// The server road: heartbeats are skipped without limit (ctx's deadline bounds the wait); the
// first other frame must carry the run, checked as above. No frame is read after it.
core::Result<std::string> ContinueRunServer(WorkServiceClient& client, const core::Context& ctx,
                                            const ContinueParams& params);

// The first frame of the server road that is not a heartbeat, checked: the run JSON, or the
// error. A frame with neither case set is an invalid response.
core::Result<std::string> ReadServerResult(const pb::ContinueRunResponse& frame,
                                           std::string_view run_id);

}  // namespace tessaron::workv1
