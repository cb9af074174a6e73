// The updater behind the shared library's entry points: what the program configures, the checks
// (asked for, and automatic every interval while enabled), the update window's answers, and the
// install of a verified archive beside the running build.
//
//   Engine e(deps);                       // the shared library keeps one
//   e.setFeed(url); e.setPublicKey(key);  // … then the callbacks
//   e.init();                             // automatic checks from now on
//   e.checkWithWindow();                  // the user asked
//   e.cleanup();                          // at the program's stop: switches "current" when an
//                                         // install was confirmed
//
// A check fetches the feed and picks the newest item above the running build; found, not found
// and failure each reach their callback. Install downloads the archive into the cache folder,
// checks its signature against the configured key, unpacks it beside the running build, asks
// the can-shutdown callback and then the shutdown request; the switch of "current" waits for
// cleanup, so the running files are never written and a failure before it changes nothing.
//
// Threads: every entry point may be called from any thread. Checks and installs run on the
// engine's own task, one at a time; the callbacks and the window's methods are called from that
// task (the window hands its work to its own thread). No lock is held across a callback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/task.h"
#include "platform/updater/appcast.h"
#include "platform/updater/fetch.h"
#include "platform/updater/install.h"

namespace tessaron::updater {

// The window the updater shows. Actions may come from any thread, each at most once per Show.
class UpdateWindow {
 public:
  struct Actions {
    std::function<void()> install;    // Install
    std::function<void()> dismissed;  // Not now, or the window closed before Install
    std::function<void()> abort;      // the window closed while the install runs
  };
  virtual ~UpdateWindow() = default;
  // An update: its version and notes; with installable false the window offers the download
  // page (link) instead of Install.
  virtual void showUpdate(const AppcastItem& item, bool installable, Actions actions) = 0;
  virtual void showUpToDate(const std::string& version) = 0;
  virtual void showProgress(uint64_t received, uint64_t total) = 0;
  virtual void showFailure(const std::string& sentence) = 0;
  virtual void close() = 0;
};

// The updater's own preferences (platform settings in the shared library). Missing values are
// nullopt.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<uint64_t> get(const std::string& name) = 0;
  virtual void set(const std::string& name, uint64_t value) = 0;
};

// Callbacks of the program: each returns a machine word, as the entry points pass them.
using Callback = intptr_t (*)();

struct EngineDeps {
  std::function<std::unique_ptr<UpdateWindow>()> make_window;
  // Opened once the registry path is known.
  std::function<std::unique_ptr<Preferences>(const std::string& registry_path)> open_preferences;
  std::filesystem::path executable;  // the running program (its real path)
  std::filesystem::path cache_dir;   // where archives are downloaded
  FetchOptions fetch;
  core::Clock* clock = &core::SystemClock();
};

inline constexpr uint64_t kDefaultInterval = 86400;
inline constexpr uint64_t kMinimumInterval = 3600;

class Engine {
 public:
  explicit Engine(EngineDeps deps);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void setFeed(std::string url);
  bool setPublicKey(std::string key);  // false for anything but a canonical 32-byte key
  void setDetails(std::string company, std::string app, std::string version);
  void setBuild(std::string build);
  void setRegistryPath(std::string path);
  void setAutomatic(bool on);
  bool automatic();
  void setInterval(uint64_t seconds);
  uint64_t interval();
  int64_t lastCheckTime();  // seconds since 1970; 0 when never

  enum class Event { kError, kCanShutdown, kShutdownRequest, kFound, kNotFound, kCancelled };
  void setCallback(Event e, Callback cb);

  void init();
  // A check whose result the window shows; nothing when one is already running.
  void checkWithWindow();
  // Stops the task; when an install was confirmed and the program was asked to shut down,
  // switches "current" to the new build and returns its program's path (the caller starts it).
  std::optional<std::filesystem::path> cleanup();

 private:
  void runCheck(const core::Context& ctx, bool with_window);
  void runInstall(const core::Context& ctx, AppcastItem item);
  void autoLoop(const core::Context& ctx);
  intptr_t call(Event e);
  Preferences* prefs();
  void fail(const std::string& sentence);

  EngineDeps deps_;
  core::Mutex mu_;
  std::string feed_ TESSARON_GUARDED_BY(mu_);
  std::string key_ TESSARON_GUARDED_BY(mu_);
  std::string version_ TESSARON_GUARDED_BY(mu_);
  uint32_t build_ TESSARON_GUARDED_BY(mu_) = 0;
  std::string registry_ TESSARON_GUARDED_BY(mu_);
  std::unique_ptr<Preferences> prefs_ TESSARON_GUARDED_BY(mu_);
  Callback callbacks_[6] TESSARON_GUARDED_BY(mu_) = {};
  std::unique_ptr<UpdateWindow> window_ TESSARON_GUARDED_BY(mu_);
  bool busy_ TESSARON_GUARDED_BY(mu_) = false;
  bool started_ TESSARON_GUARDED_BY(mu_) = false;
  std::optional<std::filesystem::path> confirmed_ TESSARON_GUARDED_BY(mu_);
  std::optional<InstallLayout> layout_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc abort_install_ TESSARON_GUARDED_BY(mu_);
  core::Context root_;
  core::CancelFunc cancel_root_;
  core::Task auto_;
  // Starts and stops of the work task come from the program's threads and the window's.
  core::Mutex task_mu_;
  core::Task work_ TESSARON_GUARDED_BY(task_mu_);
  // The window keeps its answers (install, abort, dismissed) past the engine's stop: its close
  // runs later on the interface's thread, and a press may come first. Each answer runs under
  // this lock and only while the engine is open, so the stop waits for one under way and none
  // reaches the engine after it.
  struct Answers {
    core::Mutex mu;
    bool open TESSARON_GUARDED_BY(mu) = true;
  };
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace tessaron::updater
