// How a runner comes into being (a fresh connection the user confirmed, or the reconnection of a
// stored device), its session manager, its supervision with back-off and its run loop.
#include <sys/stat.h>

#include "core/crypto.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/recorder.h"
#include "frontend/desktop/terminalrunner/runner.h"

namespace tessaron::terminalrunner {

namespace {

using Stub = v1::TerminalService::StubInterface;

std::string newUuid() { return core::NewUuidV4().String(); }

// Closes and revokes a runner that was connected but cannot become current.
void discard(TerminalState& state, const std::shared_ptr<DesktopTerminal>& runner) {
  closeTerminalLocal(state, runner);
  (void)runner->revoke();
}

}  // namespace

core::Error DesktopTerminal::openManager(const std::filesystem::path& directory,
                                         std::shared_ptr<terminalconnector::Recorder> recorder) {
  terminalconnector::Config cfg;
  cfg.ExpectedLedgerID = device.LedgerID;
  cfg.Directory = directory.string();
  // The manager never outlives the runner: the runner closes it before it goes.
  cfg.Authorize = [this](const core::Context& c, const terminalconnector::Scope& s,
                         std::string_view id,
                         std::string_view action) { return authorize(c, s, id, action); };
  cfg.Record = std::move(recorder);
  cfg.StartProcess = startProcess;
  auto made = terminalconnector::Manager::New(std::move(cfg));
  if (!made.ok()) return made.error();
  manager = std::shared_ptr<terminalconnector::Manager>(std::move(*made));
  device.LedgerID = manager->LedgerID();
  if (core::Error err = writeDevice(device)) {
    closeLocal();
    return err;
  }
  return {};
}

void DesktopTerminal::run() {
  const auto period = std::chrono::duration_cast<core::Time::duration>(tick);
  core::Time next = clock->Now() + period;
  for (;;) {
    if (!terminalConsentMatches(consent.get(), device)) break;
    core::Error err = step();
    bool tolerated = !err || core::Is(err, core::ErrCanceled) ||
                     core::Is(err, core::ErrDeadlineExceeded) || transientTerminalError(err) ||
                     grpccall::StatusCodeOf(err) == grpc::StatusCode::CANCELLED;
    if (!tolerated && !hasPending()) break;
    // As a ticker keeping one tick: a step that outlasted its second is followed at once.
    core::Time now = clock->Now();
    if (now < next) {
      if (clock->SleepUntil(ctx, next)) break;
      next += period;
    } else {
      if (ctx.Done()) break;
      next = now + period;
    }
  }
  closeLocal();
}

void superviseTerminal(const std::function<void()>& run, const std::function<bool()>& alive,
                       const std::function<core::Error(const core::Context&)>& reconnect,
                       const SuperviseSettings& settings) {
  run();
  std::chrono::nanoseconds delay = settings.firstDelay;
  for (;;) {
    if (!alive()) return;
    // Invalidations do not cut the sleep short; the check after it sees them.
    if (settings.clock->Sleep(settings.lifetime, delay)) return;
    if (!alive()) return;
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kConnectLimit);
    core::Error err = reconnect(ctx);
    cancel();
    if (!err) return;
    delay = std::min(delay * 2, settings.maxDelay);
  }
}

