// The engine over JavaScriptCore: one context group (a virtual machine of its own) per engine,
// the host functions the scripts expect of a browser, the run budget and the engine's operations.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <jsc/jsc.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto.h"
#include "core/json.h"
#include "core/mutex.h"
#include "frontend/desktop/terminalemulator/internal.h"

// Exported by JavaScriptCore but left out of its public headers; the build checks at configure
// time that the library has them.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace tessaron::terminalemulator {

const core::Error ErrUnavailable = core::Error::New("terminal screen unavailable");
const core::Error ErrLimit = core::Error::New("terminal screen observation limit exceeded");
const core::Error ErrTimedOut = core::Error::New("terminal screen observation timed out");
const core::Error ErrClosed = core::Error::New("terminal screen observation closed");

void PrepareInterpreter() {
  static std::once_flag once;
  std::call_once(once, [] {
    jsc_options_set_uint("maxPerThreadStackUsage", static_cast<guint>(kStackBytes));
    // The run budget's period fires a trap every 50 ms. Unpolled, a trap stops the thread with a
    // signal and throws away the optimised code it finds running, which is then compiled again:
    // a snapshot in every few dozen paid for that. Polled, the optimised code checks a flag at
    // its loop heads and stays; a runaway loop still ends within one period.
    jsc_options_set_boolean("usePollingTraps", TRUE);
    // A context group's heap collects after every few megabytes the scripts allocate, and a
    // busy screen allocates that in a few snapshots: a collection's pause of a few milliseconds
    // then lands in one snapshot in twenty. A larger minimum makes them rare. The GLib option
    // setter cannot set this option (it is not the unsigned type it reports), so the
    // interpreter's own setter is looked up; without it the default stays.
    using SetOption = bool (*)(const char*, bool);
    if (auto set =
            reinterpret_cast<SetOption>(::dlsym(RTLD_DEFAULT, "_ZN3JSC7Options9setOptionEPKcb"))) {
      set(kHeapOption, true);
    }
  });
}

namespace {

using Clock = std::chrono::steady_clock;

// The interpreter looks at its interruption only when its time limit passes, so the limit is a
// short period that the callback renews until an interruption is asked for.
constexpr double kInterruptPeriod = 0.05;

// The queueMicrotask the scripts expect of a browser: its jobs are promise jobs, which the
// interpreter runs before it returns from the call that queued them, so they run inside the same
// run and its budget. A job is skipped once the run is interrupted (promise jobs are each an
// entry of their own to the interpreter, whose time limit starts again with each), and a job's
// exception fails the run as a script's does.
constexpr std::string_view kMicrotaskScript = R"((function (allowed, failed) {
  "use strict";
  const resolved = Promise.resolve();
  globalThis.queueMicrotask = function queueMicrotask(callback) {
    if (typeof callback !== "function") throw new TypeError("queueMicrotask needs a function");
    resolved.then(() => {
      if (!allowed()) return;
      try { callback(); } catch (e) { failed(e); }
    });
  };
}))";

std::u16string ToUTF16(std::string_view utf8) {
  std::string tail;
  std::u16string out;
  decodeFeed(&tail, utf8, true, nullptr, &out);
  return out;
}

class JsString {
 public:
  explicit JsString(std::u16string_view text)
      : s_(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()),
                                        text.size())) {}
  explicit JsString(std::string_view utf8) : JsString(std::u16string_view(ToUTF16(utf8))) {}
  ~JsString() { JSStringRelease(s_); }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return s_; }

 private:
  JSStringRef s_;
};

// The value as a string, as String(value) would make it; empty when that throws.
std::u16string StringOf(JSContextRef ctx, JSValueRef value) {
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
  if (s == nullptr) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)),
                     JSStringGetLength(s));
  JSStringRelease(s);
  return out;
}

std::string UTF8Of(JSContextRef ctx, JSValueRef value) {
  std::string out;
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
  if (s == nullptr) return out;
  appendUTF16(&out,
              std::u16string_view(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)),
                                  JSStringGetLength(s)));
  JSStringRelease(s);
  return out;
}

