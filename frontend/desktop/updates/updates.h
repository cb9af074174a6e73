// The updater of the program: the binding over the update library loaded at run time from the
// program's folder (libtessaron-updater.so), the required update the backend can demand, and the
// gate that asks the interface before the library may close the program for an install.
//
//   InstallGate gate;                    // one per process, as the two below
//   Updater updater(config, gate);       // startUpdater on the first page load
//   ForcedUpdate forced(updater, gate);  // notifyUpdateRequired on each update-required signal
//
// Everything reaches the interface as status values and events; no failure here is an error
// for the user. Threads: every method may be called from any thread. The library calls its
// callbacks on its own threads; they take only the status lock and the gate's lock. Lock order:
// the updater lock before the status lock. No lock is held while calling out (the library's
// entry points excepted, which the updater lock serialises).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::updates {

// ---------------------------------------------------------------------------------------------
// The update status the interface reads (runtime information, "updates").

struct UpdateInfo {
  bool Enabled = false;
  bool CanCheck = false;
  bool Checking = false;
  bool Automatic = false;
  std::string FeedURL;
  std::string LastCheckedAt;
  std::string FirstOpenedAt;
  std::string Status;
  std::string AvailableVersion;
  int64_t RequiredBuild = 0;
  std::string RequiredDetail;
};
void to_json(core::Json& j, const UpdateInfo& u);

// The configuration of this build: channel, appcast address, the updates' public key and the
// build number; valid only as a whole (validUpdateConfig).
struct UpdateConfig {
  std::string channel;
  std::string appcast;
  std::string publicKey;
  std::string build;
  std::string version;
  std::string downloadBase;  // "https://<download host>/"
  std::string installerURL;  // the Linux archive's address for the required-update sentence
};
// The shipped build's configuration (build settings).
UpdateConfig buildUpdateConfig();

// True only for channel "production" or "stage", the appcast address downloadBase + channel +
// "/linux/appcast.xml" byte for byte, a canonical padded Base64 key of 32 bytes, and a decimal
// build number of 1 to 2^32-1 written without sign, leading zero or space.
bool validUpdateConfig(std::string_view channel, std::string_view appcast,
                       std::string_view publicKey, std::string_view build,
                       std::string_view downloadBase);

inline constexpr std::string_view kUpdateLibraryName = "libtessaron-updater.so";
inline constexpr std::string_view kEntryPrefix = "tessaron_updater_";
// The 19 entry points, in the order they are resolved.
extern const char* const kEntryPoints[19];

// The loaded library: its handle and entry points by name without the prefix.
class UpdaterLibrary {
 public:
  ~UpdaterLibrary();
  UpdaterLibrary(const UpdaterLibrary&) = delete;
  UpdaterLibrary& operator=(const UpdaterLibrary&) = delete;

  // An entry point with raw machine-word arguments; its raw result.
  intptr_t call(std::string_view name, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) const;
  // An entry point with one zero-terminated text; a text holding a zero byte is not passed and
  // gives 0.
  int32_t text(std::string_view name, std::string_view value) const;
  // set_app_details ("Tessaron", "Tessaron", version), then set_app_build_version (build), as
  // UTF-8 texts.
  void details(std::string_view version, std::string_view build) const;

 private:
  friend core::Result<std::unique_ptr<UpdaterLibrary>> loadUpdateLibrary(
      const std::filesystem::path& path);
  UpdaterLibrary() = default;
  void* handle_ = nullptr;
  std::map<std::string, void*, std::less<>> procs_;
};

// Loads the library at path: absolute, its last element exactly kUpdateLibraryName; dlopen with
// RTLD_NOW; every entry point resolved, or the library is unloaded and the lookup error given.
core::Result<std::unique_ptr<UpdaterLibrary>> loadUpdateLibrary(const std::filesystem::path& path);

// Whether a preference value exists, in the user's settings file or a machine-wide one; a file
// that cannot be read counts as holding it.
using PreferenceConfigured = std::function<bool(std::string_view path, std::string_view name)>;
bool updatePreferenceConfigured(std::string_view path, std::string_view name);
// With "CheckForUpdates" configured nothing is applied; otherwise automatic checks on, and the
// interval 3600 s unless "UpdateInterval" is configured.
void applyUpdaterDefaults(std::string_view path, const PreferenceConfigured& configured,
                          const std::function<intptr_t(std::string_view, intptr_t)>& call);

// ---------------------------------------------------------------------------------------------
// The install gate.

class InstallGate {
 public:
  using Emit = std::function<void(std::string_view event, const core::Json& payload)>;
  // Sets both functions; each call replaces them.
  void configure(Emit emit, std::function<void()> quit);
  // The can-shutdown question to the interface, waiting up to wait for its answer.
  bool prepare(std::chrono::milliseconds wait);
  void confirm(const std::string& requestID, bool yes);  // ConfirmUpdateInstall
  void release();
  void shutdown();
  void force();
  void unforce();
  bool forced();
  // Waits for the quit tasks the gate started (the owner's stop).
  ~InstallGate();

 private:
  struct Reply;
  void send(std::string_view event, const std::string& id);
  core::Mutex mu_;
  std::string pending_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Reply> reply_ TESSARON_GUARDED_BY(mu_);
  std::string frozen_ TESSARON_GUARDED_BY(mu_);
  bool forced_ TESSARON_GUARDED_BY(mu_) = false;
  Emit emit_ TESSARON_GUARDED_BY(mu_);
  std::function<void()> quit_ TESSARON_GUARDED_BY(mu_);
  std::vector<core::Task> quits_ TESSARON_GUARDED_BY(mu_);
};

