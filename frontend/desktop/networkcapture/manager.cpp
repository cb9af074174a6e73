#include "frontend/desktop/networkcapture/manager.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/networkcapture/internal.h"
#include "platform/process/process.h"

namespace tessaron::networkcapture {

namespace fs = std::filesystem;

const core::Error ErrEngineStart = core::Error::New("network capture engine could not start");
const core::Error ErrIsolation =
    core::Error::New("network capture process isolation could not be established");

namespace {

constexpr auto kTick = std::chrono::seconds(2);
constexpr auto kStartLimit = std::chrono::seconds(180);
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kDrain = std::chrono::seconds(5);
constexpr size_t kMaxPhaseLine = 96;

const core::Error ErrBlockedSettings =
    core::Error::New("Verify interception cleanup before changing capture settings.");
const core::Error ErrNotReconciled = core::Error::New("capture settings could not be reconciled");
const core::Error ErrBlockedStart =
    core::Error::New("Verify interception cleanup before starting capture again.");
const core::Error ErrNoPolicy =
    core::Error::New("enable and save a site policy before starting capture");
const core::Error ErrExisting =
    core::Error::New("Existing interception must be cleared before starting capture.");
const core::Error ErrStoppedDuringStartup =
    core::Error::New("network capture engine stopped during startup");

constexpr std::string_view kExistingSentence =
    "An existing network extension is active or cannot be inspected. Use Verify Stop before "
    "starting capture.";
constexpr std::string_view kPrepareSentence =
    "Tessaron could not prepare network capture. Complete macOS approval and retry.";
constexpr std::string_view kTimeoutSentence =
    "Network capture setup timed out before the recorder connected. Retry setup and complete any "
    "operating system approval prompt that appears.";
constexpr std::string_view kExitedSentence =
    "Network capture engine exited; check installation and network extension permissions.";
constexpr std::string_view kProbeSentence =
    "Native capture did not pass its connection self-check. Capture has been stopped.";
constexpr std::string_view kRecorderStoppedSentence =
    "Network recorder stopped. Check engine installation and system permissions.";
constexpr std::string_view kUnconfirmedSentence =
    "Interception shutdown could not be confirmed. Capture remains disabled; do not restart until "
    "cleanup is verified.";
constexpr std::string_view kStillActiveSentence =
    "The network extension is still active or could not be inspected. Capture is blocked until "
    "shutdown is verified.";

const std::set<std::string, std::less<>> kPhases = {
    "native_engine",        "helper_authorized",  "helper_locked",      "helper_input",
    "preferences_loading",  "preferences_loaded", "preferences_saving", "preferences_saved",
    "preferences_reloaded", "native_connecting",  "native_connected",   "provider_authenticated",
    "helper_ready"};

core::Json listOrNull(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return core::Json(list);
}

core::Error atomicFile(const std::string& path, std::string_view data) {
  // The temporary ".capture-" file is written, flushed, renamed over the target and the folder
  // flushed (core's atomic write), and removed on every failure.
  return core::WriteFileAtomic(path, data, 0600, ".capture-");
}

// Wakes `wake` when any of the contexts ends.
class WakeOn {
 public:
  explicit WakeOn(std::initializer_list<const core::Context*> sources) {
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    wake_ = ctx;
    cancel_ = cancel;
    for (const core::Context* s : sources) {
      hooks_.push_back(std::make_unique<core::ScopedOnDone>(*s, cancel_));
    }
  }
  const core::Context& context() const { return wake_; }

