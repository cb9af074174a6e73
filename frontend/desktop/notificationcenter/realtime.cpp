/*
 * Keeps one watch stream open and turns its frames into emitted states. start() launches a
 * supervisor thread that loops in run(): it announces "connecting", lets serve() work through one
 * connection, and then either stops for good or waits with back-off and tries again. Inside
 * serve() a second thread does the blocking reads and hands over one frame at a time through the
 * shared Running, whose condition variable also carries timer firings, wakes and cancellation.
 * serve() reports why the connection ended and whether it was stable, and run() uses both to
 * choose the next status and wait.
 */
#include "frontend/desktop/notificationcenter/realtime.h"

#include <algorithm>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/timer.h"
#include "frontend/desktop/notificationcenter/internal.h"

namespace tessaron::notificationcenter {

// Not a failure: run() looks for this error to reconnect without a back-off, a "reconnecting"
// status or a report to the observer.
const core::Error ErrWakeReconnect = core::Error::New("realtime wake reconnect");
const core::Error ErrReadDeadline = core::Error::New("realtime stream read deadline exceeded");
const core::Error ErrInvalidGeneration = core::Error::New("invalid realtime generation");
const core::Error ErrRealtimeUnavailable = core::Error::New("realtime backend unavailable");

namespace {

using std::chrono::nanoseconds;
namespace rv2 = realtime::v2;

// The server closed the stream without a status error; it is reopened like any other loss.
const core::Error ErrStreamEnded = core::Error::New("realtime stream ended");

constexpr nanoseconds kDefaultReadTimeout = std::chrono::seconds(45);
constexpr nanoseconds kDefaultLiveResetAfter = std::chrono::seconds(5);
constexpr nanoseconds kDefaultBackoffInitial = std::chrono::seconds(1);
constexpr nanoseconds kDefaultBackoffMax = std::chrono::seconds(30);
constexpr nanoseconds kDefaultUnavailableMin = std::chrono::milliseconds(500);
constexpr nanoseconds kDefaultUnavailableMax = std::chrono::seconds(8);

// Zero counts as unset, so an option cannot be used to ask for no wait at all.
nanoseconds orDefault(nanoseconds v, nanoseconds fallback) {
  return v > nanoseconds(0) ? v : fallback;
}

}  // namespace

namespace internal {
namespace {

// The engine changes with each draw and is shared by all managers in the process, whose
// supervisors may draw at the same time.
core::Mutex g_randMu;
std::mt19937_64 g_engine TESSARON_GUARDED_BY(g_randMu){std::random_device{}()};

}  // namespace

int64_t processRandInt64N(int64_t n) {
  // Besides saving a draw, this keeps an n of 0 or less from giving the distribution an upper
  // bound below its lower one.
  if (n < 2) return 0;
  core::MutexLock lock(g_randMu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(g_engine);
}

}  // namespace internal

core::Json RealtimeStateJSON(const RealtimeState& state) {
  core::Json j = core::Json::object();
  j["epoch"] = state.Epoch;
  j["status"] = state.Status;
  if (!state.ID.empty()) j["id"] = state.ID;
  if (state.Version != 0) j["version"] = state.Version;
  if (!state.Domains.empty()) j["domains"] = state.Domains;
  if (state.SyncAll) j["sync_all"] = true;
  return j;
}

bool validRealtimeEpoch(std::string_view epoch) { return core::Uuid::Parse(epoch).ok(); }

// One supervisor's signals: the wake slot, the frame slot of the open connection, the timers'
// firings and whether the task has ended. Every field under mu; cv wakes whoever waits on any.
struct RealtimeManager::Running {
  // Separate from the manager's mu_, which is released before this one is taken.
  core::Mutex mu;
  core::CondVar cv;
  // Outlives a single connection, so a wake that comes between two waits stays pending until the
  // next one looks.
  internal::Slot wake TESSARON_GUARDED_BY(mu);
  // The connection's one-frame queue and the end of its receiving task.
  struct Frame {
    // Either resp or err is set; a frame with err is the last one of its connection.
    std::optional<rv2::WatchResponse> resp;
    core::Error err;
  };
  std::optional<Frame> frame TESSARON_GUARDED_BY(mu);
  // A timer fires only while its generation is current, so a stopped one that already started
  // cannot be taken for a later one.
  uint64_t timerGen TESSARON_GUARDED_BY(mu) = 0;
  bool timerFired TESSARON_GUARDED_BY(mu) = false;
  std::thread thread;  // the supervisor; joined by whoever takes the Running out of the manager