JSValueRef Property(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  JsString n(name);
  return JSObjectGetProperty(ctx, object, n.get(), nullptr);
}

bool SetProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value) {
  JsString n(name);
  JSValueRef exc = nullptr;
  JSObjectSetProperty(ctx, object, n.get(), value, kJSPropertyAttributeNone, &exc);
  return exc == nullptr;
}

// The interpreter's own error for a stack that ran out.
bool IsStackOverflow(JSContextRef ctx, JSValueRef exc) {
  if (exc == nullptr || !JSValueIsObject(ctx, exc)) return false;
  JSObjectRef o = JSValueToObject(ctx, exc, nullptr);
  return UTF8Of(ctx, Property(ctx, o, "name")) == "RangeError" &&
         UTF8Of(ctx, Property(ctx, o, "message")).starts_with("Maximum call stack size exceeded");
}

bool StrictBase64(std::string_view s) {
  if (s.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < s.size() - pad; ++i) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool SizeAllowed(int columns, int rows) {
  return columns >= kMinColumns && columns <= kMaxColumns && rows >= kMinRows && rows <= kMaxRows &&
         columns * rows <= kMaxCells;
}

}  // namespace

class Engine::Impl {
 public:
  explicit Impl(EngineOptions options) : options_(options) {}
  // A run's step is a lambda, which the analysis does not see inside run's lock.
  void assertHeld() const TESSARON_ASSERT_CAPABILITY(mu) {}
  ~Impl() {
    core::MutexLock lock(mu);
    close();
  }

  // One run of script code under the budget, ending by its deadline: the step (true when it
  // returned normally, *exc set otherwise), then the timers it queued.
  core::Error run(const core::Context& ctx, Clock::time_point deadline,
                  const std::function<bool(JSValueRef* exc)>& step) TESSARON_REQUIRES(mu);
  core::Error fail(core::Error err) TESSARON_REQUIRES(mu) {
    failed = err;
    dropTimers();
    return err;
  }
  void close() TESSARON_REQUIRES(mu);
  bool create() TESSARON_REQUIRES(mu);
  // invoke(action, argument); *result gets the value as text when asked.
  bool call(std::string_view action, JSValueRef argument, JSValueRef* exc,
            std::string* result = nullptr) TESSARON_REQUIRES(mu);
  bool evaluate(std::string_view source, std::string_view name, JSValueRef* exc,
                JSValueRef* value = nullptr) TESSARON_REQUIRES(mu);
  JSObjectRef config(int columns, int rows) TESSARON_REQUIRES(mu);
  core::Error feed(const core::Context& ctx, std::string_view data, bool finishing,
                   Replies* replies) TESSARON_REQUIRES(mu);

  core::Mutex mu;
  JSGlobalContextRef js TESSARON_GUARDED_BY(mu) = nullptr;
  JSObjectRef invoke TESSARON_GUARDED_BY(mu) = nullptr;
  std::string tail TESSARON_GUARDED_BY(mu);
  ControlGuard guard TESSARON_GUARDED_BY(mu);
  core::Error failed TESSARON_GUARDED_BY(mu);
  const EngineOptions options_;

  // ---- Script-side state ---------------------------------------------------------------------
  // Touched by the host functions, which script code calls on the thread of the run in progress
  // (the one holding mu), and by that run.
  struct Scheduled {
    int64_t id = 0;
    JSObjectRef fn = nullptr;  // protected while queued
    bool cancelled = false;
  };
  JSContextGroupRef group = nullptr;
  JSObjectRef typeError = nullptr;
  std::deque<Scheduled> timers;
  int64_t nextID = 0;
  Replies replies;
  size_t replyBytes = 0;
  bool limited = false;
  bool scriptFailed = false;  // a microtask threw
  Clock::time_point installedAt;
  Clock::time_point deadline;  // of the run in progress

