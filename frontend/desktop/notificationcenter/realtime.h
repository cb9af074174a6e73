// The realtime watch stream: one server-streaming Watch call kept open for the signed-in
// identity, its frames turned into RealtimeStates ("connecting", "live", "invalidate",
// "reconnecting", "access_lost", "disabled"), lost connections reopened with a jittered
// exponential back-off, and a wake (a power resume) reopening the connection at once.
//
// One supervisor task per started manager and one receiving task per open connection; emit runs
// on the supervisor task. The manager's mutex guards only the running task's handles; it is never
// held while emitting or talking to the backend. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/realtime/api/realtime_client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/timer.h"

namespace tessaron::notificationcenter {

extern const core::Error ErrWakeReconnect;        // "realtime wake reconnect"
extern const core::Error ErrReadDeadline;         // "realtime stream read deadline exceeded"
extern const core::Error ErrInvalidGeneration;    // "invalid realtime generation"
extern const core::Error ErrRealtimeUnavailable;  // "realtime backend unavailable"

// The payload of "realtime:changed".
struct RealtimeState {
  std::string Epoch;
  std::string Status;
  std::string ID;        // set on "invalidate"
  uint32_t Version = 0;  // 1 on "invalidate"
  std::vector<std::string> Domains;
  bool SyncAll = false;
  bool operator==(const RealtimeState&) const = default;
};

// {"epoch","status"} always; "id", "version", "domains", "sync_all" when set.
core::Json RealtimeStateJSON(const RealtimeState& state);

// Whether text is an epoch the stream accepts (a UUID).
bool validRealtimeEpoch(std::string_view epoch);

class RealtimeManager {
 public:
  struct Options {
    realtime::v2::RealtimeServiceClient* client = nullptr;  // must outlive the manager
    std::function<void(const RealtimeState&)> emit;
    // Whether a usable session remains; decides UNAUTHENTICATED. Unset answers false.
    std::function<bool()> signedIn;
    // Every failed connection; unset logs "realtime transport reconnecting" with "error".
    std::function<void(const core::Error&)> observeRetry;
    // Zero or negative selects the default.
    std::chrono::nanoseconds readTimeout{0};     // 45 s
    std::chrono::nanoseconds liveResetAfter{0};  // 5 s
    std::chrono::nanoseconds backoffInitial{0};  // 1 s
    std::chrono::nanoseconds backoffMax{0};      // 30 s
    std::chrono::nanoseconds unavailableMin{0};  // 500 ms
    std::chrono::nanoseconds unavailableMax{0};  // 8 s, used only when above unavailableMin
    // A uniform integer in [0, n); unset uses a process-wide pseudo-random source.
    std::function<int64_t(int64_t)> randInt64N;
    // The clock of every timer and of the stable rule; unset is the system clock.
    core::Clock* clock = nullptr;
    // Fresh event ids for frames without a UUID id; unset is the secure source.
    core::RandomSource* random = nullptr;
  };

  explicit RealtimeManager(Options options);
  ~RealtimeManager();  // stops and waits
  RealtimeManager(const RealtimeManager&) = delete;
  RealtimeManager& operator=(const RealtimeManager&) = delete;

  // Stops a running supervisor (waiting for it), then starts one for epoch under parent.
  void start(const core::Context& parent, const std::string& epoch);
  // Cancels the supervisor and waits for it; nothing when stopped.
  void stop();
  // Cancels without waiting (the session-lost path); the next start waits.
  void cancelAsync();
  // Drops the open connection (or the back-off wait) and connects again at once. Never blocks;
  // a second wake while one is pending is dropped.
  void WakeReconnect();

  std::chrono::nanoseconds readDeadline() const;
  std::chrono::nanoseconds liveResetThreshold() const;
  std::chrono::nanoseconds initialBackoff() const;
  std::chrono::nanoseconds maxBackoff() const;
  // The jittered wait before the next attempt after a failure with err at back-off current.
  std::chrono::nanoseconds reconnectWait(std::chrono::nanoseconds current,
                                         const core::Error& err) const;

  struct Running;

 private:
  struct Serve {
    bool stable = false;
    core::Error err;
  };
  void run(const core::Context& ctx, const std::string& epoch, const std::shared_ptr<Running>& r);
  Serve serve(const core::Context& ctx, const std::string& epoch,
              const std::shared_ptr<Running>& r);
  int64_t randN(int64_t n) const;
  core::Time nowTime() const;
  void emit(RealtimeState state) const;

  Options o_;
  std::unique_ptr<core::TimerQueue> timers_;  // the read deadline and the back-off waits
  core::Mutex mu_;
  core::CancelFunc cancel_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Running> running_ TESSARON_GUARDED_BY(mu_);  // wake and done of the task
};

}  // namespace tessaron::notificationcenter
