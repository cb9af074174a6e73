/*
 * Validates the gateway settings, builds an engine from them and carries out its requests. The
 * request step, post, reads the data policy out of the body, asks the gateway whether it enforces
 * that policy when one is named, and only then sends the body. The plain exchange runs post, fills
 * the caller's gateway note from the headers and reads the answer under a size limit. Settings,
 * policy and size failures come back as the plain sentinels below, while a failed POST is wrapped
 * in a transport error whose cause is the sentinel.
 */
#include "backend/platform/modelcall/engine.h"

#include "backend/platform/modelcall/url.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::modelcall {

const core::Error ErrInvalidURL = core::Error::New("invalid inference URL");
const core::Error ErrInvalidPort = core::Error::New("invalid inference port");
const core::Error ErrRequiresHTTPS = core::Error::New("inference requires HTTPS or loopback HTTP");
const core::Error ErrBearerAndModel = core::Error::New("inference bearer and model are required");
const core::Error ErrInvalidOrganization = core::Error::New("invalid inference organization");
const core::Error ErrInvalidTunnel =
    core::Error::New("inference tunnel must be a loopback address and port with an HTTPS endpoint");
const core::Error ErrInvalidRequest = core::Error::New("invalid inference request");
const core::Error ErrInvalidDataPolicy = core::Error::New("invalid inference data policy");
const core::Error ErrInvalidPolicyProbe = core::Error::New("invalid inference policy probe");
const core::Error ErrPolicyUnavailable = core::Error::New("inference data policy unavailable");
const core::Error ErrPolicyNotEnforced =
    core::Error::New("inference gateway does not enforce data policy");
const core::Error ErrEndpointUnreachable = core::Error::New("inference endpoint unreachable");
const core::Error ErrResponseLimit =
    core::Error::New("inference response could not be read within its limit");

namespace {

constexpr size_t kMaxBody = 1 << 20;
constexpr auto kRequestTimeout = std::chrono::seconds(120);
constexpr auto kTunnelConnectTimeout = std::chrono::seconds(10);
// Only the address of this constant serves as the context key, so it cannot collide with a key
// defined elsewhere; its value is not read.
const char kGatewayMetaKey = 0;

// A line break matters as much as a blank: the token is pasted into a header line, and a CR or LF
// would end that line early.
bool blankOrBroken(std::string_view s) {
  return core::TrimSpace(s).empty() || s.find_first_of("\r\n") != std::string_view::npos;
}

core::Error checkOrganization(std::string_view org) {
  if (org.empty()) return core::Error();
  // The 128 bytes include the prefix, leaving 124 for the rest. The explicit length 6 keeps the
  // NUL in the set of refused characters; without it the set would end before the NUL.
  if (!org.starts_with("org_") || org.size() > 128 ||
      org.find_first_of(std::string_view(" /\t\r\n\0", 6)) != std::string_view::npos) {
    return ErrInvalidOrganization;
  }
  return core::Error();
}

// Request paths start with "/", so a base that kept its own slash would give "//v1/models".
std::string trimTrailingSlashes(std::string_view s) {
  while (s.ends_with("/")) s.remove_suffix(1);
  return std::string(s);
}

// The data policy the body asks for: the one key read from the body, which is sent unchanged.
core::Result<std::string> dataPolicyOf(std::string_view body) {
  core::JsonReadOptions opts;
  opts.refuse_duplicate_keys = false;
  // Invalid UTF-8 inside a string is the sender's text, not a syntax error.
  std::string checked;
  if (!core::ValidUTF8(body)) {
    checked = core::ToValidUTF8(body);
    // The view now points into checked, which is declared outside this block so that it outlives
    // the parse. Only the local view changes; the caller still sends the original bytes.
    body = checked;
  }
  auto doc = core::ParseJson(body, opts);
  if (!doc.ok()) return ErrInvalidRequest;
  // A null document, a missing key and a null value all mean that no policy is asked for, reported
  // as an empty string. A value of another type is an error, so a mistyped policy is not mistaken
  // for none.
  if (doc->is_null()) return std::string();
  if (!doc->is_object()) return ErrInvalidRequest;
  auto it = doc->find("tessaron_data_policy");
  if (it == doc->end() || it->is_null()) return std::string();
  if (!it->is_string()) return ErrInvalidRequest;
  return it->get<std::string>();
}

}  // namespace

