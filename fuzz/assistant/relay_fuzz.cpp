// Feeds the relay's state machine arbitrary server frames, model-call bodies and call results,
// and checks that whatever it lets through stays inside the relay's bounds.
//
// Input: one byte of settings, then records of [kind][length: 2 bytes, little end][payload]:
//   kind % 4 == 0  a serialized server frame of the stream
//   kind % 4 == 1  a model-call body, read on its own and as a request frame
//   kind % 4 == 2  a call result: 2 bytes of status, 1 byte of flags (bit 0: failed), body
//   kind % 4 == 3  a progress step: id, state and label split at NUL bytes
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/assistant/api/relay_machine.h"
#include "fuzz/quiet_protobuf.h"

namespace {

using namespace tessaron;
using namespace tessaron::assistantv1;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A refused frame passes, since refusing is a valid answer to any input. The frame does not say
// which kind of run it came from, so a model call need only parse as one of the two.
void CheckFrame(const core::Result<RelayMachine::Frame>& f) {
  if (!f.ok()) return;
  if (f->type == RelayMachine::Frame::Type::kModelCall) {
    Check(!f->request.empty() && f->request.size() <= kMaxInferenceRequestBytes);
    Check(!f->organization_id.empty());
    Check(ParseModelCall(f->request, true).ok() || ParseModelCall(f->request, false).ok());
  }
  if (f->step) {
    Check(!f->step->id().empty() && f->step->id().size() <= kMaxStepIdBytes);
    Check(f->step->state() == "running" || f->step->state() == "done" ||
          f->step->state() == "failed");
  }
}

}  // namespace

// One machine lives through all records of an input, so calls and steps build up from record to
// record and the order of records matters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaron::fuzzing::QuietProtobuf();
  if (size == 0) return 0;
  const uint8_t settings_byte = data[0];
  RelayMachine::Settings settings;
  // Bit 0 clear means a chat turn, and bit 1 matters only there. For example, 0x06 is a chat on
  // "nightly" with the organisation set, and 0x05 a preparation with the organisation set.
  const bool chat = (settings_byte & 1) == 0;
  settings.kind = chat ? RelayMachine::Kind::kChatTurn : RelayMachine::Kind::kPreparation;
  settings.max_calls = chat ? TurnModelCallLimit((settings_byte & 2) ? "nightly" : "production")
                            : kPreparationModelCalls;
  if (settings_byte & 4) settings.organization_id = "org-1";
  if (settings_byte & 8) settings.resumed_run_id = "run-1";
  RelayMachine machine(settings);

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  int calls_seen = 0;
  while (rest.size() >= 3) {
    const uint8_t kind = static_cast<uint8_t>(rest[0]);
    // The low byte comes first: bytes 0x02 0x01 give 2 + 256 = 258. The casts to unsigned keep
    // bytes from 0x80 up from turning negative.
    size_t len =
        static_cast<uint8_t>(rest[1]) | (static_cast<size_t>(static_cast<uint8_t>(rest[2])) << 8);
    rest.remove_prefix(3);
    // A length past the end takes what is left, as remove_prefix beyond the size would be
    // undefined.
    if (len > rest.size()) len = rest.size();
    std::string payload(rest.substr(0, len));
    rest.remove_prefix(len);

    core::Result<RelayMachine::Frame> frame = core::Error::New("none");
    switch (kind % 4) {
      case 0:
        if (chat) {
          pb::ChatViaTunnelResponse f;
          // Bytes that do not parse go on to the next record without touching the machine, so
          // there is nothing new to check.
          if (!f.ParseFromString(payload)) continue;
          frame = machine.OnChatFrame(f);
        } else {
          pb::PrepareReplyViaTunnelResponse f;
          if (!f.ParseFromString(payload)) continue;
          frame = machine.OnPreparationFrame(f);
        }
        break;
      case 1: {
        // Parsed only to see that it does not crash; the machine gets the same body below,
        // whatever the outcome here.
        auto call = ParseModelCall(payload, chat);
        (void)call;
        // Bit 4 of the kind picks the organisation without changing the kind: 0x01 and 0x11 are
        // both 1 modulo 4, but the second names "org-2". So the organisation can differ from the
        // settings or change between calls.
        std::string org = (kind & 0x10) ? "org-2" : "org-1";
        if (chat) {
          pb::ChatViaTunnelResponse f;
          f.set_inference_request(payload);
          f.set_organization_id(org);
          frame = machine.OnChatFrame(f);
        } else {
          pb::PrepareReplyViaTunnelResponse f;
          f.set_inference_request(payload);
          f.set_organization_id(org);
          frame = machine.OnPreparationFrame(f);
        }
        break;
      }
      case 2: {
        if (payload.size() < 3) continue;
        modelcall::ExchangeResult r;
        // Any value from 0 to 65535 can go in, but an answer to be sent must have a status within
        // the bounds checked below.
        r.status = static_cast<uint8_t>(payload[0]) | (static_cast<uint8_t>(payload[1]) << 8);
        if (payload[2] & 1) r.error = core::Error::New("fuzz: call failed");
        r.body = payload.substr(3);
        auto answer = machine.OnCallResult(r);
        if (answer.ok() && answer->send) {
          Check(!answer->body.empty() && answer->body.size() <= kMaxInferenceResponseBytes);
          Check(answer->status >= kMinInferenceStatus && answer->status <= kMaxInferenceStatus);
          Check(!answer->then_fail || answer->status == kPartialOutputStatus);
        }
        // A call result yields no frame, so the checks at the end of the loop are passed over.
        continue;
      }
      case 3: {
        pb::ChatViaTunnelResponse f;
        auto* step = f.mutable_progress()->mutable_step();
        // For "s1", NUL, "done", NUL, "Read", a is 2 and b is 7, so the state is the 7 - 2 - 1 = 4
        // bytes from 3. Without a NUL the whole payload is the id; with one, the state takes all
        // the rest.
        size_t a = payload.find('\0');
        step->set_id(payload.substr(0, a));
        if (a != std::string::npos) {
          size_t b = payload.find('\0', a + 1);
          step->set_state(payload.substr(a + 1, b == std::string::npos ? b : b - a - 1));
          if (b != std::string::npos) step->set_label(payload.substr(b + 1));
        }
        frame = chat ? machine.OnChatFrame(f)
                     : core::Result<RelayMachine::Frame>(core::Error::New("skip"));
        break;
      }
    }
    CheckFrame(frame);
    // Counts the calls let through independently of the machine, so a refused frame that still
    // used up a call would show as a difference.
    if (frame.ok() && frame->type == RelayMachine::Frame::Type::kModelCall) ++calls_seen;
    Check(calls_seen <= settings.max_calls);
    Check(machine.calls() == calls_seen);
    Check(machine.steps().steps().size() <= kMaxStepsPerTurn);
  }
  return 0;
}
