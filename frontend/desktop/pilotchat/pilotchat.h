// The pilot's chat engine: the desktop's own signed chat call to the organisation's private
// inference gateway (route choice, failover, the streamed visible text), the signed-in identity
// those calls need, the catalogue of the pilot's local tools in the two tool formats, the one
// entry point every tool call passes (dispatch, timing, outcome classification), the turn's
// metadata on its context, the signed tool loop that runs the model side of a turn, and the
// direct loops that run it against a provider's own API instead.
//
// Ownership: a PilotChat holds what it needs of App as functions (PilotChatDeps) and the tool
// table, both fixed at construction. Its only state is the production chat state (local turns,
// local conversations, staged actions, executed tasks, synced brief) under prodDojoMu_, and the
// engine settings under settingsMu_. App owns one and forwards to it (app/pilotchat.cpp).
//
// Thread-safety: every member may run on many tasks at once. The two locks of this package are
// held only for map work and settings reads; the dependency functions take App's lock for their
// short reads and writes, and are never called while a lock of this package is held. A turn's delta
// and progress handlers run on the turn's task, inside the streaming exchange. Log lines begin
// "production_dojo: ", those of the direct loops "pilot_chat: ".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/platform/modelcall/http.h"
#include "backend/services/assistant/api/assistant.pb.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/pilotchat/workbridge.h"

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

