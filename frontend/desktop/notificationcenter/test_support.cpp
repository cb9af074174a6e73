/*
 * Answers the Native calls from scripted fields and appends the successful ones to records that a
 * test reads back. One mutex guards all fields, so the notification code may call from any thread
 * while the test changes a switch. A call that is scripted to fail leaves no banner or badge
 * record, whereas permission requests and settings openings are counted even when they fail.
 */
#include "frontend/desktop/notificationcenter/test_support.h"

namespace tessaron::notificationcenter::testing {

bool FakeNative::BannersAllowed() {
  core::MutexLock lock(mu_);
  return allowed_;
}

core::Result<std::string> FakeNative::DeviceIdentifier() {
  core::MutexLock lock(mu_);
  if (device_.empty()) return core::Error::New("notification device unavailable");
  // One-shot flag, cleared on first use. It is looked at after the empty check, so a failing call
  // does not use it up.
  if (newDevice_) {
    newDevice_ = false;
    markNotificationDeviceCreated();
  }
  return device_;
}

core::Error FakeNative::ShowBanner(const notifications::v1::Notification& notification,
                                   std::string_view organizationID) {
  std::function<void(const notifications::v1::Notification&)> onShow;
  {
    core::MutexLock lock(mu_);
    onShow = onShow_;
  }
  // Runs without mu_, because the callback may call the setters, which take the lock themselves.
  if (onShow) onShow(notification);
  core::MutexLock lock(mu_);
  // Read after the callback, so an error set there already applies to this banner. Permission is
  // not checked here: that is up to the caller.
  if (showError_) return showError_;
  shown_.push_back(Shown{notification, std::string(organizationID)});
  return {};
}

core::Error FakeNative::RequestPermission(const core::Context& /*ctx*/) {
  core::MutexLock lock(mu_);
  requests_++;
  // -1 leaves the permission alone, 0 revokes it and 1 grants it, even when an error is returned.
  if (grant_ >= 0) allowed_ = grant_ == 1;
  return requestError_;
}

core::Error FakeNative::OpenSettings() {
  core::MutexLock lock(mu_);
  opened_++;
  return openError_;
}

core::Error FakeNative::SetBadge(int64_t count) {
  core::MutexLock lock(mu_);
  if (badgeError_) return badgeError_;
  badges_.push_back(count);
  return {};
}

void FakeNative::setAllowed(bool allowed) {
  core::MutexLock lock(mu_);
  allowed_ = allowed;
}
void FakeNative::setGrantOnRequest(bool grant) {
  core::MutexLock lock(mu_);
  // Once called, the unchanged mode of -1 cannot be set again.
  grant_ = grant ? 1 : 0;
}
void FakeNative::setDevice(std::string id) {
  core::MutexLock lock(mu_);
  device_ = std::move(id);
}
void FakeNative::setNewDevice(bool created) {
  core::MutexLock lock(mu_);
  newDevice_ = created;
}
void FakeNative::setShowError(core::Error err) {
  core::MutexLock lock(mu_);
  showError_ = std::move(err);
}
void FakeNative::setRequestError(core::Error err) {
  core::MutexLock lock(mu_);
  requestError_ = std::move(err);
}
void FakeNative::setOpenSettingsError(core::Error err) {
  core::MutexLock lock(mu_);
  openError_ = std::move(err);
}
void FakeNative::setBadgeError(core::Error err) {
  core::MutexLock lock(mu_);
  badgeError_ = std::move(err);
}
void FakeNative::setOnShow(std::function<void(const notifications::v1::Notification&)> fn) {
  core::MutexLock lock(mu_);
  onShow_ = std::move(fn);
}

std::vector<FakeNative::Shown> FakeNative::shown() const {
  core::MutexLock lock(mu_);
  return shown_;
}
std::vector<std::string> FakeNative::shownIDs() const {
  core::MutexLock lock(mu_);
  std::vector<std::string> ids;
  for (const Shown& s : shown_) ids.push_back(s.notification.id());
  return ids;
}
std::vector<int64_t> FakeNative::badges() const {
  core::MutexLock lock(mu_);
  return badges_;
}
int FakeNative::permissionRequests() const {
  core::MutexLock lock(mu_);
  return requests_;
}
int FakeNative::settingsOpened() const {
  core::MutexLock lock(mu_);
  return opened_;
}

}  // namespace tessaron::notificationcenter::testing
