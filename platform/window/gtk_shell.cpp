// The GTK 3 + WebKitGTK 4.1 kind. All GTK and WebKit calls happen on the thread that runs the
// shell; other threads hand work to it through the default GLib main context.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/window/display.h"
#include "platform/window/shell_impl.h"

namespace tessaron::window {
namespace {

constexpr char kScheme[] = "tessaron-app";
constexpr char kEntryURL[] = "tessaron-app://app/index.html";

// The scheme is registered once per process; it serves whichever table the running shell has.
std::atomic<const AssetTable*> g_assets{nullptr};

// Whether OpenDisplayWithoutGL set GDK_GL, which the first display opening then clears.
std::atomic<bool> g_gl_disabled_for_display{false};

// The script compilers' settings RunPageScriptsWithoutOptimisingCompilers made, set back to
// JavaScriptCore's defaults once the page has loaded (its web process has started with them).
constexpr const char* kScriptCompilerSettings[] = {"JSC_useDFGJIT", "JSC_useFTLJIT"};
std::atomic<bool> g_script_compilers_set[std::size(kScriptCompilerSettings)] = {};

void RunOnUi(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The widgets, touched only on the interface thread; `alive` turns false when they are gone.
struct GtkState {
  std::thread::id ui_thread;
  std::atomic<bool> alive{false};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void Evaluate(const std::shared_ptr<GtkState>& state, std::string script) {
  RunOnUi([state, script = std::move(script)] {
    if (!state->alive) return;
    webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

// One snapshot request: the interface thread fills it in, the caller waits on it with a bound.
struct SnapshotWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  core::Error err;
  std::string path;
  void Finish(core::Error e) {
    {
      std::lock_guard<std::mutex> l(mu);
      done = true;
      err = std::move(e);
    }
    cv.notify_all();
  }
};

core::Error Snapshot(const std::shared_ptr<GtkState>& state, const std::string& path,
                     std::chrono::milliseconds bound) {
  auto wait = std::make_shared<SnapshotWait>();
  wait->path = path;
  RunOnUi([state, wait] {
    if (!state->alive) {
      wait->Finish(core::Error::New("snapshot: the window is gone"));
      return;
    }
    webkit_web_view_get_snapshot(
        state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<SnapshotWait>> w(
              static_cast<std::shared_ptr<SnapshotWait>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            std::string why = error ? error->message : "no image";
            if (error) g_error_free(error);
            (*w)->Finish(core::Errorf("snapshot: %s", why));
            return;
          }
          cairo_status_t written = cairo_surface_write_to_png(surface, (*w)->path.c_str());
          cairo_surface_destroy(surface);
          (*w)->Finish(
              written == CAIRO_STATUS_SUCCESS
                  ? core::Error()
                  : core::Errorf("snapshot: %s: %s", (*w)->path, cairo_status_to_string(written)));
        },
        new std::shared_ptr<SnapshotWait>(wait));
  });
  std::unique_lock<std::mutex> l(wait->mu);
  if (!wait->cv.wait_for(l, bound, [&] { return wait->done; })) {
    return core::Errorf("snapshot: not taken within %d ms", static_cast<int>(bound.count()));
  }
  return wait->err;
}

struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  core::Result<std::string> result = std::string();
  GtkFileChooserNative* dialog = nullptr;  // interface thread only; null once answered or closed
};

// Closes a dialog nobody waits for any more; interface thread.
void Abandon(const std::shared_ptr<DialogWait>& wait) {
  GtkFileChooserNative* d = wait->dialog;
  if (d == nullptr) return;
  wait->dialog = nullptr;
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d));
  g_object_unref(d);
}

class GtkHost final : public Host {
 public:
  explicit GtkHost(std::shared_ptr<GtkState> state) : state_(std::move(state)) {}

  void Emit(std::string_view name, const core::Json& payload) override {
    Evaluate(state_, EventScript(name, payload));
  }
  core::Error OpenURL(std::string_view url) override { return SpawnXdgOpen(url); }

  void WindowAction(std::string_view action) override {
    std::string a(action);
    RunOnUi([state = state_, a] {
      if (!state->alive) return;
      GtkWindow* w = GTK_WINDOW(state->window);
      if (a == "show-application") {
        gtk_widget_show(state->window);
      } else if (a == "unminimise") {
        gtk_window_deiconify(w);
      } else {
        gtk_window_present(w);
      }
    });
  }