  void Notify() {
    // Without the lock, a waiter that has just found the context still running but is not yet
    // asleep would miss this notification.
    core::MutexLock lock(mu);
    cv.NotifyAll();
  }
};

RealtimeManager::RealtimeManager(Options options) : o_(std::move(options)) {
  // Has to come before the timer queue is built, which dereferences the clock.
  if (o_.clock == nullptr) o_.clock = &core::SystemClock();
  timers_ = std::make_unique<core::TimerQueue>(*o_.clock);
}

RealtimeManager::~RealtimeManager() {
  // The supervisor starts timers on the queue, so it is stopped first.
  stop();
  timers_->Stop();
}

nanoseconds RealtimeManager::readDeadline() const {
  return orDefault(o_.readTimeout, kDefaultReadTimeout);
}
nanoseconds RealtimeManager::liveResetThreshold() const {
  return orDefault(o_.liveResetAfter, kDefaultLiveResetAfter);
}
nanoseconds RealtimeManager::initialBackoff() const {
  return orDefault(o_.backoffInitial, kDefaultBackoffInitial);
}
nanoseconds RealtimeManager::maxBackoff() const {
  return orDefault(o_.backoffMax, kDefaultBackoffMax);
}

int64_t RealtimeManager::randN(int64_t n) const {
  if (n < 2) return 0;
  return o_.randInt64N ? o_.randInt64N(n) : internal::processRandInt64N(n);
}

core::Time RealtimeManager::nowTime() const { return o_.clock->Now(); }

// Called with no lock held, so a callback that calls stop() does not deadlock on mu_.
void RealtimeManager::emit(RealtimeState state) const {
  if (o_.emit) o_.emit(state);
}

nanoseconds RealtimeManager::reconnectWait(nanoseconds current, const core::Error& err) const {
  const nanoseconds uMin = orDefault(o_.unavailableMin, kDefaultUnavailableMin);
  const nanoseconds uMax = o_.unavailableMax > uMin ? o_.unavailableMax : kDefaultUnavailableMax;
  if (grpccall::StatusCodeOf(err) == grpc::StatusCode::UNAVAILABLE && current < uMax) {
    // At the initial back-off the lower end is uMin, so the first retry may come sooner than
    // backoffInitial.
    const nanoseconds lower = current > initialBackoff() && current > uMin ? current : uMin;
    const int64_t span = (uMax - lower).count();
    // Reached when unavailableMin is at or above the 8 s fallback: a minimum of 10 s with no
    // maximum gives a span of -2 s, and the wait is 10 s.
    if (span <= 0) return lower;
    // randN excludes its bound, so the 1 is needed for uMax itself to be drawn.
    return lower + nanoseconds(randN(span + 1));
  }
  // The jitter comes on top of the capped back-off, so at 30 s the wait can reach 45 s.
  return current + nanoseconds(randN(current.count() / 2 + 1));
}

void RealtimeManager::start(const core::Context& parent, const std::string& epoch) {
  // stop() takes mu_ itself, so it has to run before the lock below.
  stop();
  core::MutexLock lock(mu_);
  auto [ctx, cancel] = core::Context::WithCancel(parent);
  auto r = std::make_shared<Running>();
  cancel_ = cancel;
  running_ = r;
  // The thread keeps its own reference to r, since stop() drops the manager's. It is assigned
  // while mu_ is held, so a concurrent stop() cannot take r before its thread is set.
  r->thread = std::thread([this, ctx = ctx, epoch, r] { run(ctx, epoch, r); });
}

// The handles are moved out under mu_, so of two concurrent callers one joins the thread and the
// other finds nothing to do. The join happens without mu_, because the supervisor may be inside an
// emit callback that needs it.
void RealtimeManager::stop() {
  core::CancelFunc cancel;
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    cancel = std::move(cancel_);
    r = std::move(running_);
    cancel_ = nullptr;
    running_ = nullptr;
  }
  if (!cancel) return;
  cancel();
  if (r && r->thread.joinable()) {
    // Called from the supervisor itself (through emit): it ends on its own once it returns.
    if (r->thread.get_id() == std::this_thread::get_id()) {
      r->thread.detach();
    } else {
      r->thread.join();
    }
  }
}

void RealtimeManager::cancelAsync() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(mu_);
    // Copied rather than moved: stop() must still find the handles to join the thread.
    cancel = cancel_;
  }
  if (cancel) cancel();
}