core::Result<std::shared_ptr<DesktopTerminal>> connectTerminal(
    TerminalState& state, const Host& host, const core::Context& ctx, bool reconnect,
    const TerminalSourceRequest& request) {
  core::MutexLock initLock(state.init);
  uint64_t generation;
  {
    core::MutexLock lock(state.mu);
    generation = state.terminalGeneration;
  }
  Stub* client = terminalClient(host);
  if (client == nullptr) return terminalapi::ErrAccessDenied;
  auto identity = terminalIdentity(host, ctx);
  if (!identity.ok()) return terminalapi::ErrAccessDenied;
  auto store = consentStore(state, host);
  if (!store.ok()) return store.error();
  auto epoch = reconnect ? (*store)->Current() : (*store)->Rotate();
  if (!epoch.ok()) return terminaldevice::ErrConsentUnavailable;

  std::string account =
      terminalAccount(host, identity->subject, identity->company, identity->organization);
  if (!host.store) return terminalconnector::ErrMetadataUnavailable;
  auto loaded = terminaldevice::Load(*host.store, account, !reconnect);
  if (!loaded.ok()) return loaded.error();
  if (reconnect &&
      (!loaded->AllowScheduled || loaded->SourceID.empty() || loaded->GrantID.empty() ||
       loaded->ConsentEpoch.empty() || loaded->ConsentEpoch != *epoch)) {
    return terminalapi::ErrAccessDenied;
  }

  // From here on no runner is current until this one is.
  std::shared_ptr<DesktopTerminal> old;
  {
    core::MutexLock lock(state.mu);
    old = std::move(state.terminal);
    state.terminal.reset();
    if (old) state.terminalCleanup = old;
  }
  if (old) closeTerminalLocal(state, old);

  core::Context fence =
      host.backend->scope ? host.backend->scope->current().ctx : core::Context::Background();
  auto runner = std::make_shared<DesktopTerminal>();
  std::tie(runner->ctx, runner->cancel) = core::Context::WithCancel(fence);
  runner->backend = host.backend;
  runner->client = client;
  runner->device = std::move(*loaded);
  runner->device.ConsentEpoch = *epoch;
  runner->account = account;
  runner->instance = newUuid();
  runner->identity = *identity;
  runner->who = [host](const core::Context& c) { return terminalIdentity(host, c); };
  runner->consent = *store;
  runner->store = host.store;
  runner->observe = host.observe;
  runner->startProcess = host.startProcess;
  runner->clock = host.clock;
  runner->tick = host.tick;

  core::Result<v1::Source> source = terminalapi::ErrAccessDenied;
  {
    grpccall::CallContext call(ctx);
    if (reconnect) {
      v1::ReconnectRequest req;
      req.set_source_id(runner->device.SourceID);
      req.set_device_id(runner->device.ID);
      req.set_instance_id(runner->instance);
      req.set_grant_id(runner->device.GrantID);
      if (core::Error err = runner->rpcContext(call, "Reconnect")) {
        runner->cancel();
        return err;
      }
      auto resp = grpccall::UnaryOn(call, *client, &Stub::Reconnect, req);
      if (!resp.ok()) {
        runner->cancel();
        return resp.error();
      }
      source = terminalapi::CheckReconnected(req, *resp);
    } else {
      runner->device.GrantID = newUuid();
      v1::ConnectRequest req;
      req.set_request_id(newUuid());
      req.set_device_id(runner->device.ID);
      req.set_instance_id(runner->instance);
      req.set_grant_id(runner->device.GrantID);
      req.set_allow_scheduled(request.AllowScheduled);
      req.set_allow_observation(request.AllowObservation);
      req.set_label(request.Label);
      if (core::Error err = runner->rpcContext(call, "Connect")) {
        runner->cancel();
        return err;
      }
      auto resp = grpccall::UnaryOn(call, *client, &Stub::Connect, req);
      if (!resp.ok()) {
        runner->cancel();
        return resp.error();
      }
      source = terminalapi::CheckConnected(*resp);
    }
  }
  if (!source.ok() || fence.Done()) {
    runner->cancel();
    return terminalapi::ErrAccessDenied;
  }
  runner->source = *source;
  runner->device.SourceID = source->id();
  runner->device.AllowScheduled = source->allow_scheduled();
  runner->device.AllowObservation = source->allow_observation();
  runner->device.Label = source->label();

  auto dir = terminalDirectory(host, account);
  core::Error prepared = dir.ok() ? core::Error() : dir.error();
  if (!prepared && reconnect && runner->device.LedgerID.empty()) {
    // Without a ledger identifier only the older journal can prove the earlier device's
    // history.
    struct stat st {};
    if (::lstat((*dir / "sessions.json").c_str(), &st) != 0) {
      prepared = terminalconnector::ErrMetadataUnavailable;
    }
  }
  // Sessions are written down as transcripts only for a source the user lets the backend
  // observe.
  std::shared_ptr<terminalconnector::Recorder> recorder;
  if (source->allow_observation()) {
    recorder = std::make_shared<TranscriptRecorder>(source->id(), enqueueTranscript);
  }
  if (!prepared) prepared = runner->openManager(*dir, std::move(recorder));
  if (prepared) {
    discard(state, runner);
    return prepared;
  }

  bool matches = terminalConsentMatches(runner->consent.get(), runner->device);
  {
    core::MutexLock lock(state.mu);
    if (state.terminalGeneration == generation && !fence.Done() && matches) {
      state.terminal = runner;
    } else {
      matches = false;
    }
  }
  if (!matches) {
    discard(state, runner);
    return terminalapi::ErrAccessDenied;
  }

  std::weak_ptr<DesktopTerminal> weak = runner;
  auto alive = [&state, host, weak, generation, fence]() {
    auto r = weak.lock();
    if (!r) return false;
    {
      core::MutexLock lock(state.mu);
      if (state.terminal != r || state.terminalGeneration != generation || fence.Done()) {
        return false;
      }
    }
    return terminalConsentMatches(r->consent.get(), r->device) && host.signedIn && host.signedIn();
  };
  SuperviseSettings settings{.clock = host.clock,
                             .firstDelay = host.firstDelay,
                             .maxDelay = host.maxDelay,
                             .lifetime = state.lifetime()};
  state.spawn("terminal-supervisor",
              [&state, host, runner, alive, settings](const core::Context& task) {
                // The state's end stops the runner's loop too; an invalidation has done so already.
                core::ScopedOnDone stop(task, [runner] { runner->cancel(); });
                superviseTerminal([runner] { runner->run(); }, alive,
                                  [&state, host](const core::Context& c) {
                                    auto next = connectTerminal(state, host, c, true, {});
                                    return next.ok() ? core::Error() : next.error();
                                  },
                                  settings);
              });
  return runner;
}

void startTerminalRunner(TerminalState& state, const Host& host, const core::Context& ctx) {
  if (terminalClient(host) == nullptr || !host.signedIn || !host.signedIn()) return;
  state.spawn("terminal-start", [&state, host, ctx](const core::Context&) {
    auto [limited, cancel] = core::Context::WithTimeout(ctx, kConnectLimit);
    if (!currentTerminal(state).ok()) (void)connectTerminal(state, host, limited, true, {});
    cancel();
  });
}

}  // namespace tessaron::terminalrunner