 private:
  core::Context wake_;
  core::CancelFunc cancel_;
  std::vector<std::unique_ptr<core::ScopedOnDone>> hooks_;
};

}  // namespace

core::Json StateJson(const State& s) {
  core::Json out = core::Json::object();
  out["collector_rejected"] = s.CollectorRejected;
  out["running"] = s.Running;
  out["starting"] = s.Starting;
  out["setup"] = s.Setup;
  out["startup_phase"] = s.StartupPhase;
  out["dataset_id"] = s.DatasetID;
  out["policy"] = capturepolicy::PolicyJson(s.Policy);
  out["version"] = s.Version;
  out["certificate_path"] = s.CertificatePath;
  out["pending"] = s.Pending;
  out["recorded"] = s.Recorded;
  out["dropped"] = s.Dropped;
  out["peak_rss_bytes"] = s.PeakRSSBytes;
  out["stop_confirmed"] = s.StopConfirmed;
  out["stopping"] = s.Stopping;
  out["last_error"] = s.LastError;
  return out;
}

core::Json NetworkCaptureStateJson(const NetworkCaptureState& s) {
  core::Json out = StateJson(s.State);
  out["supported"] = s.Supported;
  out["certificate_trusted"] = s.CertificateTrusted;
  out["engine_available"] = s.EngineAvailable;
  out["approval_settings_available"] = s.ApprovalSettingsAvailable;
  return out;
}

StartupOutput::StartupOutput(std::function<void(const std::string&)> phase)
    : phase_(std::move(phase)) {}

size_t StartupOutput::Write(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      if (!discarding_) {
        constexpr std::string_view kPrefix = "TESSARON_CAPTURE_PHASE=";
        std::string_view line = line_;
        if (core::HasPrefix(line, kPrefix)) {
          auto it = kPhases.find(line.substr(kPrefix.size()));
          if (it != kPhases.end() && phase_) phase_(*it);
        }
      }
      line_.clear();
      discarding_ = false;
    } else if (!discarding_) {
      if (line_.size() >= kMaxPhaseLine) {
        line_.clear();
        discarding_ = true;
      } else {
        line_.push_back(c);
      }
    }
  }
  return bytes.size();
}

Manager::Manager(Config cfg, VerifyStop verifyStop, std::shared_ptr<NativeLifecycle> native,
                 ProbeNative probeNative)
    : verifyStop_(std::move(verifyStop)),
      native_(std::move(native)),
      probeNative_(std::move(probeNative)),
      cfg_(std::move(cfg)) {
  // The queue key: derived from the configured material, so it stays the same while the
  // material does and is never the material itself.
  aeadKey_ = core::HmacSha256(cfg_.Key, "tessaron network capture queue v1");
  core::MutexLock lock(mu_);
  source_ = cfg_.Source;
}

Manager::~Manager() {
  Cancel();
  Stop();
  std::vector<std::shared_ptr<Run>> runs;
  {
    core::MutexLock lock(mu_);
    runs.swap(runs_);
  }
  for (auto& run : runs) {
    for (auto& t : run->tasks) {
      if (t.joinable()) t.join();
    }
  }
}

core::Clock& Manager::clock() const { return cfg_.Clock ? *cfg_.Clock : core::SystemClock(); }
core::RandomSource& Manager::random() const {
  return cfg_.Random ? *cfg_.Random : core::SecureRandom();
}

bool Manager::nativeTracking() const {
  return cfg_.Mode == "local" && dynamic_cast<NativeTracker*>(native_.get()) != nullptr;
}

State Manager::State() {
  core::MutexLock lock(mu_);
  return state_;
}

void Manager::failure(const std::string& text) {
  core::MutexLock lock(mu_);
  state_.LastError = text;
}

core::Error Manager::writePolicy(const Source& source) {
  core::Json policy = capturepolicy::PolicyJson(source.Policy);
  policy["version"] = source.Version;
  policy["protected_hosts"] = listOrNull(cfg_.ProtectedHosts);
  auto text = core::WriteJson(policy);
  if (!text.ok()) return text.error();
  return atomicFile((fs::path(cfg_.Directory) / "policy.json").string(), text.value());
}

core::Error Manager::Configure(const core::Context& ctx, const Policy& policy) {
  core::MutexLock ops(ops_);
  auto encoded = core::WriteJson(capturepolicy::PolicyJson(policy));
  if (!encoded.ok()) return capturepolicy::ErrInvalidData;
  auto normal = capturepolicy::ParsePolicy(encoded.value());
  if (!normal.ok()) return normal.error();
  Source copy;
  {
    core::MutexLock lock(mu_);
    copy = source_;
  }
  stop();
  {
    core::MutexLock lock(mu_);
    if (state_.Setup == "stop_unverified") return ErrBlockedSettings;
  }
  copy.Policy = normal.value();
  if (!cfg_.Remote) return core::Error::New("no capture remote");
  auto stored = cfg_.Remote->Configure(ctx, copy);
  if (!stored.ok()) return stored.error();
  {
    core::MutexLock lock(mu_);
    source_ = stored.value();
    state_.DatasetID = source_.ID;
    state_.Policy = source_.Policy;
    state_.Version = source_.Version;
    state_.LastError.clear();
  }
  return writePolicy(stored.value());
}

