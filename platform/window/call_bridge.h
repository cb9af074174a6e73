// The page bridge: the script the page gets at document start, the parsing of the page's call
// messages, the scripts that settle calls and deliver events, and CallRunner, which runs every
// call on a task of its own. Internal to this package.
//
// Message from the page: {"id": <positive integer>, "name": "<operation>", "args": [...]}.
// Answer: window.__tessaronBridge.settle(id, ok, value) with the JSON result, or the error's
// text when ok is false.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/allocator.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/task.h"
#include "platform/window/window.h"

namespace tessaron::window {

// Defines window.tessaron.call(name, ...args) → Promise, window.tessaron.on(name, fn) → off and
// window.tessaron.mark(step), which tells the shell a step of the page's start.
extern const char kPageBridgeScript[];
// The script-message handler name the page posts to.
inline constexpr char kMessageHandlerName[] = "tessaron";
// The handler window.tessaron.mark(step) posts a start step to.
inline constexpr char kStartStepHandlerName[] = "tessaronStart";
inline constexpr size_t kMaxStartStepBytes = 64;

struct PageCall {
  int64_t id = 0;
  std::string name;
  core::Json args = core::Json::array();
};

core::Result<PageCall> ParsePageCall(std::string_view message);
std::string SettleScript(int64_t id, const core::Result<core::Json>& result);
std::string EventScript(std::string_view name, const core::Json& payload);

// How long no page call may run before the runner counts the page as idle.
inline constexpr std::chrono::milliseconds kCallsIdleAfter{1000};

// Runs page calls off the interface thread. Thread-safe.
//
// Each call runs on a thread of its own and leaves free space in the allocator's heaps, which
// glibc keeps. Once the calls of a burst have ended and none has started for `idle_after`,
// `on_idle` runs once on the runner's own task (by default it hands the free pages back to the
// system); it runs again only after another call.
class CallRunner {
 public:
  using Done = std::function<void(int64_t id, core::Result<core::Json> result)>;

  CallRunner(const Bindings* bindings, core::Context parent,
             std::function<void()> on_idle = core::ReturnFreeMemory,
             std::chrono::milliseconds idle_after = kCallsIdleAfter);
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Starts the call on its own task; done runs on that task when the operation returns. After
  // StopAll, calls are answered at once with an error.
  void Run(PageCall call, Done done);
  // Cancels the calls still running and waits for each at most bound.
  void StopAll(std::chrono::milliseconds bound);

 private:
  // Shared with the calls' tasks, which may outlive the runner when StopAll's bound passes.
  struct Activity {
    core::Mutex mu;
    core::CondVar cv;
    int running TESSARON_GUARDED_BY(mu) = 0;
    uint64_t started TESSARON_GUARDED_BY(mu) = 0;  // calls started so far
    bool worked TESSARON_GUARDED_BY(mu) = false;   // a call ended since on_idle last ran
    bool stopped TESSARON_GUARDED_BY(mu) = false;
  };
  static void WatchForIdle(const core::Context& ctx, Activity& activity,
                           const std::function<void()>& on_idle,
                           std::chrono::milliseconds idle_after);

  const Bindings* bindings_;
  core::Context parent_;
  std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
  std::mutex mu_;
  bool stopped_ = false;
  std::list<core::Task> tasks_;
  core::Task idle_;
};

}  // namespace tessaron::window
