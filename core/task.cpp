/*
 * Runs a function on a thread of its own and ends it by cancelling its context. Start puts the
 * thread, its cancel function and a finished flag in a State that the Task and the thread share,
 * so the thread can still set the flag after the Task has let go. Stop cancels, waits for the flag
 * and joins the thread, or hands it to the Reaper when the bound runs out.
 */
#include "core/task.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace tessaron::core {

struct Task::State {
  std::string name;
  CancelFunc cancel;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

namespace {

// Joins threads whose tasks did not end within their stop bound, at process exit.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper r;
    return r;
  }
  void Adopt(std::thread t) {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.push_back(std::move(t));
  }
  ~Reaper() {
    // Swapped out under the lock, so that the joins, which last as long as the tasks do, run
    // without it.
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace

Task::~Task() { Stop(); }

Task::Task(Task&& other) noexcept : s_(std::move(other.s_)) {}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // The old task must be stopped first: destroying a std::thread that is still joinable ends the
    // process.
    Stop();
    s_ = std::move(other.s_);
  }
  return *this;
}

void Task::Start(const Context& parent, std::string name, std::function<void(const Context&)> fn) {
  Stop();
  auto s = std::make_shared<State>();
  s->name = std::move(name);
  auto [ctx, cancel] = Context::WithCancel(parent);
  s->cancel = cancel;
  Reaper::Get();  // constructed before any task thread, so destroyed after them
  s->thread = std::thread([s, ctx = ctx, fn = std::move(fn)] {
    fn(ctx);
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->finished = true;
    }
    s->cv.notify_all();
  });
  s_ = std::move(s);
}

bool Task::Stop(std::chrono::milliseconds bound) {
  if (!s_) return true;
  // Moved out first, so the Task is empty whatever the outcome: Running() gives false and a second
  // Stop returns true at once.
  auto s = std::move(s_);
  s->cancel();
  if (s->thread.get_id() == std::this_thread::get_id()) {
    // Stopped from inside itself: the thread cannot wait for or join itself.
    Reaper::Get().Adopt(std::move(s->thread));
    return true;
  }
  bool ended;
  {
    std::unique_lock<std::mutex> lock(s->mu);
    // The flag is tested before waiting, so a function that returned earlier is not missed.
    ended = s->cv.wait_for(lock, bound, [&] { return s->finished; });
  }
  if (ended) {
    s->thread.join();
  } else {
    Logf("task: %s did not stop within %v ms", s->name, static_cast<int64_t>(bound.count()));
    Reaper::Get().Adopt(std::move(s->thread));
  }
  return ended;
}

bool Task::Running() const {
  if (!s_) return false;
  std::lock_guard<std::mutex> lock(s_->mu);
  return !s_->finished;
}

const std::string& Task::name() const {
  static const std::string kEmpty;
  return s_ ? s_->name : kEmpty;
}

}  // namespace tessaron::core
