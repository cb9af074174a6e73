// The pilot's chat engine: the desktop's own signed chat call to the organisation's private
// inference gateway (route choice, failover, the streamed visible text), the signed-in identity
// those calls need, the catalogue of the pilot's local tools in the two tool formats, the one
// entry point every tool call passes (dispatch, timing, outcome classification), the turn's
// metadata on its context, and the signed tool loop that runs the model side of a turn.
//
// Ownership: a PilotChat holds what it needs of App as functions (PilotChatDeps) and the tool
// table, both fixed at construction; it keeps no state between calls. App owns one and forwards
// to it (app/pilotchat.cpp).
//
// Thread-safety: every member may run on many tasks at once. Nothing here takes a lock of its
// own; the dependency functions take App's lock for their short reads and writes, and are never
// called while a lock of this package is held. A turn's delta and progress handlers run on the
// turn's task, inside the streaming exchange. Log lines begin "production_dojo: ".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::pilotchat {

// ---- Shared errors ----

// The one refusal value of the signed tool loop, the synthesis call and the draft caller;
// callers test for it with core::Is.
extern const core::Error ErrModelRefused;  // "model refused the request"
// "signed inference requires an active organization"
extern const core::Error ErrNoOrganization;
// "signed inference transport is unavailable"
extern const core::Error ErrNoTransport;

// ---- Signed chat call ----

inline constexpr char kPrimaryModel[] = "deepseek/deepseek-v4.1-flash-1017";
inline constexpr char kFallbackModel[] = "qwen3.8-27b";
inline constexpr char kFallbackPolicy[] = "internal_only";

struct SignedInferenceRoute {
  std::string model;
  std::string policy;  // sent as "tessaron_data_policy" when not empty
  bool operator==(const SignedInferenceRoute&) const = default;
};

// TESSARON_INFERENCE_MODEL, then TESSARON_LLM_MODEL (trimmed) when one names a permitted model,
// else the default primary. Read at every call.
std::string signedInferencePrimaryModel();
// The primary without policy, then the fallback with its policy; the fallback alone when it is
// the primary.
std::vector<SignedInferenceRoute> signedInferenceRoutes();

// Whether the host of a URL is localhost or a loopback address; false for what does not parse.
bool isLoopbackOriginURL(std::string_view url);

// What a signed call answered: the raw body and the model that answered.
struct SignedChatAnswer {
  std::string body;
  std::string model;
};

// The signed-in identity as the calls and the work bridge need it; each may be empty.
struct SignedInIdentity {
  std::string organizationID;
  std::string email;
  std::string name;
  bool operator==(const SignedInIdentity&) const = default;
};

// App's identity fields read together under its lock.
struct IdentityFields {
  uint64_t generation = 0;
  SignedInIdentity identity;
};

// ---- Tool registry ----

struct PilotToolDef {
  std::string name;
  std::string description;
  core::Json parameters;  // a JSON Schema object
};

// The 15 tools in the order they are offered, built afresh on every call.
std::vector<PilotToolDef> pilotToolDefs();
// {"type": "function", "function": {name, description, parameters}} per tool the policy does
// not disable, in registry order, keys sorted.
std::vector<core::Json> pilotOpenAIToolSchemasForPolicy(chatdojo::Policy policy);
// {name, description, input_schema} per tool the policy does not disable, keys sorted.
std::vector<core::Json> pilotAnthropicToolSchemasForPolicy(chatdojo::Policy policy);

// A copy of value with the keys of every object in lexical order.
core::Json sortedKeys(const core::Json& value);

// ---- Tool dispatch ----

// A tool that reads its own raw JSON arguments and reports every problem inside its result.
using RawTool = std::function<core::Json(const core::Context& ctx, std::string_view args)>;
// A workspace search tool: decoded arguments in, a result or an error wrapping a local search
// sentinel (or the context's error) out.
using SearchTool =
    std::function<core::Result<core::Json>(const core::Context& ctx, const core::Json& args)>;

// Tool name to implementation; names are matched exactly. A registry tool with no
// implementation is dispatched as an unknown tool.
struct ToolTable {
  std::map<std::string, RawTool> raw;
  std::map<std::string, SearchTool> search;
};

struct ToolOutcome {
  std::string result;  // a JSON object text
  chatdojo::ToolCallRecord record;
};

// "invalid tool arguments"
extern const core::Error ErrInvalidToolArguments;

// Blank input or "null" is an empty object; otherwise the first JSON value, which must be an
// object (or null), with every number kept as its decimal text. Text after it is ignored.
core::Result<core::Json> decodePilotToolArgsMap(std::string_view raw);
// The user-safe result object for a search tool's error.
core::Json formatPilotSearchToolError(const core::Error& err);
// Decodes the arguments, drops "cloud_hits" (a model never supplies cloud hits), calls the tool
// and maps its error.
core::Json dispatchPilotSearchTool(const core::Context& ctx, std::string_view raw,
                                   const SearchTool& tool);
chatdojo::ToolCallRecord classifyPilotToolOutcome(std::string_view name, const core::Json& result,
                                                  int64_t durationMs);
