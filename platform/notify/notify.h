// Desktop integration for notifications: banners through the session bus's desktop notification
// service (org.freedesktop.Notifications) with a click that comes back as a notification target,
// the unread count on the launcher (the launcher-entry signal) and on the window's icon, and an
// observer thread that notices a restarted window manager (to put the count back) and a resume
// from sleep (logind's PrepareForSleep).
//
// Pieces, each usable alone:
//   - the launch payload kept with every banner and decoded on a click (LaunchString,
//     NotificationTargetFromLaunch), the tag that makes a banner replace the last one of the same
//     notification (NotificationTag), and the markup escaping of its texts (EscapeMarkup);
//   - the device identifier in the settings file and the icon file sent with each banner;
//   - Notifier: one connection to the notification service, with its state, its clicks and its
//     closings;
//   - NewBadgeIcon and Badge: the count drawn as a 32 x 32 disc, sent to the launcher and composed
//     onto the window's icon;
//   - Restorer and Observer: the re-application of the count after the window manager restarts,
//     and the wake callback after a resume.
//
// Thread-safety: every class may be used from any thread; callbacks run on the observer's or the
// notifier's own thread (never under one of their locks) or, for the wake callback, on a task of
// its own.
#pragma once

#include <atomic>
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

namespace tessaron::settings {
class Store;
}
namespace tessaron::opener {
class Opener;
}

namespace tessaron::notify {

// The errors the program shows.
extern const core::Error ErrNotInitialized;  // "desktop notifications are not initialized"
// "desktop notifications could not initialize; restart Tessaron or check notification settings"
extern const core::Error ErrInitFailed;
extern const core::Error
    ErrNotAllowed;  // "allow Tessaron notifications in your desktop's settings"
// "open your desktop's settings → Notifications and turn on Tessaron"
extern const core::Error ErrOpenSettings;
extern const core::Error ErrNoWindow;  // "application taskbar window unavailable"

// One backend notification, as far as a banner needs it.
struct Note {
  std::string id, title, body, service, action, source_id, run_id;
};

// What a click on a banner points at.
struct NotificationTarget {
  std::string service, action, source_id, run_id, organization_id;
  bool operator==(const NotificationTarget&) const = default;
};
core::Json ToJson(const NotificationTarget& t);  // run_id, organization_id left out when empty

// The launch object {"action": "DEFAULT_ACTION", "payload": {"id", "title", "body"?, "data"}}
// with "data" holding the six members id, service, action, source_id, run_id, organization_id
// (sorted), and the launch string: that object's compact JSON in standard Base64.
core::Json LaunchObject(const Note& note, std::string_view organization_id);
std::string LaunchString(const Note& note, std::string_view organization_id);
// The target of a launch string: its payload's "data" read by NotificationTargetFromUserInfo.
// A launch string that does not decode to a launch object gives the empty target. Bounded: a
// string of more than kMaxLaunchBytes gives the empty target.
inline constexpr size_t kMaxLaunchBytes = 64 * 1024;
NotificationTarget NotificationTargetFromLaunch(std::string_view launch);
// Each of service, action, source_id, run_id, organization_id: a string trimmed of white space;
// missing or of another type, empty. A value that is not an object gives the empty target.
NotificationTarget NotificationTargetFromUserInfo(const core::Json& user_info);

// The identifier trimmed, without "-", cut to 16 bytes; "tessaron" when that is empty.
std::string NotificationTag(std::string_view id);
// Text as XML character data: & < > " ' tab LF CR as character references, characters XML does
// not allow (and invalid UTF-8) as U+FFFD.
std::string EscapeMarkup(std::string_view text);

// The device identifier under "Software\Tessaron\Notifications", "DeviceID": returned as stored
// when it reads as a UUID (canonical, "urn:uuid:", braces or 32 hex digits); otherwise, or when
// missing, a new version-4 UUID is stored and returned and the device-created flag is set (not
// when the store fails).
core::Result<std::string> NativeNotificationDevice(settings::Store& store);
// Reads and clears the device-created flag.
bool ConsumeNotificationDeviceCreated();

// The embedded application icon (a 1024 x 1024 RGBA PNG).
std::string_view EmbeddedIcon();
// Writes the icon to AppConfigDir()/Notifications/<program's file name>/icon-<16 hex>.png
// (folder 0700, file 0600) unless a file of the same bytes is there, and returns its path.
core::Result<std::filesystem::path> InstallNotificationIcon(std::string_view program_name);

// ---- Badge icon -------------------------------------------------------------------------------

// The count's label: decimal below 100, "99+" from 100; "" at 0 or below.
std::string BadgeLabel(int64_t count);
// The 32 x 32 badge, rows top first, each pixel 0xAARRGGBB: a red disc with the label's glyphs.
std::vector<uint32_t> BadgePixels(std::string_view label);
// The same as a GdkPixbuf (non-premultiplied RGBA), returned as an owned reference; unref it with
// g_object_unref. Fails with "create badge color bitmap" when no pixbuf can be made.
core::Result<void*> NewBadgeIcon(std::string_view label);
// The window icon of the given size: the embedded icon scaled, with the badge for label drawn
// at its bottom right (nothing for ""); RGBA bytes, rows top first.
core::Result<std::string> BadgedWindowIcon(std::string_view label, int size);

// ---- Notifier ---------------------------------------------------------------------------------

struct NotifierOptions {
  std::string app_name = "Tessaron";
  // The desktop entry's name without ".desktop" (a build setting), for the "desktop-entry" hint
  // and the desktop's per-application switch.
  std::string desktop_entry;
  // The icon file sent with each banner.
  std::filesystem::path icon_path;
  // The bound of every call to the notification service.
  std::chrono::milliseconds call_timeout{5000};
};

class Notifier {
 public:
  // Every click: the target (empty service for a banner that opens nothing).
  using ClickHandler = std::function<void(const NotificationTarget&)>;

