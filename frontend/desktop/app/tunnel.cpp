// The bastion tunnel as App holds it: built at start, its state pushed as "tunnel:changed".
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

void App::buildTunnel() {
  tunnel::TunnelIssuerSetting issuer = tunnel::loadTunnelIssuerURL();
  // The tunnel only carries inference when no gateway origin is configured at all; an origin
  // that fails to parse counts as configured.
  bool wanted = issuer.wanted &&
                tunnel::tunnelWantedForInferenceOrigin(inferenceOrigin_, inferenceOriginErr_);
  tunnel::TunnelOptions options;
  options.signedOut = signin::ErrSignedOut;
  tunnel_ = tunnel::newTunnelManager(
      issuer.url, wanted,
      [this](const core::Context& ctx) -> core::Result<std::string> {
        if (!auth_) return signin::ErrSignedOut;
        return auth_->Token(ctx);
      },
      [this](const tunnel::TunnelState& state) {
        emitEvent("tunnel:changed", tunnel::ToJson(state));
      },
      options);
}

core::Json App::GetTunnelState(const core::Context& /*ctx*/) {
  if (!tunnel_) return tunnel::ToJson(tunnel::TunnelState{});
  return tunnel::ToJson(tunnel_->State());
}

void registerTunnelOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("GetTunnelState",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return a->GetTunnelState(ctx);
        });
}

}  // namespace tessaron::desktop