// The analysis cannot follow a lock taken by try_lock and released by a guard.
core::Error Manager::Refresh(const core::Context& ctx) TESSARON_NO_THREAD_SAFETY_ANALYSIS {
  // A refresh never waits behind a start or a stop: it is skipped instead.
  if (!ops_.try_lock()) return core::Error();
  std::lock_guard<core::Mutex> ops(ops_, std::adopt_lock);
  Source copy;
  {
    core::MutexLock lock(mu_);
    if (state_.Running) return core::Error();
    copy = source_;
  }
  if (!cfg_.Remote) return core::Error::New("no capture remote");
  auto current = cfg_.Remote->Current(ctx, copy);
  if (!current.ok()) return current.error();
  const Source& answer = current.value();
  if (answer.ID != copy.ID || answer.DeviceID != copy.DeviceID || answer.Version < copy.Version) {
    return ErrNotReconciled;
  }
  if (auto err = writePolicy(answer)) return err;
  core::MutexLock lock(mu_);
  source_ = answer;
  state_.Version = answer.Version;
  state_.Policy = answer.Policy;
  return core::Error();
}

core::Error Manager::prepareNative(const core::Context& ctx) {
  Latch answered;
  core::Error result;
  std::thread task([&] {
    result = native_ ? native_->Prepare(ctx) : ErrNativeCheck;
    answered.Close();
  });
  while (!answered.Closed()) {
    (void)clock().Sleep(answered.context(), kTick);
    if (answered.Closed()) break;
    core::MutexLock lock(mu_);
    state_.Setup = "starting";
  }
  task.join();
  return result;
}

void Manager::checkStopped() {
  {
    core::MutexLock lock(mu_);
    state_.StopConfirmed = false;
    state_.Stopping = true;
  }
  bool passed = true;
  if (cfg_.Mode == "local") {
    passed = verifyStop_ ? !verifyStop_(core::Context::Background()) : false;
  }
  core::MutexLock lock(mu_);
  state_.Stopping = false;
  state_.StopConfirmed = passed;
  if (passed) {
    if (state_.Setup == "stop_unverified") state_.LastError.clear();
    state_.Setup.clear();
  } else {
    state_.Setup = "stop_unverified";
    state_.LastError = std::string(kStillActiveSentence);
  }
}

void Manager::stop() {
  std::shared_ptr<Run> run;
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
    state_.Stopping = run_ != nullptr;
    run = run_;
  }
  if (!run) return;
  {
    WakeOn wake({&run->stopAck->context(), &run->exited->context()});
    wake.context().WaitFor(kStopWait);
  }
  bool acknowledged = run->stopAck->Closed();
  run->cancel();
  run->done->Wait();
  {
    core::MutexLock lock(mu_);
    if (run_ == run) run_ = nullptr;
    state_.Running = false;
    state_.Starting = false;
    state_.StopConfirmed = false;
    state_.Stopping = true;
    state_.Setup.clear();
    if (cfg_.Mode == "local" && !acknowledged) {
      state_.Setup = "stop_unverified";
      state_.LastError = std::string(kUnconfirmedSentence);
    }
  }
  checkStopped();
}

void Manager::Stop() {
  core::MutexLock ops(ops_);
  bool hadRun;
  {
    core::MutexLock lock(mu_);
    hadRun = run_ != nullptr;
  }
  stop();
  if (!hadRun) checkStopped();
}

void Manager::Cancel() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
    cancel = pendingCancel_;
  }
  if (cancel) cancel();
}

core::Error Manager::Start(const core::Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  if (cfg_.Context.Done()) return cfg_.Context.Err();
  core::MutexLock ops(ops_);
  std::shared_ptr<Run> existing;
  {
    core::MutexLock lock(mu_);
    if (state_.Setup == "stop_unverified") return ErrBlockedStart;
    existing = run_;
    if (existing && state_.Running) return core::Error();
  }
  if (existing) {
    stop();
    core::MutexLock lock(mu_);
    if (state_.Setup == "stop_unverified") return ErrBlockedStart;
  }
  Source source;
  {
    core::MutexLock lock(mu_);
    source = source_;
  }
  if (!source.Policy.Enabled || source.Version <= 0) return ErrNoPolicy;

  auto [startCtx, cancelStart] = core::Context::WithCancel(cfg_.Context);
  bool local = cfg_.Mode == "local";
  {
    core::MutexLock lock(mu_);
    pendingCancel_ = cancelStart;
    if (local) {
      state_.Starting = true;
      state_.StopConfirmed = false;
      state_.Setup = "starting";
      state_.LastError.clear();
    }
  }
  core::Error err;
  {
    core::ScopedOnDone link(ctx, cancelStart);
    err = startLocked(ctx, startCtx);
  }
  cancelStart();
  bool cleanup = false;
  {
    core::MutexLock lock(mu_);
    pendingCancel_ = nullptr;
    if (run_ == nullptr && state_.Starting) {
      state_.Starting = false;
      cleanup = true;
    }
  }
  if (cleanup) checkStopped();
  return err;
}