  // ---- Interruption --------------------------------------------------------------------------
  // Asked for by the context watcher (on the thread ending the context) or by the budget check
  // (on the run's thread); seen by the interpreter's callback.
  void interrupt(core::Error cause) {
    {
      core::MutexLock lock(interruptMu);
      if (!interruptCause) interruptCause = std::move(cause);
    }
    interrupting.store(true);
  }
  bool interrupted() {
    if (interrupting.load()) return true;
    if (Clock::now() >= deadline) {
      interrupt(ErrTimedOut);
      return true;
    }
    return false;
  }
  std::atomic<bool> interrupting{false};
  core::Mutex interruptMu;
  core::Error interruptCause TESSARON_GUARDED_BY(interruptMu);

  JSValueRef throwType(JSContextRef ctx, std::string_view message, JSValueRef* exception) {
    JSValueRef arg = JSValueMakeString(ctx, JsString(message).get());
    *exception = JSObjectCallAsConstructor(ctx, typeError, 1, &arg, nullptr);
    return JSValueMakeUndefined(ctx);
  }
  void dropTimers() {
    for (Scheduled& t : timers) JSValueUnprotect(js_unsafe(), t.fn);
    timers.clear();
  }
  // The context for host-side bookkeeping; only ever used by the thread holding mu.
  JSGlobalContextRef js_unsafe() TESSARON_NO_THREAD_SAFETY_ANALYSIS { return js; }
};

namespace {

using Impl = Engine::Impl;

// Each host function is an object of its own class that carries its engine: the global object
// stays the interpreter's own, whose properties its JIT tiers can cache (a global of a host class
// sends every global name the scripts read down the interpreter's slow lookup).
Impl* Of(JSObjectRef function) { return static_cast<Impl*>(JSObjectGetPrivate(function)); }

bool ShouldTerminate(JSContextRef, void* context) {
  auto* impl = static_cast<Impl*>(context);
  if (impl->interrupted()) return true;
  JSContextGroupSetExecutionTimeLimit(impl->group, kInterruptPeriod, &ShouldTerminate, impl);
  return false;
}

// ---- Host functions --------------------------------------------------------------------------

#define HOST_FUNCTION(name)                                                         \
  JSValueRef name(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, \
                  const JSValueRef* argv, JSValueRef* exception)

HOST_FUNCTION(Discard) {
  (void)function, (void)argc, (void)argv, (void)exception;
  return JSValueMakeUndefined(ctx);
}

HOST_FUNCTION(PerformanceNow) {
  (void)argc, (void)argv, (void)exception;
  std::chrono::duration<double, std::milli> since = Clock::now() - Of(function)->installedAt;
  return JSValueMakeNumber(ctx, since.count());
}

HOST_FUNCTION(Utf8Length) {
  (void)function, (void)exception;
  std::u16string s = argc > 0 ? StringOf(ctx, argv[0]) : u"undefined";
  return JSValueMakeNumber(ctx, static_cast<double>(utf8LengthOf(s)));
}

HOST_FUNCTION(JsonSize) {
  (void)function, (void)exception;
  std::string s = argc > 0 ? UTF8Of(ctx, argv[0]) : "undefined";
  return JSValueMakeNumber(ctx, static_cast<double>(core::JsonStringLen(s) + 2));
}

HOST_FUNCTION(ObservationLimit) {
  (void)argc, (void)argv;
  Impl* impl = Of(function);
  impl->limited = true;
  return impl->throwType(ctx, "observation limit", exception);
}

HOST_FUNCTION(Atob) {
  Impl* impl = Of(function);
  std::string s = argc > 0 ? UTF8Of(ctx, argv[0]) : "undefined";
  if (!StrictBase64(s)) return impl->throwType(ctx, "invalid asset", exception);
  core::Result<std::string> bytes = core::Base64Decode(s);
  if (!bytes.ok()) return impl->throwType(ctx, "invalid asset", exception);
  std::u16string chars;
  chars.reserve(bytes->size());
  for (char c : *bytes) chars.push_back(static_cast<unsigned char>(c));
  return JSValueMakeString(ctx, JsString(std::u16string_view(chars)).get());
}

HOST_FUNCTION(SetTimeout) {
  Impl* impl = Of(function);
  if (argc == 0 || !JSValueIsObject(ctx, argv[0]) ||
      !JSObjectIsFunction(ctx, JSValueToObject(ctx, argv[0], nullptr)) ||
      impl->timers.size() >= kMaxTimers) {
    impl->limited = true;
    return impl->throwType(ctx, "timer limit", exception);
  }
  JSObjectRef fn = JSValueToObject(ctx, argv[0], nullptr);
  JSValueProtect(ctx, fn);
  impl->timers.push_back({.id = ++impl->nextID, .fn = fn, .cancelled = false});
  return JSValueMakeNumber(ctx, static_cast<double>(impl->nextID));
}

HOST_FUNCTION(ClearTimeout) {
  (void)exception;
  if (argc == 0 || !JSValueIsNumber(ctx, argv[0])) return JSValueMakeUndefined(ctx);
  double id = JSValueToNumber(ctx, argv[0], nullptr);
  for (Impl::Scheduled& t : Of(function)->timers) {
    if (static_cast<double>(t.id) == id) t.cancelled = true;
  }
  return JSValueMakeUndefined(ctx);
}

HOST_FUNCTION(ProtocolReply) {
  (void)exception;
  Impl* impl = Of(function);
  std::string s = argc > 0 ? UTF8Of(ctx, argv[0]) : "undefined";
  if (impl->replies.Data.size() < kMaxReplies && impl->replyBytes + s.size() <= kMaxReplyBytes) {
    impl->replyBytes += s.size();
    impl->replies.Data.push_back(std::move(s));
  } else {
    impl->replies.Dropped = true;
  }
  return JSValueMakeUndefined(ctx);
}

HOST_FUNCTION(MicrotaskAllowed) {
  (void)argc, (void)argv, (void)exception;
  return JSValueMakeBoolean(ctx, !Of(function)->interrupted());
}

HOST_FUNCTION(MicrotaskFailed) {
  (void)exception;
  Impl* impl = Of(function);
  if (argc > 0 && IsStackOverflow(ctx, argv[0])) {
    impl->limited = true;
  } else {
    impl->scriptFailed = true;
  }
  return JSValueMakeUndefined(ctx);
}

#undef HOST_FUNCTION

JSObjectRef Function(JSContextRef ctx, Impl* impl, const char* name,
                     JSObjectCallAsFunctionCallback fn) {
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = name;
  def.callAsFunction = fn;
  JSClassRef cls = JSClassCreate(&def);
  JSObjectRef f = JSObjectMake(ctx, cls, impl);
  JSClassRelease(cls);
  return f;
}

std::string_view PlatformName() {
#if defined(_WIN32)
  return "Win32";
#elif defined(__APPLE__)
  return "MacIntel";
#else
  return "Linux";
#endif
}

}  // namespace

