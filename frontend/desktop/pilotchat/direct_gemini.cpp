// The Gemini direct loop: contents made of parts, a system instruction and a generation
// configuration posted to the streaming form of the endpoint; reasoning ("thought") parts kept
// out of the answer, and thought signatures sent back on function calls.
#include <algorithm>
#include <utility>

#include "backend/platform/modelcall/url.h"
#include "core/format.h"
#include "core/log.h"
#include "core/query.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/direct_loop.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

using core::Json;
using direct::readString;

// Output budget for models that isPilotGeminiReasoningModel turns down; the others start from
// direct::kReasoningTokens, since thinking draws on the same maxOutputTokens.
constexpr int64_t kPlainOutputTokens = 2400;

Json textPart(std::string text) { return Json{{"text", std::move(text)}}; }

// Null or missing fields leave the defaults in *out. A field of the wrong type fails the part and
// with it the whole envelope, because readCandidate and decodePilotGeminiEnvelope pass the error
// straight up.
core::Error readPart(const Json& j, PilotGeminiPart* out) {
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return core::Errorf("%w: a part is not an object", core::ErrJsonType);
  if (auto err = readString(j, "text", &out->text)) return err;
  if (auto err = readString(j, "thoughtSignature", &out->thoughtSignature)) return err;
  if (auto it = j.find("thought"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return core::Errorf("%w: \"thought\" is not a flag", core::ErrJsonType);
    out->thought = it->get<bool>();
  }
  auto fn = j.find("functionCall");
  if (fn == j.end() || fn->is_null()) return core::Error();
  if (!fn->is_object()) {
    return core::Errorf("%w: \"functionCall\" is not an object", core::ErrJsonType);
  }
  // Set before the name is read, so a nameless call still counts as one here;
  // appendPilotGeminiFnCallPart is where it is dropped.
  out->hasFunctionCall = true;
  if (auto err = readString(*fn, "name", &out->fnName)) return err;
  if (auto args = fn->find("args"); args != fn->end()) out->fnArgs = direct::rawJson(*args);
  return core::Error();
}

// A candidate without content or parts is valid and yields an empty part list. finishReason is
// read before those early returns, and the token retry in runGeminiToolLoop depends on it when
// nothing else came.
core::Error readCandidate(const Json& j, PilotGeminiCandidate* out) {
  if (j.is_null()) return core::Error();
  if (!j.is_object()) return core::Errorf("%w: a candidate is not an object", core::ErrJsonType);
  if (auto err = readString(j, "finishReason", &out->finishReason)) return err;
  auto content = j.find("content");
  if (content == j.end() || content->is_null()) return core::Error();
  if (!content->is_object()) {
    return core::Errorf("%w: \"content\" is not an object", core::ErrJsonType);
  }
  auto parts = content->find("parts");
  if (parts == content->end() || parts->is_null()) return core::Error();
  if (!parts->is_array()) return core::Errorf("%w: \"parts\" is not a list", core::ErrJsonType);
  for (const Json& p : *parts) {
    PilotGeminiPart part;
    if (auto err = readPart(p, &part)) return err;
    out->parts.push_back(std::move(part));
  }
  return core::Error();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes query escaping; false for a malformed escape.
bool queryUnescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      *out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the string: for "%2" the test is 0 + 2 >= 2 and fails it,
      // while "%2F" passes and becomes 2 * 16 + 15 = 47, a slash.
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *out += s[i];
    }
  }
  return true;
}

}  // namespace

// An object without candidates, such as an error object, gives an empty list and no error. The
// callers decide what that means: the stream reader skips the chunk, the whole-body path reports
// empty candidates.
core::Result<PilotGeminiEnvelope> decodePilotGeminiEnvelope(std::string_view body) {
  auto parsed = core::ParseJson(body, direct::lenientRead());
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) {
    return core::Errorf("%w: the answer is not an object", core::ErrJsonType);
  }
  PilotGeminiEnvelope out;
  auto candidates = parsed->find("candidates");
  if (candidates == parsed->end() || candidates->is_null()) return out;
  if (!candidates->is_array()) {
    return core::Errorf("%w: \"candidates\" is not a list", core::ErrJsonType);
  }
  for (const Json& c : *candidates) {
    PilotGeminiCandidate cand;
    if (auto err = readCandidate(c, &cand)) return err;
    out.candidates.push_back(std::move(cand));
  }
  return out;
}

