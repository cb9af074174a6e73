// The Anthropic direct loop: the Messages form (the system prompt as a member, content blocks),
// one whole answer per round, and the round's tool results sent back in one user message.
#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/direct_loop.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

using core::Json;
using direct::readString;

constexpr int64_t kMaxTokens = 2048;

struct ToolUse {
  std::string id;
  std::string name;
  std::string input;
};

}  // namespace

core::Result<std::vector<AnthropicBlock>> decodeAnthropicReply(std::string_view body) {
  auto parsed = core::ParseJson(body, direct::lenientRead());
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) {
    return core::Errorf("%w: the answer is not an object", core::ErrJsonType);
  }
  std::vector<AnthropicBlock> out;
  auto content = parsed->find("content");
  if (content == parsed->end() || content->is_null()) return out;
  if (!content->is_array()) {
    return core::Errorf("%w: \"content\" is not a list", core::ErrJsonType);
  }
  for (const Json& b : *content) {
    AnthropicBlock block;
    if (!b.is_null()) {
      if (!b.is_object()) return core::Errorf("%w: a block is not an object", core::ErrJsonType);
      for (auto [key, field] : {std::pair{"type", &block.type}, std::pair{"text", &block.text},
                                std::pair{"id", &block.id}, std::pair{"name", &block.name}}) {
        if (auto err = readString(b, key, field)) return err;
      }
      auto input = b.find("input");
      if (input != b.end()) block.input = direct::rawJson(*input);
    }
    out.push_back(std::move(block));
  }
  return out;
}

core::Result<std::string> PilotChat::runAnthropicToolLoop(
    const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const {
  const DirectHttpClient client = http.send ? http : newDirectHttpClient();
  const chatdojo::Policy& policy = input.policy;

  Json messages = Json::array();
  for (direct::HistoryMessage& m : direct::historyWindow(policy, priorTurns)) {
    messages.push_back({{"role", m.user ? "user" : "assistant"}, {"content", std::move(m.text)}});
  }
  messages.push_back({{"role", "user"}, {"content", std::string(core::TrimSpace(input.message))}});

  const std::vector<Json> tools = pilotAnthropicToolSchemasForPolicy(policy);
  const int64_t rounds = policy.EffectiveMaxToolRounds();
  const double temperature = policy.EffectiveTemperature();
  const std::vector<std::string> headers = {"x-api-key: " + config.apiKey,
                                            "anthropic-version: 2023-06-01",
                                            "Content-Type: application/json"};

  for (int64_t r = 0; r <= rounds; ++r) {
    if (input.trace != nullptr) input.trace->rounds = r + 1;
    Json body = Json::object();
    body["model"] = config.model;
    body["max_tokens"] = kMaxTokens;
    body["temperature"] = temperature;
    body["system"] = systemPrompt;
    body["messages"] = messages;
    if (r < rounds && !tools.empty()) body["tools"] = tools;

    auto resp = direct::post(client, ctx, config.endpoint, headers, body);
    if (!resp.ok()) return resp.error();
    auto data = direct::readAtMost(*resp->body, kDirectWholeLimit);
    resp->body.reset();
    if (!data.ok()) return data.error();
    if (resp->status < 200 || resp->status > 299) {
      return core::Errorf("http %d", static_cast<int64_t>(resp->status));
    }
    auto blocks = decodeAnthropicReply(*data);
    if (!blocks.ok()) return blocks.error();

    std::vector<std::string> texts;
    std::vector<ToolUse> uses;
    Json assistant = Json::array();
    for (AnthropicBlock& b : *blocks) {
      if (b.type == "text") {
        if (b.text.empty()) continue;
        assistant.push_back({{"type", "text"}, {"text", b.text}});
        texts.push_back(std::move(b.text));
      } else if (b.type == "tool_use") {
        // The provider takes back only an object as a tool use's input; the tool itself still
        // sees what the model wrote and reports its own complaint about it.
        assistant.push_back({{"type", "tool_use"},
                             {"id", b.id},
                             {"name", b.name},
                             {"input", direct::objectOrEmpty(b.input)}});
        uses.push_back({std::move(b.id), std::move(b.name), std::move(b.input)});
      }
    }
    if (uses.empty() || r >= rounds) return core::Join(texts, "\n");

    messages.push_back({{"role", "assistant"}, {"content", std::move(assistant)}});
    Json results = Json::array();
    for (const ToolUse& use : uses) {
      std::string result =
          direct::runTool(*this, ctx, use.name, use.input, onProgress, input.trace);
      results.push_back(
          {{"type", "tool_result"}, {"tool_use_id", use.id}, {"content", std::move(result)}});
    }
    messages.push_back({{"role", "user"}, {"content", std::move(results)}});
  }
  return std::string();
}

}  // namespace tessaron::pilotchat
