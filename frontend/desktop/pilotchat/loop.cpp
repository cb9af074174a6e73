// The signed tool loop: the conversation as chat-completion messages, rounds of model calls that
// may call tools, the tools run one after the other, and the answer of the first round that
// speaks in plain text.
#include <utility>

#include "backend/platform/modelcall/filter.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

using core::Json;

constexpr int64_t kFirstAttemptTokens = 6144;
constexpr int64_t kRetryTokens = 12288;

bool blank(std::string_view s) { return core::TrimSpace(s).empty(); }

// Answers and tool outputs are read as a chat-completions client reads them: a key given twice
// keeps its last value.
core::JsonReadOptions lenientRead() {
  core::JsonReadOptions o;
  o.refuse_duplicate_keys = false;
  return o;
}

// Reads key of obj as a string into *out; a missing key or null leaves it empty, another type
// is a decoding error.
core::Error readString(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return core::Error();
  if (!it->is_string()) return core::Errorf("%w: %q is not a string", core::ErrJsonType, key);
  *out = it->get<std::string>();
  return core::Error();
}

core::Error readToolCall(const Json& j, OpenAIToolCall* out) {
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return core::Errorf("%w: a tool call is not an object", core::ErrJsonType);
  if (auto err = readString(j, "id", &out->id)) return err;
  if (auto err = readString(j, "type", &out->type)) return err;
  auto fn = j.find("function");
  if (fn == j.end() || fn->is_null()) return core::Error();
  if (!fn->is_object()) return core::Errorf("%w: \"function\" is not an object", core::ErrJsonType);
  if (auto err = readString(*fn, "name", &out->name)) return err;
  return readString(*fn, "arguments", &out->arguments);
}

core::Error readChoice(const Json& j, ChatChoice* out) {
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return core::Errorf("%w: a choice is not an object", core::ErrJsonType);
  if (auto err = readString(j, "finish_reason", &out->finishReason)) return err;
  auto msg = j.find("message");
  if (msg == j.end() || msg->is_null()) return core::Error();
  if (!msg->is_object()) return core::Errorf("%w: \"message\" is not an object", core::ErrJsonType);
  if (auto err = readString(*msg, "role", &out->role)) return err;
  if (auto err = readString(*msg, "content", &out->content)) return err;
  if (auto err = readString(*msg, "refusal", &out->refusal)) return err;
  auto calls = msg->find("tool_calls");
  if (calls == msg->end() || calls->is_null()) return core::Error();
  if (!calls->is_array())
    return core::Errorf("%w: \"tool_calls\" is not a list", core::ErrJsonType);
  for (const Json& c : *calls) {
    OpenAIToolCall call;
    if (auto err = readToolCall(c, &call)) return err;
    out->toolCalls.push_back(std::move(call));
  }
  return core::Error();
}

}  // namespace

std::string pilotToolLabel(std::string_view toolName) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"mend_workflow", "Updating workflow rules and open slots…"},
      {"browser_interact", "Preparing browser action for your confirmation in chat…"},
      {"queue_draft_task", "Saving outbound draft to your Inbox for approval…"},
      {"read_spreadsheet", "Reading spreadsheet numbers locally…"},
      {"run_local_command", "Running local terminal command…"},
      {"inspect_local_repo", "Inspecting local repository source files…"},
      {"search_local_files", "Searching your local work files…"},
      {"open_search_receipt", "Opening verified source receipt…"},
      {"observe_browser_site", "Checking your connected browser tab…"},
      {"check_entity_timeline", "Checking chronological activity timeline…"},
      {"get_workspace_signals", "Reviewing your synced meetings and work emails…"},
      {"propose_meeting_tickets",
       "Drafting GitHub tickets from your meetings for in-chat approval…"},
      {"create_or_edit_dashboard", "Updating your live dashboard…"},
      {"search_workspace_history", "Searching your workspace history and archive…"},
      {"approve_and_run_chat_action", "Executing your confirmed action…"},
  };
  for (const auto& [name, label] : kLabels) {
    if (name == toolName) return std::string(label);
  }
  return "Working on your request…";
}

