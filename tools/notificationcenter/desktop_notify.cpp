// tessaron-desktop-notify: the desktop side of notifications from the command line.
//
//   show NOTE.json [ORG]
//       Shows the note ({"id", "title", "body", "service", "action", "source_id", "run_id"}, all
//       strings, all optional) as one banner for the organisation ORG, then waits: a click prints
//       its target as one JSON line; a banner closed without a click ends with nothing printed.
//   badge N
//       Sends the count N for the launcher entry ("tessaron.desktop", or $TESSARON_DESKTOP_ENTRY).
//   badge-icon N FILE.png
//       Writes the 32 x 32 badge for the count N to FILE.png.
//
// Exit status: 0 done, 1 the operation failed (its error on standard error), 2 bad usage.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "platform/notify/notify.h"

namespace notify = tessaron::notify;
namespace core = tessaron::core;

namespace {

constexpr char kUsage[] =
    "usage: tessaron-desktop-notify show NOTE.json [ORG]\n"
    "       tessaron-desktop-notify badge N\n"
    "       tessaron-desktop-notify badge-icon N FILE.png\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int failed(const core::Error& err) {
  std::fprintf(stderr, "tessaron-desktop-notify: %s\n", err.text().c_str());
  return 1;
}

std::optional<int64_t> count(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string entry() {
  const char* e = std::getenv("TESSARON_DESKTOP_ENTRY");
  return e != nullptr && *e != '\0' ? e : "tessaron";
}

int show(const std::string& file, const std::string& org) {
  auto text = core::ReadFileBounded(file, 1 << 20);
  if (!text.ok()) return failed(text.error());
  auto doc = core::ParseJson(*text);
  if (!doc.ok()) return failed(doc.error());
  if (auto err = core::CheckKnownKeys(
          *doc, {"id", "title", "body", "service", "action", "source_id", "run_id"})) {
    return failed(err);
  }
  notify::Note note;
  for (auto [key, out] : {std::pair{"id", &note.id},
                          {"title", &note.title},
                          {"body", &note.body},
                          {"service", &note.service},
                          {"action", &note.action},
                          {"source_id", &note.source_id},
                          {"run_id", &note.run_id}}) {
    if (auto err = core::ReadString(*doc, key, out)) return failed(err);
  }
  auto icon = notify::InstallNotificationIcon("tessaron-desktop-notify");
  if (!icon.ok()) return failed(icon.error());
  notify::NotifierOptions options;
  options.desktop_entry = entry();
  options.icon_path = *icon;
  notify::Notifier notifier(options);
  std::atomic<bool> clicked{false};
  if (auto err =
          notifier.Start(core::Context::Background(), [&](const notify::NotificationTarget& t) {
            std::printf("%s\n", core::WriteJsonOrNull(notify::ToJson(t)).c_str());
            std::fflush(stdout);
            clicked = true;
          })) {
    return failed(err);
  }
  if (auto err = notifier.Show(note, org)) return failed(err);
  while (!clicked && notifier.PendingLaunches() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  notifier.Stop();
  return 0;
}

int badge(int64_t n) {
  notify::LauncherEntry launcher(entry());
  if (auto err = launcher.Start()) return failed(err);
  if (auto err = launcher.Send(n < 0 ? 0 : n)) return failed(err);
  return 0;
}

int badgeIcon(int64_t n, const std::string& file) {
  auto icon = notify::NewBadgeIcon(notify::BadgeLabel(n));
  if (!icon.ok()) return failed(icon.error());
  auto* p = static_cast<GdkPixbuf*>(*icon);
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save(p, file.c_str(), "png", &err, nullptr);
  g_object_unref(p);
  if (!ok) {
    std::string text = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return failed(core::Error::New("write " + file + ": " + text));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  if (cmd == "show" && (argc == 3 || argc == 4)) return show(argv[2], argc == 4 ? argv[3] : "");
  if (cmd == "badge" && argc == 3) {
    auto n = count(argv[2]);
    return n ? badge(*n) : usage();
  }
  if (cmd == "badge-icon" && argc == 4) {
    auto n = count(argv[2]);
    return n ? badgeIcon(*n, argv[3]) : usage();
  }
  return usage();
}
