// Native notifications: the desktop's notification service behind the notification centre's
// native side, the count on the launcher and the window's icon, and the observer that puts the
// count back after a window-manager restart and wakes the live updates after a resume.
//
// The desktop knows one notifier, one launcher entry and one observer per program, so they are
// process-wide here, as the click handler is.
#include <memory>
#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/notificationcenter/native.h"
#include "platform/notify/notify.h"
#include "platform/opener/opener.h"
#include "platform/settings/settings.h"

#ifndef TESSARON_DESKTOP_ENTRY
#define TESSARON_DESKTOP_ENTRY "tessaron"
#endif

namespace tessaron::desktop {
namespace {

namespace nc = notificationcenter;

struct Desktop {
  core::Mutex mu;
  std::unique_ptr<notify::Notifier> notifier TESSARON_GUARDED_BY(mu);
  core::CancelFunc cancel TESSARON_GUARDED_BY(mu);
  window::WindowContext wctx TESSARON_GUARDED_BY(mu);
  std::unique_ptr<notify::Badge> badge TESSARON_GUARDED_BY(mu);
  std::unique_ptr<notify::Restorer> restorer TESSARON_GUARDED_BY(mu);
  // The App whose window a click brings forward, set by its start and cleared by its stop, so a
  // click never reaches an App that has gone.
  App* app TESSARON_GUARDED_BY(mu) = nullptr;
  std::shared_ptr<nc::Native> native TESSARON_GUARDED_BY(mu);

  notify::LauncherEntry launcher{TESSARON_DESKTOP_ENTRY};
  notify::Observer observer;
  opener::Opener gnome{"gnome-control-center"};
  opener::Opener kde{"systemsettings"};

  window::WindowContext window() {
    core::MutexLock lock(mu);
    return wctx;
  }
};

Desktop& desktop() {
  static Desktop* const d = new Desktop();  // lives for the process, as the desktop's view of it
  return *d;
}

class DesktopNative final : public nc::Native {
 public:
  explicit DesktopNative(notify::Notifier* notifier, notify::Badge* badge)
      : notifier_(notifier), badge_(badge) {}

  bool BannersAllowed() override { return notifier_->Allowed(); }

  core::Result<std::string> DeviceIdentifier() override {
    auto path = settings::DefaultPath();
    if (!path.ok()) return path.error();
    settings::Store store(*path);
    auto id = notify::NativeNotificationDevice(store);
    if (id.ok() && notify::ConsumeNotificationDeviceCreated()) nc::markNotificationDeviceCreated();
    return id;
  }

  core::Error ShowBanner(const notifications::v1::Notification& n,
                         std::string_view organizationID) override {
    notify::Note note{n.id(),     n.title(),     n.body(),  n.service(),
                      n.action(), n.source_id(), n.run_id()};
    return notifier_->Show(note, organizationID);
  }

  core::Error RequestPermission(const core::Context& /*ctx*/) override {
    return notifier_->Request();
  }

  core::Error OpenSettings() override {
    Desktop& d = desktop();
    return notify::OpenNativeNotificationSettings(core::Context::Background(), &d.gnome, &d.kde);
  }

  core::Error SetBadge(int64_t count) override { return badge_->Apply(count); }

 private:
  notify::Notifier* notifier_;
  notify::Badge* badge_;
};

// The observer, once per process, with the context that ends it; a restarted window manager
// starts the restorer's series.
void startObserver(Desktop& d, const core::Context& ctx) {
  d.observer.Start(ctx, [&d] {
    core::MutexLock lock(d.mu);
    if (d.restorer) d.restorer->Signal();
  });
}

}  // namespace

void App::startNativeNotifications(const window::WindowContext& wctx) {
  Desktop& d = desktop();
  auto [nctx, cancel] = core::Context::WithCancel(wctx.ctx());
  notify::Badge* badge = nullptr;
  {
    core::MutexLock lock(d.mu);
    d.app = this;
    d.wctx = wctx;
    if (d.notifier) {
      // Once per process: a later App (tests make several) gets the same native side.
      std::shared_ptr<nc::Native> native = d.native;
      lock.Unlock();
      setNativeNotifications(native);
      return;
    }
    d.cancel = cancel;
    d.badge = std::make_unique<notify::Badge>(
        notify::BadgeSinks{[&d](int64_t count) { return d.launcher.Send(count); },
                           [&d](const std::string& rgba, int size) -> core::Error {
                             window::WindowContext w = d.window();
                             if (!w.valid() || w.ctx().Done()) return notify::ErrNoWindow;
                             if (core::Error err = w.SetIcon(size, rgba)) {
                               return core::Wrap(notify::ErrNoWindow, err.text());
                             }
                             return {};
                           }});
    badge = d.badge.get();
    d.restorer = std::make_unique<notify::Restorer>(core::SystemClock(),
                                                    [badge] { return badge->Restore(); });
  }
  startObserver(d, nctx);
  {
    core::MutexLock lock(d.mu);
    d.restorer->Start(nctx);
  }
  // Without a session bus the count's sends fail and say so to the badge's caller.
  (void)d.launcher.Start();

  notify::NotifierOptions options;
  options.desktop_entry = TESSARON_DESKTOP_ENTRY;
  core::Error err;
  auto icon = notify::InstallNotificationIcon(core::ExecutablePath().filename().string());
  if (icon.ok()) {
    options.icon_path = *icon;
  } else {
    err = icon.error();
  }
  auto notifier = std::make_unique<notify::Notifier>(std::move(options));
  if (err) {
    notifier->MarkFailed(nctx);  // a failed icon install is a failed start
  } else {
    err = notifier->Start(nctx, [&d](const notify::NotificationTarget& t) {
      App* app = nullptr;
      window::WindowContext w;
      {
        core::MutexLock lock(d.mu);
        app = d.app;
        w = d.wctx;
      }
      if (app == nullptr) return;
      showAppWindow(w);
      if (t.service.empty()) return;
      app->receiveNativeNotificationOpen(t.service, t.action, t.source_id, t.run_id,
                                         t.organization_id);
    });
  }
  if (err) core::Warn("initialize Windows notifications failed", {{"error", err.text()}});
  auto native = std::make_shared<DesktopNative>(notifier.get(), badge);
  {
    core::MutexLock lock(d.mu);
    d.notifier = std::move(notifier);
    d.native = native;
  }
  setNativeNotifications(native);
}

void App::stopNativeNotifications() {
  Desktop& d = desktop();
  core::CancelFunc cancel;
  notify::Notifier* notifier = nullptr;
  notify::Restorer* restorer = nullptr;
  {
    core::MutexLock lock(d.mu);
    if (d.app == this) d.app = nullptr;
    cancel = std::move(d.cancel);
    d.cancel = nullptr;
    notifier = d.notifier.get();
    restorer = d.restorer.get();
  }
  if (cancel) cancel();
  if (notifier != nullptr) notifier->Stop();
  if (restorer != nullptr) restorer->Stop();
  d.observer.Stop();
}

void App::startOSWakeObserver(const window::WindowContext& wctx) {
  Desktop& d = desktop();
  d.observer.SetWakeCallback([this] { handleOSWake(); });
  startObserver(d, wctx.ctx());
}

void App::stopOSWakeObserver() { desktop().observer.ClearWakeCallback(); }

}  // namespace tessaron::desktop