  explicit Notifier(NotifierOptions options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Derives the notification context from ctx, connects to the session bus and asks the service
  // for its identity. With no bus or no service answering the start fails: the context is kept
  // with ErrInitFailed, the warning "initialize Windows notifications failed" is not written here
  // (the caller logs), and no click is handled. A second start does nothing.
  core::Error Start(const core::Context& ctx, ClickHandler on_click);
  // Keeps ctx's child as the notification context with ErrInitFailed, as a failed start does:
  // for a start that failed before the service was asked (the icon could not be written).
  void MarkFailed(const core::Context& ctx);
  // Cancels the notification context and disconnects. The stored state stays.
  void Stop();

  // The notification context with the start's error; ErrNotInitialized before the start.
  core::Result<core::Context> NotificationContext() const;
  // Started without error, the service answering, and the desktop's per-application switch (if
  // it has one) on.
  bool Allowed();
  // ErrNotInitialized / the start's error / ErrNotAllowed.
  core::Error Request();
  // One banner: the title as summary, the body escaped, the icon, one "default" action, the sound
  // "message-new-instant", replacing the last banner shown for the same tag.
  core::Error Show(const Note& note, std::string_view organization_id);

  // How many banners are kept for their clicks (for tests).
  size_t PendingLaunches() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Starts the desktop's notification settings: gnome-control-center notifications, else
// systemsettings kcm_notifications. ErrOpenSettings when neither starts and ends well.
core::Error OpenNativeNotificationSettings(const core::Context& ctx, opener::Opener* gnome,
                                           opener::Opener* kde);

// ---- Badge ------------------------------------------------------------------------------------

// Where the count goes: the launcher entry and the window's icon.
struct BadgeSinks {
  // Sends count (count-visible when > 0) for the launcher entry.
  std::function<core::Error(int64_t count)> launcher;
  // Sets the window's icon (RGBA, size x size); ErrNoWindow when there is no window.
  std::function<core::Error(const std::string& rgba, int size)> window_icon;
};

class Badge {
 public:
  explicit Badge(BadgeSinks sinks, int icon_size = 64);
  // Remembers count (even when setting fails) and sets it.
  core::Error Apply(int64_t count);
  // Sets the remembered count again.
  core::Error Restore();
  int64_t count() const;

 private:
  core::Error set(int64_t count) TESSARON_REQUIRES(mu_);
  BadgeSinks sinks_;
  int icon_size_;
  mutable core::Mutex mu_;
  int64_t count_ TESSARON_GUARDED_BY(mu_) = 0;
  // The icon last set, so an unchanged icon is not sent again.
  std::string last_label_ TESSARON_GUARDED_BY(mu_);
  bool icon_set_ TESSARON_GUARDED_BY(mu_) = false;
};

// The launcher-entry service: the signal com.canonical.Unity.LauncherEntry.Update for
// "application://<desktop entry>.desktop", and the same answer to Query on its object.
class LauncherEntry {
 public:
  explicit LauncherEntry(std::string desktop_entry);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;
  // Connects to the session bus and exports the Query method.
  core::Error Start();
  core::Error Send(int64_t count);
  std::string AppUri() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// ---- Restorer and observer ---------------------------------------------------------------------

// After each signal: five calls of restore, 1, 2, 4, 8 and 15 s apart (1, 3, 7, 15 and 30 s after
// the signal), all made even after a success; the warning "restore taskbar badge failed" when the
// fifth failed. A signal during a series leaves one more series to follow; more are dropped.
class Restorer {
 public:
  Restorer(core::Clock& clock, std::function<core::Error()> restore);
  ~Restorer();
  void Start(const core::Context& ctx);
  void Stop();
  // Never blocks.
  void Signal();

 private:
  void run(const core::Context& ctx);
  core::Clock& clock_;
  std::function<core::Error()> restore_;
  core::Mutex mu_;
  core::CondVar cv_;
  bool pending_ TESSARON_GUARDED_BY(mu_) = false;
  core::Task task_;
};

struct ObserverOptions {
  // The X display for the window-manager watch ("" = $DISPLAY); none watched when unset.
  std::string display;
  // Watch logind on the system bus.
  bool watch_sleep = true;
};

// One thread with its own GLib main context: the root window's _NET_SUPPORTING_WM_CHECK on an X
// connection of its own (a change to a new window means a restarted window manager: on_restart)
// and logind's PrepareForSleep(false) (a resume: the wake callback, on a task of its own). Starts
// once; ends with its context. A source that cannot be watched logs "taskbar observer stopped"
// with the error; the other goes on.
class Observer {
 public:
  explicit Observer(ObserverOptions options = {});
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // The first call starts the thread; later calls do nothing.
  void Start(const core::Context& ctx, std::function<void()> on_restart);
  void SetWakeCallback(std::function<void()> wake);
  void ClearWakeCallback();
  // Waits (bounded) for the thread to end after its context ended.
  void Stop();
  // Whether the sources are being watched (for tests: the subscriptions are in place).
  bool WaitReady(std::chrono::milliseconds bound);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaron::notify