core::Error Manager::startLocked(const core::Context& ctx, const core::Context& startCtx) {
  bool local = cfg_.Mode == "local";
  if (local) {
    core::Error verified = verifyStop_ ? verifyStop_(startCtx) : ErrNativeCheck;
    if (verified) {
      if (startCtx.Done()) return startCtx.Err();
      core::MutexLock lock(mu_);
      state_.Setup = "stop_unverified";
      state_.StopConfirmed = false;
      state_.LastError = std::string(kExistingSentence);
      return ErrExisting;
    }
    if (prepareNative(startCtx)) {
      {
        core::MutexLock lock(mu_);
        state_.Starting = false;
      }
      checkStopped();
      if (startCtx.Done()) return startCtx.Err();
      failure(std::string(kPrepareSentence));
      return ErrNativeCheck;
    }
  }
  if (startCtx.Done()) return startCtx.Err();

  std::string token = core::HexEncode(core::RandomBytes(32, random()));
  std::string probe = core::HexEncode(core::RandomBytes(32, random()));
  auto engine = core::Context::WithCancel(cfg_.Context);
  core::Context engineCtx = engine.first;
  core::CancelFunc cancelEngine = engine.second;
  auto run = std::make_shared<Run>();
  run->cancel = cancelEngine;
  run->engineContext = engineCtx;
  auto ready = std::make_shared<Latch>();
  auto failed = std::make_shared<Latch>();
  run->collector =
      std::make_shared<Collector>(*this, token, engineCtx, ready, failed, run->stopAck);
  auto port = run->collector->Listen();
  if (!port.ok()) {
    cancelEngine();
    return port.error();
  }
  for (const core::Context* c :
       std::initializer_list<const core::Context*>{&cfg_.Context, &ctx, &startCtx}) {
    if (c->Done()) {
      cancelEngine();
      return c->Err();
    }
  }

  fs::path dir(cfg_.Directory);
  std::string mode = cfg_.Mode;
  if (nativeTracking()) mode = "regular@127.0.0.1:0";
  std::vector<std::string> args = {"--quiet",
                                   "--mode",
                                   mode,
                                   "--set",
                                   "confdir=" + cfg_.Certificates,
                                   "--set",
                                   "flow_detail=0",
                                   "--set",
                                   "termlog_verbosity=error",
                                   "--set",
                                   "connection_strategy=lazy",
                                   "--set",
                                   "http2=true",
                                   "--set",
                                   "http3=true",
                                   "-s",
                                   (dir / "addon.py").string()};
  if (!cfg_.UpstreamCA.empty()) {
    args.push_back("--set");
    args.push_back("ssl_verify_upstream_trusted_ca=" + cfg_.UpstreamCA);
  }
  // The program's environment without its own credentials (the engine is an outside program
  // that sees every exchange), then the run's five values.
  std::vector<std::string> env = process::ChildEnvironment({
      "TESSARON_CAPTURE_POLICY=" + (dir / "policy.json").string(),
      core::Format("TESSARON_CAPTURE_ENDPOINT=http://127.0.0.1:%d/record",
                   static_cast<int64_t>(port.value())),
      "TESSARON_CAPTURE_TOKEN=" + token,
      "TESSARON_CAPTURE_PROBE=" + probe,
      std::string("TESSARON_CAPTURE_NATIVE=") + (local ? "1" : "0"),
  });

  {
    core::MutexLock lock(mu_);
    state_.StartupPhase.clear();
  }
  std::string launcher = cfg_.Launcher;
  if (launcher.empty()) {
    launcher = (core::ExecutablePath().parent_path() / "tessaron-capture-launcher").string();
  }
  auto spawned = spawnEngine(launcher, cfg_.Engine, args, env);
  if (!spawned.ok()) {
    cancelEngine();
    return ErrEngineStart;
  }
  EngineProcess proc = spawned.value();
  std::function<void()> release = containProcess(proc);

  // The engine is killed, group and all, when its context ends; after the waiter has seen the
  // launcher exit the group is ended by the release instead, while the launcher's pid is still
  // held so it cannot name another process.
  auto reapMu = std::make_shared<core::Mutex>();
  auto reaped = std::make_shared<bool>(false);
  uint64_t killHook = engineCtx.OnDone([reapMu, reaped, pid = proc.pid] {
    core::MutexLock lock(*reapMu);
    if (!*reaped) killGroup(pid);
  });
  (void)killHook;

  {
    core::MutexLock lock(mu_);
    run_ = run;
    runs_.push_back(run);
    stopping_ = false;
    state_.StopConfirmed = false;
    state_.Stopping = false;
    state_.Starting = true;
    state_.Setup = "starting";
    state_.LastError.clear();
  }

  auto readerDone = std::make_shared<Latch>();
  run->tasks.emplace_back([this, fd = proc.stderrFd, readerDone, engineCtx] {
    StartupOutput out([this](const std::string& phase) {
      core::MutexLock lock(mu_);
      state_.StartupPhase = phase;
    });
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    char buf[4096];
    for (;;) {
      if (engineCtx.Done() && !drainUntil) {
        drainUntil = std::chrono::steady_clock::now() + kDrain;
      }
      if (drainUntil && std::chrono::steady_clock::now() >= *drainUntil) break;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(fd);
    readerDone->Close();
  });
  run->collector->Serve();
  run->tasks.emplace_back([run, pid = proc.pid, release, reapMu, reaped, cancelEngine] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      core::MutexLock lock(*reapMu);
      *reaped = true;
      release();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    cancelEngine();
    run->exited->Close();
  });
  run->tasks.emplace_back([this, run, readerDone] {
    uploadLoop(run->engineContext);
    run->exited->Wait();
    readerDone->WaitFor(kDrain + std::chrono::seconds(1));
    {
      core::MutexLock lock(mu_);
      state_.Running = false;
      state_.Starting = false;
      if (!stopping_) {
        if (cfg_.Mode == "local") state_.Setup = "stop_unverified";
        state_.LastError = std::string(kRecorderStoppedSentence);
      }
    }
    run->collector->Close();
    run->done->Close();
  });
  run->tasks.emplace_back([this, run] {
    run->done->Wait();
    core::MutexLock ops(ops_);
    bool current;
    {
      core::MutexLock lock(mu_);
      current = run_ == run && !stopping_;
    }
    if (current) stop();
  });

  core::Time deadline = clock().Now() + kStartLimit;
  WakeOn wake({&run->exited->context(), &startCtx, &failed->context(), &ready->context()});
  for (;;) {
    core::Error slept = clock().Sleep(wake.context(), kTick);
    if (!slept) {
      bool asked;
      {
        core::MutexLock lock(mu_);
        asked = stopping_;
      }
      if (asked) {
        stop();
        return core::ErrCanceled;
      }
      {
        core::MutexLock lock(mu_);
        state_.Setup = "starting";
      }
      if (clock().Now() >= deadline) {
        stop();
        failure(std::string(kTimeoutSentence));
        return core::Error::New(std::string(kTimeoutSentence));
      }
      continue;
    }
    if (startCtx.Done()) {
      stop();
      return startCtx.Err();
    }
    if (run->exited->Closed()) {
      bool asked;
      {
        core::MutexLock lock(mu_);
        asked = stopping_;
      }
      stop();
      if (asked) return core::ErrCanceled;
      failure(std::string(kExitedSentence));
      return core::Error::New(std::string(kExitedSentence));
    }
    if (failed->Closed()) {
      stop();
      return ErrNativeCheck;
    }
    if (ready->Closed()) {
      if (startCtx.Done()) {
        stop();
        return core::ErrCanceled;
      }
      if (local) {
        if (!native_ || native_->Connected(startCtx)) {
          stop();
          return ErrNativeCheck;
        }
        core::Error probed = probeNative_ ? probeNative_(startCtx, probe) : ErrNativeCheck;
        if (probed) {
          stop();
          if (startCtx.Done()) return core::ErrCanceled;
          failure(std::string(kProbeSentence));
          return core::Error::New(std::string(kProbeSentence));
        }
      }
      core::MutexLock lock(mu_);
      if (engineCtx.Done()) {
        lock.Unlock();
        stop();
        return ErrStoppedDuringStartup;
      }
      state_.Running = true;
      state_.Starting = false;
      state_.Setup.clear();
      state_.LastError.clear();
      return core::Error();
    }
  }
}

}  // namespace tessaron::networkcapture