// Adds to both lists or to neither, so the calls that get run are the same ones, in the same
// order, that are echoed back in the model turn.
void appendPilotGeminiFnCallPart(const PilotGeminiPart& part, std::vector<PilotGeminiFnCall>* calls,
                                 std::vector<Json>* modelParts) {
  if (!part.hasFunctionCall || part.fnName.empty()) return;
  std::string args = core::TrimSpace(part.fnArgs).empty() ? "{}" : part.fnArgs;
  // The provider takes back only an object as a call's arguments.
  Json fn = {{"name", part.fnName}, {"args", direct::objectOrEmpty(args)}};
  Json sent = {{"functionCall", std::move(fn)}};
  if (!part.thoughtSignature.empty()) sent["thoughtSignature"] = part.thoughtSignature;
  // The tool gets the arguments as they came, object or not; only the echoed copy is forced into
  // an object. args is moved from here, so fn has to be built before this line.
  calls->push_back({part.fnName, std::move(args)});
  modelParts->push_back(std::move(sent));
}

core::Result<GeminiStreamReply> readPilotGeminiSSE(
    modelcall::Reader& body, const std::function<void(const std::string&)>& onProgress) {
  direct::DataLines lines(body);
  GeminiStreamReply out;
  std::vector<Json> callParts;
  bool sawCandidate = false;
  std::string_view payload;
  while (lines.Next(&payload)) {
    auto env = decodePilotGeminiEnvelope(payload);
    // A chunk that does not parse or has no candidates is passed over, and the stream goes on.
    if (!env.ok() || env->candidates.empty()) continue;
    const PilotGeminiCandidate& cand = env->candidates.front();
    for (const PilotGeminiPart& part : cand.parts) {
      if (part.thought) continue;
      if (!part.text.empty()) {
        out.text += part.text;
        // The callback receives the whole text so far, not the new piece, so it can replace what
        // it showed before.
        if (onProgress) onProgress(out.text);
      }
      appendPilotGeminiFnCallPart(part, &out.calls, &callParts);
    }
    // A chunk holding only thoughts counts too. Such a reply returns with empty text instead of an
    // error, which is what lets the caller retry it with a larger budget.
    sawCandidate = true;
    if (!cand.finishReason.empty()) out.finishReason = cand.finishReason;
  }
  // Checked before anything is returned: text gathered from a stream that broke off is dropped,
  // even though onProgress has already been given it.
  if (lines.err()) return lines.err();
  if (!sawCandidate) return core::Error::New("empty gemini candidates");
  // Streamed text goes back as a single part ahead of all calls, whatever order the chunks had.
  if (!out.text.empty()) out.modelParts.push_back(textPart(out.text));
  for (Json& p : callParts) out.modelParts.push_back(std::move(p));
  return out;
}

// Returns one entry holding every enabled declaration, or no entry at all; the loop leaves "tools"
// out of the request when the list is empty.
std::vector<Json> pilotGeminiToolSchemasForPolicy(chatdojo::Policy policy) {
  Json decls = Json::array();
  for (PilotToolDef& def : pilotToolDefs()) {
    if (policy.IsToolDisabled(def.name)) continue;
    decls.push_back(sortedKeys(Json{{"name", std::move(def.name)},
                                    {"description", std::move(def.description)},
                                    {"parameters", std::move(def.parameters)}}));
  }
  if (decls.empty()) return {};
  return {Json{{"functionDeclarations", std::move(decls)}}};
}