bool Engine::Impl::create() {
  PrepareInterpreter();
  group = JSContextGroupCreate();
  js = JSGlobalContextCreateInGroup(group, nullptr);
  JSObjectRef g = JSContextGetGlobalObject(js);

  JSValueRef typeErrorValue = Property(js, g, "TypeError");
  if (!JSValueIsObject(js, typeErrorValue)) return false;
  typeError = JSValueToObject(js, typeErrorValue, nullptr);
  JSValueProtect(js, typeError);

  JSObjectRef navigator = JSObjectMake(js, nullptr, nullptr);
  JSObjectRef performance = JSObjectMake(js, nullptr, nullptr);
  JSObjectRef console = JSObjectMake(js, nullptr, nullptr);
  bool ok = SetProperty(js, navigator, "userAgent",
                        JSValueMakeString(js, JsString("Tessaron headless").get())) &&
            SetProperty(js, navigator, "platform",
                        JSValueMakeString(js, JsString(PlatformName()).get())) &&
            SetProperty(js, navigator, "vendor", JSValueMakeString(js, JsString("").get())) &&
            SetProperty(js, performance, "now", Function(js, this, "now", &PerformanceNow));
  for (const char* level : {"log", "warn", "error"}) {
    ok = ok && SetProperty(js, console, level, Function(js, this, level, &Discard));
  }
  ok = ok && SetProperty(js, g, "window", g) && SetProperty(js, g, "navigator", navigator) &&
       SetProperty(js, g, "performance", performance) && SetProperty(js, g, "console", console);
  const std::pair<const char*, JSObjectCallAsFunctionCallback> functions[] = {
      {"utf8Length", &Utf8Length},
      {"jsonSize", &JsonSize},
      {"observationLimit", &ObservationLimit},
      {"atob", &Atob},
      {"setTimeout", &SetTimeout},
      {"clearTimeout", &ClearTimeout},
      {"protocolReply", &ProtocolReply},
  };
  for (const auto& [name, fn] : functions)
    ok = ok && SetProperty(js, g, name, Function(js, this, name, fn));
  if (!ok) return false;

  JSValueRef exc = nullptr;
  JSValueRef installer = nullptr;
  if (!evaluate(kMicrotaskScript, "tessaron-host.js", &exc, &installer) ||
      !JSValueIsObject(js, installer)) {
    return false;
  }
  JSValueRef args[] = {Function(js, this, "allowed", &MicrotaskAllowed),
                       Function(js, this, "failed", &MicrotaskFailed)};
  JSObjectCallAsFunction(js, JSValueToObject(js, installer, nullptr), nullptr, 2, args, &exc);
  installedAt = Clock::now();
  return exc == nullptr;
}

