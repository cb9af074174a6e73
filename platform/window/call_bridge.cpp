/*
 * Carries calls from the page to the registered operations, and answers and events back. The page
 * script numbers each call and posts it as JSON; ParsePageCall checks it, and CallRunner::Run
 * starts a task that gives the result to the Done callback under the same id. SettleScript and
 * EventScript build the script text that settles the page's promise or reaches its listeners. mu_
 * guards the task list and the stopped flag, while the activity counters have their own mutex,
 * shared by the tasks and the idle watcher. Once StopAll has run, the runner takes no more calls.
 */
#include "platform/window/call_bridge.h"

#include <utility>

#include "core/format.h"

namespace tessaron::window {

// The first line keeps a second injection from replacing the pending map, which would leave open
// promises unsettled. settle removes the entry before it answers, so a repeated id is ignored.
// emit walks a copy of the listeners, so one may remove itself while it runs, and an exception in
// one does not stop the others. Ids start at 1 because ParsePageCall refuses 0.
const char kPageBridgeScript[] = R"JS((function () {
  if (window.tessaron && window.tessaron.__bridge) return;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  window.__tessaronBridge = {
    settle: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(new Error(String(value)));
    },
    emit: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (fn) {
        try { fn(payload); } catch (e) { console.error(e); }
      });
    }
  };
  window.tessaron = {
    __bridge: true,
    call: function (name) {
      var args = Array.prototype.slice.call(arguments, 1);
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          window.webkit.messageHandlers.tessaron.postMessage(
              JSON.stringify({ id: id, name: String(name), args: args }));
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    mark: function (step) {
      try {
        window.webkit.messageHandlers.tessaronStart.postMessage(String(step));
      } catch (e) {}
    },
    on: function (name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return function () { var s = listeners.get(name); if (s) s.delete(fn); };
    }
  };
})();)JS";

core::Result<PageCall> ParsePageCall(std::string_view message) {
  auto parsed = core::ParseJson(message);
  if (!parsed.ok()) return core::Annotate("window: page call", parsed.error());
  const core::Json& j = *parsed;
  if (!j.is_object()) return core::Errorf("window: page call is not an object");
  auto id = j.find("id");
  auto name = j.find("name");
  auto args = j.find("args");
  // Each field's type is tested before its value is read, as the page may post any JSON.
  if (id == j.end() || !id->is_number_integer() || id->get<int64_t>() <= 0) {
    return core::Errorf("window: page call without a positive id");
  }
  if (name == j.end() || !name->is_string() || name->get<std::string>().empty()) {
    return core::Errorf("window: page call without an operation name");
  }
  PageCall call;
  call.id = id->get<int64_t>();
  call.name = name->get<std::string>();
  // Missing or null arguments leave call.args as PageCall sets it up; any other value that is not
  // a list is refused.
  if (args != j.end() && !args->is_null()) {
    if (!args->is_array()) return core::Errorf("window: page call arguments are not a list");
    call.args = *args;
  }
  return call;
}

// Every path yields a settle call, so the page's promise does not stay pending. A result that
// cannot be written as JSON rejects the promise with the writer's error. For id 7 and the result
// [1] the text is window.__tessaronBridge.settle(7, true, [1]);
std::string SettleScript(int64_t id, const core::Result<core::Json>& result) {
  if (result.ok()) {
    auto text = core::WriteJson(*result);
    if (text.ok()) {
      return core::Format("window.__tessaronBridge.settle(%d, true, %s);", id, *text);
    }
    return core::Format("window.__tessaronBridge.settle(%d, false, %s);", id,
                        core::WriteJsonOrNull(text.error().text()));
  }
  return core::Format("window.__tessaronBridge.settle(%d, false, %s);", id,
                      core::WriteJsonOrNull(result.error().text()));
}

// The leading test makes the event do nothing in a page where the bridge script has not run. The
// name is written as JSON, so quotes in it cannot end the string early.
std::string EventScript(std::string_view name, const core::Json& payload) {
  return core::Format("window.__tessaronBridge && window.__tessaronBridge.emit(%s, %s);",
                      core::WriteJsonOrNull(std::string(name)), core::WriteJsonOrNull(payload));
}