// The outcome of one turn. The loop fills rounds, model, tools and artifacts; the engine the
// rest.
struct PilotChatRunTrace {
  int64_t rounds = 0;
  std::string model;
  std::vector<chatdojo::ToolCallRecord> tools;
  std::vector<std::string> artifacts;
  std::string answer;  // trimmed; empty unless usedLLM
  bool usedLLM = false;
  std::string policyID;
  std::string policyVersion;
  std::string provider;
  int64_t firstSignalMs = 0;
  bool hadError = false;  // the loop failed or answered blank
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

// ---- Direct provider loops ----
//
// A turn run straight against a provider's own API (only in mock mode or when the engine is
// configured directly). Every read of a provider's answer is bounded: 8 MiB for a stream (more
// is a read error, never a quietly cut answer), 1 MiB for one stream line, 2 MiB for a whole
// answer and 4 KiB drained from an error answer.

inline constexpr size_t kDirectStreamLimit = 8 << 20;
inline constexpr size_t kDirectStreamLineLimit = 1 << 20;
inline constexpr size_t kDirectWholeLimit = 2 << 20;
inline constexpr size_t kDirectDrainLimit = 4 << 10;
inline constexpr std::chrono::seconds kDirectHttpTimeout{90};

// "sse stream exceeds its 8 MiB limit", "sse line exceeds its 1 MiB limit"
extern const core::Error ErrDirectStreamLimit;
extern const core::Error ErrDirectLineLimit;

// A provider's answer once its headers are in; destroying it closes the body.
struct DirectHttpResponse {
  int status = 0;
  std::string contentType;
  std::unique_ptr<modelcall::Reader> body;  // never null in a response a client returned
};

// How the direct loops post: a JSON body to a URL with the given "Name: value" headers, under
// the turn's context. The engine's HTTP client setting replaces the default.
struct DirectHttpClient {
  std::function<core::Result<DirectHttpResponse>(const core::Context& ctx, const std::string& url,
                                                 const std::vector<std::string>& headers,
                                                 const std::string& body)>
      send;  // empty: a client made by newDirectHttpClient()
};
// A libcurl client whose whole request, body included, is limited to `limit`.
DirectHttpClient newDirectHttpClient(std::chrono::milliseconds limit = kDirectHttpTimeout);

// Whether the answer exists and its Content-Type, lower-cased, contains "text/event-stream".
bool isPilotSSEResponse(const DirectHttpResponse* response);
// Whether the model name, trimmed and lower-cased, contains "neon", "gemini-3" or "gemini-4".
bool isPilotGeminiReasoningModel(std::string_view model);

// A chat-completions event stream as the OpenAI-compatible loop reads it. onProgress (may be
// empty) gets the whole answer text after each content piece. The calls come in ascending stream
// index with ids, types and arguments filled in; fails with "sse error: …", "empty sse choices"
// or a read error.
struct OpenAIStreamReply {
  std::string text;
  std::vector<OpenAIToolCall> toolCalls;
  std::string finishReason;
};
core::Result<OpenAIStreamReply> readPilotOpenAISSE(
    modelcall::Reader& body, const std::function<void(const std::string&)>& onProgress);

// One content block of a Messages answer; input is the block's "input" as JSON text.
struct AnthropicBlock {
  std::string type;
  std::string text;
  std::string id;
  std::string name;
  std::string input;
};
// The "content" blocks of a Messages answer, or the JSON error.
core::Result<std::vector<AnthropicBlock>> decodeAnthropicReply(std::string_view body);

// A part of a generate-content answer; fnArgs is the call's "args" as JSON text.
struct PilotGeminiPart {
  std::string text;
  bool thought = false;
  std::string thoughtSignature;
  bool hasFunctionCall = false;
  std::string fnName;
  std::string fnArgs;
};
struct PilotGeminiCandidate {
  std::string finishReason;
  std::vector<PilotGeminiPart> parts;
};
struct PilotGeminiEnvelope {
  std::vector<PilotGeminiCandidate> candidates;
};
core::Result<PilotGeminiEnvelope> decodePilotGeminiEnvelope(std::string_view body);

// A function call collected for running: its name and raw JSON arguments.
struct PilotGeminiFnCall {
  std::string name;
  std::string args;
};
// Adds a part's function call (when it names one) to calls and, as the part sent back, to
// modelParts; a thought signature travels back with function calls only.
void appendPilotGeminiFnCallPart(const PilotGeminiPart& part, std::vector<PilotGeminiFnCall>* calls,
                                 std::vector<core::Json>* modelParts);

struct GeminiStreamReply {
  std::string text;
  std::vector<PilotGeminiFnCall> calls;
  std::vector<core::Json> modelParts;
  std::string finishReason;
};
// A streamed generate-content answer; thought parts never reach the text. Fails with "empty
// gemini candidates" or a read error.
core::Result<GeminiStreamReply> readPilotGeminiSSE(
    modelcall::Reader& body, const std::function<void(const std::string&)>& onProgress);

// [{"functionDeclarations": [...]}] for the tools the policy leaves on; empty when none.
std::vector<core::Json> pilotGeminiToolSchemasForPolicy(chatdojo::Policy policy);
// The streaming form of a generate-content endpoint, asking for server-sent events.
std::string pilotGeminiStreamEndpoint(std::string_view endpoint);

// ---- The engine ----

// ---- The interface's assistant request ----

struct AssistantRequest {
  std::string action;
  std::string conversationID;
  std::string requestID;
  std::string message;
  std::string page;
  std::string documentID;
  std::string visibleText;
  bool refreshData = false;
  std::string taskID;
  std::string workflowID;
  int64_t workflowRevision = 0;
  std::string stepID;
  std::string browserSourceID;
  bool browserResearch = false;
  std::string rating;  // "truncate" and "rate" only
  std::string note;
  // What only the assistant router reads: the review actions and the browser's start page.
  std::string runID;
  int64_t expectedRevision = 0;
  std::string draftDigest;
  std::string decision;
  bool pendingOnly = false;
  int32_t limit = 0;
  int32_t offset = 0;
  std::string browserStartURL;
};
// Reads the interface's JSON keys ("conversation_id", "visible_text", …); unknown keys are
// ignored, as the page sends more than the engine reads.
core::Error FromJson(const core::Json& j, AssistantRequest* out);

// ---- Screen context ----

inline constexpr int kVisibleTextCap = 3800;
// Trimmed lines without blanks, credential-looking lines replaced by "[redacted sensitive
// line]", the fence tags made inert, then cut to cap code points ending in "…" (cap <= 1: no
// cut).
std::string scrubPilotVisibleText(std::string_view text, int cap);
// The screen block of the system prompt, or "" when the scrubbed text is empty.
std::string formatPilotVisibleContext(std::string_view visibleText, std::string_view page);

// ---- Live workspace sources ----

struct WorkspaceRepo {
  std::string name;
  std::string stagingBranch;
  std::string activeBranch;
  std::vector<std::string> recentCommits;
  std::vector<std::string> topLevelEntries;
};
// What the block and the gate read of the local engine's latest brief.
struct WorkspaceBrief {
  std::string roleLabel;
  std::vector<std::string> proposalTitles;
  int64_t inboxItems = 0;
  bool hasCompanyHarness = false;
  std::vector<WorkspaceRepo> repos;
  bool hasUserHarness = false;
  std::string roleArchetype;
  std::vector<std::string> workLoops;
};
// What they read of the harvested signals: names only, never the bodies.
struct WorkspaceSignals {
  std::vector<std::string> meetingTitles;
  std::vector<std::string> emailSenders;
  int64_t chats = 0;
  bool present() const { return !meetingTitles.empty() || !emailSenders.empty() || chats > 0; }
};

// A staged in-chat action: a change the pilot proposed, bound to the hash of its payload, that
// runs once after the user confirmed it in the chat on a later turn.
struct PendingChatAction {
  std::string actionID;        // "act-" and the store's counter
  std::string conversationID;  // "local-pilot-chat" when staged outside any conversation
  std::string kind;            // "terminal" or "browser_type"
  std::string summary;         // one line for people
  std::string command;         // terminal: the command line as the model wrote it
  std::string cwd;             // terminal: the resolved working folder
  // "pending", then "executed" (or "rejected"); "refused" when the proposing tool would not
  // stage it (a command the classifier blocks), kept only so the interface can say why.
  std::string status;
  // The turn that staged it; a turn may never approve what it staged itself. Never written
  // outside the store.
  std::string proposedByRequestID;
  uint64_t proposedByTurnSerial = 0;
  std::string payloadHash;  // computePendingChatActionHash at staging
  core::Time createdAt{};
  std::string purpose;  // outside the hash
  // browser_type: the page and what to type there.
  std::string origin;
  std::string url;
  std::string field;
  std::string label;
  std::string text;
  bool submit = false;
  // What the approved run answered (the executor's result or the site's answer), kept so the
  // confirmation card can say how it went; null until the run ended.
  core::Json result;
};

// The 64 lower-case hex digits of SHA-256 over the payload's nine members (kind, command, cwd,
// origin, url, field, label, text, submit) written in that order by core's JSON writer, every
// member present, so the hash is the same for the same payload in every build.
std::string computePendingChatActionHash(const PendingChatAction& action);
// The record's JSON as tools and the interface see it: "action_id", "conversation_id",
// "payload_hash", "kind", "summary", "status", "created_at", then the payload members that are
// not empty, and "result" once the approved run ended. The proposing turn is left out.
core::Json pendingChatActionJson(const PendingChatAction& action);
// The same with the proposing turn ("proposed_by_request_id", "proposed_by_turn_serial"): the
// form a store that keeps JSON holds, read back by pendingChatActionFromStoreJson.
core::Json pendingChatActionStoreJson(const PendingChatAction& action);
PendingChatAction pendingChatActionFromStoreJson(const core::Json& json);

// An approval as the store checks it: the id with blanks and one leading "#" dropped (empty: none
// given), the trimmed hash, and the approving turn.
struct ChatActionApprovalRequest {
  std::string actionID;
  std::string payloadHash;
  PilotChatTurnMeta turn;
};
// The store's verdict: the record, already marked "executed", to run; or the answer that ends the
// call.
struct ChatActionApprovalDecision {
  std::optional<PendingChatAction> run;
  core::Json answer;
};
// The approval's checks and the change to "executed" over one store, which the caller holds
// locked for the whole call: lookup (exact id, else ignoring case; with no id the conversation's
// single pending action), status, conversation, same turn, integrity, hash.
ChatActionApprovalDecision decidePendingChatActionApproval(
    std::map<std::string, PendingChatAction>& store, const ChatActionApprovalRequest& req);
// The same over a store of JSON records (pendingChatActionStoreJson); only the executed record is
// written back.
ChatActionApprovalDecision decidePendingChatActionApproval(std::map<std::string, core::Json>& store,
                                                           const ChatActionApprovalRequest& req);
// Marks the pending record of that id (exact, else ignoring case) "rejected", so no approval can
// run it, and answers its copy. Errors: "pending chat action %q not found", "chat action %q was
// already %s".
core::Result<PendingChatAction> rejectPendingChatActionIn(
    std::map<std::string, PendingChatAction>& store, std::string_view actionID);
core::Result<PendingChatAction> rejectPendingChatActionIn(std::map<std::string, core::Json>& store,
                                                          std::string_view actionID);
// Keeps what the approved run of that id (exactly) answered: only on an executed record that has
// no result yet, so a later call cannot rewrite how the run went. False when nothing was kept.
bool recordPendingChatActionResultIn(std::map<std::string, PendingChatAction>& store,
                                     std::string_view actionID, const core::Json& result);
bool recordPendingChatActionResultIn(std::map<std::string, core::Json>& store,
                                     std::string_view actionID, const core::Json& result);

struct PilotDashboardSummary {
  std::string id;
  std::string title;
  std::string filePath;
  std::string sourceKind;
  std::string sourceLabel;
  int64_t kpis = 0;
  int64_t series = 0;
  int64_t callouts = 0;
  int64_t tableRows = 0;
};

// The browser connector as the block reads it; absent: no browser lines.
class BrowserPresence {
 public:
  virtual ~BrowserPresence() = default;
  // "" without a usable owner.
  virtual std::string activeOwner() = 0;
  // Origins of the owner's live site grants.
  virtual std::vector<std::string> activeOrigins(const std::string& owner) = 0;
  virtual bool hasLiveControlSession(const std::string& owner) = 0;
};

// The backend work service as the workflow and Inbox lines use it; every call shares one
// context. An empty function: no work service.
struct WorkServiceCalls {
  // FindWorkflows' workflows_json.
  std::function<core::Result<std::string>(const core::Context&, int limit)> findWorkflows;
  // GetWorkflow's workflow_json.
  std::function<core::Result<std::string>(const core::Context&, const std::string& id)> getWorkflow;
  // How many open review tasks FindTasks returns.
  std::function<core::Result<int64_t>(const core::Context&, int limit)> findOpenReviewTasks;
};

// The engine settings a host may set to force direct mode; all empty in normal operation. In
// local mode App sets them from the model the user chose in Settings. A base URL with a
// provider and no key is a server that needs none; a base URL alone, a keyless
// OpenAI-compatible one.
struct PilotChatEngineSettings {
  std::string baseURL;
  std::string apiKey;
  std::string provider;
  DirectHttpClient httpClient;  // empty send: a libcurl client with the 90 s limit
  std::string model;            // blank: TESSARON_LLM_MODEL, else the provider's default
};

// The run of a direct provider's loop; empty: the package's own loop for the provider.
using DirectToolLoop = std::function<core::Result<std::string>(
    const core::Context& ctx, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input)>;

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