// An endpoint without ":generateContent" comes back untouched, and the loop then goes by the
// response's content type to tell whether it is a stream.
std::string pilotGeminiStreamEndpoint(std::string_view endpoint) {
  std::string url(endpoint);
  const size_t at = url.find(":generateContent");
  if (at == std::string::npos) return url;
  url.replace(at, std::string_view(":generateContent").size(), ":streamGenerateContent");
  // A URL that does not parse is not taken apart; the parameter is only appended, so "?q=%zz"
  // becomes "?q=%zz&alt=sse".
  if (!modelcall::ParseURL(url)) {
    return url + (url.find('?') != std::string::npos ? "&alt=sse" : "?alt=sse");
  }
  // The query is what lies between the first "?" and the fragment.
  const size_t hash = url.find('#');
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  std::string base = hash == std::string::npos ? url : url.substr(0, hash);
  const size_t q = base.find('?');
  const std::string query = q == std::string::npos ? "" : base.substr(q + 1);
  if (q != std::string::npos) base.resize(q);

  std::vector<std::pair<std::string, std::string>> params;
  bool haveAlt = false;
  // Pairs with a malformed escape are left out of the rebuilt query, and a key without "=" is kept
  // with an empty value.
  for (std::string_view pair : core::Split(query, '&')) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key, value;
    if (!queryUnescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !queryUnescape(pair.substr(eq + 1), &value)) continue;
    if (key == "alt" && !value.empty()) haveAlt = true;
    params.emplace_back(std::move(key), std::move(value));
  }
  // An alt that already has a value wins, and the URL keeps its query exactly as written, neither
  // sorted nor escaped again.
  if (haveAlt) return url;
  std::erase_if(params, [](const auto& p) { return p.first == "alt"; });
  params.emplace_back("alt", "sse");
  // Stable, so repeated keys keep their relative order. For example "z=1&b=a+b&alt=" loses its
  // empty alt, gains "alt=sse" and is written as "alt=sse&b=a+b&z=1".
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string written;
  for (const auto& [key, value] : params) {
    if (!written.empty()) written += '&';
    written += core::QueryEscape(key) + "=" + core::QueryEscape(value);
  }
  return base + "?" + written + fragment;
}

