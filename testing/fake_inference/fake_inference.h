// A loopback chat-completions gateway for tests (cpp-httplib on 127.0.0.1, port 0). Tests queue
// the answers it gives, one per request in order: a JSON body with any status (200, 429, 500 …),
// an event stream, or an event stream that breaks off in the middle (the connection drops
// without the end of the chunked body). Every request is recorded.
//
// Served over TLS too (StartTls), with any certificate a test makes: the gateway client's own
// tests reach it by name through a forced dial address. Every path and method is answered from
// the same queue, the data-policy probe (GET /v1/models) included; an answer may carry headers,
// pace its chunks (a delay before each after the first) and go silent before it ends.
//
// A loopback curl exchange (CurlExchange, CurlStreamExchange) posts to it the way the
// desktop's real exchange posts to a gateway, so relays can be tested end to end.
//
// Thread-safe after Start; Stop (or the destructor) joins the server thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/error.h"

namespace httplib {
class Server;
}

namespace tessaron::testing {

struct GatewayAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;                                 // a whole body
  std::vector<std::string> chunks;                  // or an event stream written chunk by chunk
  bool break_off = false;                           // drop the connection after the chunks
  std::multimap<std::string, std::string> headers;  // sent with the answer
  std::chrono::milliseconds first_delay{0};         // before the first chunk
  std::chrono::milliseconds delay{0};               // before each chunk after the first
  std::chrono::milliseconds stall{0};  // after the last chunk, before the end (or the break)

  static GatewayAnswer Json(std::string body, int status = 200);
  // An event stream of the given raw chunks (each usually "data: …\n\n").
  static GatewayAnswer Events(std::vector<std::string> chunks, bool break_off = false);
};

// The "data:" chunks of a streamed completion that writes `texts` as its content, with an
// optional reasoning text first, ending with "data: [DONE]".
std::vector<std::string> CompletionChunks(const std::vector<std::string>& texts,
                                          const std::string& reasoning = "", bool done = true);
// The ordinary (non-streamed) completion body with `content` as the assistant's message.
std::string CompletionBody(const std::string& content);

// One tool call of a streamed completion: its id (may be empty) and name in one chunk, the
// arguments in another.
struct StreamedToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};
// A streamed completion as a model answers a tool-calling turn: "model" on every chunk (when
// given), the content pieces, each tool call, a refusal (when given), a chunk with the finish
// reason, and "data: [DONE]".
struct StreamedTurn {
  std::string model;
  std::vector<std::string> texts;
  std::vector<StreamedToolCall> calls;
  std::string refusal;
  std::string finish = "stop";
};
std::vector<std::string> StreamedTurnChunks(const StreamedTurn& turn);
// The gateway's answer to its data-policy probe (GET /v1/models) when it enforces the policy.
GatewayAnswer PolicyProbeAnswer();

struct GatewayRequest {
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string method;
};

class FakeInference {
 public:
  FakeInference();
  ~FakeInference();
  FakeInference(const FakeInference&) = delete;
  FakeInference& operator=(const FakeInference&) = delete;

  core::Error Start();
  // The same over TLS with the given PEM certificate chain and key.
  core::Error StartTls(const std::string& cert_pem, const std::string& key_pem);
  void Stop();

  // "http://127.0.0.1:<port>/v1/chat/completions"
  std::string url() const;
  int port() const { return port_; }

  // The answer given whenever nothing is queued (a benchmark serves one stream many times);
  // without one, such a request gets 500.
  void SetDefault(GatewayAnswer answer);

  // Queues the answer to the next unanswered request. A request with nothing queued gets 500.
  void Push(GatewayAnswer answer);
  std::vector<GatewayRequest> requests() const;

 private:
  core::Error Listen();
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stopping_{false};
  std::optional<GatewayAnswer> default_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::deque<GatewayAnswer> answers_;
  std::vector<GatewayRequest> requests_;
};

// Posts the body to url with libcurl and returns the gateway's body and status; a transport
// failure is the error.
modelcall::InferenceExchange CurlExchange(std::string url);

// Posts the body and reads an event stream: each content and reasoning delta goes to on_delta,
// and a 200 event stream comes back as the assembled ordinary completion. Any other answer
// (another status, or plain JSON) comes back as received. A stream that breaks off returns the
// bytes received so far with the error.
modelcall::InferenceStreamExchange CurlStreamExchange(std::string url);

}  // namespace tessaron::testing
