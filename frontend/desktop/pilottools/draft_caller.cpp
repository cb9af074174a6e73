#include "frontend/desktop/pilottools/draft_caller.h"

#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

constexpr std::string_view kFence = "```";

// A draft answer is a few kilobytes of flat JSON; nothing the gateway sends needs more depth.
constexpr size_t kAnswerMaxDepth = 64;

core::Error decodeError(const core::Error& cause) {
  return core::Errorf("decode signed draft response: %w", cause);
}

core::Error wrongType(std::string_view what) {
  return decodeError(
      core::Wrap(core::ErrJsonType, core::Format("%s must be an object", std::string(what))));
}

// The member when it is present and not null.
const core::Json* member(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string stripJSONCodeFence(std::string_view text) {
  std::string_view s = core::TrimSpace(text);
  if (!core::HasPrefix(s, kFence)) return std::string(s);
  if (size_t lf = s.find('\n'); lf != std::string_view::npos) s.remove_prefix(lf + 1);
  s = core::TrimSpace(s);
  if (core::HasSuffix(s, kFence)) s.remove_suffix(kFence.size());
  return std::string(core::TrimSpace(s));
}

core::Json signedDraftRequestBody(const emaildraft::LLMCallRequest& req) {
  const double temperature = req.Temperature <= 0 ? kDraftCallTemperature : req.Temperature;
  const int64_t maxTokens = req.MaxTokens <= 0 ? kDraftCallMaxTokens : req.MaxTokens;
  core::Json body = core::Json::object();
  body["temperature"] = temperature;
  body["max_tokens"] = maxTokens;
  body["response_format"] = {{"type", "json_object"}};
  body["messages"] = core::Json::array({{{"role", "system"}, {"content", req.SystemPrompt}},
                                        {{"role", "user"}, {"content", req.UserPrompt}}});
  return body;
}

core::Result<emaildraft::LLMCallResponse> decodeSignedDraftAnswer(std::string_view body) {
  auto root = core::ParseJson(body, {.refuse_duplicate_keys = false, .max_depth = kAnswerMaxDepth});
  if (!root.ok()) return decodeError(root.error());
  if (!root->is_object() && !root->is_null()) return wrongType("the answer");

  // Every member that is read must have its type, in every choice, as a typed decoder would
  // insist; what is not read may hold anything.
  std::string content;
  std::string refusal;
  size_t choiceCount = 0;
  if (const core::Json* choices = root->is_object() ? member(*root, "choices") : nullptr) {
    if (!choices->is_array()) {
      return decodeError(core::Wrap(core::ErrJsonType, "field \"choices\" must be a list"));
    }
    choiceCount = choices->size();
    for (size_t i = 0; i < choices->size(); ++i) {
      const core::Json& choice = (*choices)[i];
      if (choice.is_null()) continue;
      if (!choice.is_object()) return wrongType("a choice");
      const core::Json* message = member(choice, "message");
      if (message == nullptr) continue;
      if (!message->is_object()) return wrongType("a choice's message");
      std::string c;
      std::string r;
      if (core::Error err = core::ReadString(*message, "content", &c)) return decodeError(err);
      if (core::Error err = core::ReadString(*message, "refusal", &r)) return decodeError(err);
      if (i == 0) {
        content = std::move(c);
        refusal = std::move(r);
      }
    }
  }
  emaildraft::LLMCallResponse out;
  if (const core::Json* usage = root->is_object() ? member(*root, "usage") : nullptr) {
    if (!usage->is_object()) return wrongType("the usage");
    if (core::Error err = core::ReadInt(*usage, "prompt_tokens", &out.InputTokens)) {
      return decodeError(err);
    }
    if (core::Error err = core::ReadInt(*usage, "completion_tokens", &out.OutputTokens)) {
      return decodeError(err);
    }
  }

  if (choiceCount == 0) return core::Error::New("signed draft inference returned empty choices");
  if (!core::TrimSpace(refusal).empty()) return pilotchat::ErrModelRefused;
  out.RawJSON = stripJSONCodeFence(content);
  if (out.RawJSON.empty()) return core::Error::New("signed draft inference returned empty content");
  return out;
}

DesktopSignedDraftCaller::DesktopSignedDraftCaller(const pilotchat::PilotChat* chat,
                                                   std::string orgID)
    : chat_(chat), orgID_(std::move(orgID)) {}

core::Result<emaildraft::LLMCallResponse> DesktopSignedDraftCaller::CallJSON(
    const core::Context& ctx, const emaildraft::LLMCallRequest& req) {
  if (chat_ == nullptr || core::TrimSpace(orgID_).empty() || !chat_->hasInferenceExchange()) {
    return emaildraft::ErrNilLLMCaller;
  }
  auto answer = chat_->callSignedInferenceChat(ctx, orgID_, signedDraftRequestBody(req), false);
  if (!answer.ok()) return answer.error();
  return decodeSignedDraftAnswer(answer->body);
}

std::string applyEditedDraftToReviewPayloadJSON(std::string_view payload, std::string_view subject,
                                                std::string_view body) {
  core::Json object = core::Json::object();
  if (!payload.empty()) {
    auto parsed = core::ParseJson(payload, {.refuse_duplicate_keys = false});
    if (parsed.ok() && parsed->is_object()) object = std::move(*parsed);
  }
  std::string_view cleanSubject = core::TrimSpace(subject);
  if (!cleanSubject.empty()) object["subject"] = std::string(cleanSubject);
  if (!core::TrimSpace(body).empty()) {
    object["content"] = std::string(body);
    if (object.contains("scope_or_draft")) object["scope_or_draft"] = std::string(body);
  }
  auto text = core::WriteJson(pilotchat::sortedKeys(object));
  if (!text.ok()) return std::string(payload);
  return std::move(*text);
}

}  // namespace tessaron::pilottools
