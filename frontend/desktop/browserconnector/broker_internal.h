// The broker's session records, shared by the site sessions and the control channel. Each record
// has two kinds of fields: those the broker's own lock guards (who it belongs to, when it was
// last seen, its pending results), and its hand-over state (command queue, signals) under the
// record's own lock, which is the only lock a waiter holds while it waits.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace tessaron::browserconnector {

// How often a waiter looks again at its context and at whether its client hung up.
inline constexpr std::chrono::milliseconds kWaitTick{20};

// A result slot with room for one raw JSON value; an empty text means the session ended.
struct Broker::Slot {
  core::Mutex m;
  core::CondVar cv;
  std::optional<std::string> value TESSARON_GUARDED_BY(m);

  // False when the slot is full already: a late or repeated result is dropped.
  bool fill(std::string v) {
    core::MutexLock lock(m);
    if (value) return false;
    value = std::move(v);
    cv.NotifyAll();
    return true;
  }
  // The value, or the context's error.
  core::Result<std::string> wait(const core::Context& ctx) {
    core::MutexLock lock(m);
    while (!value) {
      if (ctx.Done()) return ctx.Err();
      cv.WaitFor(m, kWaitTick);
    }
    return *value;
  }
};

using Slots = std::map<std::string, std::shared_ptr<Broker::Slot>>;

struct Broker::Session {
  // Guarded by the broker's lock.
  Grant grant;
  Registration registration;
  std::string connection;
  core::Time seen;
  Slots pending;

  core::Mutex m;
  core::CondVar cv;
  std::optional<Envelope> command TESSARON_GUARDED_BY(m);
  bool ready TESSARON_GUARDED_BY(m) = false;
  bool done TESSARON_GUARDED_BY(m) = false;
  bool revoked TESSARON_GUARDED_BY(m) = false;
  bool busy TESSARON_GUARDED_BY(m) = false;  // one Call at a time
};

struct Broker::ControlSession {
  // Guarded by the broker's lock.
  Control control;
  std::string ownerScope;
  std::string connection;
  core::Time seen;
  bool stale = false;
  Slots pending;

  core::Mutex m;
  core::CondVar cv;
  std::optional<Envelope> command TESSARON_GUARDED_BY(m);
  bool done TESSARON_GUARDED_BY(m) = false;
};

// The replies of the protocol.
Broker::Reply refuse(int status, std::string_view text);
Broker::Reply answer(const Envelope& e);
Broker::Reply answerType(std::string type);

// The encoded size of a raw JSON value as a request carried it; SIZE_MAX for none.
size_t encodedSize(const core::Json& value);

}  // namespace tessaron::browserconnector
