// The application's one handle on a connector ingest scheduler. The lock is held only to read or
// swap the scheduler and to read the emitter; every scheduler call runs outside it.
#include "core/format.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

namespace {

core::Error notConfigured() { return core::Error::New("localingest: scheduler not configured"); }

}  // namespace

// A null clock falls back to the system clock, so clock_ can be dereferenced without a check. Only
// the pointer is kept, so a caller's clock must outlive the bridge. It stamps the empty snapshot;
// Configure does not copy it into the scheduler's config.
IngestStatusBridge::IngestStatusBridge(Emitter emit, core::Clock* clock)
    : emit_(std::move(emit)), clock_(clock != nullptr ? clock : &core::SystemClock()) {}

// The emplace makes Sources an empty list, not an unset one, so the report reads [] in JSON
// instead of null.
localingest::FreshnessSnapshot IngestStatusBridge::emptySnapshot() {
  localingest::FreshnessSnapshot s;
  s.GeneratedAt = clock_->Now();
  s.Sources.emplace();
  return s;
}

// Hands out a shared_ptr copy, so the scheduler stays alive for the caller even if another thread
// swaps or wipes it right after the lock is released.
core::Result<std::shared_ptr<Scheduler>> IngestStatusBridge::currentScheduler() {
  core::MutexLock lock(mu_);
  if (!scheduler_) return notConfigured();
  return scheduler_;
}

// Builds the store and the scheduler first and swaps last, so a failure in either leaves the
// current scheduler in place. A non-null sink overrides config.Sink; a null one keeps it. Start is
// not called here, and adapters are not carried over from the previous scheduler.
core::Error IngestStatusBridge::Configure(std::string_view baseDir, std::string_view tenant,
                                          std::string_view subject, std::shared_ptr<IndexSink> sink,
                                          SchedulerConfig config) {
  auto store = NewWatermarkStore(baseDir, tenant, subject);
  if (!store.ok()) return store.error();
  config.Store = *store;
  if (sink) config.Sink = std::move(sink);
  // Must be copied before OnFreshness is overwritten below, or the caller's own callback would be
  // lost.
  auto callerCallback = config.OnFreshness;
  // Captures the bridge by raw pointer, so the bridge must outlive every report from the
  // scheduler. The emitter is copied under the lock and called after it, so a listener may call
  // back into the bridge.
  config.OnFreshness = [this, callerCallback](const localingest::FreshnessSnapshot& snap) {
    if (callerCallback) callerCallback(snap);
    Emitter emit;
    {
      core::MutexLock lock(mu_);
      emit = emit_;
    }
    if (emit) emit(kFreshnessEvent, ToJson(snap));
  };
  auto next = NewScheduler(std::move(config));
  if (!next.ok()) return next.error();
  std::shared_ptr<Scheduler> previous;
  {
    core::MutexLock lock(mu_);
    previous = std::move(scheduler_);
    scheduler_ = *next;
  }
  // Stopped only after the lock is released: a report still running in the old scheduler needs mu_
  // to read the emitter.
  if (previous) previous->Stop();
  return {};
}

core::Error IngestStatusBridge::RegisterSource(std::shared_ptr<SourceAdapter> adapter) {
  auto s = currentScheduler();
  if (!s.ok()) return s.error();
  return (*s)->RegisterSource(std::move(adapter));
}

core::Error IngestStatusBridge::Start(const core::Context& ctx) {
  auto s = currentScheduler();
  if (!s.ok()) return s.error();
  (*s)->Start(ctx);
  return {};
}

// The scheduler stays in the bridge, so snapshots can still be read after a stop.
void IngestStatusBridge::Stop() {
  std::shared_ptr<Scheduler> s;
  {
    core::MutexLock lock(mu_);
    s = scheduler_;
  }
  if (s) s->Stop();
}

localingest::FreshnessSnapshot IngestStatusBridge::FreshnessSnapshot() {
  std::shared_ptr<Scheduler> s;
  {
    core::MutexLock lock(mu_);
    s = scheduler_;
  }
  if (!s) return emptySnapshot();
  return s->FreshnessSnapshot();
}

std::pair<localingest::FreshnessSnapshot, core::Error> IngestStatusBridge::PauseSource(
    const std::string& sourceID) {
  auto s = currentScheduler();
  // Failures here give a default snapshot with Sources unset, unlike a forced sync or backfill
  // step, which adds the current snapshot to the scheduler's error.
  if (!s.ok()) return {{}, s.error()};
  if (core::Error err = (*s)->PauseSource(sourceID)) return {{}, err};
  return {(*s)->FreshnessSnapshot(), {}};
}

std::pair<localingest::FreshnessSnapshot, core::Error> IngestStatusBridge::ResumeSource(
    const std::string& sourceID) {
  auto s = currentScheduler();
  if (!s.ok()) return {{}, s.error()};
  if (core::Error err = (*s)->ResumeSource(sourceID)) return {{}, err};
  return {(*s)->FreshnessSnapshot(), {}};
}

std::pair<localingest::FreshnessSnapshot, core::Error> IngestStatusBridge::SyncLiveNow(
    const core::Context& ctx, const std::string& sourceID) {
  auto s = currentScheduler();
  if (!s.ok()) return {{}, s.error()};
  core::Error err = (*s)->SyncLiveNow(ctx, sourceID);
  return {(*s)->FreshnessSnapshot(), err};
}

std::pair<localingest::FreshnessSnapshot, core::Error> IngestStatusBridge::StepBackfillNow(
    const core::Context& ctx, const std::string& sourceID) {
  auto s = currentScheduler();
  if (!s.ok()) return {{}, s.error()};
  core::Error err = (*s)->StepBackfillNow(ctx, sourceID);
  return {(*s)->FreshnessSnapshot(), err};
}

core::Error IngestStatusBridge::SetSensitivityPolicy(const SensitivityPolicy& policy) {
  auto s = currentScheduler();
  if (!s.ok()) return s.error();
  (*s)->SetSensitivityPolicy(policy);
  return {};
}

core::Error IngestStatusBridge::WipeOnSignOut() {
  std::shared_ptr<Scheduler> s;
  {
    core::MutexLock lock(mu_);
    // Moving the pointer out detaches the scheduler before the wipe runs, so later calls find none
    // and a repeated sign-out returns without error.
    s = std::move(scheduler_);
  }
  if (!s) return {};
  return s->WipeOnSignOut();
}

}  // namespace tessaron::localingest
