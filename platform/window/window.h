// The desktop window shell: one top-level window hosting a web view that shows the embedded web
// interface, with a bridge through which the page calls bound operations by name and receives
// named events.
//
//   window::Bindings ops;                 // name → operation, filled once before Run
//   window::Options opts{...};            // title, sizes, assets, hooks, single-instance lock
//   window::Shell shell(std::move(opts)); // GTK + WebKitGTK; Shell::Kind::kHeadless for tests
//   auto outcome = shell.Run();           // returns after the window closed and on_shutdown ran
//
// Ownership: the Shell owns the window, the web view, the single-instance lock and every call
// task; Bindings and AssetTable are borrowed and must outlive Run. A WindowContext is a cheap
// handle that stays safe to use (and does nothing) after the window is gone.
//
// Threads: Run blocks the calling thread, which becomes the interface thread. The start and
// page-loaded hooks run on it; each page call runs on a task of its own; the second-launch
// handler runs on the lock's listener task. WindowContext and Shell::Close may be used from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::window {

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

// One embedded file, addressed by its path relative to the interface folder ("index.html",
// "assets/index-3f2a.js"). The bytes are not owned: they live in the executable.
struct Asset {
  std::string_view path;
  std::string_view data;
};

// The embedded interface folder, served from memory as the page's own origin.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> assets);
  // The file at path, with "" and "/" meaning "index.html"; nullptr when there is none.
  const Asset* Find(std::string_view path) const;
  size_t size() const { return by_path_.size(); }

 private:
  std::map<std::string, Asset, std::less<>> by_path_;
};

// The content type served for a file name ("text/html; charset=utf-8" for .html …).
std::string MimeTypeFor(std::string_view path);

// An operation the page can call: JSON arguments (always an array) in, a JSON result or an
// error out. ctx derives from the window context: it is cancelled when the window has closed and
// the call is being abandoned, or earlier when the options' context ends.
using Operation =
    std::function<core::Result<core::Json>(const core::Context& ctx, const core::Json& args)>;

// The registry of bound operations. Filled before Run and read-only afterwards, so lookups need
// no lock.
class Bindings {
 public:
  // Binding a name again replaces its operation.
  void Add(std::string name, Operation op);
  const Operation* Find(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Operation, std::less<>> ops_;
};

// What a file dialog asks for. Patterns are shell globs ("*.xlsx").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};
struct DialogOptions {
  std::string title;
  std::string default_folder;
  std::string default_name;  // save dialogs
  std::vector<FileFilter> filters;
};

class Host;

// The window as the application sees it: emit events, open a URL, bring the window forward,
// ask for files. An empty context (the default) belongs to no window; every call on it does
// nothing and dialogs fail.
class WindowContext {
 public:
  WindowContext() = default;
  WindowContext(std::shared_ptr<Host> host, core::Context ctx);

  bool valid() const { return host_ != nullptr; }
  // Cancelled once the window has closed and the shut-down hook has returned, or earlier when
  // the options' context ends.
  const core::Context& ctx() const { return ctx_; }

  // Sends a named event with one JSON payload to the page; dropped when the page is gone.
  void Emit(std::string_view name, const core::Json& payload) const;
  // Opens an http, https or mailto URL in the user's browser (xdg-open).
  core::Error OpenURL(std::string_view url) const;
  void ShowApplication() const;
  void Unminimise() const;
  void Show() const;
  // Sets the window's icon: size x size pixels, RGBA bytes with rows top first. Fails when the
  // context has no window, the window has gone or the image does not have that size.
  core::Error SetIcon(int size, std::string rgba) const;

  // The chosen path, or "" when the user cancelled. Block until the user answers or ctx ends.
  core::Result<std::string> OpenFileDialog(const core::Context& ctx, const DialogOptions& o) const;
  core::Result<std::string> OpenFolderDialog(const core::Context& ctx,
                                             const DialogOptions& o) const;
  core::Result<std::string> SaveFileDialog(const core::Context& ctx, const DialogOptions& o) const;

 private:
  std::shared_ptr<Host> host_;
  core::Context ctx_;
};

// What a second launch hands to the running instance.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string working_dir;
};

struct SingleInstanceOptions {
  std::string id;  // names the lock; one running instance per id
  std::function<void(const LaunchRequest&)> on_second_launch;
};

struct Options {
  std::string title;
  int width = 1024, height = 768;
  int min_width = 0, min_height = 0;
  std::optional<std::pair<int, int>> max_size;  // none: no maximum
  Rgba background;
  const AssetTable* assets = nullptr;
  const Bindings* bindings = nullptr;
  // The parent of the window context, and so of every page call's context: the application
  // ends it to end every call still running (the root when not set).
  core::Context context;

  std::function<void(const WindowContext&)> on_startup;    // once, after the window exists
  std::function<void(const WindowContext&)> on_dom_ready;  // each time the page has loaded
  std::function<void(const WindowContext&)> on_shutdown;   // once, after the window closed
  // Each step of the window's start as it is reached, once each, on the interface thread:
  // "window created", "window mapped", "page loaded", then the steps the page reports through
  // window.tessaron.mark(step) (texts of at most 64 bytes, passed on as they are).
  std::function<void(std::string_view step)> on_start_step;

  std::optional<SingleInstanceOptions> single_instance;
  LaunchRequest launch;  // this launch's arguments, forwarded when another instance runs
};

enum class Outcome {
  kClosed,     // the window ran and was closed
  kForwarded,  // another instance holds the lock; this launch's arguments went to it
};

// One event as the headless shell recorded it.
struct RecordedEvent {
  std::string name;
  core::Json payload;
};

class Shell {
 public:
  enum class Kind { kGtk, kHeadless };

  explicit Shell(Options options, Kind kind = Kind::kGtk);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs until the window closes. Fails when no display can be opened or the lock can be
  // neither taken nor reached.
  core::Result<Outcome> Run();

  // Asks the window to close, as the user would; safe from any thread, before or during Run.
  void Close();

  // True once the page has loaded for the first time (both kinds).
  bool WaitPageLoaded(std::chrono::milliseconds bound);

  // Headless kind only: what the page would see and do.
  // Calls a bound operation the way the page does (own task, JSON round trip) and waits.
  core::Result<core::Json> CallFromPage(std::string_view name, const core::Json& args);
  std::vector<RecordedEvent> Events() const;
  std::vector<std::string> OpenedURLs() const;
  std::vector<std::string> WindowActions() const;  // "show-application", "unminimise", "show"
  // Headless: every window icon set (RGBA bytes), in order.
  std::vector<std::string> WindowIcons() const;
  // The answer the next dialogs give: a path, or "" for a cancelled dialog.
  void SetDialogAnswer(std::string path);

  // GTK kind only: runs a script in the page (tests drive the page through it).
  void EvaluateScript(std::string script);
  // GTK kind only: saves what the web view shows now, the page's latest rendering, as a PNG file
  // (tests keep screenshots with it). Blocks until the file is written, the window is gone or the
  // bound passes.
  core::Error SaveSnapshot(const std::string& path, std::chrono::milliseconds bound);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron::window
