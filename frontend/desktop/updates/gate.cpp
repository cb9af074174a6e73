/*
 * Asks the interface whether an install may close the program, and quits only after a yes. prepare
 * stores a fresh id in pending_, sends the question and blocks on a shared Reply, which confirm or
 * release answers from another thread. A yes moves the id to frozen_, and shutdown does nothing
 * without it. mu_ guards this state and is let go before an event is sent or an answer awaited.
 */
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/crypto.h"
#include "frontend/desktop/updates/updates.h"

namespace tessaron::updates {

// The answer to one question: a queue of one.
struct InstallGate::Reply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> answer;
  // The first answer stands: after confirm gave yes, a release offering false gets false back and
  // changes nothing here.
  bool offer(bool yes) {
    std::lock_guard<std::mutex> l(mu);
    if (answer) return false;
    answer = yes;
    cv.notify_all();
    return true;
  }
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate also catches an answer given before the wait began; on timeout answer stays
    // empty and counts as no.
    cv.wait_for(l, bound, [this] { return answer.has_value(); });
    return answer.value_or(false);
  }
};

InstallGate::~InstallGate() {
  std::vector<core::Task> quits;
  {
    core::MutexLock lock(mu_);
    quits = std::move(quits_);
  }
  for (core::Task& t : quits) t.Stop();
}

void InstallGate::configure(Emit emit, std::function<void()> quit) {
  core::MutexLock lock(mu_);
  emit_ = std::move(emit);
  quit_ = std::move(quit);
}

void InstallGate::send(std::string_view event, const std::string& id) {
  Emit emit;
  bool forced = false;
  {
    core::MutexLock lock(mu_);
    emit = emit_;
    forced = forced_;
  }
  if (!emit) return;
  core::Json payload = core::Json::object();
  payload["request_id"] = id;
  payload["forced"] = forced;
  emit(event, payload);
}

bool InstallGate::prepare(std::chrono::milliseconds wait) {
  std::string id;
  std::shared_ptr<Reply> reply;
  {
    core::MutexLock lock(mu_);
    if (!emit_ || !pending_.empty() || !frozen_.empty()) return false;
    id = core::NewUuidV4().String();
    reply = std::make_shared<Reply>();
    pending_ = id;
    reply_ = reply;
  }
  send("updates:prepare-install", id);
  bool yes = reply->wait(wait);
  bool counted = false;
  {
    core::MutexLock lock(mu_);
    // A release during the wait clears pending_, so even a yes given just before it no longer
    // counts.
    bool still = pending_ == id;
    counted = yes && still;
    if (still) {
      pending_.clear();
      reply_.reset();
    }
    if (counted) frozen_ = id;
  }
  if (!counted) send("updates:install-cancelled", id);
  return counted;
}

void InstallGate::confirm(const std::string& requestID, bool yes) {
  std::shared_ptr<Reply> reply;
  {
    core::MutexLock lock(mu_);
    if (requestID.empty() || requestID != pending_ || !reply_) return;
    reply = reply_;
  }
  reply->offer(yes);
}

void InstallGate::release() {
  std::string id;
  std::shared_ptr<Reply> reply;
  bool haveEmit = false;
  {
    core::MutexLock lock(mu_);
    reply = std::move(reply_);
    reply_.reset();
    id = !pending_.empty() ? pending_ : frozen_;
    pending_.clear();
    frozen_.clear();
    haveEmit = static_cast<bool>(emit_);
  }
  // Wakes a blocked prepare, which sends its own cancelled event, so the interface can get two for
  // one id.
  if (reply) reply->offer(false);
  if (!id.empty() && haveEmit) send("updates:install-cancelled", id);
}

void InstallGate::shutdown() {
  core::MutexLock lock(mu_);
  if (frozen_.empty() || !quit_) return;
  std::function<void()> quit = quit_;
  quits_.emplace_back();
  quits_.back().Start(core::Context::Background(), "update install quit",
                      [quit](const core::Context&) { quit(); });
}

void InstallGate::force() {
  core::MutexLock lock(mu_);
  forced_ = true;
}

void InstallGate::unforce() {
  core::MutexLock lock(mu_);
  forced_ = false;
}

bool InstallGate::forced() {
  core::MutexLock lock(mu_);
  return forced_;
}

}  // namespace tessaron::updates