void Engine::Impl::close() {
  if (js == nullptr) return;
  dropTimers();
  if (invoke != nullptr) JSValueUnprotect(js, invoke);
  if (typeError != nullptr) JSValueUnprotect(js, typeError);
  invoke = nullptr;
  typeError = nullptr;
  JSGlobalContextRelease(js);
  JSContextGroupRelease(group);
  js = nullptr;
  group = nullptr;
}

bool Engine::Impl::evaluate(std::string_view source, std::string_view name, JSValueRef* exc,
                            JSValueRef* value) {
  JsString script(source);
  JsString url(name);
  JSValueRef v = JSEvaluateScript(js, script.get(), nullptr, url.get(), 1, exc);
  if (value != nullptr) *value = v;
  return v != nullptr && *exc == nullptr;
}

bool Engine::Impl::call(std::string_view action, JSValueRef argument, JSValueRef* exc,
                        std::string* result) {
  JSValueRef args[] = {JSValueMakeString(js, JsString(action).get()),
                       argument != nullptr ? argument : JSValueMakeUndefined(js)};
  JSValueRef v = JSObjectCallAsFunction(js, invoke, nullptr, 2, args, exc);
  if (v == nullptr || *exc != nullptr) return false;
  if (result != nullptr) *result = UTF8Of(js, v);
  return true;
}

JSObjectRef Engine::Impl::config(int columns, int rows) {
  JSObjectRef o = JSObjectMake(js, nullptr, nullptr);
  SetProperty(js, o, "Columns", JSValueMakeNumber(js, columns));
  SetProperty(js, o, "Rows", JSValueMakeNumber(js, rows));
  return o;
}

core::Error Engine::Impl::run(const core::Context& ctx, Clock::time_point runDeadline,
                              const std::function<bool(JSValueRef* exc)>& step) {
  if (failed) return failed;
  if (ctx.Done()) return ctx.Err();
  limited = false;
  scriptFailed = false;
  deadline = runDeadline;
  const core::Context* watched = &ctx;
  uint64_t watcher = ctx.OnDone([this, watched] { interrupt(watched->Err()); });
  JSContextGroupSetExecutionTimeLimit(group, kInterruptPeriod, &ShouldTerminate, this);

  JSValueRef exc = nullptr;
  bool ok = step(&exc);
  size_t taken = 0;
  while (ok && !limited && !scriptFailed && !timers.empty() && !interrupted()) {
    if (taken == kMaxCallbacks) {
      limited = true;
      break;
    }
    Scheduled t = timers.front();
    timers.pop_front();
    ++taken;
    if (!t.cancelled) {
      JSValueRef v = JSObjectCallAsFunction(js, t.fn, nullptr, 0, nullptr, &exc);
      ok = v != nullptr && exc == nullptr;
    }
    JSValueUnprotect(js, t.fn);
  }

  // The watcher is removed (waiting for it if it is running) before the interruption is read
  // and cleared, so a late one never reaches the next run.
  ctx.RemoveOnDone(watcher);
  JSContextGroupClearExecutionTimeLimit(group);
  core::Error cause;
  {
    core::MutexLock lock(interruptMu);
    cause = std::move(interruptCause);
    interruptCause = {};
  }
  bool wasInterrupted = interrupting.exchange(false) || cause;

  core::Error err;
  if (limited || (!ok && IsStackOverflow(js, exc))) {
    err = ErrLimit;
  } else if (wasInterrupted) {
    err = cause ? cause : ErrTimedOut;
  } else if (!ok || scriptFailed) {
    err = ErrUnavailable;
  }
  if (err) return fail(err);
  return {};
}