CallRunner::CallRunner(const Bindings* bindings, core::Context parent,
                       std::function<void()> on_idle, std::chrono::milliseconds idle_after)
    : bindings_(bindings), parent_(std::move(parent)) {
  if (!on_idle) return;
  // By value: a task that outlives StopAll's bound must not reach into the runner.
  idle_.Start(parent_, "page calls idle",
              [activity = activity_, on_idle = std::move(on_idle), idle_after](
                  const core::Context& ctx) { WatchForIdle(ctx, *activity, on_idle, idle_after); });
}

CallRunner::~CallRunner() { StopAll(core::kDefaultStopBound); }

void CallRunner::WatchForIdle(const core::Context& ctx, Activity& a,
                              const std::function<void()>& on_idle,
                              std::chrono::milliseconds idle_after) {
  // Sets the flag under the mutex and then notifies, so the watcher cannot miss the stop between
  // testing the flag and starting to wait.
  core::ScopedOnDone wake(ctx, [&a] {
    core::MutexLock lock(a.mu);
    a.stopped = true;
    a.cv.NotifyAll();
  });
  core::MutexLock lock(a.mu);
  while (!a.stopped) {
    // worked is set when a call ends, so on_idle does not run before a first call has finished,
    // nor twice without a call between.
    if (!a.worked || a.running > 0) {
      a.cv.Wait(a.mu);
      continue;
    }
    // The burst is over only when no call starts within the quiet time.
    const uint64_t started = a.started;
    const auto quiet = std::chrono::steady_clock::now() + idle_after;
    // Comparing started, not running, also catches a call that began and ended within the quiet
    // time: running is back at 0, but started has moved on and the wait begins anew. The loop also
    // absorbs early wake-ups.
    while (!a.stopped && a.started == started && std::chrono::steady_clock::now() < quiet) {
      a.cv.WaitUntil(a.mu, quiet);
    }
    if (a.stopped || a.started != started) continue;
    // Cleared before the lock is released, so a call that ends during on_idle sets it again and
    // leads to another report. With the lock free, calls can start and finish while on_idle runs.
    a.worked = false;
    lock.Unlock();
    on_idle();
    lock.Lock();
  }
}

// done runs on the caller's thread for an unknown operation or a closed window, and on the task
// otherwise, so it must cope with both.
void CallRunner::Run(PageCall call, Done done) {
  const Operation* op = bindings_ ? bindings_->Find(call.name) : nullptr;
  if (op == nullptr) {
    done(call.id, core::Errorf("unknown operation %q", call.name));
    return;
  }
  core::Task task;
  std::list<core::Task> finished;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = stopped_;
    // Finished tasks are joined here, off their own threads.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (!it->Running()) {
        // The iterator moves on before the splice, since the node then belongs to the other list.
        finished.splice(finished.end(), tasks_, it++);
      } else {
        ++it;
      }
    }
  }
  // Joining happens outside mu_, so other calls and StopAll need not wait for it.
  finished.clear();
  if (stopped) {
    done(call.id, core::Errorf("window: the window has closed"));
    return;
  }
  std::string name = "call " + call.name;
  {
    // Counted before the task starts; otherwise a quick call could lower running before it was
    // raised, or the watcher could report idle while this call is starting.
    core::MutexLock lock(activity_->mu);
    ++activity_->running;
    ++activity_->started;
    activity_->cv.NotifyAll();
  }
  task.Start(parent_, std::move(name),
             [op, call = std::move(call), done = std::move(done),
              activity = activity_](const core::Context& ctx) {
               // The answer is handed over before running drops, so idle is not reported while an
               // answer is still on its way.
               done(call.id, (*op)(ctx, call.args));
               core::MutexLock lock(activity->mu);
               --activity->running;
               activity->worked = true;
               activity->cv.NotifyAll();
             });
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Tested again because StopAll may have emptied the list since the first test; a task added
    // now would be missed by it.
    if (!stopped_) {
      tasks_.push_back(std::move(task));
      return;
    }
  }
  // StopAll ran while this call was starting: stop it here, as StopAll would have.
  task.Stop();
}

void CallRunner::StopAll(std::chrono::milliseconds bound) {
  std::list<core::Task> tasks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    // The tasks are taken out under the lock but stopped outside it, so a Run in progress can
    // still take mu_ and see the flag. A second StopAll finds an empty list. The bound goes to
    // each Stop in turn, so the waits can add up.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.Stop(bound);
  idle_.Stop(bound);
}

}  // namespace tessaron::window
