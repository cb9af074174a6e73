#include "frontend/desktop/browserconnector/connector.h"

#include <cctype>

#include "core/utf8.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace tessaron::browserconnector {

core::Json DeviceCredential::ToJson() const {
  core::Json out = core::Json::object();
  out["version"] = Version;
  out["device_id"] = DeviceID;
  out["runner_authorization"] = Authorization;
  return out;
}

core::Error FromJson(const core::Json& value, DeviceCredential* out) {
  if (!value.is_object()) return core::Wrap(core::ErrJsonType, "device credential");
  DeviceCredential c;
  if (auto err = core::ReadInt(value, "version", &c.Version)) return err;
  if (auto err = core::ReadString(value, "device_id", &c.DeviceID)) return err;
  if (auto err = core::ReadString(value, "runner_authorization", &c.Authorization)) return err;
  *out = std::move(c);
  return {};
}

std::shared_ptr<Broker> Connector::broker() const {
  core::MutexLock lock(mu_);
  return broker_;
}

void Connector::setBroker(std::shared_ptr<Broker> broker) {
  core::MutexLock lock(mu_);
  broker_ = std::move(broker);
}

std::shared_ptr<Broker> Connector::takeBroker() {
  core::MutexLock lock(mu_);
  return std::move(broker_);
}

void Connector::setRunner(Runner runner) {
  core::MutexLock lock(mu_);
  runner_ = std::move(runner);
}

std::optional<Runner> Connector::takeRunner() {
  core::MutexLock lock(mu_);
  std::optional<Runner> out = std::move(runner_);
  runner_.reset();
  return out;
}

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

bool Connector::reopenDue(const std::string& sourceID, core::Time now) {
  core::MutexLock lock(mu_);
  auto it = reopened_.find(sourceID);
  if (it != reopened_.end() && now - it->second < kReopenInterval) return false;
  reopened_[sourceID] = now;
  return true;
}

namespace {

std::string loginKey(std::string_view origin) {
  std::string key(core::TrimSpace(origin));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void Connector::setNeedsLogin(std::string_view origin, bool flagged) {
  std::string key = loginKey(origin);
  if (key.empty()) return;
  core::MutexLock lock(loginMu_);
  if (flagged) {
    needsLogin_.insert(std::move(key));
  } else {
    needsLogin_.erase(key);
  }
}

bool Connector::needsLogin(std::string_view origin) const {
  std::string key = loginKey(origin);
  if (key.empty()) return false;
  core::MutexLock lock(loginMu_);
  return needsLogin_.count(key) > 0;
}

void Connector::clearNeedsLogin() {
  core::MutexLock lock(loginMu_);
  needsLogin_.clear();
}

bool Connector::browserSourceClaim(const std::string& sourceID) {
  core::MutexLock lock(mu_);
  bool& running = inFlight_[sourceID];
  if (running) return false;
  running = true;
  return true;
}

void Connector::browserSourceRelease(const std::string& sourceID) {
  core::MutexLock lock(mu_);
  inFlight_.erase(sourceID);
}

}  // namespace tessaron::browserconnector