core::Error Engine::Impl::feed(const core::Context& ctx, std::string_view data, bool finishing,
                               Replies* out) {
  *out = {};
  if (failed) return failed;
  if (ctx.Done()) return ctx.Err();
  if (data.size() > kMaxFeedBytes) return fail(ErrLimit);
  std::u16string text;
  if (!decodeFeed(&tail, data, finishing, &guard, &text)) return fail(ErrLimit);
  replies = {};
  replyBytes = 0;
  if (text.empty()) return {};
  core::Error err = run(ctx, Clock::now() + options_.budget, [&](JSValueRef* exc) {
    assertHeld();
    JSValueRef arg = JSValueMakeString(js, JsString(std::u16string_view(text)).get());
    return call("feed", arg, exc);
  });
  *out = std::move(replies);
  replies = {};
  return err;
}

// ---- Engine ----------------------------------------------------------------------------------

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Engine> EngineAccess::Make(std::unique_ptr<Engine::Impl> impl) {
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}
Engine::~Engine() = default;

core::Result<std::unique_ptr<Engine>> newEngine(const core::Context& ctx, Config config,
                                                const Programs& programs,
                                                const EngineOptions& options) {
  if (ctx.Done()) return ctx.Err();
  if (!SizeAllowed(config.Columns, config.Rows)) return ErrLimit;
  if (programs.failed) return programs.failed;
  if (programs.scripts.size() != 2) return ErrUnavailable;
  const Clock::time_point setupDeadline = Clock::now() + options.budget;

  auto impl = std::make_unique<Impl>(options);
  {
    Impl& e = *impl;
    core::MutexLock lock(e.mu);
    if (!e.create()) return ErrUnavailable;
    JSObjectRef g = JSContextGetGlobalObject(e.js);

    JSObjectRef exports = JSObjectMake(e.js, nullptr, nullptr);
    if (!SetProperty(e.js, g, "exports", exports)) return ErrUnavailable;
    const Program& headless = programs.scripts[0];
    if (core::Error err = e.run(ctx, setupDeadline, [&](JSValueRef* exc) {
          e.assertHeld();
          return e.evaluate(headless.source, headless.name, exc);
        })) {
      return err;
    }
    JSValueRef terminal = Property(e.js, exports, "Terminal");
    if (!JSValueIsObject(e.js, terminal) || !SetProperty(e.js, g, "HeadlessTerminal", terminal)) {
      return ErrUnavailable;
    }

    JSObjectRef moduleExports = JSObjectMake(e.js, nullptr, nullptr);
    JSObjectRef module = JSObjectMake(e.js, nullptr, nullptr);
    if (!SetProperty(e.js, module, "exports", moduleExports) ||
        !SetProperty(e.js, g, "exports", moduleExports) ||
        !SetProperty(e.js, g, "module", module)) {
      return ErrUnavailable;
    }
    const Program& graphemes = programs.scripts[1];
    if (core::Error err = e.run(ctx, setupDeadline, [&](JSValueRef* exc) {
          e.assertHeld();
          return e.evaluate(graphemes.source, graphemes.name, exc);
        })) {
      return err;
    }

    JSValueRef dispatcher = nullptr;
    if (core::Error err = e.run(ctx, setupDeadline, [&](JSValueRef* exc) {
          e.assertHeld();
          return e.evaluate(adapterScript(), kAdapterName, exc, &dispatcher);
        })) {
      return err;
    }
    if (dispatcher == nullptr || !JSValueIsObject(e.js, dispatcher) ||
        !JSObjectIsFunction(e.js, JSValueToObject(e.js, dispatcher, nullptr))) {
      return ErrUnavailable;
    }
    e.invoke = JSValueToObject(e.js, dispatcher, nullptr);
    JSValueProtect(e.js, e.invoke);

    if (core::Error err = e.run(ctx, setupDeadline, [&](JSValueRef* exc) {
          e.assertHeld();
          return e.call("new", e.config(config.Columns, config.Rows), exc);
        })) {
      return err;
    }
    // The first snapshot a caller waits for would otherwise run the snapshot code before the
    // interpreter has compiled it, at several times its later cost.
    if (core::Error err = e.run(ctx, setupDeadline, [&](JSValueRef* exc) {
          e.assertHeld();
          return e.call("warm", e.config(config.Columns, config.Rows), exc);
        })) {
      return err;
    }
  }
  return EngineAccess::Make(std::move(impl));
}

