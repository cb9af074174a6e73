// The one seam through which a model-call request reaches the inference gateway. Relays (chat,
// document composition, run continuation) take an InferenceExchange by injection; the desktop
// installs the real one at start, tests install loopback fakes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace tessaron::modelcall {

// What an exchange gives back. A streamed call that failed after producing output carries that
// partial body together with the error; callers decide what to do with it.
struct ExchangeResult {
  std::string body;
  int status = 0;
  core::Error error;
};

// (call context, chat-completions request body) → (response body, HTTP status, error).
using InferenceExchange =
    std::function<ExchangeResult(const core::Context& ctx, std::string_view request_body)>;

// One streamed increment: kind "text", "thinking" or "tool_call".
struct Delta {
  std::string Kind;
  std::string Text;
  int ToolIndex = 0;
  std::string ToolID;
  std::string ToolName;
};

using InferenceStreamExchange =
    std::function<ExchangeResult(const core::Context& ctx, std::string_view request_body,
                                 const std::function<void(const Delta&)>& on_delta)>;

// The organisation on whose behalf a call is made travels in the call context under this key,
// as a std::string. A value of another type counts as missing.
extern const char inferenceOrganizationKey;

inline core::Context WithInferenceOrganization(const core::Context& ctx,
                                               std::string organization_id) {
  return ctx.WithValue(&inferenceOrganizationKey, std::move(organization_id));
}

// The organisation id in ctx, or empty.
inline std::string InferenceOrganization(const core::Context& ctx) {
  const std::string* v = ctx.ValueAs<std::string>(&inferenceOrganizationKey);
  return v ? *v : std::string();
}

}  // namespace tessaron::modelcall
