// The direct model providers of the synthesis: which one a run is configured for, and one call
// in each of the three wire forms (chat completions, messages, generateContent). Used for
// development and local set-ups; a shipped build reaches models only through the signed call.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

#ifndef TESSARON_LLM_GEMINI_HOST
// Turns run options and environment variables into one provider configuration, then sends a system
// and a user text to that provider and returns the answer's text. resolveLLMConfig picks provider,
// key and model, and buildProviderConfig fills in default models and endpoints. callLLMProvider
// then chooses the wire form by provider name. Each form builds its own JSON body and headers,
// goes through PostJson for transport and decoding, and digs the text out of its own answer
// layout. No state is kept between calls, and text that is blank after trimming is returned as an
// error.
#define TESSARON_LLM_GEMINI_HOST "https://generativelanguage.googleapis.com"
#endif
#ifndef TESSARON_LLM_OPENAI_HOST
// The hosts carry no trailing slash, because buildProviderConfig appends paths that begin with
// one. The guard lets a build define another host on the compiler's command line.
#define TESSARON_LLM_OPENAI_HOST "https://api.openai.com"
#endif
#ifndef TESSARON_LLM_ANTHROPIC_HOST
#define TESSARON_LLM_ANTHROPIC_HOST "https://api.anthropic.com"
#endif
#ifndef TESSARON_LLM_OPENROUTER_HOST
#define TESSARON_LLM_OPENROUTER_HOST "https://openrouter.ai"
#endif
#ifndef TESSARON_LLM_REFERER_URL
// Sent as the HTTP-Referer header, and only when the provider is openrouter.
#define TESSARON_LLM_REFERER_URL "https://tessaron.app"
#endif

