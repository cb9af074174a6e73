// The live progress of one relayed chat turn as the interface sees it: the reasoning of the whole
// turn, the answer text of the current round and the backend's steps, each bounded, pushed as
// whole-state
// payloads of "assistant:stream" no more often than one per 50 ms, except at the flush points
// (round start, each answer sent back, the reply, close).
//
// One AssistantStream per turn. The relay's task calls every operation; the delayed emission
// runs on the timer queue's thread. One mutex serialises them, and the emitter is called with it
// held so that payloads leave in the order of the changes: the emitter must not call back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/platform/modelcall/filter.h"
#include "backend/services/assistant/api/client.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/timer.h"

namespace tessaron::assistantbridge {

inline constexpr auto kStreamSpacing = std::chrono::milliseconds(50);
inline constexpr size_t kMaxStreamSteps = 64;
// The most of the round's answer text and of the turn's reasoning that a payload carries: a
// streamed answer is cut at this size, and the reasoning of all the turn's rounds stops there.
inline constexpr size_t kMaxStreamText = 1 << 20;

struct AssistantStreamStep {
  std::string ID;
  std::string Name;
  std::string Label;
  std::string State;
};

// The process's timer queue for delayed emissions, on the system clock.
core::TimerQueue& DefaultStreamTimers();

class AssistantStream {
 public:
  using Emit = std::function<void(const core::Json& payload)>;

  // `timers` (and its clock) must outlive the stream.
  AssistantStream(Emit emit, std::string requestID, core::TimerQueue& timers);
  ~AssistantStream();
  AssistantStream(const AssistantStream&) = delete;
  AssistantStream& operator=(const AssistantStream&) = delete;

  void startRound();
  void delta(const modelcall::Delta& d);
  void endRound(bool toolCalls);
  void step(const assistantv1::pb::StreamStep& s);
  void flush();
  void close();

 private:
  // The state, shared with a timer that may fire while the stream goes away.
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace tessaron::assistantbridge