  // ---- Turn engine and local chat (each empty function: that source is absent) ----
  std::function<core::Context()> windowContext;  // the parent of a turn given none
  std::function<void(const core::Json&)> emitAssistantStream;
  std::function<void()> emitWorkChanged;
  std::function<void()> clearEditedDrafts;
  DirectToolLoop directToolLoop;
  std::function<std::vector<std::string>()> authorizedRoots;  // empty: no file service
  // The catalogue's first `limit` file names (empty query, excluded paths left out).
  std::function<core::Result<std::vector<std::string>>(int limit)> catalogueNames;
  // The engine's current snapshots, shared rather than copied, since the gate reads them before
  // every message; null: no brief, no engine.
  std::function<std::shared_ptr<const WorkspaceBrief>()> latestBrief;
  std::function<std::shared_ptr<const WorkspaceSignals>()> signalsSnapshot;
  std::function<core::Result<int64_t>()> indexedDocuments;
  std::function<std::vector<core::Json>()> mockWorkflows;  // mock mode's workflow records
  std::function<int64_t()> mockOpenTasks;
  std::function<std::vector<PendingChatAction>()> mockPendingActions;  // all of them, any status
  // Mock mode's store: numbers the record by the shared counter, stores a copy and answers the
  // id; and the approval's checks under the mock state's lock.
  std::function<std::string(const PendingChatAction&)> mockStagePendingAction;
  std::function<ChatActionApprovalDecision(const ChatActionApprovalRequest&)>
      mockApprovePendingAction;
  std::function<core::Result<PendingChatAction>(std::string_view)> mockRejectPendingAction;
  std::function<bool(std::string_view, const core::Json&)> mockRecordPendingActionResult;
  WorkServiceCalls work;
  std::function<std::vector<PilotDashboardSummary>()> dashboards;
  std::function<std::vector<std::string>(int limit)> recentOperationalEvents;
  std::shared_ptr<BrowserPresence> browser;
  // The backend's turns of a conversation; empty function: no assistant service.
  std::function<core::Result<assistant::v1::ListTurnsResponse>(const core::Context&,
                                                               const std::string&)>
      listTurns;
  std::function<void(chatdojo::TurnEpisode)> recordTurn;
  std::function<void(const std::vector<std::string>&, std::string_view)> markTurnRewound;
  std::function<void(std::string_view, std::string_view, int64_t)> markTurnRated;

