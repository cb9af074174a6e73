/*
 * Wraps each route's handler in a step that records the request, counts it in flight and may hold
 * it before the handler runs. The waits sit on cv_ under mu_, and the setters, newly arriving
 * requests and Stop change what they test. Routes go in before Start, and Stop ends the waits
 * before it joins the server thread.
 */
#include "testing/fake_services/loopback.h"

#include <httplib.h>

#include <algorithm>

#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::testing {
namespace {

// httplib matches a route as a regular expression over the whole path.
std::string exactPattern(std::string_view path) {
  std::string out;
  for (char c : path) {
    // Escapes the characters special in a regular expression: "/v1.0/me" becomes "/v1\.0/me", so
    // its dot matches only a dot.
    if (std::string_view(".+*?()[]{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string firstOf(const std::multimap<std::string, std::string>& m, std::string_view key,
                    bool fold) {
  for (const auto& [k, v] : m) {
    // Header names are compared without case and query keys exactly, which is why this scans
    // rather than using the map's own case-sensitive lookup.
    if (fold ? core::EqualFold(k, key) : k == key) return v;
  }
  return "";
}

}  // namespace

std::string RecordedRequest::param(std::string_view key) const {
  return firstOf(params, key, false);
}

std::string RecordedRequest::header(std::string_view name) const {
  return firstOf(headers, name, true);
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::~LoopbackServer() { Stop(); }

LoopbackServer::Handler LoopbackServer::Wrap(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    rec.body = req.body;
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
    {
      core::MutexLock lock(mu_);
      requests_.push_back(std::move(rec));
      // The count already includes this request: after HoldAfter(2) the third one sees 3 > 2 and
      // is held. The choice is made once on arrival, so a later HoldAfter does not release it.
      const bool held = requests_.size() > holdAfter_;
      ++inFlight_;
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
      cv_.NotifyAll();
      // The deadline is fixed on arrival, so SetDelay affects later requests only, while never_ is
      // read again at each wakeup.
      auto until = std::chrono::steady_clock::now() + delay_;
      while (!stopping_ && (never_ || held || std::chrono::steady_clock::now() < until)) {
        if (never_ || held) {
          cv_.Wait(mu_);
        } else {
          cv_.WaitUntil(mu_, until);
        }
      }
      // The handler is skipped once stopping, so the in-flight count has to be lowered here before
      // the early return.
      if (stopping_) {
        --inFlight_;
        res.status = 503;
        return;
      }
    }
    // Runs without mu_, so handlers can overlap and can call Reject or Pause, which take that lock
    // themselves.
    handler(req, res);
    core::MutexLock lock(mu_);
    --inFlight_;
  };
}

void LoopbackServer::Get(std::string path, Handler handler) {
  server_->Get(exactPattern(path), Wrap(std::move(handler)));
}

void LoopbackServer::Post(std::string path, Handler handler) {
  server_->Post(exactPattern(path), Wrap(std::move(handler)));
}

core::Error LoopbackServer::Start() {
  // Binding comes before the thread starts, so url() has its port once Start succeeds, and a
  // failed bind leaves no thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Errorf("fake service: cannot bind 127.0.0.1");
  // listen_after_bind blocks for as long as the server runs, hence the thread. Start then polls
  // until the server is running, so that a Stop right afterwards has something to stop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return core::Error();
}

void LoopbackServer::Stop() {
  {
    // The flag is set first and the lock dropped before the join, because held requests need mu_
    // to wake and finish; joining earlier would wait on them forever. The joinable test lets the
    // destructor follow an explicit Stop.
    core::MutexLock lock(mu_);
    stopping_ = true;
    cv_.NotifyAll();
  }
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::url() const { return core::Format("http://127.0.0.1:%d", port_); }

void LoopbackServer::SetDelay(std::chrono::milliseconds delay) {
  core::MutexLock lock(mu_);
  delay_ = delay;
}

void LoopbackServer::SetNeverAnswer(bool never) {
  core::MutexLock lock(mu_);
  never_ = never;
  cv_.NotifyAll();
}

void LoopbackServer::HoldAfter(size_t n) {
  core::MutexLock lock(mu_);
  holdAfter_ = n;
}

void LoopbackServer::Pause(std::chrono::milliseconds d) {
  core::MutexLock lock(mu_);
  // Notifications meant for other waiters also wake this one, so it loops until its own deadline
  // or Stop. The request still counts as in flight.
  auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_ && std::chrono::steady_clock::now() < until) cv_.WaitUntil(mu_, until);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  core::MutexLock lock(mu_);
  return requests_;
}

size_t LoopbackServer::requestCount() const {
  core::MutexLock lock(mu_);
  return requests_.size();
}

int LoopbackServer::maxInFlight() const {
  core::MutexLock lock(mu_);
  return maxInFlight_;
}

bool LoopbackServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  core::MutexLock lock(mu_);
  auto until = std::chrono::steady_clock::now() + timeout;
  // The count is tested before the deadline, so n = 0 succeeds at once even with a zero timeout.
  // Requests count from arrival, including those still held.
  while (requests_.size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    cv_.WaitUntil(mu_, until);
  }
  return true;
}

void LoopbackServer::Reject(std::string why) {
  core::MutexLock lock(mu_);
  rejections_.push_back(std::move(why));
}

std::vector<std::string> LoopbackServer::rejections() const {
  core::MutexLock lock(mu_);
  return rejections_;
}

bool bearerMatches(const RecordedRequest& req, std::string_view token) {
  return req.header("Authorization") == "Bearer " + std::string(token);
}

}  // namespace tessaron::testing