// ---------------------------------------------------------------------------------------------
// The updater binding.

class Updater {
 public:
  struct Deps {
    std::function<std::filesystem::path()> executable;  // empty path: cannot be resolved
    PreferenceConfigured configured = updatePreferenceConfigured;
  };
  Updater(UpdateConfig config, InstallGate& gate, Deps deps);
  ~Updater();  // stops

  void startUpdater();
  void startInteractiveUpdateCheck();
  UpdateInfo updaterInfo();
  bool updaterStarted();
  void stopUpdater();

  // What the library's callbacks do (each also reachable for tests).
  void setUpdaterStatus(const std::string& status);
  intptr_t onCallback(int which);

 private:
  UpdateConfig config_;
  InstallGate& gate_;
  Deps deps_;
  core::Mutex mu_ TESSARON_ACQUIRED_BEFORE(status_mu_);
  bool started_ TESSARON_GUARDED_BY(mu_) = false;
  core::Mutex status_mu_;
  std::unique_ptr<UpdaterLibrary> library_ TESSARON_GUARDED_BY(status_mu_);
  UpdateInfo info_ TESSARON_GUARDED_BY(status_mu_);
};

// ---------------------------------------------------------------------------------------------
// The required update.

struct UpdateRequirement {
  int64_t MinimumBuild = 0;
  std::string CurrentBuild;
  std::string Version;
  std::string Channel;
  std::string Detail;
  bool CanUpdate = false;
};
void to_json(core::Json& j, const UpdateRequirement& r);

inline constexpr std::string_view kUnreachable =
    "Tessaron can't be reached right now. Check your connection and try again.";
inline constexpr std::string_view kWindowOpen =
    "The Tessaron updater window is already open. Install the update there to continue.";
inline constexpr std::string_view kInstallFromWindow =
    "Install the update from the Tessaron updater window to continue.";

// The outcome of the retry's probe: the backend call's error, and what kind it is.
enum class ProbeKind { kOk, kUpdateRequired, kUnreachable, kJudged, kOtherFailure };
ProbeKind classifyProbe(const core::Error& err);

class ForcedUpdate {
 public:
  using Notifier = std::function<void(std::string_view event, const core::Json& payload)>;
  using Fail = std::function<void(const std::string& detail)>;
  using Current = std::function<bool()>;
  struct Deps {
    core::Clock* clock = &core::SystemClock();
    std::function<bool()> canUpdate;  // Enabled of the updater's record
    // forceUpdateInstall's view of the updater.
    std::function<bool()> started;
    std::function<UpdateInfo()> info;
    std::function<void()> check;
    std::string installerURL;
    std::string build, version, channel;
  };
  ForcedUpdate(InstallGate& gate, Deps deps);
  ~ForcedUpdate();  // waits for the attempts' tasks

  // The first notifier set stays for the life of the value.
  void setNotifierOnce(Notifier n);
  bool begin(int64_t minimum);
  bool beginNow();
  std::pair<Fail, Current> run();
  void failGeneration(uint64_t gen, const std::string& detail);
  void abandon(uint64_t gen);
  void fail(const std::string& detail);
  void clear();
  void emit(std::string_view event);
  UpdateRequirement requirement();
  std::pair<int64_t, std::string> state();
  // probe gives the backend call's error; start begins an install attempt.
  bool retry(const std::function<core::Error()>& probe, const std::function<void()>& start);

  // notifyUpdateRequired without the window context look-up (the caller sets the notifier).
  void notifyUpdateRequired(int64_t minimum);
  // run, then forceUpdateInstall on a task of its own.
  void startAttempt();
  // The attempt itself; waits up to 30 s for the updater to start.
  void forceUpdateInstall(const core::Context& ctx, const Fail& fail, const Current& current);

 private:
  InstallGate& gate_;
  Deps deps_;
  core::Mutex mu_;
  int64_t minimum_ TESSARON_GUARDED_BY(mu_) = 0;
  std::string detail_ TESSARON_GUARDED_BY(mu_);
  bool started_ TESSARON_GUARDED_BY(mu_) = false;
  std::optional<core::Time> lastFailure_ TESSARON_GUARDED_BY(mu_);
  uint64_t gen_ TESSARON_GUARDED_BY(mu_) = 0;
  Notifier notifier_ TESSARON_GUARDED_BY(mu_);
  core::Context root_;
  core::CancelFunc cancel_;
  std::vector<core::Task> tasks_ TESSARON_GUARDED_BY(mu_);
};

// ---------------------------------------------------------------------------------------------
// The program's own.

// The process's gate, updater and required update: the library's callbacks carry no argument
// and the library is loaded once per process. Made on first use, from buildUpdateConfig() and
// the program's own path.
struct ProcessUpdates {
  ProcessUpdates();
  InstallGate gate;
  Updater updater;
  ForcedUpdate forced;
};
ProcessUpdates& processUpdates();
// Stops the process's updater and forgets it, so the next use makes a new one: for a process
// that runs the program more than once. Nothing may be using the old one.
void resetProcessUpdates();

}  // namespace tessaron::updates
