#include "backend/grpccall/grpccall.h"
#include "backend/platform/clientversion/clientversion.h"
#include "core/log.h"
#include "frontend/desktop/updates/updates.h"

namespace tessaron::updates {

namespace {
constexpr auto kRetryWait = std::chrono::minutes(10);
constexpr auto kStartWait = std::chrono::seconds(30);
}  // namespace

void to_json(core::Json& j, const UpdateRequirement& r) {
  j = core::Json::object();
  j["minimum_build"] = r.MinimumBuild;
  j["current_build"] = r.CurrentBuild;
  j["version"] = r.Version;
  j["channel"] = r.Channel;
  j["detail"] = r.Detail;
  j["can_update"] = r.CanUpdate;
}

ProbeKind classifyProbe(const core::Error& err) {
  if (!err) return ProbeKind::kOk;
  if (clientversion::Required(err).required) return ProbeKind::kUpdateRequired;
  if (!grpccall::StatusOf(err)) return ProbeKind::kOtherFailure;
  switch (grpccall::StatusCodeOf(err)) {
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNAVAILABLE:
      return ProbeKind::kUnreachable;
    case grpc::StatusCode::UNAUTHENTICATED:
    case grpc::StatusCode::PERMISSION_DENIED:
      return ProbeKind::kJudged;
    default:
      return ProbeKind::kOtherFailure;
  }
}

ForcedUpdate::ForcedUpdate(InstallGate& gate, Deps deps) : gate_(gate), deps_(std::move(deps)) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  root_ = ctx;
  cancel_ = cancel;
}

ForcedUpdate::~ForcedUpdate() {
  cancel_();
  std::vector<core::Task> tasks;
  {
    core::MutexLock lock(mu_);
    tasks = std::move(tasks_);
  }
  for (core::Task& t : tasks) t.Stop();
}

void ForcedUpdate::setNotifierOnce(Notifier n) {
  core::MutexLock lock(mu_);
  if (!notifier_ && n) notifier_ = std::move(n);
}

bool ForcedUpdate::begin(int64_t minimum) {
  core::Time now = deps_.clock->Now();
  core::MutexLock lock(mu_);
  if (minimum > minimum_) minimum_ = minimum;
  if (started_) return false;
  if (lastFailure_ && now - *lastFailure_ < kRetryWait) return false;
  started_ = true;
  return true;
}

bool ForcedUpdate::beginNow() {
  core::MutexLock lock(mu_);
  detail_.clear();
  if (started_) return false;
  started_ = true;
  return true;
}

std::pair<ForcedUpdate::Fail, ForcedUpdate::Current> ForcedUpdate::run() {
  uint64_t gen = 0;
  {
    core::MutexLock lock(mu_);
    gen = gen_;
  }
  Fail fail = [this, gen](const std::string& detail) { failGeneration(gen, detail); };
  Current current = [this, gen] {
    core::MutexLock lock(mu_);
    return gen_ == gen;
  };
  return {fail, current};
}

void ForcedUpdate::failGeneration(uint64_t gen, const std::string& detail) {
  {
    core::MutexLock lock(mu_);
    if (gen_ != gen) return;
  }
  if (detail.empty()) {
    abandon(gen);
  } else {
    fail(detail);
  }
}

void ForcedUpdate::abandon(uint64_t gen) {
  {
    core::MutexLock lock(mu_);
    if (gen_ == gen) started_ = false;
  }
  gate_.release();
}

void ForcedUpdate::fail(const std::string& detail) {
  core::Time now = deps_.clock->Now();
  {
    core::MutexLock lock(mu_);
    detail_ = detail;
    started_ = false;
    lastFailure_ = now;
  }
  gate_.release();
  emit("updates:required");
}

void ForcedUpdate::clear() {
  {
    core::MutexLock lock(mu_);
    minimum_ = 0;
    detail_.clear();
    started_ = false;
    lastFailure_.reset();
    ++gen_;
  }
  gate_.unforce();
  gate_.release();
  emit("updates:cleared");
}

void ForcedUpdate::emit(std::string_view event) {
  Notifier n;
  {
    core::MutexLock lock(mu_);
    n = notifier_;
  }
  if (!n) return;
  if (event == "updates:required") {
    n(event, core::Json(requirement()));
  } else {
    n(event, core::Json(nullptr));
  }
}

UpdateRequirement ForcedUpdate::requirement() {
  UpdateRequirement r;
  {
    core::MutexLock lock(mu_);
    r.MinimumBuild = minimum_;
    r.Detail = detail_;
  }
  r.CurrentBuild = deps_.build;
  r.Version = deps_.version;
  r.Channel = deps_.channel;
  r.CanUpdate = deps_.canUpdate ? deps_.canUpdate() : false;
  return r;
}

std::pair<int64_t, std::string> ForcedUpdate::state() {
  core::MutexLock lock(mu_);
  return {minimum_, detail_};
}

bool ForcedUpdate::retry(const std::function<core::Error()>& probe,
                         const std::function<void()>& start) {
  {
    core::MutexLock lock(mu_);
    if (minimum_ <= 0) return true;
  }
  core::Error err = probe();
  switch (classifyProbe(err)) {
    case ProbeKind::kUpdateRequired:
      if (beginNow()) start();
      emit("updates:required");
      return false;
    case ProbeKind::kOk:
    case ProbeKind::kJudged:
      // The backend answered about the caller, not the build: the build was accepted.
      clear();
      return true;
    case ProbeKind::kUnreachable:
    case ProbeKind::kOtherFailure:
      // A failed probe says nothing about the build: the requirement stands.
      {
        core::MutexLock lock(mu_);
        detail_ = std::string(kUnreachable);
      }
      emit("updates:required");
      return false;
  }
  return false;
}

void ForcedUpdate::notifyUpdateRequired(int64_t minimum) {
  bool accepted = begin(minimum);
  gate_.force();
  emit("updates:required");
  if (!accepted) return;
  core::Logf("updates: backend requires build %d (running %s); forcing update", minimum,
             deps_.build);
  startAttempt();
}

void ForcedUpdate::startAttempt() {
  auto [fail, current] = run();
  core::MutexLock lock(mu_);
  // Finished attempts are dropped as new ones start, so the list stays short.
  std::erase_if(tasks_, [](const core::Task& t) { return !t.Running(); });
  tasks_.emplace_back();
  tasks_.back().Start(root_, "forced update",
                      [this, fail = fail, current = current](const core::Context& ctx) {
                        forceUpdateInstall(ctx, fail, current);
                      });
}

void ForcedUpdate::forceUpdateInstall(const core::Context& ctx, const Fail& fail,
                                      const Current& current) {
  auto waited = std::chrono::seconds(0);
  while (!(deps_.started && deps_.started()) && waited < kStartWait) {
    if (deps_.clock->Sleep(ctx, std::chrono::seconds(1))) return;
    waited += std::chrono::seconds(1);
  }
  if (!current()) return;
  bool started = deps_.started && deps_.started();
  UpdateInfo info = deps_.info ? deps_.info() : UpdateInfo{};
  if (!started) {
    fail("");
  } else if (info.Enabled && (info.Status == "checking" || info.Status == "available")) {
    fail(std::string(kWindowOpen));
  } else if (info.Enabled) {
    if (deps_.check) deps_.check();
    fail(std::string(kInstallFromWindow));
  } else if (!deps_.installerURL.empty()) {
    fail("This version is no longer supported. Download the latest version from " +
         deps_.installerURL);
  } else {
    fail("This version is no longer supported. Download the latest version of Tessaron.");
  }
}

}  // namespace tessaron::updates