  core::Error SetIcon(int size, std::string rgba) override {
    if (!state_->alive) return core::Errorf("window: the window has closed");
    auto pixels = std::make_shared<std::string>(std::move(rgba));
    RunOnUi([state = state_, pixels, size] {
      if (!state->alive) return;
      GBytes* bytes = g_bytes_new(pixels->data(), pixels->size());
      GdkPixbuf* icon =
          gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
      g_bytes_unref(bytes);
      gtk_window_set_icon(GTK_WINDOW(state->window), icon);
      g_object_unref(icon);
    });
    return {};
  }

  core::Result<std::string> Dialog(const core::Context& ctx, DialogKind kind,
                                   const DialogOptions& o) override {
    if (std::this_thread::get_id() == state_->ui_thread) {
      return core::Errorf("window: a dialog cannot wait on the interface thread");
    }
    auto wait = std::make_shared<DialogWait>();
    RunOnUi([state = state_, wait, kind, o] { Open(state, wait, kind, o); });
    std::unique_lock<std::mutex> l(wait->mu);
    while (!wait->done) {
      if (ctx.Done() || !state_->alive) {
        l.unlock();
        RunOnUi([wait] { Abandon(wait); });
        return ctx.Done() ? ctx.Err() : core::Errorf("window: the window has closed");
      }
      wait->cv.wait_for(l, std::chrono::milliseconds(100));
    }
    return wait->result;
  }

 private:
  static void Finish(const std::shared_ptr<DialogWait>& wait, core::Result<std::string> r) {
    {
      std::lock_guard<std::mutex> l(wait->mu);
      wait->done = true;
      wait->result = std::move(r);
    }
    wait->cv.notify_all();
  }

  static void Open(const std::shared_ptr<GtkState>& state, const std::shared_ptr<DialogWait>& wait,
                   DialogKind kind, const DialogOptions& o) {
    if (!state->alive) return Finish(wait, core::Errorf("window: the window has closed"));
    GtkFileChooserAction action = kind == DialogKind::kOpenFolder
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : kind == DialogKind::kSaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = kind == DialogKind::kSaveFile ? "_Save" : "_Open";
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                    GTK_WINDOW(state->window), action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (kind == DialogKind::kSaveFile)
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.default_folder.empty())
      gtk_file_chooser_set_current_folder(chooser, o.default_folder.c_str());
    if (!o.default_name.empty() && kind == DialogKind::kSaveFile) {
      gtk_file_chooser_set_current_name(chooser, o.default_name.c_str());
    }
    for (const FileFilter& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    auto* holder = new std::shared_ptr<DialogWait>(wait);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* w = static_cast<std::shared_ptr<DialogWait>*>(data);
          if ((*w)->dialog == nullptr) return;  // abandoned: its waiter has gone
          (*w)->dialog = nullptr;
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              path = name;
              g_free(name);
            }
          }
          Finish(*w, path);
          g_object_unref(d);
        }),
        holder,
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); },
        GConnectFlags(0));
    wait->dialog = dialog;
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  std::shared_ptr<GtkState> state_;
};