// The result's JSON text (sorted keys, "<" ">" "&" escaped), or no value when it cannot be
// written.
core::Result<std::string> writeToolResult(const core::Json& result);

// Marks the record refused from a tool's JSON output (the loop's second look at a result).
void annotateProdToolRefusal(chatdojo::ToolCallRecord* record, std::string_view output);

// ---- Turn metadata ----

struct PilotChatTurnMeta {
  std::string conversationID;
  std::string requestID;
  uint64_t turnSerial = 0;  // grows with every turn of the process; 0: no metadata
};
// ctx with the two ids, trimmed, and the next turn serial.
core::Context withPilotChatTurnMeta(const core::Context& ctx, std::string_view conversationID,
                                    std::string_view requestID);
PilotChatTurnMeta pilotChatTurnMetaFromCtx(const core::Context& ctx);

// ---- Signed tool loop ----

// The label shown while a tool runs; each ends in U+2026.
std::string pilotToolLabel(std::string_view toolName);

// One prior turn of the conversation as the loop reads it (an absent reply is empty).
struct PriorTurn {
  std::string message;
  std::string reply;
};

// What the loop records of a turn for the turn engine.
struct PilotChatRunTrace {
  int64_t rounds = 0;
  std::string model;
  std::vector<chatdojo::ToolCallRecord> tools;
  std::vector<std::string> artifacts;
};
core::Json ToJson(const PilotChatRunTrace& t);

// The provider a pilot turn runs against: "tessaron_inference" (the signed gateway, no key or
// endpoint), or a direct provider ("openai", "anthropic", "gemini", "openrouter") when the engine
// is configured directly or runs in mock mode. ok is false when no provider resolved.
struct PilotChatProviderConfig {
  std::string provider;
  std::string apiKey;
  std::string model;
  std::string endpoint;
  bool ok = false;
};

struct ToolLoopInput {
  chatdojo::Policy policy;
  std::string message;
  PilotChatRunTrace* trace = nullptr;  // may be null
};

// The chat-completion message and tool-call records the loops write.
struct OpenAIToolCall {
  std::string id;
  std::string type;
  std::string name;
  std::string arguments;
};
struct OpenAIChatMsg {
  std::string role;
  std::string content;
  std::vector<OpenAIToolCall> toolCalls;
  std::string toolCallID;
  std::string name;
};
core::Json ToJson(const OpenAIToolCall& c);
core::Json ToJson(const OpenAIChatMsg& m);

// The first choice of a chat-completion answer, as the loop reads it.
struct ChatChoice {
  std::string finishReason;
  std::string role;
  std::string content;
  std::string refusal;
  std::vector<OpenAIToolCall> toolCalls;
};
// Fails with "decode signed inference response: …" or "signed inference returned empty
// choices".
core::Result<ChatChoice> decodeChatAnswer(std::string_view body);

// ---- The engine ----

struct PilotChatDeps {
  modelcall::InferenceExchange exchange;              // empty: no transport
  modelcall::InferenceStreamExchange streamExchange;  // empty: calls go unstreamed
  std::function<bool()> mockMode;                     // empty: never
  std::function<bool()> signedIn;                     // a sign-in manager with a usable session
  std::function<bool()> privateInferenceReady;
  std::string inferenceOrigin;
  bool testBuild = false;  // the build-time test switch is "1"
  std::function<IdentityFields()> readIdentity;
  // Stores each non-empty value when the generation is still `generation`; answers whether it
  // stored.
  std::function<bool(uint64_t generation, const SignedInIdentity&)> storeIdentity;
  // WhoAmI's organisation id; empty function: the backend has no authentication service.
  std::function<core::Result<std::string>(const core::Context&)> whoAmIOrganization;
  // The identity provider's user information; empty function: no provider.
  std::function<core::Result<core::Json>(const core::Context&)> userInfo;
  // A copy of the chat dojo's active policy; empty function: the default policy.
  std::function<chatdojo::Policy()> policy;
  ToolTable tools;
};

class PilotChat {
 public:
  explicit PilotChat(PilotChatDeps deps);
  PilotChat(const PilotChat&) = delete;
  PilotChat& operator=(const PilotChat&) = delete;

  bool signedInferenceAvailable() const;

  // The caller's body is copied per route and never changed. With streaming (and a streaming
  // exchange) onText gets the whole visible text so far after every visible piece.
  core::Result<SignedChatAnswer> callSignedInferenceChat(
      const core::Context& ctx, std::string_view organizationID, const core::Json& body,
      bool stream, const std::function<void(const std::string&)>& onText = nullptr) const;

  // Never fails: what could not be found stays empty. Looks up at most 5 s.
  SignedInIdentity resolveSignedInIdentity(const core::Context& ctx) const;

  // Never fails: every problem becomes a result object.
  ToolOutcome executePilotToolTracked(const core::Context& ctx, std::string_view name,
                                      std::string_view args) const;

  core::Result<std::string> runTessaronInferenceToolLoop(
      const core::Context& ctx, const std::string& systemPrompt,
      const std::vector<PriorTurn>& priorTurns,
      const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const;

 private:
  chatdojo::Policy activePolicy() const;
  const PilotChatDeps deps_;
};

}  // namespace tessaron::pilotchat