void RealtimeManager::WakeReconnect() {
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    r = running_;
  }
  if (!r) return;
  core::MutexLock lock(r->mu);
  // The flag stays set until a wait consumes it, so repeated wakes collapse into one. After a
  // final status the Running is still held but nobody waits on it, and the wake has no effect.
  r->wake.pending = true;
  r->cv.NotifyAll();
}

void RealtimeManager::run(const core::Context& ctx, const std::string& epoch,
                          const std::shared_ptr<Running>& r) {
  const nanoseconds initial = initialBackoff();
  const nanoseconds ceiling = maxBackoff();
  nanoseconds current = initial;
  // The waits below sleep on r->cv, which a cancelled context would not wake by itself.
  core::ScopedOnDone notifyOnEnd(ctx, [r] { r->Notify(); });
  while (true) {
    if (ctx.Done()) return;
    emit({epoch, "connecting"});
    Serve s = serve(ctx, epoch, r);
    // Checked before the result is looked at, so a cancelled supervisor ends without a further
    // status.
    if (ctx.Done()) return;
    if (core::Is(s.err, ErrWakeReconnect)) {
      current = initial;
      continue;
    }
    // Reset before the wait is computed, so a failure after a stable connection waits from the
    // initial back-off again.
    if (s.stable) current = initial;
    if (s.err) {
      if (o_.observeRetry) {
        o_.observeRetry(s.err);
      } else {
        core::Warn("realtime transport reconnecting", {{"error", s.err.text()}});
      }
    }
    const grpc::StatusCode code = grpccall::StatusCodeOf(s.err);
    // The session is asked about only for UNAUTHENTICATED: with a usable one the stream is
    // retried, without one access is lost.
    const bool signedIn = code == grpc::StatusCode::UNAUTHENTICATED && o_.signedIn && o_.signedIn();
    switch (rv2::ClassifyWatchEnd(code, signedIn)) {
      case rv2::WatchEnd::kAccessLost:
        emit({epoch, "access_lost"});
        return;
      case rv2::WatchEnd::kDisabled:
        emit({epoch, "disabled"});
        return;
      case rv2::WatchEnd::kReconnecting:
        break;
    }
    emit({epoch, "reconnecting"});
    internal::RunTimer<Running> timer(*timers_, r);
    timer.Start(reconnectWait(current, s.err));
    core::MutexLock lock(r->mu);
    while (true) {
      if (ctx.Done()) return;
      if (r->timerFired) {
        // Only a wait that ran its full time doubles the back-off: by default 1, 2, 4, 8, 16 and
        // then 30 s.
        current = std::min(2 * current, ceiling);
        break;
      }
      if (r->wake.Take()) {
        current = initial;
        break;
      }
      r->cv.Wait(r->mu);
    }
  }
}

