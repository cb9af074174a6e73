/*
 * Carries a shell of either kind from launch to close, and lets other threads reach it while Run
 * blocks. Run takes the instance lock if asked, sets up the runner for page calls, hands over to
 * the GTK or headless loop, then cancels the context and stops the calls. Close, CallFromPage,
 * EvaluateScript and SaveSnapshot copy what they need under the mutex and use it after unlocking.
 * The recording accessors use the headless record's own mutex.
 */
#include <future>
#include <utility>

#include "core/format.h"
#include "platform/window/shell_impl.h"
#include "platform/window/single_instance.h"

namespace tessaron::window {

Shell::Shell(Options options, Kind kind) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->kind = kind;
}

Shell::~Shell() = default;

core::Result<Outcome> Shell::Run() {
  Impl& impl = *impl_;
  // Held until Run returns, so the instance stays taken while the calls are being stopped.
  std::unique_ptr<InstanceLock> lock;
  // The lock comes before any display work: a second launch needs no window at all.
  if (impl.options.single_instance) {
    auto acquired = InstanceLock::Acquire(*impl.options.single_instance, impl.options.launch);
    if (!acquired.ok()) return acquired.error();
    lock = std::move(*acquired);
    // Acquire has already delivered this launch to the running instance.
    if (!lock->primary()) return Outcome::kForwarded;
  }
  auto [wctx, cancel] = core::Context::WithCancel(impl.options.context);
  auto calls = std::make_shared<CallRunner>(impl.options.bindings, wctx);
  {
    std::lock_guard<std::mutex> l(impl.mu);
    impl.calls = calls;
    impl.running = true;
  }
  auto outcome = impl.kind == Kind::kGtk ? RunGtk(impl, wctx) : RunHeadless(impl, wctx);
  // Cancelled before StopAll, so calls that watch the context can finish within the stop bound.
  cancel();
  calls->StopAll(core::kDefaultStopBound);
  {
    std::lock_guard<std::mutex> l(impl.mu);
    impl.running = false;
    // From here on Close and EvaluateScript find no function to call, and SaveSnapshot returns an
    // error.
    impl.close_fn = nullptr;
    impl.eval_fn = nullptr;
    impl.snapshot_fn = nullptr;
  }
  return outcome;
}

void Shell::Close() {
  std::function<void()> close;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->close_requested = true;
    close = impl_->close_fn;
  }
  impl_->cv.notify_all();
  // Called without the mutex, so the function may take it itself.
  if (close) close();
}

bool Shell::WaitPageLoaded(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> l(impl_->mu);
  return impl_->cv.wait_for(l, bound, [&] { return impl_->loaded; });
}

core::Result<core::Json> Shell::CallFromPage(std::string_view name, const core::Json& args) {
  std::shared_ptr<CallRunner> calls;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    if (!impl_->running) return core::Errorf("window: the shell is not running");
    calls = impl_->calls;
  }
  PageCall call;
  call.id = 1;
  call.name = std::string(name);
  // Anything but an array becomes a single argument: {"n": 1} is passed as [{"n": 1}], while [1,
  // 2] stays two arguments.
  call.args = args.is_array() ? args : core::Json::array({args});
  std::promise<core::Result<core::Json>> done;
  auto future = done.get_future();
  // The callback refers to the promise on this stack frame, which future.get() keeps alive until a
  // result is set. Each path sets it exactly once; a second set_value would throw.
  calls->Run(std::move(call), [&done](int64_t, core::Result<core::Json> result) {
    // The page receives JSON text: a result that cannot be written fails as it would there.
    if (result.ok()) {
      auto text = core::WriteJson(*result);
      if (!text.ok()) {
        done.set_value(text.error());
        return;
      }
      done.set_value(core::ParseJson(*text));
      return;
    }
    done.set_value(std::move(result));
  });
  return future.get();
}

std::vector<RecordedEvent> Shell::Events() const {
  std::lock_guard<std::mutex> l(impl_->record->mu);
  return impl_->record->events;
}
std::vector<std::string> Shell::OpenedURLs() const {
  std::lock_guard<std::mutex> l(impl_->record->mu);
  return impl_->record->urls;
}
std::vector<std::string> Shell::WindowActions() const {
  std::lock_guard<std::mutex> l(impl_->record->mu);
  return impl_->record->actions;
}
std::vector<std::string> Shell::WindowIcons() const {
  std::lock_guard<std::mutex> l(impl_->record->mu);
  return impl_->record->icons;
}
void Shell::SetDialogAnswer(std::string path) {
  std::lock_guard<std::mutex> l(impl_->record->mu);
  impl_->record->dialog_answer = std::move(path);
}

void Shell::EvaluateScript(std::string script) {
  std::function<void(std::string)> eval;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    eval = impl_->eval_fn;
  }
  if (eval) eval(std::move(script));
}

core::Error Shell::SaveSnapshot(const std::string& path, std::chrono::milliseconds bound) {
  std::function<core::Error(const std::string&, std::chrono::milliseconds)> snapshot;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    snapshot = impl_->snapshot_fn;
  }
  if (!snapshot) return core::Error::New("snapshot: no web view is running");
  return snapshot(path, bound);
}

}  // namespace tessaron::window
