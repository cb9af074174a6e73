// The OpenAI-compatible direct loop: chat-completion messages posted to the configured endpoint,
// streamed or whole answers, rounds of tool calls, and the stream reader that merges tool-call
// fragments by their stream index.
#include <limits>
#include <map>
#include <utility>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/direct_loop.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

using core::Json;
using direct::readString;

// The max_tokens of a first attempt for a model that isn't a reasoning one; kRetryTokens replaces
// it on a retry.
constexpr int64_t kPlainTokens = 2048;

// Wraps core::ErrJsonType, so a caller can tell a wrongly typed member from other failures.
core::Error notObject(const char* what) {
  return core::Errorf("%w: %s is not an object", core::ErrJsonType, what);
}

// Reads a member that must be an object (or absent, or null: *out stays null).
core::Error objectMember(const Json& obj, const char* key, const Json** out) {
  *out = nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return core::Error();
  if (!it->is_object()) return notObject(key);
  *out = &*it;
  return core::Error();
}

// The list counterpart of objectMember: absent or null leaves *out null without an error, and any
// other type but an array is refused.
core::Error listMember(const Json& obj, const char* key, const Json** out) {
  *out = nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return core::Error();
  if (!it->is_array()) return core::Errorf("%w: %q is not a list", core::ErrJsonType, key);
  *out = &*it;
  return core::Error();
}

// Leaves *out alone when the member is absent or null, so a fragment without an index falls under
// the caller's default of 0.
core::Error readIndex(const Json& obj, int64_t* out) {
  auto it = obj.find("index");
  if (it == obj.end() || it->is_null()) return core::Error();
  if (it->is_number_unsigned()) {
    // Checked before the cast: 9223372036854775808 fits uint64_t but would turn negative as
    // int64_t.
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return core::Errorf("%w: \"index\" is out of range", core::ErrJsonType);
    }
    *out = static_cast<int64_t>(it->get<uint64_t>());
    return core::Error();
  }
  // Negative integers pass this check; a number written as 1.0 is a float to the decoder and is
  // refused.
  if (!it->is_number_integer()) {
    return core::Errorf("%w: \"index\" is not an integer", core::ErrJsonType);
  }
  *out = it->get<int64_t>();
  return core::Error();
}

// A tool call (whole answers) or a tool-call fragment (streams): index, id, type, function.
core::Error readCall(const Json& j, int64_t* index, OpenAIToolCall* out) {
  // A null entry counts as a call with nothing in it, not as an error. In a stream it still opens
  // or joins slot 0, and the slot is dropped at the end if no name ever arrives.
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return notObject("a tool call");
  // Whole answers pass no index pointer, so an odd "index" there can't fail the decode.
  if (index != nullptr) {
    if (auto err = readIndex(j, index)) return err;
  }
  if (auto err = readString(j, "id", &out->id)) return err;
  if (auto err = readString(j, "type", &out->type)) return err;
  const Json* fn = nullptr;
  if (auto err = objectMember(j, "function", &fn)) return err;
  if (fn == nullptr) return core::Error();
  if (auto err = readString(*fn, "name", &out->name)) return err;
  return readString(*fn, "arguments", &out->arguments);
}

// One choice of a chunk ("delta") or of a whole answer ("message").
struct Choice {
  std::string finishReason;
  std::string role;
  std::string content;
  // In the order of the provider's list; the index is 0 for every call of a whole answer.
  std::vector<std::pair<int64_t, OpenAIToolCall>> calls;
};

// body names the member that holds the message, "delta" or "message". A null choice, or one
// without that member, decodes to empty fields without an error.
core::Error readChoice(const Json& j, const char* body, Choice* out) {
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return notObject("a choice");
  if (auto err = readString(j, "finish_reason", &out->finishReason)) return err;
  const Json* msg = nullptr;
  if (auto err = objectMember(j, body, &msg)) return err;
  if (msg == nullptr) return core::Error();
  if (auto err = readString(*msg, "role", &out->role)) return err;
  if (auto err = readString(*msg, "content", &out->content)) return err;
  const Json* calls = nullptr;
  if (auto err = listMember(*msg, "tool_calls", &calls)) return err;
  if (calls == nullptr) return core::Error();
  const bool streamed = std::string_view(body) == "delta";
  for (const Json& c : *calls) {
    int64_t index = 0;
    OpenAIToolCall call;
    if (auto err = readCall(c, streamed ? &index : nullptr, &call)) return err;
    out->calls.emplace_back(index, std::move(call));
  }
  return core::Error();
}

// The choices of a chunk or answer; every one must decode, only the first is kept.
core::Error readChoices(const Json& obj, const char* body, bool* any, Choice* first) {
  const Json* choices = nullptr;
  if (auto err = listMember(obj, "choices", &choices)) return err;
  *any = choices != nullptr && !choices->empty();
  if (!*any) return core::Error();
  // Later choices are decoded only for their errors: a badly typed second choice fails the chunk
  // even though the first was good.
  for (size_t i = 0; i < choices->size(); ++i) {
    Choice c;
    if (auto err = readChoice((*choices)[i], body, &c)) return err;
    if (i == 0) *first = std::move(c);
  }
  return core::Error();
}

