// The kind-independent pieces of the shell: the operation registry, the asset table, the window
// context's forwarding and URL opening.
#include <glib.h>

#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "platform/window/host.h"
#include "platform/window/window.h"

namespace tessaron::window {

// Paths are stored as given, while Find strips leading slashes from what it looks up. An asset
// listed as "/app.js" would therefore never be found; list it as "app.js".
AssetTable::AssetTable(std::vector<Asset> assets) {
  for (const Asset& a : assets) by_path_.emplace(std::string(a.path), a);
}

// "//js/app.js" looks up "js/app.js", and both "" and "/" give index.html. The result points into
// the table, so it must not be used after the table is gone; null means no such asset.
const Asset* AssetTable::Find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : &it->second;
}

// Goes by the end of the path. No listed suffix is the end of another (".mjs" does not end in
// ".js"), so the order of the table does not matter; a new entry should keep it that way or come
// before the shorter one.
std::string MimeTypeFor(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (core::HasSuffix(path, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

// A second Add under the same name replaces the first operation. Find hands out pointers to the
// stored operations and a running call keeps using one, so finish all adding before calls start.
void Bindings::Add(std::string name, Operation op) { ops_[std::move(name)] = std::move(op); }

const Operation* Bindings::Find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> Bindings::Names() const {
  std::vector<std::string> names;
  names.reserve(ops_.size());
  for (const auto& [name, op] : ops_) names.push_back(name);
  return names;
}

WindowContext::WindowContext(std::shared_ptr<Host> host, core::Context ctx)
    : host_(std::move(host)), ctx_(std::move(ctx)) {}

// Without a host the event is dropped silently, as are the window actions below; the methods that
// return a result report an error instead.
void WindowContext::Emit(std::string_view name, const core::Json& payload) const {
  if (host_) host_->Emit(name, payload);
}

core::Error WindowContext::OpenURL(std::string_view url) const {
  // URLs can carry sign-in hints and tokens: no error text ever repeats one.
  if (!host_) return core::Errorf("window: no window to open the link");
  return host_->OpenURL(url);
}

void WindowContext::ShowApplication() const {
  if (host_) host_->WindowAction("show-application");
}
void WindowContext::Unminimise() const {
  if (host_) host_->WindowAction("unminimise");
}
void WindowContext::Show() const {
  if (host_) host_->WindowAction("show");
}

core::Error WindowContext::SetIcon(int size, std::string rgba) const {
  if (!host_) return core::Errorf("window: no window");
  // Four bytes a pixel: size 64 needs 64 * 64 * 4 = 16384 bytes. The range is checked first, so a
  // negative size never reaches the cast and the product stays at or below 4194304.
  if (size <= 0 || size > 1024 || rgba.size() != static_cast<size_t>(size) * size * 4) {
    return core::Errorf("window: the icon is not %d x %d RGBA pixels", size, size);
  }
  return host_->SetIcon(size, std::move(rgba));
}

namespace {
// Shared by the three dialog methods, which differ only in the kind. The context is the one passed
// by the caller, not the window's own.
core::Result<std::string> RunDialog(const std::shared_ptr<Host>& host, const core::Context& ctx,
                                    DialogKind kind, const DialogOptions& o) {
  if (!host) return core::Errorf("window: no window for a dialog");
  return host->Dialog(ctx, kind, o);
}
}  // namespace

core::Result<std::string> WindowContext::OpenFileDialog(const core::Context& ctx,
                                                        const DialogOptions& o) const {
  return RunDialog(host_, ctx, DialogKind::kOpenFile, o);
}
core::Result<std::string> WindowContext::OpenFolderDialog(const core::Context& ctx,
                                                          const DialogOptions& o) const {
  return RunDialog(host_, ctx, DialogKind::kOpenFolder, o);
}
core::Result<std::string> WindowContext::SaveFileDialog(const core::Context& ctx,
                                                        const DialogOptions& o) const {
  return RunDialog(host_, ctx, DialogKind::kSaveFile, o);
}

core::Error CheckBrowserURL(std::string_view url) {
  // The bytes are read as unsigned: with a signed char, the bytes of non-ASCII UTF-8 text would be
  // negative and count as control characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return core::Errorf("window: refusing URL with control characters");
  }
  std::string lower;
  for (char c : url.substr(0, 8)) lower.push_back(static_cast<char>(g_ascii_tolower(c)));
  if (!core::HasPrefix(lower, "https://") && !core::HasPrefix(lower, "http://") &&
      !core::HasPrefix(lower, "mailto:")) {
    return core::Errorf("window: refusing to open a link: only http, https and mailto links open");
  }
  return {};
}

core::Error SpawnXdgOpen(std::string_view url) {
  // An accepted address starts with one of three schemes, so xdg-open cannot take it for an option
  // beginning with a dash.
  if (auto err = CheckBrowserURL(url)) return err;
  // A string_view need not end in a zero byte and argv needs writable text, hence the copy.
  std::string u(url);
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), u.data(), nullptr};
  GError* gerr = nullptr;
  // The child is reaped by GLib; its output goes where ours goes.
  GPid pid = 0;
  gboolean ok =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                    nullptr, nullptr, &pid, &gerr);
  if (!ok) {
    // The message is put into the error before gerr is freed on the next line.
    auto err = core::Errorf("window: open link: %s", gerr ? gerr->message : "xdg-open failed");
    if (gerr) g_error_free(gerr);
    return err;
  }
  // G_SPAWN_DO_NOT_REAP_CHILD makes this watch necessary, or the finished child would stay a
  // zombie. It fires from the default GLib main context, so a main loop must be running there.
  // Success of this function means only that xdg-open started, not that the link opened.
  g_child_watch_add(
      pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return {};
}

}  // namespace tessaron::window
