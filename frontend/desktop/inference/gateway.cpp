// Readiness, the route of one call and the two exchanges.
#include "backend/platform/modelcall/stream.h"
#include "core/format.h"
#include "frontend/desktop/inference/inference.h"

namespace tessaron::inference {
namespace {

// Applies to the streamed exchange only; the plain one adds no deadline of its own to the caller's
// context.
constexpr auto kStreamCallLimit = std::chrono::seconds(120);

}  // namespace

Gateway::Gateway(GatewayOptions options) : o_(std::move(options)) {}

core::Error Gateway::inferenceConfigError() const {
  if (!o_.originErr) return core::Error();
  return core::Errorf("inference is unavailable: %w", o_.originErr);
}

// The order matters: a rejected origin is never ready, even with a connected tunnel, and a valid
// origin is ready without asking the tunnel. The token is not consulted, so ready does not mean
// signed in.
bool Gateway::privateInferenceReady() const {
  if (o_.originErr) return false;
  if (!o_.origin.empty()) return true;
  if (!o_.tunnelState) return false;
  return o_.tunnelState().Status == "connected";
}

core::Result<Forward> Gateway::inferenceForward() const {
  // A missing tunnel manager is treated as a state without forwards, which leaves the failure to
  // forwardOf.
  return forwardOf(o_.tunnelState ? o_.tunnelState() : tunnel::TunnelState{});
}

// Chooses the road in a fixed order: a rejected origin fails, an origin is used directly, and only
// then is the tunnel tried. cfg is cleared first and written only once a road is found, so a
// failed call leaves no half-filled settings.
core::Error Gateway::inferenceRoute(std::string_view unavailable,
                                    modelcall::InferenceConfig* cfg) const {
  *cfg = modelcall::InferenceConfig{};
  if (core::Error err = inferenceConfigError()) return err;
  if (o_.token && (!o_.origin.empty() || o_.tunnelState)) {
    if (!o_.origin.empty()) {
      cfg->URL = o_.origin;
      cfg->Model = inferenceModel();
      return core::Error();
    }
    auto forward = inferenceForward();
    if (!forward.ok()) return forward.error();
    // URL carries the name the gateway is known by and Tunnel the loopback address of the forward;
    // the direct road leaves Tunnel empty.
    cfg->URL = "https://" + forward->tlsHost;
    cfg->Model = inferenceModel();
    cfg->Tunnel = core::Format("127.0.0.1:%d", forward->localPort);
    return core::Error();
  }
  // With an origin set, only a missing sign-in manager leads here. Without one, the caller's
  // sentence covers a missing sign-in manager as well as a missing tunnel manager.
  if (!o_.origin.empty()) return core::Error::New("Sign in to use inference.");
  return core::Error::New(std::string(unavailable));
}

// Unlike inferenceToken, this does not read TESSARON_INFERENCE_TOKEN, so the two exchanges depend
// on the sign-in manager alone.
core::Result<std::string> Gateway::signedInToken(const core::Context& ctx) const {
  // A route exists only with a sign-in manager; the token error itself is not passed on.
  auto token = o_.token ? o_.token(ctx) : core::Result<std::string>(core::Error::New("signed out"));
  if (token.ok()) return token;
  return core::Error::New(o_.origin.empty()
                              ? "Sign in again to use inference through the AWS tunnel."
                              : "Sign in again to use inference.");
}

namespace {

// The organisation the call is made for: a text under the key, never another type.
std::string organizationOf(const core::Context& ctx) {
  return modelcall::InferenceOrganization(ctx);
}

const core::Error ErrChooseCompany = core::Error::New("Choose a company before using inference.");

}  // namespace

// Checks run from the company through the route to the token, so a call without a company asks
// neither the tunnel nor the sign-in manager for anything. Failures up to building the client
// return an empty answer and status 0 with the error.
modelcall::ExchangeResult Gateway::exchangeTunnelInference(const core::Context& ctx,
                                                           std::string_view body) const {
  std::string org = organizationOf(ctx);
  if (org.empty()) return {"", 0, ErrChooseCompany};
  modelcall::InferenceConfig cfg;
  if (core::Error err =
          inferenceRoute("Sign in and connect the AWS tunnel to create a View.", &cfg)) {
    return {"", 0, err};
  }
  auto token = signedInToken(ctx);
  if (!token.ok()) return {"", 0, token.error()};
  // These fields must be set after inferenceRoute, which resets the whole of cfg.
  cfg.Token = *token;
  cfg.OrganizationID = org;
  cfg.RootCAs = o_.testRootCAs;
  auto engine = modelcall::newInferenceClient(std::move(cfg));
  if (!engine.ok()) {
    return {
        "", 0,
        core::Errorf("%s: %w",
                     o_.origin.empty() ? "configure AWS tunnel inference" : "configure inference",
                     engine.error())};
  }
  return (*engine)->httpExchange(ctx, body);
}

modelcall::ExchangeResult Gateway::exchangeTunnelInferenceStream(
    const core::Context& parent, std::string_view body,
    const std::function<void(const modelcall::Delta&)>& on_delta) const {
  // Derived from the caller's context, so cancelling that one still stops the stream. The 120
  // seconds start here and include fetching the token.
  auto [ctx, cancel] = core::Context::WithTimeout(parent, kStreamCallLimit);
  struct CancelOnReturn {
    core::CancelFunc f;
    ~CancelOnReturn() { f(); }
  } cancel_on_return{cancel};
  std::string org = organizationOf(ctx);
  if (org.empty()) return {"", 0, ErrChooseCompany};
  modelcall::InferenceConfig cfg;
  if (core::Error err =
          inferenceRoute("Sign in and connect the AWS tunnel to use the assistant.", &cfg)) {
    return {"", 0, err};
  }
  auto token = signedInToken(ctx);
  if (!token.ok()) return {"", 0, token.error()};
  cfg.Token = *token;
  cfg.OrganizationID = org;
  cfg.RootCAs = o_.testRootCAs;
  // testStreamIdle is zero unless a test sets it, and is passed on as it stands.
  auto exchange = modelcall::NewInferenceStreamTransport(std::move(cfg), o_.testStreamIdle);
  if (!exchange.ok()) {
    return {
        "", 0,
        core::Errorf("%s: %w",
                     o_.origin.empty() ? "configure AWS tunnel inference" : "configure inference",
                     exchange.error())};
  }
  // The exchange returns before the guard above cancels ctx, so the cancellation cannot cut short
  // an answer still being streamed.
  return (*exchange)(ctx, body, on_delta);
}

}  // namespace tessaron::inference
