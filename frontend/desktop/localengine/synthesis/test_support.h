// A model provider on 127.0.0.1 for the synthesis tests: answers POSTs from a queue (500 when
// it is empty) and records each request's path, body and headers.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron::localengine::testsupport {

struct ProviderAnswer {
  int status = 200;
  std::string body;
};

// The handler runs on the server's threads while the test pushes and reads, so the queue and the
// record share one mutex. Copying is disabled because the handler captures `this`.
class FakeProvider {
 public:
  FakeProvider() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ProviderAnswer a{500, "{}"};
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded and answered under one lock, so the nth recorded request is the one that took
        // the nth queued answer.
        seen_.push_back(req);
        if (!answers_.empty()) {
          a = answers_.front();
          answers_.pop_front();
        }
      }
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    // The system picks a free port, so several tests can run side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits about two seconds at most for the listener, so that the first request does not race
    // its start.
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FakeProvider() {
    server_.stop();
    // A thread that is still joinable when destroyed would end the process.
    thread_.join();
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string url(const std::string& path = "/v1/chat/completions") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Push(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back({status, std::move(body)});
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::deque<ProviderAnswer> answers_;
  std::vector<httplib::Request> seen_;
};

}  // namespace tessaron::localengine::testsupport
