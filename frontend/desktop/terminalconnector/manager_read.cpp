// Reading a session: its output from a ring, its metadata, its screen, the observation lock
// that keeps an observation and secret input apart, and the replier that answers the
// emulator's protocol queries on the session's input.
#include <atomic>
#include <string>
#include <utility>

#include "frontend/desktop/terminalconnector/manager.h"

namespace tessaron::terminalconnector {

namespace {

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point until) {
  return std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
}

}  // namespace

core::Result<Frame> Manager::Read(const core::Context& ctx, const Scope& scope,
                                  const ReadRequest& request) {
  bool text = request.Format == "text";
  if ((!text && request.Format != "raw") || request.Limit < 4 || request.Limit > 65536 ||
      request.Wait < std::chrono::nanoseconds::zero() || request.Wait > kMaxReadWait) {
    return ErrInvalidRequest;
  }
  std::string_view action = text ? kActionObserve : kActionRead;
  core::Result<std::shared_ptr<Managed>> got = get(ctx, request.SessionID, action, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });

  Frame frame;
  bool cold = false;
  {
    core::MutexLock lock(mu_);
    m->held();
    cold = m->cold;
    frame.Session = m->meta;
  }
  if (cold) {
    if (text && frame.Session.ObservationBlocked) return ErrObservationReset;
    if (authorize(ctx, request.SessionID, action, scope)) return ErrSessionUnavailable;
    frame.OutputUnavailable = true;
    frame.Truncated = true;
    return frame;
  }

  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(request.Wait);
  for (;;) {
    frame = Frame();
    std::shared_ptr<ChangeSignal> changed;
    core::Error readErr;
    {
      core::MutexLock lock(mu_);
      m->held();
      if (text && m->meta.ObservationBlocked) return ErrObservationReset;
      const Ring& ring = text ? m->text : m->raw;
      core::Result<RingRead> r =
          ring.Read(request.Cursor, static_cast<size_t>(request.Limit), text);
      if (r.ok()) {
        frame.Data = std::move(r->Bytes);
        frame.EarliestCursor = ring.Start();
        frame.NextCursor = r->Next;
        frame.Truncated = r->Truncated;
        frame.More = r->More;
        frame.Session = m->meta;
        if (!text) {
          frame.Columns = m->columns;
          frame.Rows = m->rows;
        }
      } else {
        readErr = r.error();
      }
      changed = m->changed;
    }
    if (readErr) return readErr;
    if (frame.Data.empty() && !frame.Truncated && frame.Session.State == kStateRunning &&
        request.Wait > std::chrono::nanoseconds::zero()) {
      std::chrono::milliseconds left = Left(until);
      if (left > std::chrono::milliseconds::zero()) {
        if (changed->WaitFor(ctx, left)) continue;
        if (ctx.Done()) return ctx.Err();
      }
    }
    break;
  }
  if (authorize(ctx, request.SessionID, action, scope)) return ErrSessionUnavailable;
  return frame;
}

core::Result<Session> Manager::Status(const core::Context& ctx, std::string_view id,
                                      const Scope& scope) {
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionStatus, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  Session copy;
  {
    core::MutexLock lock(mu_);
    m->held();
    copy = m->meta;
  }
  release(*m);
  return copy;
}

core::Result<ScreenSnapshot> Manager::Screen(const core::Context& ctx, std::string_view id,
                                             size_t maxBytes, const Scope& scope) {
  return readScreen(ctx, id, maxBytes, scope, kActionObserve);
}

core::Result<ScreenSnapshot> Manager::LocalScreen(const core::Context& ctx, std::string_view id,
                                                  size_t maxBytes, const Scope& scope) {
  return readScreen(ctx, id, maxBytes, scope, kActionRead);
}