// The common form of a streamed and a whole answer, so that the retry and tool steps of the loop
// needn't know which one arrived.
struct Reply {
  std::string content;
  std::vector<OpenAIToolCall> toolCalls;
  std::string finishReason;
};

// Reads an answer that came as one JSON object. A body longer than kDirectWholeLimit is cut there,
// which normally leaves broken JSON and so ends in the parse error. No choices at all is an error,
// while a first choice with empty content is a valid empty reply.
core::Result<Reply> readWhole(modelcall::Reader& body) {
  auto data = direct::readAtMost(body, kDirectWholeLimit);
  if (!data.ok()) return data.error();
  auto parsed = core::ParseJson(*data, direct::lenientRead());
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return notObject("the answer");
  bool any = false;
  Choice first;
  if (auto err = readChoices(*parsed, "message", &any, &first)) return err;
  if (!any) return core::Error::New("empty choices");
  Reply r;
  r.content = std::move(first.content);
  r.finishReason = std::move(first.finishReason);
  for (auto& [index, call] : first.calls) r.toolCalls.push_back(std::move(call));
  return r;
}

}  // namespace

// Folds the chunks of one stream into a single reply: text is appended, the last non-empty finish
// reason wins, and call fragments gather by index until the stream ends. The calls are completed
// only after the last line, since an id, a name or arguments may still arrive in any chunk.
core::Result<OpenAIStreamReply> readPilotOpenAISSE(
    modelcall::Reader& body, const std::function<void(const std::string&)>& onProgress) {
  direct::DataLines lines(body);
  OpenAIStreamReply out;
  // Keyed by the stream's own index: a provider may send any integer there, and the calls come
  // out in index order whatever order their fragments arrived in.
  std::map<int64_t, OpenAIToolCall> calls;
  bool sawChoices = false;
  std::string_view payload;
  while (lines.Next(&payload)) {
    auto parsed = core::ParseJson(payload, direct::lenientRead());
    // A payload that doesn't decode, here or in the checks below, is skipped as noise and the
    // stream goes on.
    if (!parsed.ok() || !parsed->is_object()) continue;
    const Json* error = nullptr;
    if (objectMember(*parsed, "error", &error)) continue;
    std::string message;
    if (error != nullptr && readString(*error, "message", &message)) continue;
    bool any = false;
    Choice first;
    if (readChoices(*parsed, "delta", &any, &first)) continue;
    // A message with text ends the turn and drops what was gathered so far. A blank one doesn't
    // count as an error, and its chunk is handled like any other.
    if (!core::TrimSpace(message).empty()) {
      return core::Errorf("sse error: %s", message);
    }
    if (!any) continue;
    // Set even by a choice with an empty delta, so a model that said nothing gives an empty reply,
    // not the "empty sse choices" error.
    sawChoices = true;
    if (!first.finishReason.empty()) out.finishReason = first.finishReason;
    if (!first.content.empty()) {
      out.text += first.content;
      // Passes the whole text so far, not the new piece: "Hel" and then "lo" report "Hel" and
      // "Hello".
      if (onProgress) onProgress(out.text);
    }
    for (auto& [index, fragment] : first.calls) {
      auto [it, fresh] = calls.try_emplace(index);
      OpenAIToolCall& call = it->second;
      if (fresh) call.type = "function";
      // An id or type is replaced by a later non-empty one, while name and arguments are joined:
      // "search_" and "local_files" become "search_local_files".
      if (!fragment.id.empty()) call.id = fragment.id;
      if (!fragment.type.empty()) call.type = fragment.type;
      call.name += fragment.name;
      call.arguments += fragment.arguments;
    }
  }
  // Comes before the calls are completed, so a stream broken off midway never returns half-built
  // arguments as a call to run.
  if (lines.err()) return lines.err();
  for (auto& [index, call] : calls) {
    // The tool result must name the call it answers, so a call without an id gets one from its
    // index: index 0 becomes "call_0".
    if (call.id.empty()) call.id = core::Format("call_%d", index);
    if (call.type.empty()) call.type = "function";
    if (core::TrimSpace(call.arguments).empty()) call.arguments = "{}";
    // A call without a name can't be run, so it is left out of the reply.
    if (call.name.empty()) continue;
    out.toolCalls.push_back(std::move(call));
  }
  if (!sawChoices) return core::Error::New("empty sse choices");
  return out;
}