// Posts the conversation, runs the tools the model asks for, appends both to contents and posts
// again until a reply has no calls or the rounds are used up. The request is stateless, so
// contents must carry the full exchange each time.
core::Result<std::string> PilotChat::runGeminiToolLoop(
    const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const {
  const DirectHttpClient client = http.send ? http : newDirectHttpClient();
  const chatdojo::Policy& policy = input.policy;

  Json contents = Json::array();
  for (direct::HistoryMessage& m : direct::historyWindow(policy, priorTurns)) {
    contents.push_back({{"role", m.user ? "user" : "model"},
                        {"parts", Json::array({textPart(std::move(m.text))})}});
  }
  contents.push_back(
      {{"role", "user"},
       {"parts", Json::array({textPart(std::string(core::TrimSpace(input.message)))})}});

  const std::vector<Json> tools = pilotGeminiToolSchemasForPolicy(policy);
  const int64_t rounds = policy.EffectiveMaxToolRounds();
  const double temperature = policy.EffectiveTemperature();
  const bool reasoning = isPilotGeminiReasoningModel(config.model);
  const std::string endpoint = pilotGeminiStreamEndpoint(config.endpoint);
  const std::vector<std::string> headers = {"x-goog-api-key: " + config.apiKey,
                                            "Content-Type: application/json",
                                            "Accept: text/event-stream, application/json"};
  const Json system = {{"parts", Json::array({textPart(systemPrompt)})}};

  // Runs at most rounds + 1 times: with rounds = 1, r = 0 may offer tools and r = 1 may not, which
  // leaves the model one turn to answer from the results.
  for (int64_t r = 0; r <= rounds; ++r) {
    if (input.trace != nullptr) input.trace->rounds = r + 1;
    int64_t budget = reasoning ? direct::kReasoningTokens : kPlainOutputTokens;
    GeminiStreamReply reply;
    // Left after one pass, or after two when the token retry below fires. A retry stays in the
    // same round, so it does not raise trace->rounds or use up a tool round.
    for (bool retried = false;;) {
      Json gen = {{"temperature", temperature}, {"maxOutputTokens", budget}};
      if (reasoning) gen["thinkingConfig"] = Json{{"thinkingLevel", "LOW"}};
      Json body = Json::object();
      body["systemInstruction"] = system;
      body["contents"] = contents;
      body["generationConfig"] = std::move(gen);
      if (r < rounds && !tools.empty()) body["tools"] = tools;

      auto resp = direct::post(client, ctx, endpoint, headers, body);
      if (!resp.ok()) return resp.error();
      if (resp->status < 200 || resp->status > 299) {
        direct::drain(*resp->body);
        return core::Errorf("http %d", static_cast<int64_t>(resp->status));
      }
      // Cleared on each pass so that nothing of a reply being retried mixes with the new one.
      reply = GeminiStreamReply();
      if (isPilotSSEResponse(&*resp)) {
        auto streamed = readPilotGeminiSSE(*resp->body, onProgress);
        if (!streamed.ok()) return streamed.error();
        reply = std::move(*streamed);
      } else {
        // readAtMost stops at the limit without an error, so a longer body arrives cut and is left
        // to the JSON parser to refuse.
        auto data = direct::readAtMost(*resp->body, kDirectWholeLimit);
        if (!data.ok()) return data.error();
        auto env = decodePilotGeminiEnvelope(*data);
        if (!env.ok()) return env.error();
        if (env->candidates.empty()) return core::Error::New("empty gemini candidates");
        const PilotGeminiCandidate& cand = env->candidates.front();
        reply.finishReason = cand.finishReason;
        std::vector<std::string> texts;
        for (const PilotGeminiPart& part : cand.parts) {
          if (part.thought) continue;
          if (!part.text.empty()) {
            texts.push_back(part.text);
            reply.modelParts.push_back(textPart(part.text));
          }
          appendPilotGeminiFnCallPart(part, &reply.calls, &reply.modelParts);
        }
        // Parts of a whole reply are separate texts and get a line feed between them; stream
        // pieces are fragments of one text and are joined directly. "A" and "B" give "A\nB" here
        // but "AB" from a stream.
        reply.text = core::Join(texts, "\n");
      }
      // Fires once, and only when the token limit left neither calls nor visible text. A reply cut
      // short after some text is returned as it is.
      if (!retried && reply.calls.empty() && core::TrimSpace(reply.text).empty() &&
          (core::EqualFold(reply.finishReason, "MAX_TOKENS") ||
           core::EqualFold(reply.finishReason, "LENGTH"))) {
        retried = true;
        budget = direct::kRetryTokens;
        core::Logf(
            "pilot_chat: gemini (%s) returned empty non-thought text with finishReason=%s; "
            "retrying with larger maxOutputTokens",
            config.model, reply.finishReason);
        continue;
      }
      break;
    }

    // In the last round any calls still present are ignored and the text beside them, possibly
    // empty, is the answer.
    if (reply.calls.empty() || r >= rounds) return std::move(reply.text);
    // The model turn with its calls has to come before the user turn with their responses, and the
    // responses follow the order of the calls.
    contents.push_back({{"role", "model"}, {"parts", std::move(reply.modelParts)}});
    Json responses = Json::array();
    for (const PilotGeminiFnCall& call : reply.calls) {
      std::string result =
          direct::runTool(*this, ctx, call.name, call.args, onProgress, input.trace);
      auto parsed = core::ParseJson(result, direct::lenientRead());
      // The response field must be an object, so any other result is wrapped as text: the array
      // [1,2] becomes {"result":"[1,2]"}.
      Json response =
          parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json{{"result", result}};
      responses.push_back(
          {{"functionResponse", {{"name", call.name}, {"response", std::move(response)}}}});
    }
    contents.push_back({{"role", "user"}, {"parts", std::move(responses)}});
  }
  // Reached only when rounds is negative and the loop body never runs, since the pass with r ==
  // rounds returns.
  return std::string();
}

}  // namespace tessaron::pilotchat