core::Result<std::unique_ptr<Engine>> Engine::New(const core::Context& ctx, Config config) {
  if (ctx.Done()) return ctx.Err();
  if (!SizeAllowed(config.Columns, config.Rows)) return ErrLimit;
  return newEngine(ctx, config, verifiedPrograms(), EngineOptions{});
}

core::Error Engine::Feed(const core::Context& ctx, std::string_view data, Replies* replies) {
  core::MutexLock lock(impl_->mu);
  return impl_->feed(ctx, data, false, replies);
}

core::Error Engine::Finish(const core::Context& ctx, Replies* replies) {
  core::MutexLock lock(impl_->mu);
  return impl_->feed(ctx, {}, true, replies);
}

core::Result<Frame> Engine::Snapshot(const core::Context& ctx) {
  Impl& e = *impl_;
  core::MutexLock lock(e.mu);
  if (e.failed) return e.failed;
  std::string text;
  if (core::Error err = e.run(ctx, Clock::now() + e.options_.budget, [&](JSValueRef* exc) {
        e.assertHeld();
        return e.call("snapshot", nullptr, exc, &text);
      })) {
    return err;
  }
  if (text.size() > kMaxSnapshotBytes) return e.fail(ErrLimit);
  // The one pass that checks the script's text (JSON, UTF-8, the frame's members); the frame's
  // size as core's writer would give it is then counted, not written.
  core::Result<core::Json> parsed = core::ParseJson(text);
  Frame frame;
  if (!parsed.ok() || FromJson(*parsed, &frame)) return e.fail(ErrUnavailable);
  if (frameJsonSize(frame) > kMaxSnapshotBytes) return e.fail(ErrLimit);
  return frame;
}

core::Error Engine::Resize(const core::Context& ctx, int columns, int rows) {
  Impl& e = *impl_;
  core::MutexLock lock(e.mu);
  if (e.failed) return e.failed;
  if (!SizeAllowed(columns, rows)) return ErrLimit;
  return e.run(ctx, Clock::now() + e.options_.budget, [&](JSValueRef* exc) {
    e.assertHeld();
    return e.call("resize", e.config(columns, rows), exc);
  });
}

void Engine::Close() {
  core::MutexLock lock(impl_->mu);
  impl_->failed = ErrClosed;
  impl_->tail.clear();
  impl_->close();
}

core::Result<std::string> EngineAccess::Evaluate(Engine& engine, const core::Context& ctx,
                                                 std::string_view source, Replies* replies) {
  Impl& e = *engine.impl_;
  core::MutexLock lock(e.mu);
  e.replies = {};
  e.replyBytes = 0;
  auto keep = [&] {
    e.assertHeld();
    if (replies != nullptr) *replies = std::move(e.replies);
    e.replies = {};
  };
  std::string text;
  if (core::Error err = e.run(ctx, Clock::now() + e.options_.budget, [&](JSValueRef* exc) {
        e.assertHeld();
        JSValueRef v = nullptr;
        bool ok = e.evaluate(source, "test.js", exc, &v);
        if (ok) text = UTF8Of(e.js, v);
        return ok;
      })) {
    keep();
    return err;
  }
  keep();
  return text;
}

}  // namespace tessaron::terminalemulator