Json ToJson(const OpenAIToolCall& c) {
  Json fn = Json::object();
  fn["name"] = c.name;
  fn["arguments"] = c.arguments;
  Json j = Json::object();
  j["id"] = c.id;
  j["type"] = c.type;
  j["function"] = std::move(fn);
  return j;
}

Json ToJson(const OpenAIChatMsg& m) {
  Json j = Json::object();
  j["role"] = m.role;
  j["content"] = m.content;
  if (!m.toolCalls.empty()) {
    Json calls = Json::array();
    for (const OpenAIToolCall& c : m.toolCalls) calls.push_back(ToJson(c));
    j["tool_calls"] = std::move(calls);
  }
  if (!m.toolCallID.empty()) j["tool_call_id"] = m.toolCallID;
  if (!m.name.empty()) j["name"] = m.name;
  return j;
}

Json ToJson(const PilotChatRunTrace& t) {
  Json tools = Json::array();
  for (const chatdojo::ToolCallRecord& r : t.tools) tools.push_back(chatdojo::ToJson(r));
  Json j = Json::object();
  j["rounds"] = t.rounds;
  j["model"] = t.model;
  j["tools"] = std::move(tools);
  j["artifacts"] = t.artifacts;
  return j;
}

core::Result<ChatChoice> decodeChatAnswer(std::string_view body) {
  auto parsed = core::ParseJson(body, lenientRead());
  core::Error err = parsed.ok() ? core::Error() : parsed.error();
  if (!err && !parsed->is_object()) {
    err = core::Errorf("%w: the answer is not an object", core::ErrJsonType);
  }
  const Json* choices = nullptr;
  if (!err) {
    auto it = parsed->find("choices");
    if (it != parsed->end() && !it->is_null()) {
      if (it->is_array()) {
        choices = &*it;
      } else {
        err = core::Errorf("%w: \"choices\" is not a list", core::ErrJsonType);
      }
    }
  }
  ChatChoice first;
  if (!err && choices != nullptr) {
    // Every choice must decode, as a whole-answer decoder would insist; only the first counts.
    for (size_t i = 0; i < choices->size() && !err; ++i) {
      ChatChoice c;
      err = readChoice((*choices)[i], &c);
      if (i == 0) first = std::move(c);
    }
  }
  if (err) return core::Errorf("decode signed inference response: %w", err);
  if (choices == nullptr || choices->empty()) {
    return core::Error::New("signed inference returned empty choices");
  }
  return first;
}

