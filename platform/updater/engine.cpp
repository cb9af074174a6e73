/*
 * Carries an update from the check to the switch of builds. The automatic loop and checkWithWindow
 * both lead to runCheck; the window's answers then start, abort or dismiss the install, and
 * runInstall leaves an unpacked build in confirmed_ for cleanup to switch to. busy_ admits one
 * such sequence at a time: whoever starts a check claims it, and the step that ends the sequence
 * releases it. mu_ guards the shared fields and is held only to copy or set them, not while
 * fetching or calling back.
 */
#include "platform/updater/engine.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "core/crypto.h"
#include "core/files.h"
#include "platform/updater/verify.h"

namespace tessaron::updater {
namespace {

constexpr const char* kCheckForUpdates = "CheckForUpdates";
constexpr const char* kUpdateInterval = "UpdateInterval";
constexpr const char* kLastCheckTime = "LastCheckTime";

constexpr const char* kCheckFailed =
    "Tessaron couldn't check for updates. Check your connection and try again.";
constexpr const char* kDownloadFailed =
    "The update couldn't be downloaded or didn't pass its signature check, so nothing was "
    "installed.";
constexpr const char* kUnpackFailed = "The update couldn't be unpacked, so nothing was installed.";
constexpr const char* kCloseRefused =
    "Tessaron couldn't close for the update. Save your work, then install again.";

int64_t unixSeconds(core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace

// Checks and installs run under root_ or a child of it, so one cancel_root_ call reaches them all.
Engine::Engine(EngineDeps deps) : deps_(std::move(deps)) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  root_ = ctx;
  cancel_root_ = cancel;
}

// If cleanup already ran, confirmed_ is empty and this switches nothing. Otherwise a confirmed
// install is switched to here and the returned path is dropped.
Engine::~Engine() { (void)cleanup(); }

void Engine::setFeed(std::string url) {
  core::MutexLock lock(mu_);
  feed_ = std::move(url);
}

// A refused key leaves the one set before in place.
bool Engine::setPublicKey(std::string key) {
  if (!validPublicKey(key)) return false;
  core::MutexLock lock(mu_);
  key_ = std::move(key);
  return true;
}

void Engine::setDetails(std::string, std::string, std::string version) {
  core::MutexLock lock(mu_);
  version_ = std::move(version);
}

// Text that isn't a valid build number is stored as 0, which runCheck reports as a failed check
// because there is nothing to compare the feed with.
void Engine::setBuild(std::string build) {
  core::MutexLock lock(mu_);
  build_ = parseBuildNumber(build).value_or(0);
}

// The preferences are opened before mu_ is taken, so a slow open holds up no other call.
void Engine::setRegistryPath(std::string path) {
  std::unique_ptr<Preferences> p = deps_.open_preferences ? deps_.open_preferences(path) : nullptr;
  core::MutexLock lock(mu_);
  registry_ = std::move(path);
  prefs_ = std::move(p);
}

// Null until setRegistryPath has opened the preferences. Setters then do nothing, and getters
// answer with automatic checks off, the default interval and no last check.
Preferences* Engine::prefs() {
  core::MutexLock lock(mu_);
  return prefs_.get();
}

void Engine::setAutomatic(bool on) {
  if (Preferences* p = prefs()) p->set(kCheckForUpdates, on ? 1 : 0);
}

bool Engine::automatic() {
  Preferences* p = prefs();
  return p != nullptr && p->get(kCheckForUpdates).value_or(0) != 0;
}

void Engine::setInterval(uint64_t seconds) {
  if (Preferences* p = prefs()) p->set(kUpdateInterval, std::max(seconds, kMinimumInterval));
}

// The minimum applies on reading as well as on writing, since the stored value may not have come
// from setInterval: a stored 60 reads as 3600.
uint64_t Engine::interval() {
  Preferences* p = prefs();
  uint64_t v = p != nullptr ? p->get(kUpdateInterval).value_or(kDefaultInterval) : kDefaultInterval;
  return std::max(v, kMinimumInterval);
}

int64_t Engine::lastCheckTime() {
  Preferences* p = prefs();
  return p != nullptr ? static_cast<int64_t>(p->get(kLastCheckTime).value_or(0)) : 0;
}

void Engine::setCallback(Event e, Callback cb) {
  core::MutexLock lock(mu_);
  callbacks_[static_cast<int>(e)] = cb;
}

// Copies the pointer under mu_ and calls it after the release, so the callback can use the
// engine's setters without deadlock. An event without a callback gives 0, which runInstall takes
// as a refusal for kCanShutdown.
intptr_t Engine::call(Event e) {
  Callback cb = nullptr;
  {
    core::MutexLock lock(mu_);
    cb = callbacks_[static_cast<int>(e)];
  }
  return cb != nullptr ? cb() : 0;
}

void Engine::init() {
  {
    core::MutexLock lock(mu_);
    if (started_) return;
    started_ = true;
  }
  auto_.Start(root_, "updater automatic checks",
              [this](const core::Context& ctx) { autoLoop(ctx); });
}

void Engine::autoLoop(const core::Context& ctx) {
  while (!ctx.Done()) {
    // The cap of a minute lets the loop notice changed preferences soon. With a last check at 1000
    // and an interval of 3600, the check is due at 4600: at 4580 the loop waits 20 seconds, at
    // 2000 it waits 60.
    std::chrono::seconds wait{60};
    if (automatic()) {
      int64_t due = lastCheckTime() + static_cast<int64_t>(interval());
      int64_t now = unixSeconds(*deps_.clock);
      if (now >= due) {
        bool idle = false;
        {
          core::MutexLock lock(mu_);
          idle = !busy_;
          // Testing and claiming busy_ under one lock keeps checkWithWindow from starting a check
          // in between.
          if (idle) busy_ = true;
        }
        // Quiet: only a found update opens the window.
        if (idle) runCheck(ctx, false);
      } else {
        wait = std::min(wait, std::chrono::seconds(due - now));
      }
    }
    if (deps_.clock->Sleep(ctx, wait)) return;
  }
}

// A request made while a check, an open offer or an install holds busy_ is dropped, not queued.
void Engine::checkWithWindow() {
  {
    core::MutexLock lock(mu_);
    if (busy_) return;
    busy_ = true;
  }
  core::MutexLock lock(task_mu_);
  work_.Start(root_, "updater check", [this](const core::Context& ctx) { runCheck(ctx, true); });
}

// Leaves busy_ alone, so runInstall calls done before it.
void Engine::fail(const std::string& sentence) {
  UpdateWindow* w = nullptr;
  {
    core::MutexLock lock(mu_);
    w = window_.get();
  }
  if (w != nullptr) w->showFailure(sentence);
  call(Event::kError);
}

// The caller must have claimed busy_. Each path that ends without offering an update releases it;
// once an update is on show, it stays claimed until the user dismisses it or the install ends.
void Engine::runCheck(const core::Context& ctx, bool with_window) {
  std::string feed, version;
  uint32_t build = 0;
  {
    core::MutexLock lock(mu_);
    feed = feed_;
    build = build_;
    version = version_;
  }
  core::Result<std::string> xml = fetchText(ctx, feed, kMaxAppcastBytes, deps_.fetch);
  core::Result<std::optional<AppcastItem>> chosen =
      xml.ok() ? chooseUpdate(*xml, build) : core::Result<std::optional<AppcastItem>>(xml.error());
  // Only a feed that could be read counts as a check. After a failure the check is still due, so
  // the automatic loop tries again after its 60-second wait.
  if (chosen.ok()) {
    if (Preferences* p = prefs())
      p->set(kLastCheckTime, static_cast<uint64_t>(unixSeconds(*deps_.clock)));
  }
  std::unique_ptr<UpdateWindow> window;
  if ((with_window || (chosen.ok() && chosen->has_value())) && deps_.make_window) {
    window = deps_.make_window();
  }
  UpdateWindow* w = window.get();
  {
    core::MutexLock lock(mu_);
    if (w != nullptr) {
      window_ = std::move(window);
    }
  }
  if (!chosen.ok() || build == 0) {
    {
      core::MutexLock lock(mu_);
      busy_ = false;
    }
    if (w != nullptr) w->showFailure(kCheckFailed);
    call(Event::kError);
    return;
  }
  if (!chosen->has_value()) {
    {
      core::MutexLock lock(mu_);
      busy_ = false;
    }
    if (w != nullptr) w->showUpToDate(version);
    call(Event::kNotFound);
    return;
  }
  AppcastItem item = std::move(**chosen);
  // A layout that isn't found doesn't stop the offer: the window is told the update can't be
  // installed here, and runInstall refuses without a layout.
  core::Result<InstallLayout> layout = findInstallLayout(deps_.executable);
  {
    core::MutexLock lock(mu_);
    layout_ = layout.ok() ? std::optional<InstallLayout>(*layout) : std::nullopt;
  }
  call(Event::kFound);
  // With no window nobody can answer, so busy_ is released here; otherwise no later check could
  // start.
  if (w == nullptr) {
    core::MutexLock lock(mu_);
    busy_ = false;
    return;
  }
  // Each answer reaches the engine only while it is open (see answers_).
  auto whileOpen = [answers = answers_](std::function<void()> answer) {
    return [answers, answer = std::move(answer)] {
      core::MutexLock open(answers->mu);
      if (answers->open) answer();
    };
  };
  UpdateWindow::Actions actions;
  actions.install = whileOpen([this, item] {
    auto [install_ctx, cancel] = core::Context::WithCancel(root_);
    {
      core::MutexLock lock(mu_);
      // The cancel function is stored before the task starts, so an abort that follows at once
      // finds it.
      abort_install_ = cancel;
    }
    core::MutexLock lock(task_mu_);
    work_.Start(install_ctx, "updater install",
                [this, item](const core::Context& c) { runInstall(c, item); });
  });
  actions.abort = whileOpen([this] {
    core::CancelFunc cancel;
    {
      core::MutexLock lock(mu_);
      cancel = abort_install_;
    }
    if (cancel) cancel();
  });
  actions.dismissed = whileOpen([this] {
    {
      core::MutexLock lock(mu_);
      busy_ = false;
    }
    call(Event::kCancelled);
  });
  w->showUpdate(item, layout.ok(), std::move(actions));
}

// Downloads, verifies, unpacks, then asks the program to close, and undoes its files at whichever
// step fails. It enters with busy_ still claimed from the check, so every way out goes through
// done.
void Engine::runInstall(const core::Context& ctx, AppcastItem item) {
  std::string key;
  std::optional<InstallLayout> layout;
  UpdateWindow* w = nullptr;
  {
    core::MutexLock lock(mu_);
    key = key_;
    layout = layout_;
    w = window_.get();
  }
  auto done = [this] {
    core::MutexLock lock(mu_);
    busy_ = false;
  };
  if (!layout) {
    done();
    fail(kUnpackFailed);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(deps_.cache_dir, ec);
  // Eight random bytes give 16 hex digits, so the name won't collide with an archive left by an
  // earlier run.
  std::filesystem::path archive =
      deps_.cache_dir / ("update-" + core::HexEncode(core::RandomBytes(8)) + ".tar.gz");
  Progress progress = [w](uint64_t got, uint64_t total) {
    if (w != nullptr) w->showProgress(got, total);
  };
  core::Error err = downloadTo(ctx, item.url, item.length, archive, progress, deps_.fetch);
  // Nothing is unpacked from an archive whose signature did not verify.
  if (!err) err = verifyFile(archive, key, item.signature);
  // Cancellation is tested even when both steps succeeded, so a window closed at the last moment
  // still stops the install.
  if (err || ctx.Done()) {
    std::filesystem::remove(archive, ec);
    done();
    // A window closed during the download is the user's cancel, not a failure.
    if (ctx.Done()) {
      call(Event::kCancelled);
    } else {
      fail(kDownloadFailed);
    }
    return;
  }
  core::Result<std::filesystem::path> staged = stageArchive(*layout, archive, item.version);
  // The archive is no longer needed whether or not unpacking worked, so it goes before the result
  // is looked at.
  std::filesystem::remove(archive, ec);
  if (!staged.ok()) {
    done();
    fail(kUnpackFailed);
    return;
  }
  // Catches a cancel that arrived during unpacking, while the new files can still be removed
  // unseen.
  if (ctx.Done()) {
    std::filesystem::remove_all(*staged, ec);
    done();
    call(Event::kCancelled);
    return;
  }
  // Only an answer of exactly 1 agrees, so a program that set no can-shutdown callback never gets
  // past this point.
  if (call(Event::kCanShutdown) != 1) {
    std::filesystem::remove_all(*staged, ec);
    done();
    fail(kCloseRefused);
    return;
  }
  {
    // Has to be set before the shutdown request below, because the cleanup that follows reads it
    // to know what to switch to.
    core::MutexLock lock(mu_);
    confirmed_ = *staged;
  }
  if (w != nullptr) w->close();
  done();
  call(Event::kShutdownRequest);
}

// The order matters: the answers are shut first so no press can start new work, then the tasks are
// cancelled and stopped, and only then is the state taken. Stopping the work first would let a
// late Install start it again.
std::optional<std::filesystem::path> Engine::cleanup() {
  {
    core::MutexLock lock(answers_->mu);
    answers_->open = false;
  }
  cancel_root_();
  auto_.Stop();
  {
    core::MutexLock lock(task_mu_);
    work_.Stop();
  }
  std::optional<std::filesystem::path> staged;
  std::optional<InstallLayout> layout;
  std::unique_ptr<UpdateWindow> window;
  {
    core::MutexLock lock(mu_);
    staged = std::move(confirmed_);
    // Moving out of an optional leaves it holding a value, so this reset is what makes a second
    // cleanup find nothing to switch.
    confirmed_.reset();
    layout = layout_;
    window = std::move(window_);
  }
  if (window) window->close();
  if (!staged || !layout) return std::nullopt;
  // A failed switch returns nullopt, so the caller starts nothing. On success the path runs
  // through "current", which by then leads to the new build.
  if (switchCurrent(*layout, *staged)) return std::nullopt;
  return layout->root / "current" / layout->program;
}

}  // namespace tessaron::updater
