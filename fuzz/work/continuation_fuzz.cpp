// Feeds the run-continuation rules arbitrary service frames and model-call outcomes, and checks
// that whatever they let through stays inside the relay's bounds.
//
// Input: records of [kind][length: 2 bytes, little end][payload]:
//   kind % 2 == 0  a serialized ContinueRunViaTunnelResponse
//   kind % 2 == 1  a call outcome: 2 bytes of status, 1 byte of flags (bit 0: failed), body
// The run asked for is "run-1"; an exchange is present unless the first byte is odd.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/work/api/continuation.h"
#include "core/json.h"
#include "fuzz/quiet_protobuf.h"

namespace {

using namespace tessaron;
using namespace tessaron::workv1;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  ContinuationMachine machine("run-1", (in[0] & 1) == 0);
  in.remove_prefix(1);
  bool ended = false;
  while (in.size() >= 3 && !ended) {
    const uint8_t kind = static_cast<uint8_t>(in[0]);
    size_t len =
        static_cast<uint8_t>(in[1]) | (static_cast<size_t>(static_cast<uint8_t>(in[2])) << 8);
    in.remove_prefix(3);
    len = std::min(len, in.size());
    std::string_view payload = in.substr(0, len);
    in.remove_prefix(len);
    if (kind % 2 == 0) {
      tessaron::work::v1::ContinueRunViaTunnelResponse frame;
      if (!frame.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) continue;
      auto step = machine.OnFrame(frame);
      if (!step.ok()) {
        ended = true;
        continue;
      }
      if (step->done) {
        Check(!CheckContinuedRun(step->run_json, "run-1"));
        ended = true;
      } else {
        Check(!step->request.empty() && step->request.size() <= kMaxInferenceRequestBytes);
        Check(!step->organization_id.empty());
        auto body = core::ParseJson(step->request);
        Check(body.ok() && body->is_object());
        Check((*body)["model"] == kContinuationModel);
        Check((*body)["tessaron_data_policy"] == kContinuationDataPolicy);
      }
      Check(machine.relayed() <= kMaxRelayedCalls);
    } else {
      if (payload.size() < 3) continue;
      modelcall::ExchangeResult result;
      result.status = static_cast<uint8_t>(payload[0]) | (static_cast<uint8_t>(payload[1]) << 8);
      if (payload[2] & 1) result.error = core::Error::New("exchange failed");
      result.body = std::string(payload.substr(3));
      auto answer = machine.OnCallResult(result);
      if (!answer.ok()) {
        ended = true;
        continue;
      }
      Check(!result.error);
      Check(!answer->inference_response().empty() &&
            answer->inference_response().size() <= kMaxInferenceResponseBytes);
      Check(answer->inference_status() >= 100 && answer->inference_status() <= 599);
      Check(answer->run_id().empty() && answer->request_id().empty());
    }
  }
  return 0;
}
