// Shell::Impl: the state both kinds share, and the two kind-specific run loops. Internal.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/call_bridge.h"
#include "platform/window/host.h"
#include "platform/window/window.h"

namespace tessaron::window {

// What the headless kind records; shared with its Host so a WindowContext kept past the shell
// stays valid.
struct HeadlessRecord {
  std::mutex mu;
  std::vector<RecordedEvent> events;
  std::vector<std::string> urls;
  std::vector<std::string> actions;
  // Every icon set, as its RGBA bytes.
  std::vector<std::string> icons;
  std::string dialog_answer;
  bool closed = false;
};

struct Shell::Impl {
  Options options;
  Shell::Kind kind;

  std::mutex mu;
  std::condition_variable cv;
  bool close_requested = false;
  bool running = false;
  bool loaded = false;
  std::function<void()> close_fn;            // set by the running kind, under mu
  std::function<void(std::string)> eval_fn;  // GTK: run a script in the page
  // GTK: save the web view's rendering as a PNG file
  std::function<core::Error(const std::string&, std::chrono::milliseconds)> snapshot_fn;
  std::shared_ptr<CallRunner> calls;  // while running
  std::shared_ptr<HeadlessRecord> record = std::make_shared<HeadlessRecord>();

  void MarkLoaded() {
    {
      std::lock_guard<std::mutex> lock(mu);
      loaded = true;
    }
    cv.notify_all();
  }
};

// Each runs the window until it closes: makes the host, runs on_startup, loads the page, waits
// for the close, runs on_shutdown. `wctx` is cancelled by the caller afterwards.
core::Result<Outcome> RunGtk(Shell::Impl& impl, core::Context wctx);
core::Result<Outcome> RunHeadless(Shell::Impl& impl, core::Context wctx);

}  // namespace tessaron::window
