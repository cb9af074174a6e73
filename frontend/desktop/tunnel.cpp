// The bastion tunnel as App holds it: built at start, its state pushed as "tunnel:changed".
#include "frontend/desktop/app.h"
#include "frontend/desktop/auth_manager.h"

namespace tessaron::desktop {

void App::buildTunnel() {
  tunnel::TunnelIssuerSetting issuer = tunnel::loadTunnelIssuerURL();
  // The tunnel only carries inference when no gateway origin is configured at all; an origin
  // that fails to parse counts as configured.
  bool wanted = issuer.wanted && tunnel::tunnelWantedForInferenceOrigin(
                                     inference.inferenceOrigin, inference.inferenceOriginErr);
  App* self = this;
  tunnel::TunnelOptions options;
  options.signedOut = ErrSignedOut;
  this->tunnel = tunnel::newTunnelManager(
      issuer.url, wanted,
      [self](const core::Context& ctx) -> core::Result<std::string> {
        if (!self->auth) return ErrSignedOut;
        return self->auth->Token(ctx);
      },
      [self](const tunnel::TunnelState& state) {
        self->emitEvent("tunnel:changed", tunnel::ToJson(state));
      },
      options);
}

core::Json App::GetTunnelState() {
  if (!tunnel) return tunnel::ToJson(tunnel::TunnelState{});
  return tunnel::ToJson(tunnel->State());
}

}  // namespace tessaron::desktop