core::Result<ScreenSnapshot> Manager::readScreen(const core::Context& ctx, std::string_view id,
                                                 size_t maxBytes, const Scope& scope,
                                                 std::string_view action) {
  if (maxBytes == 0) maxBytes = kDefaultScreenBytes;
  if (maxBytes < kMinScreenBytes || maxBytes > kDefaultScreenBytes) return ErrInvalidRequest;
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, action, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });

  auto until = std::chrono::steady_clock::now() + kScreenWait;
  ScreenSnapshot snapshot;
  for (;;) {
    std::optional<ScreenState> screen;
    bool incomplete = false;
    std::string sessionID;
    {
      core::MutexLock lock(mu_);
      m->held();
      if (m->meta.ObservationBlocked) return ErrObservationReset;
      screen = m->screen;
      incomplete = m->meta.OutputIncomplete;
      sessionID = m->meta.ID;
    }
    std::shared_ptr<ChangeSignal> changed;
    if (!screen) {
      snapshot = ScreenSnapshot();
      snapshot.SessionID = sessionID;
      snapshot.Reason = std::string(kReasonNotRestored);
      snapshot.Emulator.clear();
      snapshot.WidthRules.clear();
    } else {
      std::tie(snapshot, changed) = screen->observe(sessionID, maxBytes);
    }
    if (incomplete) snapshot.OutputIncomplete = true;
    {
      core::MutexLock lock(mu_);
      m->held();
      if (m->meta.ObservationBlocked) return ErrObservationReset;
    }
    if (!snapshot.Pending || !changed) break;
    std::chrono::milliseconds left = Left(until);
    if (left <= std::chrono::milliseconds::zero()) break;
    if (changed->WaitFor(ctx, left)) continue;
    if (ctx.Done()) return ctx.Err();
    break;
  }
  if (authorize(ctx, id, action, scope)) return ErrSessionUnavailable;
  return snapshot;
}

core::Result<std::function<void()>> Manager::lockObservation(const core::Context& ctx,
                                                             const std::shared_ptr<Managed>& m) {
  if (core::Error err = m->observation.Take(ctx)) return err;
  if (ctx.Done()) {
    m->observation.Give();
    return ctx.Err();
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return std::function<void()>([m, once] {
    if (!once->exchange(true)) m->observation.Give();
  });
}

core::Result<Observation> Manager::BeginObservation(const core::Context& ctx, std::string_view id,
                                                    const Scope& scope) {
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionObserve, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  core::Result<std::function<void()>> unlock = lockObservation(ctx, m);
  if (!unlock.ok()) {
    release(*m);
    return unlock.error();
  }
  std::function<void()> giveBack = *unlock;
  if (authorize(ctx, id, kActionObserve, scope)) {
    giveBack();
    release(*m);
    return ErrSessionUnavailable;
  }
  Observation o;
  {
    core::MutexLock lock(mu_);
    m->held();
    o.session = m->meta;
  }
  if (o.session.ObservationBlocked) {
    giveBack();
    release(*m);
    return ErrObservationReset;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  o.finish = [this, m, giveBack, once] {
    if (once->exchange(true)) return;
    giveBack();
    release(*m);
  };
  return o;
}

void Manager::replyProtocol(std::shared_ptr<Managed> m) {
  for (;;) {
    std::string reply;
    bool stop = false;
    while (!m->replies->TryTake(&reply)) {
      if (m->done.Raised()) {
        stop = true;
        break;
      }
      std::shared_ptr<ScreenObserver> observer;
      {
        core::MutexLock lock(mu_);
        m->held();
        if (m->screen) observer = m->screen->observer();
      }
      if (!observer) {
        // Without an observer no reply ever comes.
        m->done.context().Wait();
        continue;
      }
      // The observer puts replies in before it publishes their batch, which fires its signal.
      std::shared_ptr<ChangeSignal> changed = observer->changedSignal();
      if (m->replies->TryTake(&reply)) break;
      changed->WaitFor(m->done.context(), std::chrono::seconds(1));
    }
    if (stop) break;

    Scope owner;
    std::string id;
    std::shared_ptr<Process> proc;
    {
      core::MutexLock lock(mu_);
      m->held();
      if (m->meta.State != kStateRunning || m->meta.ObservationBlocked) break;
      owner = m->meta.Owner;
      id = m->meta.ID;
      proc = m->proc;
    }
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kReplyWait);
    bool failed = false;
    if (authorize(ctx, id, kActionInput, owner)) {
      failed = true;
    } else if (core::Error err = m->input.Take(ctx, &m->done.context())) {
      if (core::Is(err, ErrNotRunning)) stop = true;
      failed = !stop;
    } else {
      bool live = false;
      {
        core::MutexLock lock(mu_);
        m->held();
        live = m->meta.State == kStateRunning && !m->meta.ObservationBlocked;
      }
      if (!live) {
        stop = true;
      } else if (authorize(ctx, id, kActionInput, owner)) {
        failed = true;
      } else {
        size_t written = 0;
        core::Error werr = proc->Write(reply, &written);
        failed = werr || written < reply.size();
      }
      m->input.Give();
    }
    cancel();
    if (failed) {
      core::MutexLock lock(mu_);
      m->held();
      if (m->screen) m->screen->setProtocolIncomplete();
    }
    if (stop) break;
  }
  finishJob(*m);
}

}  // namespace tessaron::terminalconnector
