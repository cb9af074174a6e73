// The HTTP road of the gateway client, over libcurl. A Client is one connection cache and one
// set of transfer rules (time-outs, a forced dial address, trusted roots, no redirects); a
// Response is handed back as soon as its headers are in, and its body is read by pulling, so a
// reader of a long event stream decides how much it takes and when it stops.
//
// Ownership: a Client owns its connection cache; every connection it opened closes with it, so
// nothing outlives the model call that made the Client. A Response must go before its Client.
//
// Thread-safety: one Client may send from several threads at once (its cache has its own
// lock); a Response is read from one thread at a time. Cancelling the context given to Send
// aborts a wait for headers or body bytes at once.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::modelcall {

// The plain end of a body, and an end that came too soon.
extern const core::Error ErrEOF;            // "EOF"
extern const core::Error ErrUnexpectedEOF;  // "unexpected EOF"

// A pull reader: up to n bytes into buf. n == 0 with ErrEOF is the end; any other error stops
// the reading. Bytes may come together with an error.
struct ReadResult {
  size_t n = 0;
  core::Error err;
};
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(char* buf, size_t n) = 0;
};

struct ClientOptions {
  // The limit on a whole request (connecting, headers, body); zero means none.
  std::chrono::milliseconds overall{0};
  // The limit on waiting for the response headers once the request is out; zero means none.
  std::chrono::milliseconds headers{0};
  // The limit on connecting; zero leaves libcurl's default.
  std::chrono::milliseconds connect{0};
  // "host:port": every connection goes there, whatever host the URL names; the TLS name and
  // the certificate check stay those of the URL's host.
  std::string dial;
  // Connect directly even when the environment names a proxy.
  bool no_proxy = false;
  // TLS 1.2 at least.
  bool tls12 = true;
  // A PEM set of trusted roots, trusted alone; empty means the system's store.
  std::string root_cas;
};

class Response;

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }
  // The same connection cache under other time-outs (the streamed answer's client).
  std::unique_ptr<Client> WithTimeouts(std::chrono::milliseconds overall,
                                       std::chrono::milliseconds headers) const;

  // Sends the request and waits for the response headers. Fails with the transport's own text
  // when no response came (refused, TLS, time-out) or with the context's error.
  core::Result<std::unique_ptr<Response>> Send(const core::Context& ctx, std::string_view method,
                                               const std::string& url,
                                               const std::vector<std::string>& headers,
                                               std::string_view body) const;

  struct Share;

 private:
  Client(ClientOptions options, std::shared_ptr<Share> share);
  ClientOptions options_;
  std::shared_ptr<Share> share_;
};

// An answer whose headers are in. Reading pulls the body; the destructor ends the transfer
// (closing the body unread when it was not read to its end).
class Response : public Reader {
 public:
  ~Response() override;
  int status() const { return status_; }
  // The first value of a header (name compared without case), or empty.
  std::string Header(std::string_view name) const;
  ReadResult Read(char* buf, size_t n) override;
  // The body bytes received and not yet read: a Read finds them without going to the network.
  size_t Buffered() const;

  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> t);

 private:
  std::unique_ptr<Transfer> t_;
  int status_ = 0;
};

}  // namespace tessaron::modelcall