// Posts the conversation, runs the tools the model asks for, adds their results to the messages
// and posts again, until an answer has no calls or the rounds are used up. Any failed post, status
// or read ends the whole turn with its error.
core::Result<std::string> PilotChat::runOpenAIToolLoop(
    const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const {
  const DirectHttpClient client = http.send ? http : newDirectHttpClient();
  const chatdojo::Policy& policy = input.policy;

  std::vector<OpenAIChatMsg> messages;
  // The fields are role, content, tool calls, and then the call id and tool name, which only
  // "tool" messages fill.
  messages.push_back({"system", systemPrompt, {}, "", ""});
  for (direct::HistoryMessage& m : direct::historyWindow(policy, priorTurns)) {
    messages.push_back({m.user ? "user" : "assistant", std::move(m.text), {}, "", ""});
  }
  messages.push_back({"user", std::string(core::TrimSpace(input.message)), {}, "", ""});

  const std::vector<Json> tools = pilotOpenAIToolSchemasForPolicy(policy);
  const int64_t rounds = policy.EffectiveMaxToolRounds();
  const double temperature = policy.EffectiveTemperature();
  const bool reasoning = isPilotGeminiReasoningModel(config.model);

  std::vector<std::string> headers = {"Content-Type: application/json",
                                      "Accept: text/event-stream, application/json"};
  // A local server needs no key; an empty bearer would only be refused by some of them.
  if (!config.apiKey.empty())
    headers.insert(headers.begin(), "Authorization: Bearer " + config.apiKey);
  if (config.provider == "openrouter") {
    headers.push_back("HTTP-Referer: https://" + std::string(core::build::ProductDomain()));
    headers.push_back("X-Title: Tessaron Desktop");
  }

  // Runs one pass more than the tool rounds: with rounds = 2 there are two passes that may call
  // tools and a last one for the answer.
  for (int64_t r = 0; r <= rounds; ++r) {
    // A retry inside a pass isn't counted as a round.
    if (input.trace != nullptr) input.trace->rounds = r + 1;
    int64_t budget = reasoning ? direct::kReasoningTokens : kPlainTokens;
    Reply reply;
    // At most two attempts per round. The budget and the retry flag start afresh in the next
    // round, and the messages stay the same between attempts.
    for (bool retried = false;;) {
      Json body = Json::object();
      body["model"] = config.model;
      body["temperature"] = temperature;
      body["max_tokens"] = budget;
      Json msgs = Json::array();
      for (const OpenAIChatMsg& m : messages) msgs.push_back(ToJson(m));
      body["messages"] = std::move(msgs);
      body["stream"] = true;
      if (reasoning) body["reasoning"] = Json{{"effort", "low"}};
      // The last pass offers no tools, which leaves the model to answer in text.
      if (r < rounds && !tools.empty()) {
        body["tools"] = tools;
        body["tool_choice"] = "auto";
      }
      auto resp = direct::post(client, ctx, config.endpoint, headers, body);
      if (!resp.ok()) return resp.error();
      // Only the status reaches the caller; the error body is read up to the drain limit and
      // thrown away.
      if (resp->status < 200 || resp->status > 299) {
        direct::drain(*resp->body);
        return core::Errorf("http %d", static_cast<int64_t>(resp->status));
      }
      // The answer's own content type decides, since a server may ignore "stream" and send one
      // JSON body. That path reports no progress.
      if (isPilotSSEResponse(&*resp)) {
        auto streamed = readPilotOpenAISSE(*resp->body, onProgress);
        if (!streamed.ok()) return streamed.error();
        reply = {std::move(streamed->text), std::move(streamed->toolCalls),
                 std::move(streamed->finishReason)};
      } else {
        auto whole = readWhole(*resp->body);
        if (!whole.ok()) return whole.error();
        reply = std::move(*whole);
      }
      // The token budget ran out before any visible text, so one more attempt gets 12288 in place
      // of 2048 or 6144. If that is empty too, the reply is taken as it stands.
      if (!retried && reply.toolCalls.empty() && core::TrimSpace(reply.content).empty() &&
          core::EqualFold(reply.finishReason, "length")) {
        retried = true;
        budget = direct::kRetryTokens;
        core::Logf(
            "pilot_chat: %s (%s) returned empty content with finish_reason=length; retrying "
            "with larger max_tokens",
            config.provider, config.model);
        continue;
      }
      break;
    }

    // Calls sent in the last pass in spite of the missing tools aren't run; whatever text came
    // with them is the answer.
    if (reply.toolCalls.empty() || r >= rounds) return std::move(reply.content);
    // The assistant message with its calls has to precede the tool messages, which refer back to
    // it by call id.
    messages.push_back({"assistant", reply.content, reply.toolCalls, "", ""});
    for (const OpenAIToolCall& call : reply.toolCalls) {
      std::string result =
          direct::runTool(*this, ctx, call.name, call.arguments, onProgress, input.trace);
      messages.push_back({"tool", std::move(result), {}, call.id, call.name});
    }
  }
  // Reached only with a negative round limit, since the pass with r == rounds returns above.
  return std::string();
}

}  // namespace tessaron::pilotchat
