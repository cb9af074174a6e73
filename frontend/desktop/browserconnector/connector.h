// The state that the application's side of the browser connector keeps for the life of the
// process: the running broker, the command runner's loop, the cached device credential, the
// change notifier and the per-source bookkeeping of the command runner and of reopened task
// sites. App holds one privately. Every method is thread-safe; the notifier is
// always called outside the lock, so it may call back into the Connector.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::browserconnector {
class Broker;
class CommandTasks;
}  // namespace tessaron::browserconnector

namespace tessaron::browserconnector {

// How long after asking a source's site to reopen the next ask waits.
inline constexpr auto kReopenInterval = std::chrono::seconds(60);

// The device's identity towards the backend's browser service; Authorization is a secret that
// never goes to a log.
struct DeviceCredential {
  int64_t Version = 1;
  std::string DeviceID;
  std::string Authorization;

  core::Json ToJson() const;
};
core::Error FromJson(const core::Json& value, DeviceCredential* out);

// The command runner's loop as the connector keeps it: cancelling it, and its end.
struct Runner {
  core::CancelFunc cancel;
  std::shared_future<void> done;
  // The loop's task and the command tasks it started, for the stop's bounded wait.
  std::shared_ptr<core::Task> loop;
  std::shared_ptr<CommandTasks> tasks;
};

class Connector {
 public:
  // The running broker; null before the start, after a failed start and after the stop.
  std::shared_ptr<Broker> broker() const;
  void setBroker(std::shared_ptr<Broker> broker);
  // Hands the broker over (for its Close outside the lock) and clears it.
  std::shared_ptr<Broker> takeBroker();

  void setRunner(Runner runner);
  // Hands the runner over (to cancel and await outside the lock) and clears it.
  std::optional<Runner> takeRunner();

  // The cached device credential, under its own lock, which a caller holds for the whole of
  // reading or creating it (credential store calls included).
  core::Mutex& credentialMu() TESSARON_RETURN_CAPABILITY(credentialMu_) { return credentialMu_; }
  const std::optional<DeviceCredential>& credential() const TESSARON_REQUIRES(credentialMu_) {
    return credential_;
  }
  void setCredential(DeviceCredential c) TESSARON_REQUIRES(credentialMu_) {
    credential_ = std::move(c);
  }

  // The notifier is set when the connector starts and cleared when it stops; before the start
  // nothing is emitted.
  void setNotify(std::function<void()> notify);
  void clearNotify();
  // Calls the notifier, when set.
  void emitChanged() const;

  // The last time a task site was asked to reopen, per source (zero when never).
  core::Time lastReopen(const std::string& sourceID) const;
  void noteReopen(const std::string& sourceID, core::Time at);
  // Whether a reopen of the source may be asked at now (none in the last 60 s), recording now
  // when so: one check and one record under the lock, so two callers never both reopen.
  bool reopenDue(const std::string& sourceID, core::Time now);

  // The work sites that asked the user to sign in, by origin (trimmed, lower case), under a
  // lock of their own that is held for one lookup or change only.
  void setNeedsLogin(std::string_view origin, bool flagged);
  bool needsLogin(std::string_view origin) const;
  void clearNeedsLogin();
  // Marks a source's command task as running; false when one already runs.
  bool browserSourceClaim(const std::string& sourceID);
  void browserSourceRelease(const std::string& sourceID);

 private:
  mutable core::Mutex mu_;
  std::function<void()> notify_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, core::Time> reopened_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, bool> inFlight_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Broker> broker_ TESSARON_GUARDED_BY(mu_);
  std::optional<Runner> runner_ TESSARON_GUARDED_BY(mu_);
  mutable core::Mutex loginMu_;
  std::set<std::string> needsLogin_ TESSARON_GUARDED_BY(loginMu_);
  core::Mutex credentialMu_;
  std::optional<DeviceCredential> credential_ TESSARON_GUARDED_BY(credentialMu_);
};

}  // namespace tessaron::browserconnector
