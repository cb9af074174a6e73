// The headless kind: no display; the page's side is played by the test through Shell's
// recording accessors.
#include "core/format.h"
#include "platform/window/shell_impl.h"

namespace tessaron::window {
namespace {

// Records requests instead of acting on them. Each method takes the record's mutex, because
// Shell's accessors may read the same lists from another thread.
class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(std::shared_ptr<HeadlessRecord> record) : record_(std::move(record)) {}

  void Emit(std::string_view name, const core::Json& payload) override {
    std::lock_guard<std::mutex> l(record_->mu);
    // Emit has no way to return an error, so an event after the close is dropped silently; SetIcon
    // and Dialog report the close instead.
    if (record_->closed) return;
    record_->events.push_back({std::string(name), payload});
  }
  core::Error OpenURL(std::string_view url) override {
    // A refused URL is not recorded, so OpenedURLs shows accepted ones only.
    if (auto err = CheckBrowserURL(url)) return err;
    std::lock_guard<std::mutex> l(record_->mu);
    record_->urls.emplace_back(url);
    return {};
  }
  void WindowAction(std::string_view action) override {
    std::lock_guard<std::mutex> l(record_->mu);
    record_->actions.emplace_back(action);
  }
  core::Error SetIcon(int, std::string rgba) override {
    std::lock_guard<std::mutex> l(record_->mu);
    if (record_->closed) return core::Errorf("window: the window has closed");
    record_->icons.push_back(std::move(rgba));
    return {};
  }
  core::Result<std::string> Dialog(const core::Context& ctx, DialogKind,
                                   const DialogOptions&) override {
    // An ended context wins over a prepared answer. Otherwise the answer is given at once, without
    // waiting.
    if (ctx.Done()) return ctx.Err();
    std::lock_guard<std::mutex> l(record_->mu);
    if (record_->closed) return core::Errorf("window: the window has closed");
    return record_->dialog_answer;
  }

 private:
  std::shared_ptr<HeadlessRecord> record_;
};

}  // namespace

core::Result<Outcome> RunHeadless(Shell::Impl& impl, core::Context wctx) {
  WindowContext window(std::make_shared<HeadlessHost>(impl.record), wctx);
  {
    std::lock_guard<std::mutex> l(impl.mu);
    // With no function to call, Shell::Close just sets close_requested and wakes the wait below.
    impl.close_fn = nullptr;
  }
  if (impl.options.on_startup) impl.options.on_startup(window);
  // There is no page to load, so WaitPageLoaded may return before on_dom_ready has run.
  impl.MarkLoaded();
  if (impl.options.on_dom_ready) impl.options.on_dom_ready(window);
  {
    std::unique_lock<std::mutex> l(impl.mu);
    // Returns at once if Close was called earlier, even from a hook or before Run.
    impl.cv.wait(l, [&] { return impl.close_requested; });
  }
  if (impl.options.on_shutdown) impl.options.on_shutdown(window);
  {
    std::lock_guard<std::mutex> l(impl.record->mu);
    // Set after on_shutdown, so events that hook emits are still recorded.
    impl.record->closed = true;
  }
  return Outcome::kClosed;
}

}  // namespace tessaron::window