  WorkBridgeDeps workBridge;  // the work bridge (workbridge.h)
};

// The fixed live capabilities and action laws the system prompt carries.
extern const char kLiveCapabilitiesAndActionLaws[];

// The provider's configuration with its defaults; an unknown provider gives the empty one.
PilotChatProviderConfig buildPilotChatProviderConfig(std::string_view provider,
                                                     std::string_view apiKey,
                                                     std::string_view model,
                                                     std::string_view endpoint);

// The chat-completions address of an OpenAI-compatible server given by its address as people
// write it ("http://127.0.0.1:11434", "…/v1" or the whole "…/v1/chat/completions"); "" for a
// blank address.
std::string localServerEndpoint(std::string_view address);

// "rating must be up, down or empty" / "note must be at most 1,000 characters", both
// invalid-argument errors.
core::Error validateLocalChatRating(std::string_view rating, std::string_view note);
// "tasks", "start", "views", "localfs" or "".
std::string inferProdWorkItemOrigin(const AssistantRequest& req);
struct TurnFailureSignals {
  bool dashboardOpenFailed = false;
  std::vector<std::string> tags;
};
TurnFailureSignals collectProdTurnFailureSignals(
    const std::vector<chatdojo::ToolCallRecord>& records);
// NULs removed, trimmed, invalid sequences dropped, cut to at most n bytes on a character
// boundary and trimmed again.
std::string clipUTF8Bytes(std::string_view text, int64_t n);
bool hasCloudWarehouseOverrideLocalHint(std::string_view text);
// The wording test over given catalogue names, brief and signals (the gate's step 8).
bool matchesLocalWorkspaceWording(std::string_view message, std::string_view visibleText,
                                  const std::vector<std::string>& catalogueNames,
                                  const WorkspaceBrief* brief, const WorkspaceSignals* signals);

