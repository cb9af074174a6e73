/*
 * A loopback HTTP or TLS server that answers with scripted completions, and a curl client that
 * sends requests and reads the replies. Tests build answers with the chunk and body helpers and
 * queue them; the handler records each request, picks an answer and sends it whole or as timed
 * chunks. The client side posts a body, parses server-sent events into deltas as they arrive, and
 * rebuilds a single completion body from them. The queue, default answer and request log share
 * mu_, while a separate stopping flag cuts scripted waits short at shutdown.
 */
#include "testing/fake_inference/fake_inference.h"

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/pem.h>

#include <chrono>

#include "core/format.h"
#include "core/json.h"

namespace tessaron::testing {

GatewayAnswer GatewayAnswer::Json(std::string body, int status) {
  GatewayAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Non-empty chunks are what make the handler stream. An empty list with no stall is answered as an
// ordinary body instead.
GatewayAnswer GatewayAnswer::Events(std::vector<std::string> chunks, bool break_off) {
  GatewayAnswer a;
  a.content_type = "text/event-stream";
  a.chunks = std::move(chunks);
  a.break_off = break_off;
  return a;
}

// Each element is one complete server-sent event, ended by a blank line. Two texts with reasoning
// and done set give four elements: reasoning, text, text and the end marker. Passing done as false
// leaves out the marker.
std::vector<std::string> CompletionChunks(const std::vector<std::string>& texts,
                                          const std::string& reasoning, bool done) {
  std::vector<std::string> out;
  auto chunk = [](const core::Json& delta) {
    core::Json event = {{"object", "chat.completion.chunk"},
                        {"choices", core::Json::array({{{"index", 0}, {"delta", delta}}})}};
    return "data: " + core::WriteJsonOrNull(event) + "\n\n";
  };
  if (!reasoning.empty()) out.push_back(chunk({{"reasoning_content", reasoning}}));
  for (const auto& p : texts) out.push_back(chunk({{"content", p}}));
  if (done) out.push_back("data: [DONE]\n\n");
  return out;
}

// The order is texts, tool calls, refusal, finish reason, end marker. One text and one call with
// arguments, without a refusal, give 1 + 2 + 1 + 1 = 5 events.
std::vector<std::string> StreamedTurnChunks(const StreamedTurn& turn) {
  std::vector<std::string> out;
  auto chunk = [&](const core::Json& choice) {
    core::Json event = {{"object", "chat.completion.chunk"}};
    if (!turn.model.empty()) event["model"] = turn.model;
    event["choices"] = core::Json::array({choice});
    return "data: " + core::WriteJsonOrNull(event) + "\n\n";
  };
  auto delta = [&](const core::Json& d) { return chunk({{"index", 0}, {"delta", d}}); };
  for (const auto& p : turn.texts) out.push_back(delta({{"content", p}}));
  for (size_t i = 0; i < turn.calls.size(); ++i) {
    const StreamedToolCall& c = turn.calls[i];
    // The first event of a call carries its name and optional id. The arguments follow in a second
    // event that is tied to the first only by the same index.
    core::Json head = {{"index", i}, {"type", "function"}, {"function", {{"name", c.name}}}};
    if (!c.id.empty()) head["id"] = c.id;
    out.push_back(delta({{"tool_calls", core::Json::array({head})}}));
    if (!c.arguments.empty()) {
      out.push_back(delta(
          {{"tool_calls",
            core::Json::array({{{"index", i}, {"function", {{"arguments", c.arguments}}}}})}}));
    }
  }
  if (!turn.refusal.empty()) out.push_back(delta({{"refusal", turn.refusal}}));
  // The finish reason travels with an empty delta, after all the content.
  out.push_back(
      chunk({{"index", 0}, {"delta", core::Json::object()}, {"finish_reason", turn.finish}}));
  out.push_back("data: [DONE]\n\n");
  return out;
}

GatewayAnswer PolicyProbeAnswer() {
  GatewayAnswer a = GatewayAnswer::Json(R"({"object":"list","data":[]})");
  a.headers.emplace("X-Tessaron-Data-Policy-Version", "1");
  return a;
}

// Serves both as a scripted answer and as the form into which Post folds a finished stream. The
// finish reason is "stop" in either case.
std::string CompletionBody(const std::string& content) {
  core::Json body = {
      {"object", "chat.completion"},
      {"choices", core::Json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}}},
                                      {"finish_reason", "stop"}}})}};
  return core::WriteJsonOrNull(body);
}

FakeInference::FakeInference() = default;
FakeInference::~FakeInference() { Stop(); }

core::Error FakeInference::Start() {
  server_ = std::make_unique<httplib::Server>();
  return Listen();
}

