// The loopback HTTP server under the service fakes: cpp-httplib on 127.0.0.1 with a port of its
// own. It records every request, counts those being answered at once (and the highest such
// count), and can hold each answer for a while or until Stop. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tessaron::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                // decoded, without the query
  std::string target;                              // as sent: the path and the raw query
  std::multimap<std::string, std::string> params;  // decoded query values
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a query parameter or a header (names in any case), "" without one.
  std::string param(std::string_view key) const;
  std::string header(std::string_view name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes are added before Start; a path is matched exactly.
  void Get(std::string path, Handler handler);
  void Post(std::string path, Handler handler);

  core::Error Start();
  // Releases every held answer, then stops and joins the server.
  void Stop();
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Every answer waits this long first (until Stop at the latest).
  void SetDelay(std::chrono::milliseconds delay);
  // While set, requests are recorded and then held without an answer until Stop.
  void SetNeverAnswer(bool never);
  // Requests after the first n are recorded and then held without an answer until Stop.
  void HoldAfter(size_t n);
  // Waits d or until Stop, for a handler that delays one kind of answer only.
  void Pause(std::chrono::milliseconds d);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  int maxInFlight() const;
  // Blocks until at least n requests have arrived, at most timeout; false when they did not.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Why a request failed a check of the fake; tests expect none.
  void Reject(std::string why);
  std::vector<std::string> rejections() const;

 private:
  Handler Wrap(Handler handler);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable core::Mutex mu_;
  mutable core::CondVar cv_;
  bool stopping_ TESSARON_GUARDED_BY(mu_) = false;
  std::chrono::milliseconds delay_ TESSARON_GUARDED_BY(mu_){0};
  bool never_ TESSARON_GUARDED_BY(mu_) = false;
  size_t holdAfter_ TESSARON_GUARDED_BY(mu_) = SIZE_MAX;
  int inFlight_ TESSARON_GUARDED_BY(mu_) = 0;
  int maxInFlight_ TESSARON_GUARDED_BY(mu_) = 0;
  std::vector<RecordedRequest> requests_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::string> rejections_ TESSARON_GUARDED_BY(mu_);
};

// "Bearer <token>" exactly, or a reason for the rejection list.
bool bearerMatches(const RecordedRequest& req, std::string_view token);

}  // namespace tessaron::testing