void annotateProdToolRefusal(chatdojo::ToolCallRecord* record, std::string_view output) {
  if (record == nullptr || blank(output)) return;
  auto parsed = core::ParseJson(output, lenientRead());
  if (!parsed.ok() || !parsed->is_object()) return;
  const Json& out = *parsed;
  auto str = [&](const char* key) -> std::string {
    auto it = out.find(key);
    return it != out.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string status = core::ToLower(core::TrimSpace(str("status")));
  if (status == "needs_chat_approval") return;
  std::string reason;
  for (const char* key : {"refusal_reason", "error", "reason"}) {
    reason = str(key);
    if (!reason.empty()) break;
  }
  auto refused = out.find("refused");
  const std::string lowered = core::ToLower(reason);
  bool refusal = (refused != out.end() && refused->is_boolean() && refused->get<bool>()) ||
                 record->Refused || record->ErrorKind == "blocked" || status == "blocked" ||
                 status == "rejected_two_gate";
  for (std::string_view word :
       {"refused", "blocked", "denied", "forbidden", "protected", "two-gate"}) {
    if (lowered.find(word) != std::string::npos) refusal = true;
  }
  if (!refusal) return;
  record->OK = false;
  record->Refused = true;
  if (record->ErrorKind.empty()) record->ErrorKind = "blocked";
  std::string_view why = core::TrimSpace(reason);
  if (!why.empty()) record->RefusalReason = chatdojo::RedactTextWithTerms(why, {});
}

core::Result<std::string> PilotChat::runTessaronInferenceToolLoop(
    const core::Context& ctx, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const {
  PilotChatRunTrace scratch;
  PilotChatRunTrace& trace = input.trace ? *input.trace : scratch;
  const std::string org = resolveSignedInIdentity(ctx).organizationID;
  if (org.empty()) {
    return core::Error::New("active organization required for signed inference chat");
  }

  const chatdojo::Policy& policy = input.policy;
  const size_t historyLimit =
      static_cast<size_t>(std::max<int64_t>(0, policy.EffectiveMaxHistoryTurns()));
  const int64_t rounds = policy.EffectiveMaxToolRounds();
  const double temperature = policy.EffectiveTemperature();
  const std::vector<Json> tools = pilotOpenAIToolSchemasForPolicy(policy);

  std::vector<OpenAIChatMsg> messages;
  messages.reserve(priorTurns.size() * 2 + 4);
  messages.push_back({"system", systemPrompt, {}, "", ""});
  const size_t from = priorTurns.size() > historyLimit ? priorTurns.size() - historyLimit : 0;
  for (size_t i = from; i < priorTurns.size(); ++i) {
    std::string user(core::TrimSpace(priorTurns[i].message));
    std::string reply(core::TrimSpace(priorTurns[i].reply));
    if (!user.empty()) messages.push_back({"user", std::move(user), {}, "", ""});
    if (!reply.empty()) messages.push_back({"assistant", std::move(reply), {}, "", ""});
  }
  messages.push_back({"user", std::string(core::TrimSpace(input.message)), {}, "", ""});

  for (int64_t r = 0; r <= rounds; ++r) {
    trace.rounds = r + 1;
    const bool offerTools = r < rounds && !tools.empty();
    int64_t maxTokens = kFirstAttemptTokens;
    ChatChoice choice;
    for (bool retried = false;;) {
      Json body = Json::object();
      body["temperature"] = temperature;
      body["max_tokens"] = maxTokens;
      Json msgs = Json::array();
      for (const OpenAIChatMsg& m : messages) msgs.push_back(ToJson(m));
      body["messages"] = std::move(msgs);
      if (offerTools) {
        body["tools"] = tools;
        body["tool_choice"] = "auto";
      }
      auto answer = callSignedInferenceChat(ctx, org, body, /*stream=*/true, onProgress);
      if (!answer.ok()) return answer.error();
      if (!answer->model.empty()) trace.model = answer->model;
      auto decoded = decodeChatAnswer(answer->body);
      if (!decoded.ok()) return decoded.error();
      choice = std::move(*decoded);
      if (!blank(choice.refusal)) return ErrModelRefused;
      if (!retried && choice.toolCalls.empty() && blank(choice.content) &&
          core::EqualFold(choice.finishReason, "length")) {
        retried = true;
        maxTokens = kRetryTokens;
        continue;
      }
      break;
    }

    if (!choice.toolCalls.empty() && r != rounds) {
      for (size_t k = 0; k < choice.toolCalls.size(); ++k) {
        OpenAIToolCall& call = choice.toolCalls[k];
        if (blank(call.id)) {
          call.id = core::Format("call_%d_%d", r, static_cast<int64_t>(k));
        }
        if (blank(call.type)) call.type = "function";
        if (blank(call.arguments)) call.arguments = "{}";
      }
      messages.push_back({"assistant", choice.content, choice.toolCalls, "", ""});
      for (const OpenAIToolCall& call : choice.toolCalls) {
        if (onProgress) onProgress(pilotToolLabel(call.name));
        ToolOutcome outcome = executePilotToolTracked(ctx, call.name, call.arguments);
        annotateProdToolRefusal(&outcome.record, outcome.result);
        if (!outcome.record.ArtifactKind.empty()) {
          trace.artifacts.push_back(outcome.record.ArtifactKind);
        }
        trace.tools.push_back(outcome.record);
        messages.push_back({"tool", std::move(outcome.result), {}, call.id, call.name});
      }
      continue;
    }

    if (!modelcall::HasToolMarkup(choice.content)) return choice.content;
    modelcall::ToolMarkupFilter filter;
    std::string before(core::TrimSpace(filter.Next(choice.content)));
    if (!before.empty()) return before;
    return core::Error::New("signed inference leaked raw tool markup");
  }
  return std::string();
}

}  // namespace tessaron::pilotchat
