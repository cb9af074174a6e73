// The desktop's side of a composition over ComposeDocumentViaTunnel: the compose command goes
// up, the backend may ask for up to four model calls before the document begins, and the desktop
// performs each through the injected inference exchange and relays the gateway's answer.
//
// A model call is performed only for the signed-in organisation and only on a permitted
// (model, data policy) route; any other request is refused and ends the stream, so a backend
// cannot spend the user's inference on another company's behalf or on another model.
//
// Blocks until the composition ends; each call uses its own stream and may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/dashboards/api/v2/transfer.h"

namespace tessaron::dashboards::v2 {

struct InferenceRoute {
  std::string model;
  std::string data_policy;  // empty: the request names none
};

// The two routes a relayed model call may take: "qwen3.8-27b" with "internal_only", and
// "deepseek/deepseek-v4.1-flash-1017" without a data policy.
std::vector<InferenceRoute> DefaultRelayRoutes();

struct RelayOptions {
  // The signed-in organisation; every model call must name it.
  std::string organization_id;
  // Performs the model calls; empty: the stream ends at the first model-call frame, with
  // FAILED_PRECONDITION and this text.
  modelcall::InferenceExchange exchange;
  std::string unavailable_message = "inference exchange is unavailable";
  std::vector<InferenceRoute> routes = DefaultRelayRoutes();
};

// The error every refused model call ends with (INTERNAL).
inline constexpr char kInvalidRouting[] = "invalid composition model or company routing";

// Checks one model-call request against the options: the organisation and the JSON body's
// "model" and "tessaron_data_policy". Empty error when the call may be performed.
core::Error CheckRelayedCall(const RelayOptions& options, std::string_view organization_id,
                             std::string_view request_body);

// Runs one composition. The command is sent as given, in a frame with tunnel_inference true and
// inference_policy_version 1. UNIMPLEMENTED fails: compositions have no unary fall-back (with
// unary_fallback off, as the bare status).
core::Result<TransferOutcome> ComposeDocument(const core::Context& ctx, ViewsServiceClient& client,
                                              ComposeDocumentRequest command,
                                              const RelayOptions& relay,
                                              const TransferOptions& options = {});

}  // namespace tessaron::dashboards::v2
