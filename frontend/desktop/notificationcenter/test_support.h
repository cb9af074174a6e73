// Test support of the notification centre: an in-process Native that records what it was asked
// to show and draw, with switches for permission, the device identifier and failures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/notificationcenter/native.h"

namespace tessaron::notificationcenter::testing {

class FakeNative : public Native {
 public:
  struct Shown {
    notifications::v1::Notification notification;
    std::string organizationID;
  };

  bool BannersAllowed() override;
  core::Result<std::string> DeviceIdentifier() override;
  core::Error ShowBanner(const notifications::v1::Notification& notification,
                         std::string_view organizationID) override;
  core::Error RequestPermission(const core::Context& ctx) override;
  core::Error OpenSettings() override;
  core::Error SetBadge(int64_t count) override;

  // Switches.
  void setAllowed(bool allowed);
  // What RequestPermission turns the permission into (unchanged by default).
  void setGrantOnRequest(bool grant);
  void setDevice(std::string id);      // "" makes DeviceIdentifier fail
  void setNewDevice(bool created);     // the next DeviceIdentifier marks the device created
  void setShowError(core::Error err);  // ShowBanner fails with err while set
  void setRequestError(core::Error err);
  void setOpenSettingsError(core::Error err);
  void setBadgeError(core::Error err);
  // Called inside ShowBanner before it records, e.g. to revoke permission mid-pass.
  void setOnShow(std::function<void(const notifications::v1::Notification&)> fn);

  // Records.
  std::vector<Shown> shown() const;
  std::vector<std::string> shownIDs() const;
  std::vector<int64_t> badges() const;
  int permissionRequests() const;
  int settingsOpened() const;

 private:
  mutable core::Mutex mu_;
  bool allowed_ TESSARON_GUARDED_BY(mu_) = true;
  int grant_ TESSARON_GUARDED_BY(mu_) = -1;
  std::string device_ TESSARON_GUARDED_BY(mu_) = "5b2f8a9e-3c1d-4e6f-9a7b-0c1d2e3f4a5b";
  bool newDevice_ TESSARON_GUARDED_BY(mu_) = false;
  core::Error showError_ TESSARON_GUARDED_BY(mu_);
  core::Error requestError_ TESSARON_GUARDED_BY(mu_);
  core::Error openError_ TESSARON_GUARDED_BY(mu_);
  core::Error badgeError_ TESSARON_GUARDED_BY(mu_);
  std::function<void(const notifications::v1::Notification&)> onShow_ TESSARON_GUARDED_BY(mu_);
  std::vector<Shown> shown_ TESSARON_GUARDED_BY(mu_);
  std::vector<int64_t> badges_ TESSARON_GUARDED_BY(mu_);
  int requests_ TESSARON_GUARDED_BY(mu_) = 0;
  int opened_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::notificationcenter::testing
