// The assistant bridge's inference relay through the private inference gateway.
#include "core/build_constants.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {

// The configured origin of the private inference gateway: the setting, else the build's own.
// Its full validation belongs to the inference relay; until then a blank value is no origin.
core::Result<std::string> loadInferenceOrigin() {
  return core::deploymentSetting("TESSARON_INFERENCE_ORIGIN", TESSARON_BUILD_INFERENCE_ORIGIN);
}

modelcall::ExchangeResult App::exchangeTunnelInference(const core::Context& /*ctx*/,
                                                       std::string_view /*body*/) {
  return {"", 0, core::Errorf("inference: the private inference gateway is not available")};
}

modelcall::ExchangeResult App::exchangeTunnelInferenceStream(
    const core::Context& ctx, std::string_view body,
    const std::function<void(const modelcall::Delta&)>& /*onDelta*/) {
  return exchangeTunnelInference(ctx, body);
}

void App::emitAssistantStreamEvent(const core::Json& payload) {
  emitEvent("assistant:stream", payload);
}

}  // namespace tessaron::desktop
