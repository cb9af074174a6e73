// The assistant bridge's inference relay through the private inference gateway: App's side of
// the inference package (the origin it loads once, the two exchanges it installs, readiness,
// and the tunnel-only chat).
#include <exception>

#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/inference/inference.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

// Connects App to the inference gateway. A new inference::Gateway is built for every call from the
// stored origin, its load error and, when present, the tunnel and the sign-in, and the call is
// forwarded to it, so no gateway outlives a call here. The page comes in through the
// "InferenceChat" operation, which turns its JSON argument into a request, passes it to App's chat
// and turns the reply or the error back into the operation's result.
core::Result<std::string> loadInferenceOrigin() { return inference::loadInferenceOrigin(); }

// Both hooks capture this and read the tunnel or the sign-in only when invoked, so the gateway
// must not outlive the App. Without a tunnel or a sign-in its hook stays unset, so neither lambda
// can meet a null pointer.
inference::Gateway App::inferenceGateway() const {
  inference::GatewayOptions o;
  o.origin = inferenceOrigin_;
  o.originErr = inferenceOriginErr_;
  if (tunnel_) {
    o.tunnelState = [this] { return tunnel_->State(); };
  }
  if (auth_) {
    o.token = [this](const core::Context& ctx) { return auth_->Token(ctx); };
  }
  return inference::Gateway(std::move(o));
}

core::Error App::inferenceConfigError() const { return inferenceGateway().inferenceConfigError(); }

bool App::privateInferenceReady() const { return inferenceGateway().privateInferenceReady(); }

modelcall::ExchangeResult App::exchangeTunnelInference(const core::Context& ctx,
                                                       std::string_view body) {
  return inferenceGateway().exchangeTunnelInference(ctx, body);
}

modelcall::ExchangeResult App::exchangeTunnelInferenceStream(
    const core::Context& ctx, std::string_view body,
    const std::function<void(const modelcall::Delta&)>& onDelta) {
  return inferenceGateway().exchangeTunnelInferenceStream(ctx, body, onDelta);
}

core::Result<inference::InferenceChatWireResponse> App::InferenceChat(
    const inference::InferenceChatWireRequest& request) {
  return inferenceGateway().InferenceChat(request);
}

void App::emitAssistantStreamEvent(const core::Json& payload) {
  emitEvent("assistant:stream", payload);
}

void registerAssistantBridgeOperations(App& app, window::Bindings& b) {
  // The handler keeps this plain pointer, so the App must outlive the bindings.
  App* a = &app;
  // Outside the operation guard: a failure is never reported, but no exception leaves it.
  b.Add("InferenceChat",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto request = objectArg(args, 0);
          if (!request.ok()) return request.error();
          inference::InferenceChatWireRequest req;
          auto messages = request->find("messages");
          // Absent or null messages leave the list empty and still go to the chat, which answers
          // for an empty list itself. A value that is no array, or an array such as ["hi"] with an
          // entry that is no object, ends here.
          if (messages != request->end() && !messages->is_null()) {
            if (!messages->is_array()) return core::Error::New("messages must be a list");
            for (const core::Json& m : *messages) {
              if (!m.is_object()) return core::Error::New("messages must be a list");
              req.messages.push_back({stringField(m, "role"), stringField(m, "content")});
            }
          }
          try {
            auto r = a->InferenceChat(req);
            if (!r.ok()) return r.error();
            return core::Json{{"message", r->message}, {"model", r->model}};
          } catch (const std::exception&) {
            // The exception's own text is dropped; the page gets this fixed sentence.
            return core::Error::New("InferenceChat failed unexpectedly.");
          }
        });
}

}  // namespace tessaron::desktop