RealtimeManager::Serve RealtimeManager::serve(const core::Context& ctx, const std::string& epoch,
                                              const std::shared_ptr<Running>& r) {
  if (o_.client == nullptr) return {false, ErrRealtimeUnavailable};
  auto stream = core::Context::WithCancel(ctx);
  const core::Context streamCtx = stream.first;
  const core::CancelFunc cancelStream = stream.second;
  {
    core::MutexLock lock(r->mu);
    // The last connection may have ended on a wake or deadline with a frame still in the slot,
    // which would otherwise be read as this connection's first.
    r->frame.reset();
  }
  grpccall::CallContext call(streamCtx);
  if (grpc::Status early = call.ContextStatus(); !early.ok()) {
    cancelStream();
    return {false, grpccall::StatusError(early)};
  }
  std::unique_ptr<grpc::ClientReaderInterface<rv2::WatchResponse>> reader =
      o_.client->Watch(call.get(), rv2::WatchRequest());
  // The stream context's end wakes the receiving task out of its hand-over.
  core::ScopedOnDone notifyOnStreamEnd(streamCtx, [r] { r->Notify(); });

  // Read() blocks and cannot wait on r->cv, hence the separate thread. It uses reader and call by
  // reference, so it has to be joined before serve() returns.
  std::thread receiver([&reader, &call, streamCtx, r] {
    bool finished = false;
    while (true) {
      Running::Frame f;
      rv2::WatchResponse resp;
      if (reader->Read(&resp)) {
        f.resp = std::move(resp);
      } else {
        grpc::Status st = reader->Finish();
        finished = true;
        f.err = st.ok() ? ErrStreamEnded : grpccall::StatusError(st);
      }
      core::MutexLock lock(r->mu);
      while (r->frame && !streamCtx.Done()) r->cv.Wait(r->mu);
      if (streamCtx.Done()) break;
      // Read before the move below, which may empty f.err.
      const bool last = static_cast<bool>(f.err);
      r->frame = std::move(f);
      r->cv.NotifyAll();
      if (last) break;
    }
    // The loop was left because the stream context ended, with the call still open. gRPC wants the
    // remaining messages read before Finish(), and the cancel keeps that from waiting on the
    // server.
    if (!finished) {
      call.get()->TryCancel();
      rv2::WatchResponse drain;
      while (reader->Read(&drain)) {
      }
      (void)reader->Finish();
    }
  });

  bool live = false;
  // Decided by the first content frame: a connection that went live on a domain frame keeps this
  // false even if a sync-all follows, and so does not count as stable.
  bool wentLiveOnSyncAll = false;
  int64_t counted = 0;
  std::optional<core::Time> liveSince;
  internal::RunTimer<Running> readTimer(*timers_, r);
  // Armed before the first frame, so a connection that stays silent from the beginning is dropped
  // too.
  readTimer.Start(readDeadline());

  // Stable needs a sync-all start plus either one further counted frame or enough time live, 5 s
  // by default.
  auto stable = [&] {
    return wentLiveOnSyncAll &&
           (counted >= 1 || (liveSince && nowTime() - *liveSince >= liveResetThreshold()));
  };
  auto finish = [&](bool isStable, core::Error err) {
    readTimer.Stop();
    // Has to precede the join: the receiver may be blocked in a read or waiting for the slot to
    // empty, and only the end of the stream context releases it.
    cancelStream();
    receiver.join();
    return Serve{isStable, std::move(err)};
  };

  while (true) {
    std::optional<Running::Frame> frame;
    enum class Woken { kFrame, kEnded, kDeadline, kWake } woken;
    {
      core::MutexLock lock(r->mu);
      while (!ctx.Done() && !r->frame && !r->timerFired && !r->wake.pending) r->cv.Wait(r->mu);
      // The order sets the priority when several things happened at once. A frame goes before the
      // deadline, so one that arrived just as the timer fired is still delivered and restarts the
      // timer.
      if (ctx.Done()) {
        woken = Woken::kEnded;
      } else if (r->frame) {
        frame = std::move(r->frame);
        // A moved-from optional still holds a value, so without the reset the slot would look full
        // and the receiver would not hand over another frame.
        r->frame.reset();
        r->cv.NotifyAll();
        woken = Woken::kFrame;
      } else if (r->timerFired) {
        woken = Woken::kDeadline;
      } else {
        r->wake.pending = false;
        woken = Woken::kWake;
      }
    }
    switch (woken) {
      case Woken::kEnded:
        return finish(stable(), ctx.Err());
      case Woken::kDeadline:
        return finish(stable(), ErrReadDeadline);
      case Woken::kWake:
        return finish(true, ErrWakeReconnect);
      case Woken::kFrame:
        break;
    }
    // Any frame pushes the deadline back, including heartbeats and frames that are ignored below.
    readTimer.Start(readDeadline());
    if (frame->err) return finish(stable(), frame->err);
    if (!frame->resp) continue;
    rv2::Signal sig =
        o_.random ? rv2::ReadSignal(*frame->resp, *o_.random) : rv2::ReadSignal(*frame->resp);
    if (sig.kind == rv2::Signal::Kind::kHeartbeat) {
      if (wentLiveOnSyncAll) counted++;
      continue;
    }
    if (sig.kind != rv2::Signal::Kind::kChange) continue;
    RealtimeState invalidate{epoch, "invalidate", sig.id, 1, {}, false};
    if (sig.sync_all) {
      if (!live) {
        // Taken before the state is emitted, so time spent in the callback counts as time live.
        liveSince = nowTime();
        emit({epoch, "live"});
        wentLiveOnSyncAll = true;
      } else {
        counted++;
      }
      invalidate.SyncAll = true;
      emit(std::move(invalidate));
      live = true;
    } else if (!sig.domains.empty()) {
      if (!live) {
        liveSince = nowTime();
        emit({epoch, "live"});
        live = true;
      } else if (wentLiveOnSyncAll) {
        counted++;
      }
      invalidate.Domains = sig.domains;
      emit(std::move(invalidate));
    }
  }
}

}  // namespace tessaron::notificationcenter
