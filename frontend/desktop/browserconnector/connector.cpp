#include "frontend/desktop/browserconnector/connector.h"

namespace tessaron::browserconnector {

void Connector::setNotify(std::function<void()> notify) {
  core::MutexLock lock(mu_);
  notify_ = std::move(notify);
}

void Connector::clearNotify() {
  std::function<void()> old;
  {
    core::MutexLock lock(mu_);
    old.swap(notify_);
  }
  // The old notifier (and whatever it captured) goes outside the lock.
}

void Connector::emitChanged() const {
  std::function<void()> notify;
  {
    core::MutexLock lock(mu_);
    notify = notify_;
  }
  if (notify) notify();
}

core::Time Connector::lastReopen(const std::string& sourceID) const {
  core::MutexLock lock(mu_);
  auto it = reopened_.find(sourceID);
  return it == reopened_.end() ? core::Time{} : it->second;
}

void Connector::noteReopen(const std::string& sourceID, core::Time at) {
  core::MutexLock lock(mu_);
  reopened_[sourceID] = at;
}

bool Connector::beginCommand(const std::string& sourceID) {
  core::MutexLock lock(mu_);
  bool& running = inFlight_[sourceID];
  if (running) return false;
  running = true;
  return true;
}

void Connector::endCommand(const std::string& sourceID) {
  core::MutexLock lock(mu_);
  inFlight_.erase(sourceID);
}

}  // namespace tessaron::browserconnector