core::Error FakeInference::StartTls(const std::string& cert_pem, const std::string& key_pem) {
  // The memory BIO reads the string's bytes in place without copying them, so the string has to
  // outlive it, as it does here.
  BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (cert == nullptr || key == nullptr) {
    // One of the two may have parsed, so both are released; OpenSSL's free functions accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    return core::Error::New("fake inference: unreadable certificate or key");
  }
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  // The TLS context holds its own references to the certificate and key, so the local ones are
  // dropped whether or not the server is valid.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) return core::Error::New("fake inference: TLS server not valid");
  // server_ is replaced only after the new server proves valid, so the failures above leave it
  // unchanged.
  server_ = std::move(server);
  return Listen();
}

core::Error FakeInference::Listen() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // The fallback when the queue is empty and no default is set: an unexpected request shows up
    // as a 500 instead of hanging.
    GatewayAnswer answer = GatewayAnswer::Json(R"({"error":{"message":"nothing queued"}})", 500);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The request is logged and its answer chosen under one lock, so with concurrent callers the
      // log order still matches the order in which answers were taken.
      requests_.push_back(
          {req.path, req.body, {req.headers.begin(), req.headers.end()}, req.method});
      if (!answers_.empty()) {
        // A queued answer is moved out and used once, while the default below is copied and can
        // serve again.
        answer = std::move(answers_.front());
        answers_.pop_front();
      } else if (default_) {
        answer = *default_;
      }
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k.c_str(), v);
    // A stall alone is enough to choose streaming, which allows an answer that opens a stream,
    // sends nothing and just waits.
    if (answer.chunks.empty() && answer.stall.count() == 0) {
      res.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    // The provider runs after this handler has returned, so it needs shared ownership of the
    // chunks and the position instead of references to locals.
    auto chunks = std::make_shared<std::vector<std::string>>(std::move(answer.chunks));
    auto next = std::make_shared<size_t>(0);
    bool break_off = answer.break_off;
    auto delay = answer.delay;
    auto first_delay = answer.first_delay;
    auto stall = answer.stall;
    // Points into this object, which stays valid because Stop joins the server thread before the
    // object goes away.
    auto* stopping = &stopping_;
    // Waits that end early when the server stops.
    auto pause = [stopping](std::chrono::milliseconds d) {
      auto until = std::chrono::steady_clock::now() + d;
      // Sleeps in 5 ms steps so that a long scripted delay notices shutdown quickly.
      while (!stopping->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    res.set_chunked_content_provider(answer.content_type.c_str(),
                                     [chunks, next, break_off, delay, first_delay, stall, pause](
                                         size_t, httplib::DataSink& sink) {
                                       // httplib calls this repeatedly and each call sends one
                                       // chunk. With three chunks, a first delay of 50 ms, a delay
                                       // of 20 ms and a stall of 100 ms, the waits are 50, 20, 20
                                       // and then 100 before the end.
                                       if (*next < chunks->size()) {
                                         if (*next == 0 && first_delay.count() > 0)
                                           pause(first_delay);
                                         if (*next > 0 && delay.count() > 0) pause(delay);
                                         const std::string& c = (*chunks)[(*next)++];
                                         return sink.write(c.data(), c.size());
                                       }
                                       if (stall.count() > 0) pause(stall);
                                       // Refusing to go on drops the connection before the chunked
                                       // body ends.
                                       if (break_off) return false;
                                       sink.done();
                                       return true;
                                     });
  };
  // The pattern matches every path, so the test decides the answer by queue order, not by URL.
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Error::New("fake inference: could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) return core::Error::New("fake inference: server did not start");
  return core::Error();
}

// The flag is set before the server stops so that paused streams return early and the join does
// not sit out their delays. Resetting server_ makes a second call return at once.
void FakeInference::Stop() {
  if (!server_) return;
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string FakeInference::url() const {
  return core::Format("http://127.0.0.1:%d/v1/chat/completions", port_);
}

// Used whenever the queue is empty, and it stays in place until replaced.
void FakeInference::SetDefault(GatewayAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(answer);
}

void FakeInference::Push(GatewayAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<GatewayRequest> FakeInference::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// ---- The loopback curl exchange ----

namespace {

// State for one request, shared by the curl callbacks. The pointers are borrowed from Post's
// caller, which works because the transfer finishes before Post returns.
struct Transfer {
  const core::Context* ctx = nullptr;
  CURL* curl = nullptr;
  std::string raw;
  // Streaming only.
  const std::function<void(const modelcall::Delta&)>* on_delta = nullptr;
  bool event_stream = false;
  bool checked_type = false;
  std::string pending;
  std::string content;
  std::string reasoning;

  // Anything that is not an object with a first choice and a delta is skipped without an error.
  // Only reasoning and text are read, so tool call and refusal deltas produce nothing.
  void Event(std::string_view data) {
    if (data == "[DONE]") return;
    auto parsed = core::ParseJson(data);
    if (!parsed.ok() || !parsed->is_object()) return;
    const core::Json& doc = *parsed;
    if (!doc.contains("choices") || !doc["choices"].is_array() || doc["choices"].empty()) return;
    const core::Json& choice = doc["choices"][0];
    if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) return;
    const core::Json& delta = choice["delta"];
    // Adds the text to the running total and passes it on at once. Reasoning goes first when one
    // delta holds both.
    auto emit = [&](const char* key, const char* kind, std::string* acc) {
      if (delta.contains(key) && delta[key].is_string()) {
        std::string text = delta[key].get<std::string>();
        *acc += text;
        if (*on_delta) (*on_delta)(modelcall::Delta{kind, text});
      }
    };
    emit("reasoning_content", "thinking", &reasoning);
    emit("content", "text", &content);
  }

  void Feed(std::string_view bytes) {
    if (!on_delta) return;
    // Decided once, when the first body bytes arrive, because the status and content type are
    // known by then. An error reply with a JSON body is therefore kept only in raw.
    if (!checked_type) {
      checked_type = true;
      long code = 0;
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      event_stream = code == 200 && type && std::string_view(type).starts_with("text/event-stream");
    }
    if (!event_stream) return;
    pending.append(bytes);
    size_t nl;
    // Network reads can split a line anywhere, so an unfinished tail waits in pending. If "data:
    // {" arrives first and "}" with a newline next, Event runs once, on "{}".
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Each data line is treated as a whole event, and other fields and blank lines are ignored.
      // A last line without a newline is never parsed.
      if (line.starts_with("data:")) {
        std::string_view data = std::string_view(line).substr(5);
        if (!data.empty() && data.front() == ' ') data.remove_prefix(1);
        Event(data);
      }
    }
  }
};

// Keeps the raw bytes as well as feeding the parser, since Post returns them when the transfer
// fails or is not an event stream. Returning fewer bytes than given would make curl abort.
size_t OnBytes(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->raw.append(data, size * n);
  t->Feed(std::string_view(data, size * n));
  return size * n;
}

// A nonzero result makes curl abort the transfer, which is how a finished context interrupts a
// request, even one receiving no data.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// A null on_delta means a plain exchange. An HTTP error status is not a transfer error: it comes
// back in status with the body, and error is set only when curl itself fails.
modelcall::ExchangeResult Post(const std::string& url, const core::Context& ctx,
                               std::string_view body,
                               const std::function<void(const modelcall::Delta&)>* on_delta) {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
  (void)initialised;
  Transfer t;
  t.ctx = &ctx;
  t.on_delta = on_delta;
  CURL* curl = curl_easy_init();
  t.curl = curl;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  // curl_slist_append copies the text, so this string need not last as long as the list.
  std::string org = "X-Tessaron-Organization: " + modelcall::InferenceOrganization(ctx);
  headers = curl_slist_append(headers, org.c_str());
  if (on_delta) headers = curl_slist_append(headers, "Accept: text/event-stream");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl does not copy the body, so the view must stay valid until the transfer ends. The explicit
  // size is needed because a string_view may lack a terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; without this, OnProgress would not run and cancellation
  // would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  // Read before cleanup, which destroys the handle. The code stays 0 if no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  modelcall::ExchangeResult out;
  out.status = static_cast<int>(code);
  // A stream cut off midway ends here although its deltas have already been delivered, and the
  // body holds the raw bytes received. A finished context takes precedence over curl's own
  // message.
  if (rc != CURLE_OK) {
    out.body = std::move(t.raw);
    out.error =
        ctx.Done() ? ctx.Err() : core::Errorf("inference: %s", std::string(curl_easy_strerror(rc)));
    return out;
  }
  // Gives streaming callers the same body shape as a plain completion, with the deltas joined.
  // Reasoning is added only when some arrived.
  if (on_delta && t.event_stream) {
    out.body = CompletionBody(t.content);
    if (!t.reasoning.empty()) {
      auto doc = core::ParseJson(out.body);
      (*doc)["choices"][0]["message"]["reasoning_content"] = t.reasoning;
      out.body = core::WriteJsonOrNull(*doc);
    }
    return out;
  }
  out.body = std::move(t.raw);
  return out;
}

}  // namespace

modelcall::InferenceExchange CurlExchange(std::string url) {
  return [url = std::move(url)](const core::Context& ctx, std::string_view body) {
    return Post(url, ctx, body, nullptr);
  };
}

// The callback is passed on by address, which is enough because Post uses it only during this
// call.
modelcall::InferenceStreamExchange CurlStreamExchange(std::string url) {
  return [url = std::move(url)](const core::Context& ctx, std::string_view body,
                                const std::function<void(const modelcall::Delta&)>& on_delta) {
    return Post(url, ctx, body, &on_delta);
  };
}

}  // namespace tessaron::testing