class PilotChat {
 public:
  explicit PilotChat(PilotChatDeps deps);
  PilotChat(const PilotChat&) = delete;
  PilotChat& operator=(const PilotChat&) = delete;

  bool signedInferenceAvailable() const;
  // Whether App gave the engine a plain inference exchange to send signed calls through.
  bool hasInferenceExchange() const { return static_cast<bool>(deps_.exchange); }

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

  // The direct loops: one turn against the provider of config, over http (empty send: the
  // default client). The answer may be empty; every error is returned unchanged.
  core::Result<std::string> runOpenAIToolLoop(
      const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
      const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
      const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const;
  core::Result<std::string> runAnthropicToolLoop(
      const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
      const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
      const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const;
  core::Result<std::string> runGeminiToolLoop(
      const core::Context& ctx, const DirectHttpClient& http, const std::string& systemPrompt,
      const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
      const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const;
  // ---- Turn engine ----
  void setEngineSettings(PilotChatEngineSettings settings) TESSARON_EXCLUDES(settingsMu_);
  // The direct loop of config's provider: "anthropic" and "gemini" their own, any other the
  // chat-completions loop, over the engine's HTTP client setting.
  core::Result<std::string> runDirectToolLoop(
      const core::Context& ctx, const std::string& systemPrompt,
      const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
      const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const
      TESSARON_EXCLUDES(settingsMu_);
  PilotChatProviderConfig resolvePilotChatLLM() const TESSARON_EXCLUDES(settingsMu_);
  // parent may be null: the window context, else the background.
  PilotChatRunTrace runPilotChatAgentWithContext(const core::Context* parent,
                                                 const std::vector<assistant::v1::Turn>& prior,
                                                 const AssistantRequest& req) const;
  PilotChatRunTrace runPilotChatAgentWithTrace(const std::vector<assistant::v1::Turn>& prior,
                                               const AssistantRequest& req) const;
  // Rendered policy with the laws, then the workspace block, then the screen block.
  std::string buildPilotSystemPrompt(const chatdojo::Policy& policy,
                                     const AssistantRequest& req) const;
  void resetProductionDojoState() TESSARON_EXCLUDES(prodDojoMu_);
  core::Time prodNow() const TESSARON_EXCLUDES(prodDojoMu_);
  void setProdExecNow(std::function<core::Time()> now) TESSARON_EXCLUDES(prodDojoMu_);
  void emitProductionWorkChanged() const;

  // ---- Staged in-chat actions ----
  // Completes the staging tool's record (conversation, proposing turn from ctx, "pending", time,
  // hash, id) and stores a copy; answers the id. The mock pilot's store in mock mode.
  std::string stagePendingChatAction(const core::Context& ctx, PendingChatAction& action)
      TESSARON_EXCLUDES(prodDojoMu_);
  // The same for an action its tool refused to stage: stored as "refused", which no approval
  // can run, so the conversation shows what was proposed and why it was not offered.
  std::string recordRefusedChatAction(const core::Context& ctx, PendingChatAction& action)
      TESSARON_EXCLUDES(prodDojoMu_);
  // Copies of the conversation's pending and refused ones; "" or an action without one matches
  // all.
  std::vector<PendingChatAction> listPendingChatActions(std::string_view conversationID) const
      TESSARON_EXCLUDES(prodDojoMu_);
  // decidePendingChatActionApproval over the store, in one hold of its lock.
  ChatActionApprovalDecision approvePendingChatAction(const ChatActionApprovalRequest& req)
      TESSARON_EXCLUDES(prodDojoMu_);
  // A copy of the record of that id (exact, else ignoring case), whatever its status.
  std::optional<PendingChatAction> findPendingChatAction(std::string_view actionID) const
      TESSARON_EXCLUDES(prodDojoMu_);
  // rejectPendingChatActionIn over the store, under its lock.
  core::Result<PendingChatAction> rejectPendingChatAction(std::string_view actionID)
      TESSARON_EXCLUDES(prodDojoMu_);
  // recordPendingChatActionResultIn over the store, under its lock.
  bool recordPendingChatActionResult(std::string_view actionID, const core::Json& result)
      TESSARON_EXCLUDES(prodDojoMu_);

  // ---- Live workspace context ----
  std::string buildPilotWorkspaceContextHintForConversation(std::string_view conversationID) const;
  std::vector<std::string> productionWorkspaceWorkflowAndInboxHints() const;

  // ---- Local chat turn and store ----
  // The reply as JSON and whether the turn answered. The turn is stored and recorded only while
  // the identity it began under still holds (no sign-out, company switch or reset since).
  std::pair<std::string, bool> tryProductionLocalDojoChat(const core::Context& ctx,
                                                          const AssistantRequest& req)
      TESSARON_EXCLUDES(prodDojoMu_);
  std::vector<assistant::v1::Turn> loadProductionPriorTurns(const core::Context& ctx,
                                                            std::string_view conversationID) const;
  std::optional<assistant::v1::ListTurnsResponse> mergeProductionLocalChatHistory(
      std::string_view conversationID,
      const std::optional<assistant::v1::ListTurnsResponse>& backend) const
      TESSARON_EXCLUDES(prodDojoMu_);
  bool hasProdLocalChatTurn(std::string_view conversationID, std::string_view requestID) const
      TESSARON_EXCLUDES(prodDojoMu_);
  int32_t truncateProductionLocalChat(std::string_view conversationID, std::string_view requestID)
      TESSARON_EXCLUDES(prodDojoMu_);
  void rateProductionLocalChat(std::string_view conversationID, std::string_view requestID,
                               std::string_view rating, std::string_view note)
      TESSARON_EXCLUDES(prodDojoMu_);

  // ---- Local chat gate ----
  bool shouldRunProductionLocalDojoChat(const AssistantRequest& req) const;
  bool hasActiveLocalWorkspaceState(std::string_view conversationID) const;
  bool isProdLocalDojoConv(std::string_view conversationID) const TESSARON_EXCLUDES(prodDojoMu_);
  bool matchesLocalWorkspacePrompt(std::string_view message, std::string_view visibleText) const;

  // ---- Work bridge (workbridge_*.cpp, pilot_chat_actions.cpp) ----
  // parent and fence may be null. Runs on the caller's task; reports through the log, the synced
  // mark and "work:changed".
  void syncDiscoveryBriefIntoBackend(const core::Context* parent, const core::Context* fence,
                                     std::string_view organizationID,
                                     const localengine::DiscoveryBrief& brief)
      TESSARON_EXCLUDES(prodDojoMu_);
  // True when at least one approved task ran during this call.
  bool pollApprovedLocalReviewTasks(const core::Context& ctx) TESSARON_EXCLUDES(prodDojoMu_);
  bool executeProductionApprovedTask(const core::Context& ctx, const work::v1::HumanTask& task)
      TESSARON_EXCLUDES(prodDojoMu_);
  bool isProdTaskAlreadyExecuted(std::string_view taskID) TESSARON_EXCLUDES(prodDojoMu_);
  void markProdTaskExecuted(std::string_view taskID, const ProdExecReceipt& receipt)
      TESSARON_EXCLUDES(prodDojoMu_);
  // "" when the cache root is unknown.
  std::string prodExecReceiptPath(std::string_view taskID) const;
  core::Result<std::filesystem::path> prodCacheSubdir(std::string_view name) const;
  void wipeApprovedDraftsDir() const;
  // The file's path, or "" on any failure.
  std::string writeApprovedReplyDraftFile(std::string_view taskID, std::string_view recipient,
                                          std::string_view subject, std::string_view body) const;
  // The new task's id ("" when the answer holds no task).
  core::Result<std::string> queueBackendDraftTaskWithPayload(const core::Context& ctx,
                                                             std::string_view title,
                                                             std::string_view destination,
                                                             std::string_view body,
                                                             std::string_view payload) const;
  // A result object for the model, {"error": …} on every failure.
  core::Json mendBackendWorkflow(const core::Context& ctx, std::string_view reference,
                                 std::string_view slotID, std::string_view value,
                                 std::string_view rule, std::string_view note) const;
  // The edits and approval marks the Inbox leaves per task id (trimmed; blank ids are ignored).
  // Each table keeps at most kMaxEditedDrafts entries: storing an id already present replaces
  // its entry (it becomes the newest), and only a new id in a full table drops the entry stored
  // longest ago, so an edit the user has just made is never the one that goes.
  static constexpr size_t kMaxEditedDrafts = 256;
  void putProdEditedDraft(std::string_view taskID, EditedDraft draft)
      TESSARON_EXCLUDES(editedDraftsMu_);
  // Forgets the edit of that task (its approving decision did not reach the Inbox).
  void deleteProdEditedDraft(std::string_view taskID) TESSARON_EXCLUDES(editedDraftsMu_);
  std::optional<EditedDraft> takeProdEditedDraft(std::string_view taskID)
      TESSARON_EXCLUDES(editedDraftsMu_);
  void markProdApprovalRecorded(std::string_view taskID) TESSARON_EXCLUDES(editedDraftsMu_);
  bool consumeProdApprovalRecorded(std::string_view taskID) TESSARON_EXCLUDES(editedDraftsMu_);
  void clearProdEditedDrafts() TESSARON_EXCLUDES(editedDraftsMu_);

 private:
  std::string storeChatAction(const core::Context& ctx, PendingChatAction& action,
                              std::string_view status) TESSARON_EXCLUDES(prodDojoMu_);
  void workBridgeLog(const std::string& line) const;
  bool executeInboundReply(const core::Context& ctx, const work::v1::HumanTask& task,
                           const core::Json& payload) TESSARON_EXCLUDES(prodDojoMu_);
  bool executeMeetingTicket(const core::Context& ctx, const work::v1::HumanTask& task,
                            const core::Json& payload) TESSARON_EXCLUDES(prodDojoMu_);
  void emitExecuted(const ProdExecReceipt& receipt) const;
  chatdojo::Policy activePolicy() const;
  bool mockMode() const { return deps_.mockMode && deps_.mockMode(); }
  std::vector<std::string> mockWorkflowHints() const;
  const PilotChatDeps deps_;

  mutable core::Mutex settingsMu_;
  PilotChatEngineSettings settings_ TESSARON_GUARDED_BY(settingsMu_);

  struct ProductionChatState {
    std::map<std::string, std::vector<assistant::v1::Turn>> turns;
    std::set<std::string> localConvs;
    std::map<std::string, PendingChatAction> pendingActions;
    int64_t actionSeq = 0;
    std::set<std::string> executedTasks;
    std::string syncedBriefID;
    std::set<std::string> notRunNoticed;  // approvals past the window already told about
  };
  mutable core::Mutex prodDojoMu_;
  ProductionChatState prod_ TESSARON_GUARDED_BY(prodDojoMu_);
  // Counts the resets, so that work begun before one stores nothing after it.
  uint64_t prodResets_ TESSARON_GUARDED_BY(prodDojoMu_) = 0;
  std::function<core::Time()> prodExecNow_ TESSARON_GUARDED_BY(prodDojoMu_);

  // Task ids to values in the order they were last stored, bounded by dropping the oldest.
  template <typename V>
  class StoreOrderedTable {
   public:
    // Replaces a present entry and makes it the newest; a new key in a full table first drops
    // the oldest.
    void put(const std::string& key, V value) {
      auto at = index_.find(key);
      if (at != index_.end()) {
        at->second->second = std::move(value);
        order_.splice(order_.end(), order_, at->second);
        return;
      }
      while (!order_.empty() && order_.size() >= kMaxEditedDrafts) {
        index_.erase(order_.front().first);
        order_.pop_front();
      }
      order_.emplace_back(key, std::move(value));
      index_.emplace(key, std::prev(order_.end()));
    }
    std::optional<V> take(const std::string& key) {
      auto at = index_.find(key);
      if (at == index_.end()) return std::nullopt;
      V out = std::move(at->second->second);
      order_.erase(at->second);
      index_.erase(at);
      return out;
    }
    void clear() {
      index_.clear();
      order_.clear();
    }

   private:
    using Entries = std::list<std::pair<std::string, V>>;
    Entries order_;  // oldest first
    std::unordered_map<std::string, typename Entries::iterator> index_;
  };
  struct ApprovalMark {};

  mutable core::Mutex editedDraftsMu_;
  StoreOrderedTable<EditedDraft> editedDrafts_ TESSARON_GUARDED_BY(editedDraftsMu_);
  StoreOrderedTable<ApprovalMark> approvalMarks_ TESSARON_GUARDED_BY(editedDraftsMu_);
};

// ---- Discovery synthesis over signed inference (synthesis_call.cpp) ----

struct SynthesisAnswer {
  std::string content;  // trimmed
  std::string model;    // the model the gateway named
};
// (call context, system prompt, user message) → the answer, or an error (a refusal is
// ErrModelRefused).
using SynthesisCall = std::function<core::Result<SynthesisAnswer>(
    const core::Context&, std::string_view system, std::string_view user)>;
// One JSON-mode completion per call over the signed chat call of chat, which must outlive the
// value. The fence (none: it was paused when the run started) ends a running call when it ends;
// a blank organisation is looked up again at each call.
SynthesisCall makeLocalEngineCloudSynthCall(const PilotChat* chat,
                                            std::optional<core::Context> fence,
                                            std::string organizationID);

}  // namespace tessaron::pilotchat
