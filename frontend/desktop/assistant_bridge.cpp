// The assistant bridge's inference relay through the private inference gateway.
#include "frontend/desktop/app.h"

#include "core/format.h"

namespace tessaron::desktop {

core::Result<std::string> loadInferenceOrigin() { return std::string(); }

// Reports failure through the error in the result, without using the body.
modelcall::ExchangeResult App::exchangeTunnelInference(const core::Context& /*ctx*/,
                                                       std::string_view /*body*/) {
  return {"", 0, core::Errorf("inference: the private inference gateway is not available")};
}

// Hands the call to exchangeTunnelInference, so the outcome arrives only in the returned result
// and onDelta is not called.
modelcall::ExchangeResult App::exchangeTunnelInferenceStream(
    const core::Context& ctx, std::string_view body,
    const std::function<void(const modelcall::Delta&)>& /*onDelta*/) {
  return exchangeTunnelInference(ctx, body);
}

// Sends the payload unchanged, keeping the event name in one place.
void App::emitAssistantStreamEvent(const core::Json& payload) {
  emitEvent("assistant:stream", payload);
}

}  // namespace tessaron::desktop