void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const AssetTable* assets = g_assets.load();
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = assets ? assets->Find(path ? path : "") : nullptr;
  if (asset == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes live in the executable for the life of the process: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  std::string mime = MimeTypeFor(asset->path);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebContext* g_app_context = nullptr;  // made once, on the UI thread, and kept

// The page's own context rather than WebKit's default, since only a new context takes memory
// settings. Without a limit the web process frees its caches only when the whole machine runs
// short, and over a session of searches it kept about 20 MB of what it had held while busy;
// against 128 MB it releases caches once it passes a third of that and more at half, checked
// every 5 s, which halves that growth and costs nothing measurable while idle.
constexpr guint kWebMemoryLimitMB = 128;
constexpr double kWebMemoryPollSeconds = 5.0;

WebKitWebContext* AppWebContext() {
  if (g_app_context != nullptr) return g_app_context;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  g_app_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  WebKitWebContext* context = g_app_context;
  // The page comes from memory and never navigates away: a cache of loads or of pages left
  // behind would only hold memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return g_app_context;
}

bool IsOwnURI(const char* uri) { return uri && core::HasPrefix(uri, "tessaron-app://app/"); }

// Keeps the view on the embedded interface: other destinations open in the user's browser.
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsOwnURI(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && webkit_navigation_action_is_user_gesture(action) && !CheckBrowserURL(uri)) {
    if (auto err = SpawnXdgOpen(uri)) core::Logf("window: %v", err);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct RunState {
  Shell::Impl* impl;
  std::shared_ptr<GtkState> gtk;
  WindowContext window;
  // Interface thread only. The start hook runs once the window is on screen, while the page
  // loads beside it; page calls and the page-loaded hook that come before it are held.
  bool startup_began = false;
  bool started = false;
  bool mapped = false;
  bool page_loaded = false;  // seen by WebKit; told to the hooks once started
  std::vector<PageCall> held;
  guint startup_source = 0;
  guint fallback_source = 0;
};

void Step(RunState* rs, std::string_view step) {
  if (rs->impl->options.on_start_step) rs->impl->options.on_start_step(step);
}

void Dispatch(RunState* rs, PageCall call) {
  std::shared_ptr<CallRunner> calls;
  {
    std::lock_guard<std::mutex> l(rs->impl->mu);
    calls = rs->impl->calls;
  }
  auto gtk_state = rs->gtk;
  calls->Run(std::move(call), [gtk_state](int64_t id, core::Result<core::Json> result) {
    Evaluate(gtk_state, SettleScript(id, result));
  });
}

void PageLoaded(RunState* rs) {
  // The web process runs the page with the settings it started with; the browsers and viewers
  // the program opens from now on (a WebKit browser among them) get JavaScriptCore's defaults.
  // Replacing a value swaps one pointer in the environment, safe while other threads read it.
  for (size_t i = 0; i < std::size(kScriptCompilerSettings); ++i) {
    if (g_script_compilers_set[i].exchange(false)) ::setenv(kScriptCompilerSettings[i], "true", 1);
  }
  rs->impl->MarkLoaded();
  if (rs->impl->options.on_dom_ready) rs->impl->options.on_dom_ready(rs->window);
}

// Runs the start hook once, then what waited for it in the order it came.
void RunStartup(RunState* rs) {
  if (rs->startup_began) return;
  rs->startup_began = true;
  for (guint* id : {&rs->startup_source, &rs->fallback_source}) {
    if (*id != 0) g_source_remove(*id);
    *id = 0;
  }
  if (rs->impl->options.on_startup) rs->impl->options.on_startup(rs->window);
  rs->started = true;
  std::vector<PageCall> held;
  held.swap(rs->held);
  for (PageCall& call : held) Dispatch(rs, std::move(call));
  if (rs->page_loaded && rs->gtk->alive) PageLoaded(rs);
}

// Each source is ended by its own return: it forgets its id so that RunStartup removes only
// the other one.
gboolean RunStartupWhenMapped(gpointer data) {
  auto* rs = static_cast<RunState*>(data);
  rs->startup_source = 0;
  RunStartup(rs);
  return G_SOURCE_REMOVE;
}
gboolean RunStartupAnyway(gpointer data) {
  auto* rs = static_cast<RunState*>(data);
  rs->fallback_source = 0;
  RunStartup(rs);
  return G_SOURCE_REMOVE;
}

// A window manager that never maps the window must not keep the program from starting.
constexpr guint kStartupFallbackMs = 1000;

}  // namespace

void OpenDisplayWithoutGL() {
  if (std::getenv("GDK_GL") != nullptr) return;
  if (::setenv("GDK_GL", "disable", 0) == 0) g_gl_disabled_for_display = true;
}

void RunPageScriptsWithoutOptimisingCompilers() {
  for (size_t i = 0; i < std::size(kScriptCompilerSettings); ++i) {
    const char* name = kScriptCompilerSettings[i];
    if (std::getenv(name) == nullptr && ::setenv(name, "false", 0) == 0) {
      g_script_compilers_set[i] = true;
    }
  }
}

core::Result<Outcome> RunGtk(Shell::Impl& impl, core::Context wctx) {
  const bool opened = gtk_init_check(nullptr, nullptr);
  // GDK reads the setting only while it opens the display. Replacing the value of a variable
  // that is there swaps one pointer in the environment, safe while other threads read it, where
  // removing it would move the entries after it; an empty value is GDK's default.
  if (g_gl_disabled_for_display.exchange(false)) ::setenv("GDK_GL", "", 1);
  if (!opened) {
    return core::Errorf("window: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  const Options& o = impl.options;
  g_assets.store(o.assets);
  WebKitWebContext* web_context = AppWebContext();

  auto gtk = std::make_shared<GtkState>();
  gtk->ui_thread = std::this_thread::get_id();
  RunState run{&impl, gtk, WindowContext(std::make_shared<GtkHost>(gtk), wctx)};

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName);
  g_signal_connect(
      content, "script-message-received::tessaron",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
        auto* rs = static_cast<RunState*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(js);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        auto call = ParsePageCall(text ? text : "");
        g_free(text);
        if (!call.ok()) {
          core::Logf("%v", call.error());
          return;
        }
        if (!rs->started) {
          rs->held.push_back(std::move(*call));
          return;
        }
        Dispatch(rs, std::move(*call));
      }),
      &run);
  webkit_user_content_manager_register_script_message_handler(content, kStartStepHandlerName);
  g_signal_connect(
      content, "script-message-received::tessaronStart",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(js);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string step = text ? text : "";
        g_free(text);
        if (step.empty() || step.size() > kMaxStartStepBytes) return;
        Step(static_cast<RunState*>(data), step);
      }),
      &run);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA bg{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0,
             o.background.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The interface is a document of panels and lists, painted as well without the compositor's
  // GL surfaces, which cost the web process more than half of its memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* rs = static_cast<RunState*>(data);
                     if (!rs->page_loaded) Step(rs, "page loaded");
                     rs->page_loaded = true;
                     // Before the start hook has run, it tells the page-loaded hook itself.
                     if (rs->started) PageLoaded(rs);
                   }),
                   &run);
  // The web process starts and reads the page while the window is made and mapped.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kEntryURL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (o.min_width > 0 || o.min_height > 0) {
    geometry.min_width = o.min_width;
    geometry.min_height = o.min_height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_size) {
    geometry.max_width = o.max_size->first;
    geometry.max_height = o.max_size->second;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints)
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GdkWindowHints(hints));

  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* rs = static_cast<RunState*>(data);
                     if (rs->mapped) return FALSE;
                     rs->mapped = true;
                     Step(rs, "window mapped");
                     // At idle priority, after the window's first frame is drawn.
                     if (!rs->startup_began && rs->startup_source == 0) {
                       rs->startup_source = g_idle_add(RunStartupWhenMapped, rs);
                     }
                     return FALSE;
                   }),
                   &run);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* state = static_cast<GtkState*>(data);
                     state->alive = false;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   gtk.get());
  gtk->window = window;
  gtk->view = WEBKIT_WEB_VIEW(view);
  gtk->alive = true;

  bool close_now;
  {
    std::lock_guard<std::mutex> l(impl.mu);
    // Destroyed rather than asked to close: a modal dialog's grab would swallow a delete event.
    impl.close_fn = [gtk] {
      RunOnUi([gtk] {
        if (gtk->alive) gtk_widget_destroy(gtk->window);
      });
    };
    impl.eval_fn = [gtk](std::string s) { Evaluate(gtk, std::move(s)); };
    impl.snapshot_fn = [gtk](const std::string& path, std::chrono::milliseconds bound) {
      return Snapshot(gtk, path, bound);
    };
    close_now = impl.close_requested;
  }

  // A session logout or Ctrl-C closes the window the way the user would: the shut-down hook runs.
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* state = static_cast<GtkState*>(data);
    if (state->alive) gtk_widget_destroy(state->window);
    return G_SOURCE_CONTINUE;
  };
  guint term_source = g_unix_signal_add(SIGTERM, on_signal, gtk.get());
  guint int_source = g_unix_signal_add(SIGINT, on_signal, gtk.get());

  Step(&run, "window created");
  gtk_widget_show_all(window);
  if (close_now) {
    RunStartup(&run);
    gtk_widget_destroy(window);
  } else {
    run.fallback_source = g_timeout_add(kStartupFallbackMs, RunStartupAnyway, &run);
    gtk_main();
  }
  g_source_remove(term_source);
  g_source_remove(int_source);
  // A window closed before the start hook ran: the hook runs, as the shut-down hook expects.
  RunStartup(&run);

  if (o.on_shutdown) o.on_shutdown(run.window);
  // Let WebKit finish what the close left queued before the process goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return Outcome::kClosed;
}

}  // namespace tessaron::window
