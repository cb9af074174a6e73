#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron::core {

const Error& ErrCanceled = *new Error(Error::New("context canceled"));
const Error& ErrDeadlineExceeded = *new Error(Error::New("context deadline exceeded"));

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::any value;
  bool cancellable = false;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  // While the cancelling thread runs the callbacks it took out of the list, RemoveOnDone on
  // another thread must wait for them: its caller may free what the callback touches.
  bool callbacks_running = false;
  std::thread::id cancel_thread;
  std::vector<std::weak_ptr<State>> children;

  void Cancel(const Error& why, bool detach_from_parent);
  // Whether the deadline has passed (the timer may not have ended the context yet). Any lock.
  bool Expired() const { return deadline && Clock::now() >= *deadline; }
  void AddChild(const std::shared_ptr<State>& child);
  void RemoveChild(const State* child);
};

namespace {

// Fires deadlines. One thread for the process, started on first use and joined at exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }
  void Add(Context::Clock::time_point at, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.emplace(at, std::move(s));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    cv_.notify_all();
  }
  ~DeadlineTimer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (Context::Clock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto weak = it->second;
      queue_.erase(it);
      lock.unlock();
      if (auto s = weak.lock()) s->Cancel(ErrDeadlineExceeded, true);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

const std::shared_ptr<Context::State>& RootState() {
  static const std::shared_ptr<Context::State> root = std::make_shared<Context::State>();
  return root;
}

}  // namespace

void Context::State::Cancel(const Error& why, bool detach_from_parent) {
  std::vector<std::pair<uint64_t, std::function<void()>>> cbs;
  std::vector<std::weak_ptr<State>> kids;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    // Past its deadline the context has read as expired already; it keeps that reason.
    err = Expired() ? ErrDeadlineExceeded : why;
    cbs.swap(callbacks);
    kids.swap(children);
    callbacks_running = !cbs.empty();
    cancel_thread = std::this_thread::get_id();
  }
  cv.notify_all();
  for (auto& k : kids) {
    if (auto c = k.lock()) c->Cancel(why, false);
  }
  if (!cbs.empty()) {
    for (auto& cb : cbs) cb.second();
    {
      std::lock_guard<std::mutex> lock(mu);
      callbacks_running = false;
    }
    cv.notify_all();
  }
  if (detach_from_parent && parent) parent->RemoveChild(this);
}

void Context::State::AddChild(const std::shared_ptr<State>& child) {
  Error why;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!done) {
      // Drop entries of children that are gone, so long-lived parents do not grow.
      if (children.size() >= 64 && children.size() % 64 == 0) {
        std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      }
      children.push_back(child);
      return;
    }
    why = err;
  }
  child->Cancel(why, false);
}

void Context::State::RemoveChild(const State* child) {
  std::lock_guard<std::mutex> lock(mu);
  std::erase_if(children, [child](const std::weak_ptr<State>& w) {
    auto s = w.lock();
    return !s || s.get() == child;
  });
}

Context::Context() : s_(RootState()) {}

namespace {

// A cancellable child of parent with the given deadline, set before any other thread can see the
// child (a parent's cancellation reads it).
std::pair<std::shared_ptr<Context::State>, CancelFunc> CancellableChild(
    const std::shared_ptr<Context::State>& parent,
    std::optional<Context::Clock::time_point> deadline) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  s->deadline = deadline;
  s->cancellable = true;
  parent->AddChild(s);
  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->Cancel(ErrCanceled, true);
  };
  return {s, cancel};
}

}  // namespace

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto [s, cancel] = CancellableChild(parent.s_, parent.s_->deadline);
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point at) {
  if (parent.s_->deadline && *parent.s_->deadline <= at) return WithCancel(parent);
  auto [s, cancel] = CancellableChild(parent.s_, at);
  if (Clock::now() >= at) {
    s->Cancel(ErrDeadlineExceeded, true);
  } else {
    DeadlineTimer::Get().Add(at, s);
  }
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

Context Context::WithValue(const void* key, std::any value) const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  s->deadline = s_->deadline;
  s->key = key;
  s->value = std::move(value);
  s_->AddChild(s);
  return Context(s);
}

bool Context::Done() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->done || s_->Expired();
}

Error Context::Err() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->done && s_->Expired()) return ErrDeadlineExceeded;
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

const std::any* Context::Value(const void* key) const {
  for (const State* s = s_.get(); s; s = s->parent.get()) {
    if (s->key == key && key != nullptr) return &s->value;
  }
  return nullptr;
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->cv.wait_for(lock, d, [&] { return s_->done || s_->Expired(); });
}

void Context::Wait() const {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done || s_->Expired(); });
}

uint64_t Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->done) {
      uint64_t id = s_->next_id++;
      s_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnDone(uint64_t id) const {
  if (id == 0) return;
  std::unique_lock<std::mutex> lock(s_->mu);
  if (std::erase_if(s_->callbacks, [id](const auto& p) { return p.first == id; }) > 0) return;
  // Already taken by a cancellation: make sure it is no longer running before we return, unless
  // we are that cancellation (a callback removing itself).
  if (s_->cancel_thread != std::this_thread::get_id()) {
    s_->cv.wait(lock, [&] { return !s_->callbacks_running; });
  }
}

}  // namespace tessaron::core
