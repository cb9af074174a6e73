// The client of the organisation's private inference gateway: a chat-completions endpoint
// reached over HTTPS (or plain HTTP on a loopback address), with the signed-in user's bearer
// and the organisation's header. An engine is built for one model call and dropped after it:
// it owns its connections, so none outlives the call, and it never retries; callers decide on
// failover from the error and the status.
//
// The plain exchange reads a whole answer of at most 1 MiB; the streamed exchange (stream.h)
// reads the gateway's event stream and assembles it into the same kind of body.
//
// Thread-safety: an engine is immutable after construction; its exchanges may run
// concurrently. The context given to an exchange cancels every request it makes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/exchange.h"
#include "backend/platform/modelcall/http.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::modelcall {

// The error texts of the gateway client, each a sentinel callers can test.
extern const core::Error ErrInvalidURL;           // "invalid inference URL"
extern const core::Error ErrInvalidPort;          // "invalid inference port"
extern const core::Error ErrRequiresHTTPS;        // "inference requires HTTPS or loopback HTTP"
extern const core::Error ErrBearerAndModel;       // "inference bearer and model are required"
extern const core::Error ErrInvalidOrganization;  // "invalid inference organization"
extern const core::Error ErrInvalidTunnel;      // "inference tunnel must be a loopback address …"
extern const core::Error ErrInvalidRequest;     // "invalid inference request"
extern const core::Error ErrInvalidDataPolicy;  // "invalid inference data policy"
extern const core::Error ErrInvalidPolicyProbe;  // "invalid inference policy probe"
extern const core::Error ErrPolicyUnavailable;   // "inference data policy unavailable"
extern const core::Error ErrPolicyNotEnforced;   // "inference gateway does not enforce data policy"
extern const core::Error ErrEndpointUnreachable;  // "inference endpoint unreachable"
extern const core::Error
    ErrResponseLimit;  // "inference response could not be read within its limit"

// A failed exchange with the gateway: "provider %s: %v" of Provider and Err; the error's cause
// is Err. Carried as the error's detail (core::As<TransportError>).
struct TransportError {
  std::string Provider = "inference";
  core::Error Err;
  std::chrono::nanoseconds RetryAfter{0};
};
core::Error NewTransportError(core::Error cause, std::string provider = "inference");

// An optional store of call records. Nothing in the program records through it; it exists so
// a caller could.
class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual core::Error Record(const core::Context& ctx, const std::string& uuid,
                             const core::Json& entry) = 0;
};

struct InferenceConfig {
  std::string URL;     // gateway origin: scheme, host, optional port, no path but "/"
  std::string Token;   // bearer of the signed-in user
  std::string Model;   // validated, not otherwise read: the model stands in the request body
  std::string Tunnel;  // optional "host:port" of a loopback forward every connection dials
  std::shared_ptr<RecordStore> Records;
  std::string OrganizationID;  // optional, sent as a header
  std::string RootCAs;         // optional PEM set, trusted alone; empty: the system's store
};

// A note a caller may put on the call context to learn whether the answer came through the
// gateway and how long the gateway asked it to wait. The exchange fills it.
struct GatewayMeta {
  bool set = false;
  bool fromGateway = false;
  std::chrono::nanoseconds retryAfter{0};
};
core::Context WithGatewayMeta(const core::Context& ctx, std::shared_ptr<GatewayMeta> meta);

class InferenceEngine {
 public:
  // The plain exchange: the answer's body and status for every status (a 4xx or 5xx is not an
  // error here), or no body, status 0 and the error.
  ExchangeResult httpExchange(const core::Context& ctx, std::string_view body) const;

  // The request step of both exchanges: the data-policy probe when the body asks for a policy,
  // then the POST with the given client. The response's body is open.
  core::Result<std::unique_ptr<Response>> post(const core::Context& ctx, const Client& client,
                                               std::string_view body) const;

  // The engine's own client (120 s per request) and the streamed answer's (no overall limit,
  // 120 s for the response headers); both on the engine's connection cache.
  const Client& client() const { return *client_; }
  const Client& streamClient() const { return *stream_client_; }

  const InferenceConfig& config() const { return config_; }

  // The silence after which a streamed answer is cut off; zero means 45 s. Nothing in the
  // program changes it; tests shorten it.
  std::chrono::milliseconds stream_idle_limit{0};

 private:
  friend core::Result<std::unique_ptr<InferenceEngine>> newInferenceClient(InferenceConfig cfg);
  InferenceEngine() = default;
  InferenceConfig config_;
  std::string base_;  // the URL without trailing "/"
  std::unique_ptr<Client> client_;
  std::unique_ptr<Client> stream_client_;
};

// Validates the settings in order and builds the engine; sends nothing.
core::Result<std::unique_ptr<InferenceEngine>> newInferenceClient(InferenceConfig cfg);

// The URL rule alone (the first step of newInferenceClient).
core::Error parseInferenceURL(std::string_view url);

// Reads a whole answer of at most 1,048,576 bytes; a longer one or any read error fails with
// ErrResponseLimit and no bytes.
core::Result<std::string> readInferenceBody(Reader& body);

// Fills the context's gateway note, when it carries one, from the answer's headers.
void noteGatewayResponse(const core::Context& ctx, const Response& response,
                         std::chrono::system_clock::time_point now);
void noteGatewayHeaders(const core::Context& ctx, std::string_view correlation_id,
                        std::string_view retry_after, std::chrono::system_clock::time_point now);

// A Retry-After value as a delay of at most 300 s: seconds, or an HTTP date (IMF-fixdate,
// RFC 850, asctime, tried in that order) less now; 0 for anything else.
std::chrono::nanoseconds parseRetryAfter(std::string_view value,
                                         std::chrono::system_clock::time_point now);

}  // namespace tessaron::modelcall
