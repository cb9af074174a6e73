// The state that the application's side of the browser connector keeps for the life of the
// process: the change notifier and the per-source bookkeeping of the command runner and of
// reopened task sites. App holds one privately. Every method is thread-safe; the notifier is
// always called outside the lock, so it may call back into the Connector.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/clock.h"
#include "core/mutex.h"

namespace tessaron::browserconnector {

class Connector {
 public:
  // The notifier is set when the connector starts and cleared when it stops; before the start
  // nothing is emitted.
  void setNotify(std::function<void()> notify);
  void clearNotify();
  // Calls the notifier, when set.
  void emitChanged() const;

  // The last time a task site was asked to reopen, per source (zero when never).
  core::Time lastReopen(const std::string& sourceID) const;
  void noteReopen(const std::string& sourceID, core::Time at);
  // Marks a source's command task as running; false when one already runs.
  bool beginCommand(const std::string& sourceID);
  void endCommand(const std::string& sourceID);

 private:
  mutable core::Mutex mu_;
  std::function<void()> notify_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, core::Time> reopened_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, bool> inFlight_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::browserconnector
