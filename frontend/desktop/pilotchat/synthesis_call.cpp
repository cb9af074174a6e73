// The local engine's discovery synthesis through the organisation's private inference gateway:
// one JSON-mode completion, asked once more with a larger limit when the answer was cut off.
#include <string>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

constexpr int kFirstMaxTokens = 12288;
constexpr int kRetryMaxTokens = 16384;

// A missing key, a value that is not a string and an obj that is not an object all give an empty
// string, so a null "refusal" or "content" counts as absent.
std::string StringAt(const core::Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Two contexts can end the call: callCtx, from which the request's context derives, and the fence,
// which is tied to it by hand. An ended fence is reported with its own error before any request is
// made.
core::Result<SynthesisAnswer> CallOnce(const PilotChat& chat, const core::Context& fence,
                                       bool haveFence, const std::string& captured,
                                       const core::Context& callCtx, std::string_view system,
                                       std::string_view user) {
  if (haveFence && fence.Done()) return fence.Err();
  auto [ctx, cancel] = core::Context::WithCancel(callCtx);
  // Cancels the derived context on every way out, including the early error returns.
  struct CancelOnExit {
    core::CancelFunc fn;
    ~CancelOnExit() { fn(); }
  } cancelOnExit{cancel};
  std::optional<core::ScopedOnDone> tie;
  // Ending the fence now cancels ctx, and with it a request under way. The second check covers a
  // fence that ended between the first check and the tie.
  if (haveFence) {
    tie.emplace(fence, cancel);
    if (fence.Done()) return fence.Err();
  }

  // A captured organisation wins; a blank one is looked up at each call, so a sign-in after the
  // call was made still counts.
  std::string org(core::TrimSpace(captured));
  if (org.empty())
    org = std::string(core::TrimSpace(chat.resolveSignedInIdentity(ctx).organizationID));
  if (org.empty()) return core::Error::New("no active organization for signed discovery synthesis");

  for (int attempt = 0; attempt < 2; ++attempt) {
    core::Json body = {{"temperature", 0.35},
                       {"max_tokens", attempt == 0 ? kFirstMaxTokens : kRetryMaxTokens},
                       {"response_format", {{"type", "json_object"}}},
                       {"messages", core::Json::array({{{"role", "system"}, {"content", system}},
                                                       {{"role", "user"}, {"content", user}}})}};
    auto answer = chat.callSignedInferenceChat(ctx, org, body, false);
    if (!answer.ok()) return answer.error();
    auto root = core::ParseJson(answer->body, {.refuse_duplicate_keys = false, .max_depth = 128});
    if (!root.ok()) return core::Errorf("decode signed discovery response: %w", root.error());
    const core::Json* choices = nullptr;
    if (root->is_object()) {
      // A missing or null "choices" ends as "empty choices" below, while any other value that is
      // not an array is a decode error.
      auto it = root->find("choices");
      if (it != root->end() && !it->is_null()) {
        if (!it->is_array()) {
          return core::Errorf("decode signed discovery response: %w", core::ErrJsonType);
        }
        choices = &*it;
      }
    } else {
      return core::Errorf("decode signed discovery response: %w", core::ErrJsonType);
    }
    if (choices == nullptr || choices->empty()) {
      return core::Error::New("signed discovery returned empty choices");
    }
    const core::Json& first = (*choices)[0];
    core::Json message =
        first.is_object() && first.contains("message") ? first["message"] : core::Json();
    // The refusal is read before the content, so an answer carrying both counts as refused.
    if (!core::TrimSpace(StringAt(message, "refusal")).empty()) return ErrModelRefused;
    std::string content(core::TrimSpace(StringAt(message, "content")));
    if (!content.empty()) return SynthesisAnswer{std::move(content), answer->model};
    // Only a blank answer reaches this line. If the first was cut off, the limit goes from 12288
    // to 16384; a second blank answer ends the loop whatever its finish reason.
    if (attempt == 0 && core::EqualFold(StringAt(first, "finish_reason"), "length")) continue;
    break;
  }
  return core::Error::New("signed discovery returned empty content");
}

}  // namespace

// The returned call keeps the bare chat pointer, so the chat must outlive it; the fence and
// organisation are held by value. Without a fence, held is a background context that haveFence
// keeps from being consulted.
SynthesisCall makeLocalEngineCloudSynthCall(const PilotChat* chat,
                                            std::optional<core::Context> fence,
                                            std::string organizationID) {
  const bool haveFence = fence.has_value();
  core::Context held = fence.value_or(core::Context::Background());
  return [chat, held, haveFence, org = std::move(organizationID)](
             const core::Context& ctx, std::string_view system,
             std::string_view user) -> core::Result<SynthesisAnswer> {
    if (chat == nullptr) return ErrNoTransport;
    return CallOnce(*chat, held, haveFence, org, ctx, system, user);
  };
}

}  // namespace tessaron::pilotchat