namespace tessaron::localengine {

namespace {

// Passed to the client with every POST as the limit on the answer's body.
constexpr size_t kMaxAnswerBody = 1048576;
constexpr double kTemperature = 0.35;
// The output budget for models that are not recognised as reasoning ones. The Gemini form does not
// use it and sends no limit for such models on its first attempt.
constexpr int kPlainMaxTokens = 2400;
// Larger than the plain budget because a reasoning model's thinking is charged against the same
// output limit, and a small one can be used up before any answer text appears.
constexpr int kReasoningMaxTokens = 12288;
// The budget of the second and last attempt. The two retry log messages spell out 16384 as text,
// so they have to change together with this value.
constexpr int kRetryMaxTokens = 16384;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string Trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }
std::string EnvTrimmed(const char* name) { return Trimmed(core::GetEnv(name)); }

// The match is exact and lower case, so callers lower the name first; "OpenAI" would not be known
// here.
bool IsKnownProvider(std::string_view p) {
  return p == "gemini" || p == "openai" || p == "anthropic" || p == "openrouter";
}

// Any name other than the first three falls through to the OpenRouter variable, so this is called
// only with names from the known set.
const char* KeyVariable(std::string_view provider) {
  if (provider == "gemini") return "GEMINI_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  return "OPENROUTER_API_KEY";
}

// A key goes into a header line: a line break or other control byte in it would add headers of
// its own, so such a key is refused (without repeating it).
bool IsHeaderSafe(std::string_view value) {
  // The unsigned char parameter matters: where char is signed, bytes from 0x80 up would be
  // negative and fail the 0x20 test. Space passes, while tab, carriage return and line feed are
  // refused.
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

// The POST of every form: the body as JSON, at most 1 MiB of answer, a status outside 2xx as
// "http %d" with the body dropped.
core::Result<core::Json> PostJson(const core::Context& ctx, HTTPClient& client,
                                  const std::string& url, Headers headers, const core::Json& body) {
  // Every header value is checked before anything is sent, not just the key. The loop runs before
  // Content-Type is added, whose value is a constant.
  for (const auto& [name, value] : headers) {
    if (!IsHeaderSafe(value)) return core::Error::New("api key holds a control character");
  }
  // headers is this function's own copy, so the insertion does not pile up in the caller's list
  // when a second attempt passes the same one again.
  headers.insert(headers.begin(), {"Content-Type", "application/json"});
  auto encoded = core::WriteJson(body, {.escape_html = false});
  if (!encoded.ok()) return encoded.error();
  auto resp = client.Post(ctx, url, headers, *encoded, kMaxAnswerBody);
  if (!resp.ok()) return resp.error();
  if (resp->Status < 200 || resp->Status > 299) return core::Errorf("http %d", resp->Status);
  // Repeated keys in a provider's answer are tolerated, but nesting is limited to 128 levels.
  auto parsed = core::ParseJson(resp->Body, {.refuse_duplicate_keys = false, .max_depth = 128});
  if (!parsed.ok()) return core::Errorf("decode %s answer: %w", "provider", parsed.error());
  return std::move(*parsed);
}

// A member of the answer's expected type, or null for a missing or mistyped one.
const core::Json* Member(const core::Json& obj, std::string_view key) {
  // Checked first so that callers can chain lookups through values of unknown shape: a string or
  // array where an object was expected yields null here.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // An explicit JSON null counts as missing, so {"content": null} reads the same as {}.
  if (it == obj.end() || it->is_null()) return nullptr;
  // The pointer refers into obj, so the parsed answer must stay alive and unchanged while it is
  // used. The callers keep root in scope for that reason.
  return &*it;
}

// A missing, null or non-string member gives an empty string, so callers treat a malformed text
// field just like an absent one.
std::string StringMember(const core::Json& obj, std::string_view key) {
  const core::Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Separates a malformed answer from an empty one. {"choices": "x"} or a root that is not an object
// is an error; {} or {"choices": null} is not, and the caller reports it as empty content instead.
bool AnswerShapeError(const core::Json& root, std::string_view listKey) {
  if (!root.is_object()) return true;
  const core::Json* list = Member(root, listKey);
  return list != nullptr && !list->is_array();
}

}  // namespace

// Decides the token budget and whether a low thinking effort is requested. It searches for
// substrings, so a routed name with a vendor prefix matches too: "google/gemini-4-neon" is a
// reasoning model, "gpt-4o-mini" is not.
bool isGeminiReasoningModel(std::string_view model) {
  std::string m = core::ToLower(core::TrimSpace(model));
  return m.find("neon") != std::string::npos || m.find("gemini-3") != std::string::npos ||
         m.find("gemini-4") != std::string::npos;
}

// Returns nothing for an unknown provider and fills in only what is blank after trimming. The key
// is taken as given, without a check that it is present; resolveLLMConfig passes it trimmed and
// non-empty.
std::optional<LLMConfig> buildProviderConfig(std::string_view provider, std::string_view apiKey,
                                             std::string_view model, std::string_view baseURL) {
  if (!IsKnownProvider(provider)) return std::nullopt;
  LLMConfig c;
  c.Provider = std::string(provider);
  c.APIKey = std::string(apiKey);
  c.Model = Trimmed(model);
  c.BaseURL = Trimmed(baseURL);
  if (provider == "gemini") {
    if (c.Model.empty()) c.Model = "gemini-4-neon";
    // A given base URL is used whole as the request address, with neither path nor model added to
    // it. Only the default address carries the model, as in
    // "/v1beta/models/gemini-4-neon:generateContent", so the model default has to be settled
    // before this line.
    if (c.BaseURL.empty()) {
      c.BaseURL =
          std::string(TESSARON_LLM_GEMINI_HOST) + "/v1beta/models/" + c.Model + ":generateContent";
    }
  } else if (provider == "openai") {
    if (c.Model.empty()) c.Model = "gpt-4o-mini";
    if (c.BaseURL.empty())
      c.BaseURL = std::string(TESSARON_LLM_OPENAI_HOST) + "/v1/chat/completions";
  } else if (provider == "anthropic") {
    if (c.Model.empty()) c.Model = "claude-sonnet-4-5";
    if (c.BaseURL.empty()) c.BaseURL = std::string(TESSARON_LLM_ANTHROPIC_HOST) + "/v1/messages";
  } else {
    // Only openrouter is left here, since the check at the top turned away unknown names. Its
    // model names carry a vendor prefix.
    if (c.Model.empty()) c.Model = "google/gemini-4-neon";
    if (c.BaseURL.empty()) {
      c.BaseURL = std::string(TESSARON_LLM_OPENROUTER_HOST) + "/api/v1/chat/completions";
    }
  }
  return c;
}

// Supplies the build's own test flag; the overload takes the switch as an argument, so both
// settings can be exercised in one build.
std::optional<LLMConfig> resolveLLMConfig(const AnalyzeOptions& options) {
  return resolveLLMConfig(options, core::build::TestFlag());
}

// Tries three sources in order: provider and key from the options, the provider named in the
// environment, then the first provider whose key variable is set. The base URL comes from the
// options alone and applies to whichever source wins.
std::optional<LLMConfig> resolveLLMConfig(const AnalyzeOptions& options,
                                          std::string_view testSwitch) {
  const std::string baseURL = Trimmed(options.LLMBaseURL);
  // A test build reaches a provider only when pointed at one, never a real host by accident.
  if (testSwitch == "1" && baseURL.empty()) return std::nullopt;
  std::string model = Trimmed(options.LLMModel);
  // The model is looked up apart from the provider and key, so the environment can still supply it
  // when those two come from the options, unless LLMDisableEnv is set.
  if (model.empty() && !options.LLMDisableEnv) model = EnvTrimmed("TESSARON_LLM_MODEL");

  const std::string provider = core::ToLower(core::TrimSpace(options.LLMProvider));
  const std::string key = Trimmed(options.LLMAPIKey);
  // Both must be given for the options to count; a provider without a key, or a key without a
  // provider, falls through to the environment. An unknown provider name given with a key ends the
  // search with no configuration.
  if (!provider.empty() && !key.empty()) return buildProviderConfig(provider, key, model, baseURL);
  if (options.LLMDisableEnv) return std::nullopt;

  const std::string named = core::ToLower(EnvTrimmed("TESSARON_LLM_PROVIDER"));
  // A named provider whose key variable is blank does not end the search. With
  // TESSARON_LLM_PROVIDER=openai, no OPENAI_API_KEY and a GEMINI_API_KEY, the loop below picks
  // gemini.
  if (IsKnownProvider(named)) {
    std::string namedKey = EnvTrimmed(KeyVariable(named));
    if (!namedKey.empty()) return buildProviderConfig(named, namedKey, model, baseURL);
  }
  // The order of this list is the precedence when several keys are set, so reordering it changes
  // which provider such a machine uses.
  for (const char* p : {"gemini", "openrouter", "anthropic", "openai"}) {
    std::string k = EnvTrimmed(KeyVariable(p));
    if (!k.empty()) return buildProviderConfig(p, k, model, baseURL);
  }
  return std::nullopt;
}

// Serves both openai and openrouter. It makes at most two requests, and the second happens only
// when the first answer had blank content and stopped on its length limit. Transport errors, bad
// statuses and undecodable answers return at once.
core::Result<std::string> callOpenAICompatible(const core::Context& ctx, HTTPClient& client,
                                               std::string_view system, std::string_view user,
                                               const LLMConfig& config) {
  const bool reasoning = isGeminiReasoningModel(config.Model);
  Headers headers = {{"Authorization", "Bearer " + config.APIKey}};
  if (config.Provider == "openrouter") {
    headers.emplace_back("HTTP-Referer", TESSARON_LLM_REFERER_URL);
    headers.emplace_back("X-Title", "Tessaron Desktop");
  }
  // The body is rebuilt for each attempt because max_tokens differs: 2400 or 12288 first, then
  // 16384 for either sort of model.
  for (int attempt = 0; attempt < 2; ++attempt) {
    core::Json body = {
        {"model", config.Model},
        {"temperature", kTemperature},
        {"max_tokens",
         attempt == 0 ? (reasoning ? kReasoningMaxTokens : kPlainMaxTokens) : kRetryMaxTokens},
        {"response_format", {{"type", "json_object"}}},
        {"messages", core::Json::array({{{"role", "system"}, {"content", system}},
                                        {{"role", "user"}, {"content", user}}})}};
    // Low effort leaves more of the shared token budget for the answer itself.
    if (reasoning) body["reasoning"] = {{"effort", "low"}};
    auto root = PostJson(ctx, client, config.BaseURL, headers, body);
    if (!root.ok()) return root.error();
    if (AnswerShapeError(*root, "choices")) {
      return core::Error::New("decode provider answer: json: wrong type");
    }
    const core::Json* choices = Member(*root, "choices");
    // A missing, null or empty list leaves the loop without a retry and ends in the "empty choices
    // content" error. The check also guards the [0] access below.
    if (choices == nullptr || choices->empty()) break;
    const core::Json& first = (*choices)[0];
    const core::Json* message = Member(first, "message");
    std::string content = message != nullptr ? StringMember(*message, "content") : "";
    // Trimming is only the test for emptiness; the content is returned with its surrounding
    // whitespace, unlike in the Gemini form.
    if (!core::TrimSpace(content).empty()) return content;
    // A larger budget can only help when the limit was the cause, so blank content with any other
    // finish reason fails without another request.
    if (attempt == 0 && core::EqualFold(StringMember(first, "finish_reason"), "length")) {
      core::Logf(
          "localengine: %s (%s) returned empty content with finish_reason=length; retrying with "
          "max_tokens=16384",
          config.Provider, config.Model);
      continue;
    }
    break;
  }
  return core::Error::New("empty choices content");
}

// Makes a single request with the plain budget and has no retry. The system text travels in a
// top-level field of its own rather than as a message.
core::Result<std::string> callAnthropicMessages(const core::Context& ctx, HTTPClient& client,
                                                std::string_view system, std::string_view user,
                                                const LLMConfig& config) {
  core::Json body = {{"model", config.Model},
                     {"max_tokens", kPlainMaxTokens},
                     {"temperature", kTemperature},
                     {"system", system},
                     {"messages", core::Json::array({{{"role", "user"}, {"content", user}}})}};
  Headers headers = {{"x-api-key", config.APIKey}, {"anthropic-version", "2023-06-01"}};
  auto root = PostJson(ctx, client, config.BaseURL, headers, body);
  if (!root.ok()) return root.error();
  if (AnswerShapeError(*root, "content")) {
    return core::Error::New("decode provider answer: json: wrong type");
  }
  std::string text;
  if (const core::Json* blocks = Member(*root, "content")) {
    for (const core::Json& b : *blocks) {
      std::string type = StringMember(b, "type");
      // The answer is a list of typed blocks. Text blocks are joined in order with nothing between
      // them, a block without a type is read as text, and other types are skipped. A block that is
      // not an object adds an empty string.
      if (type == "text" || type.empty()) text += StringMember(b, "text");
    }
  }
  if (core::TrimSpace(text).empty()) return core::Error::New("empty anthropic content");
  return text;
}

// Follows the same two-attempt scheme as callOpenAICompatible, but thinking arrives as separate
// parts of the answer and has to be filtered out before the text is judged empty.
core::Result<std::string> callGeminiGenerate(const core::Context& ctx, HTTPClient& client,
                                             std::string_view system, std::string_view user,
                                             const LLMConfig& config) {
  const bool reasoning = isGeminiReasoningModel(config.Model);
  Headers headers = {{"x-goog-api-key", config.APIKey}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    core::Json generation = {{"temperature", kTemperature},
                             {"responseMimeType", "application/json"}};
    if (reasoning) generation["thinkingConfig"] = {{"thinkingLevel", "LOW"}};
    // A plain model's first request names no output limit and leaves it to the service. Reasoning
    // models start at 12288, and a retry uses 16384 whatever the model.
    if (attempt == 1) {
      generation["maxOutputTokens"] = kRetryMaxTokens;
    } else if (reasoning) {
      generation["maxOutputTokens"] = kReasoningMaxTokens;
    }
    core::Json body = {
        {"systemInstruction", {{"parts", core::Json::array({{{"text", system}}})}}},
        {"contents",
         core::Json::array({{{"role", "user"}, {"parts", core::Json::array({{{"text", user}}})}}})},
        {"generationConfig", generation}};
    auto root = PostJson(ctx, client, config.BaseURL, headers, body);
    if (!root.ok()) return root.error();
    if (AnswerShapeError(*root, "candidates")) {
      return core::Error::New("decode provider answer: json: wrong type");
    }
    const core::Json* candidates = Member(*root, "candidates");
    // No candidate means there is no finish reason to judge by, so this returns at once instead of
    // retrying.
    if (candidates == nullptr || candidates->empty()) {
      return core::Error::New("empty gemini candidates");
    }
    const core::Json& first = (*candidates)[0];
    std::string text;
    if (const core::Json* content = Member(first, "content")) {
      // parts is checked for being an array because AnswerShapeError vouches only for the outer
      // list; any other type counts as no text.
      if (const core::Json* parts = Member(*content, "parts"); parts && parts->is_array()) {
        for (const core::Json& part : *parts) {
          const core::Json* thought = Member(part, "thought");
          // Parts flagged as thought hold the model's reasoning. Joined to the answer, they would
          // put prose in front of the JSON, and an answer made only of thoughts would no longer
          // look empty and trigger the retry.
          if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
          text += StringMember(part, "text");
        }
      }
    }
    std::string trimmed = Trimmed(text);
    if (!trimmed.empty()) return trimmed;
    std::string finish = StringMember(first, "finishReason");
    // Both spellings of the length stop are accepted, in any letter case. On the second attempt
    // the condition is false, so the loop ends in the error below.
    if (attempt == 0 &&
        (core::EqualFold(finish, "MAX_TOKENS") || core::EqualFold(finish, "LENGTH"))) {
      core::Logf(
          "localengine: gemini (%s) returned empty non-thought text with finishReason=%s; "
          "retrying with maxOutputTokens=16384",
          config.Model, finish);
      continue;
    }
    break;
  }
  return core::Error::New("empty gemini non-thought content");
}

// The names are matched exactly in lower case, which is how buildProviderConfig stores them. A
// configuration filled in by hand with another spelling gets the unsupported error, and no request
// is sent.
core::Result<std::string> callLLMProvider(const core::Context& ctx, HTTPClient& client,
                                          std::string_view system, std::string_view user,
                                          const LLMConfig& config) {
  if (config.Provider == "gemini") return callGeminiGenerate(ctx, client, system, user, config);
  if (config.Provider == "openai" || config.Provider == "openrouter") {
    return callOpenAICompatible(ctx, client, system, user, config);
  }
  if (config.Provider == "anthropic") {
    return callAnthropicMessages(ctx, client, system, user, config);
  }
  return core::Errorf("unsupported llm provider %q", config.Provider);
}

}  // namespace tessaron::localengine
