// The desktop's roads to the organisation's private inference gateway: the configured origin
// (the direct road, the only one a shipped build uses) or the https forward of the bastion
// tunnel (only when no origin is configured at all). It loads and validates the origin, answers
// whether private inference is ready, finds the tunnel's forward, fills the gateway client's
// settings for one call, and runs the two exchanges every model call goes through, as well as
// the tunnel-only chat of builds without an origin.
//
// Ownership: a Gateway holds copies of the origin, the rejected origin's error and two
// functions of App's: the tunnel's state (a copy taken under the tunnel manager's lock) and
// the sign-in manager's token. An empty function stands for a manager that does not exist.
// Every call builds a fresh gateway client and drops it, so nothing is kept between calls.
//
// Thread-safety: immutable after construction; every method may run on any thread at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/exchange.h"
#include "backend/platform/modelcall/http.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::inference {

inline constexpr char kDefaultModel[] = "qwen3.8-27b";

// The origin's validation: empty text is no origin and no error; otherwise the canonical
// "https://host[:port]" or the refusal.
core::Result<std::string> parseInferenceOrigin(std::string_view raw);
// TESSARON_INFERENCE_ORIGIN, else the build's default, validated.
core::Result<std::string> loadInferenceOrigin();
// TESSARON_INFERENCE_MODEL trimmed, else "qwen3.8-27b"; read at every call.
std::string inferenceModel();
// TESSARON_INFERENCE_HOST trimmed, else the build's tunnel host name; read at every call.
std::string inferenceHost();

struct Forward {
  int localPort = 0;
  std::string tlsHost;
};
// The https forward of a tunnel state: the first forward with a host beginning "inference.",
// else the first https forward with a port under the host of inferenceHost().
core::Result<Forward> forwardOf(const tunnel::TunnelState& state);

// One turn of the tunnel-only chat, as the page sends it and as it is passed on.
struct InferenceChatTurn {
  std::string role;
  std::string content;
};
struct InferenceChatWireRequest {
  std::vector<InferenceChatTurn> messages;
};
struct InferenceChatWireResponse {
  std::string message;
  std::string model;
};

extern const char kChatSystemMessage[];

using TokenFunc = std::function<core::Result<std::string>(const core::Context&)>;
using TunnelStateFunc = std::function<tunnel::TunnelState()>;

struct GatewayOptions {
  std::string origin;
  core::Error originErr;
  TunnelStateFunc tunnelState;  // empty: no tunnel manager
  TokenFunc token;              // empty: no sign-in manager
  // Tests only: a PEM set trusted in place of the system's roots, and a shorter silence limit
  // for streamed answers.
  std::string testRootCAs;
  std::chrono::milliseconds testStreamIdle{0};
};

class Gateway {
 public:
  explicit Gateway(GatewayOptions options);

  // "inference is unavailable: %w" of a rejected origin, else none.
  core::Error inferenceConfigError() const;
  bool privateInferenceReady() const;
  core::Result<Forward> inferenceForward() const;
  // Fills cfg for one call (URL, Model, Tunnel) or leaves it zero and fails; unavailable is
  // the caller's sentence for a build with neither an origin nor a tunnel.
  core::Error inferenceRoute(std::string_view unavailable, modelcall::InferenceConfig* cfg) const;

  modelcall::ExchangeResult exchangeTunnelInference(const core::Context& ctx,
                                                    std::string_view body) const;
  modelcall::ExchangeResult exchangeTunnelInferenceStream(
      const core::Context& ctx, std::string_view body,
      const std::function<void(const modelcall::Delta&)>& on_delta) const;

  // TESSARON_INFERENCE_TOKEN trimmed when set, else the sign-in manager's token.
  core::Result<std::string> inferenceToken(const core::Context& ctx) const;
  core::Result<InferenceChatWireResponse> InferenceChat(
      const InferenceChatWireRequest& request) const;

 private:
  core::Result<std::string> signedInToken(const core::Context& ctx) const;
  GatewayOptions o_;
};

struct ChatAnswer {
  std::string text;
  std::string model;
};
// One chat-completions POST to base + "/v1/chat/completions" and its first answer.
core::Result<ChatAnswer> postChatCompletion(const core::Context& ctx,
                                            const modelcall::Client& client,
                                            const std::string& base, const std::string& bearer,
                                            const std::string& model,
                                            const std::vector<InferenceChatTurn>& messages);

}  // namespace tessaron::inference