core::Error NewTransportError(core::Error cause, std::string provider) {
  TransportError detail{provider, cause, std::chrono::nanoseconds(0)};
  // The cause is used twice: in the text, and as the linked cause that lets core::Is find the
  // sentinel behind the wrapper.
  return core::Error::WithDetail(core::Format("provider %s: %v", provider, cause),
                                 std::move(detail), cause);
}

core::Context WithGatewayMeta(const core::Context& ctx, std::shared_ptr<GatewayMeta> meta) {
  return ctx.WithValue(&kGatewayMetaKey, std::move(meta));
}

core::Error parseInferenceURL(std::string_view url) {
  auto u = ParseURL(url);
  // The engine appends its own fixed paths to this URL, so a path, query or fragment here would
  // corrupt every request address.
  if (!u || u->hostname.empty() || u->has_user || !u->query.empty() || !u->fragment.empty() ||
      !u->opaque.empty() || (!u->path.empty() && u->path != "/")) {
    return ErrInvalidURL;
  }
  // ParsePort signals a bad port with 0, so port 0 itself is refused together with values such as
  // 65536.
  if (u->has_port && ParsePort(u->port) == 0) return ErrInvalidPort;
  if (u->scheme == "https") return core::Error();
  if (u->scheme == "http" && IsLoopbackIPLiteral(u->hostname)) return core::Error();
  return ErrRequiresHTTPS;
}

core::Result<std::unique_ptr<InferenceEngine>> newInferenceClient(InferenceConfig cfg) {
  if (core::Error err = parseInferenceURL(cfg.URL)) return err;
  if (blankOrBroken(cfg.Token) || blankOrBroken(cfg.Model)) return ErrBearerAndModel;
  if (core::Error err = checkOrganization(cfg.OrganizationID)) return err;

  ClientOptions options;
  options.overall = kRequestTimeout;
  options.headers = kRequestTimeout;
  if (!cfg.Tunnel.empty()) {
    auto hp = SplitHostPort(cfg.Tunnel);
    auto u = ParseURL(cfg.URL);
    // The forward must be a loopback literal with a usable port. HTTPS is required because the
    // connection goes to the forward while the certificate is still checked against the URL's
    // host.
    if (!hp || !IsLoopbackIPLiteral(hp->host) || ParsePort(hp->port) == 0 || !u ||
        u->scheme != "https") {
      return ErrInvalidTunnel;
    }
    options.no_proxy = true;
    options.connect = kTunnelConnectTimeout;
    // An IPv6 host arrives without its brackets and needs them back before the port is added:
    // "::1" and "9443" become "[::1]:9443".
    std::string host = hp->host.find(':') != std::string::npos ? "[" + hp->host + "]" : hp->host;
    options.dial = host + ":" + hp->port;
  }
  options.tls12 = true;
  options.root_cas = cfg.RootCAs;

  // The constructor is private and open to this friend function only, so std::make_unique could
  // not call it.
  std::unique_ptr<InferenceEngine> engine(new InferenceEngine());
  engine->base_ = trimTrailingSlashes(cfg.URL);
  engine->client_ = std::make_unique<Client>(std::move(options));
  // Derived from the first client so that both use one connection cache. The zero lifts the
  // overall limit, since a long stream may outlast 120 s, while the wait for headers stays
  // bounded.
  engine->stream_client_ =
      engine->client_->WithTimeouts(std::chrono::milliseconds(0), kRequestTimeout);
  // The move comes last because the lines above still read from cfg.
  engine->config_ = std::move(cfg);
  return engine;
}

