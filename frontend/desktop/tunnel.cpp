// The bastion tunnel.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

tunnelManager::tunnelManager(std::string issuerURL, bool wanted)
    : issuerURL_(std::move(issuerURL)), wanted_(wanted) {}

void tunnelManager::Start(const core::Context& /*ctx*/) {}

void tunnelManager::Stop() {}

TunnelIssuerSetting loadTunnelIssuerURL() { return {}; }

}  // namespace tessaron::desktop