core::Result<std::unique_ptr<Response>> InferenceEngine::post(const core::Context& ctx,
                                                              const Client& client,
                                                              std::string_view body) const {
  // Runs before any traffic, so a body that cannot be parsed fails without a request being sent.
  auto policy = dataPolicyOf(body);
  if (!policy.ok()) return policy.error();
  // The probe and the POST carry the same bearer and organization, so the gateway answers the
  // probe for the same caller that then posts.
  std::vector<std::string> auth = {"Authorization: Bearer " + config_.Token};
  if (!config_.OrganizationID.empty()) {
    auth.push_back("X-Tessaron-Organization-ID: " + config_.OrganizationID);
  }
  std::string path = "/v1/chat/completions";
  if (!policy->empty()) {
    if (*policy != "internal_only" && *policy != "schema_only") return ErrInvalidDataPolicy;
    // The probe always takes the engine's own client, also for a streamed call; its body is
    // closed unread. Its outcome is not kept: every call with a policy asks again.
    auto probe = client_->Send(ctx, "GET", base_ + "/v1/models", auth, {});
    if (!probe.ok()) return ErrPolicyUnavailable;
    // Both conditions must hold: a 204 with version "1" is refused, and so is a 200 with version
    // "2" or without the header.
    bool enforced =
        (*probe)->status() == 200 && (*probe)->Header("X-Tessaron-Data-Policy-Version") == "1";
    probe->reset();
    if (!enforced) return ErrPolicyNotEnforced;
    path = "/tessaron/v1/classified/chat/completions";
  }
  std::vector<std::string> headers = {"Content-Type: application/json"};
  headers.insert(headers.end(), auth.begin(), auth.end());
  auto response = client.Send(ctx, "POST", base_ + path, headers, body);
  // The cause (refused, TLS, time-out) is not kept: its text may name addresses of the road.
  if (!response.ok()) return NewTransportError(ErrEndpointUnreachable);
  return std::move(*response);
}

ExchangeResult InferenceEngine::httpExchange(const core::Context& ctx,
                                             std::string_view body) const {
  auto response = post(ctx, *client_, body);
  if (!response.ok()) return {"", 0, response.error()};
  // The note is filled before the body is read, so the caller still learns the requested wait when
  // the read then fails.
  noteGatewayResponse(ctx, **response, std::chrono::system_clock::now());
  auto read = readInferenceBody(**response);
  // The status is copied out because the response is released on the next line.
  int status = (*response)->status();
  response->reset();
  if (!read.ok()) return {"", 0, read.error()};
  return {std::move(*read), status, core::Error()};
}

core::Result<std::string> readInferenceBody(Reader& body) {
  std::string out;
  char buf[16 * 1024];
  while (out.size() <= kMaxBody) {
    // Asks for up to one byte past the limit, which is how an oversized answer is noticed. With
    // exactly 1,048,576 bytes held, want is 1: end of input means the answer fits, one more byte
    // means it is too long.
    size_t want = std::min(sizeof(buf), kMaxBody + 1 - out.size());
    ReadResult r = body.Read(buf, want);
    // Bytes are kept before the error is looked at, because a read may return its last bytes
    // together with the end-of-input mark.
    out.append(buf, r.n);
    if (r.err) {
      if (r.err.SameAs(ErrEOF)) break;
      return ErrResponseLimit;
    }
  }
  if (out.size() > kMaxBody) return ErrResponseLimit;
  return out;
}

void noteGatewayHeaders(const core::Context& ctx, std::string_view correlation_id,
                        std::string_view retry_after, std::chrono::system_clock::time_point now) {
  const auto* meta = ctx.ValueAs<std::shared_ptr<GatewayMeta>>(&kGatewayMetaKey);
  // A caller that attached no note, or an empty pointer, is simply skipped.
  if (meta == nullptr || !*meta) return;
  (*meta)->set = true;
  (*meta)->fromGateway = !correlation_id.empty();
  (*meta)->retryAfter = parseRetryAfter(retry_after, now);
}

void noteGatewayResponse(const core::Context& ctx, const Response& response,
                         std::chrono::system_clock::time_point now) {
  noteGatewayHeaders(ctx, response.Header("X-Correlation-Id"), response.Header("Retry-After"), now);
}

}  // namespace tessaron::modelcall
