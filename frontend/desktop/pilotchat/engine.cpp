// The pilot turn engine: the provider choice, the system prompt, one turn from start to end with
// its progress events, and the production chat state with its reset and clock.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

// One limit for the whole turn: the context made from it passes through every model round and tool
// call, so these share the 90 seconds.
constexpr auto kTurnLimit = std::chrono::seconds(90);
// The backend road sends at most one progress event per 50 ms; the local road does the same.
constexpr auto kStreamInterval = std::chrono::milliseconds(50);

std::string lowerTrim(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// A variable holding only spaces comes back empty, which the callers here treat as not set.
std::string envTrim(const char* name) { return std::string(core::TrimSpace(core::GetEnv(name))); }

// Uses the steady clock, so a change of the system time during a turn cannot bend the figures.
int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends the turn's progress as "assistant:stream" events. A line that grows the previous one
// (the streamed answer) waits until 50 ms have passed since the last event, so a long answer is
// not sent whole once per delta; any other line (a tool label) goes at once, after what was
// held. Flush sends the held line, so the last text always reaches the page.
class StreamEmitter {
 public:
  StreamEmitter(std::function<void(const Json&)> emit, std::string requestID)
      : emit_(std::move(emit)), requestID_(std::move(requestID)) {}

  // Takes the whole text so far, not a delta. Does nothing without an emitter, with a blank
  // request id or for blank text. There is no timer: a held line goes out only with a later Offer
  // or Flush, so the turn must end with Flush. The class has no lock, so calls must not overlap.
  void Offer(const std::string& text) {
    if (!emit_ || core::TrimSpace(requestID_).empty() || core::TrimSpace(text).empty()) return;
    auto now = Clock::now();
    // Compares with the last line offered, sent or held. Repeating the same text counts as growing
    // too.
    bool grows = !last_.empty() && core::HasPrefix(text, last_);
    if (grows && sent_ && now - lastSent_ < kStreamInterval) {
      // Replaces an earlier held line, which loses nothing because the new one contains it. If
      // "Hel" is sent at 0 ms, "Hello" at 10 ms is held, "Hello wo" at 20 ms replaces it, and
      // "Hello world" at 60 ms is sent at once.
      held_ = text;
      hasHeld_ = true;
      last_ = text;
      return;
    }
    // Keeps the order on the page: the answer's held end goes out before the new label. A growing
    // line skips this, since it already includes the held text.
    if (!grows) Flush();
    send(text, now);
  }

  void Flush() {
    if (!hasHeld_) return;
    hasHeld_ = false;
    send(held_, Clock::now());
  }

 private:
  void send(const std::string& text, Clock::time_point now) {
    // Whatever is sent covers the held line or is that line, so nothing may stay held; otherwise a
    // later Flush would send older text after newer.
    hasHeld_ = false;
    last_ = text;
    lastSent_ = now;
    sent_ = true;
    Json payload = Json::object();
    payload["request_id"] = requestID_;
    payload["text"] = text;
    emit_(payload);
  }

  std::function<void(const Json&)> emit_;
  std::string requestID_;
  // The last line offered, whether it was sent or is still held; the test for growth depends on
  // it.
  std::string last_;
  // Has meaning only while hasHeld_ is true; the text is not cleared after sending.
  std::string held_;
  bool hasHeld_ = false;
  bool sent_ = false;
  Clock::time_point lastSent_{};
};

std::vector<PriorTurn> priorTurnsOf(const std::vector<assistant::v1::Turn>& turns) {
  std::vector<PriorTurn> out;
  out.reserve(turns.size());
  for (const assistant::v1::Turn& t : turns) {
    // A turn without a reply is kept with an empty answer, so the number and order of turns stay
    // the same.
    out.push_back({t.message(), t.has_reply() ? t.reply().message() : ""});
  }
  return out;
}

}  // namespace

// The fixed part of the system prompt, which buildPilotSystemPrompt hands to the policy to render.
// Its words are tied to code: tools are looked up by exact name, so a tool renamed in the table
// must be renamed here, and "needs_chat_approval" is the status the classifier records as a staged
// action.
const char kLiveCapabilitiesAndActionLaws[] =
    "LIVE CAPABILITIES & ACTION LAWS:\n"
    "You have real, live connectors running inside the user's Tessaron desktop application. They "
    "act on the user's own machine and accounts; use them.\n"
    "- Terminal Connector (run_local_command + approve_and_run_chat_action): read-only git, gh, "
    "python3, rg, ls and similar commands run immediately inside authorized folders and "
    "discovered local repositories. Mutating gh, git and local commands run only after the user "
    "confirms in this chat.\n"
    "- Browser Connector (observe_browser_site, browser_interact, approve_and_run_chat_action): "
    "reads any non-sensitive HTTPS work site through the connected Chrome or Edge extension "
    "(e.g. github.com, app.fireflies.ai, mail.google.com, linear.app). It types and submits on "
    "work sites only after the user confirms in this chat.\n"
    "- Local Workspace & Intelligence: inspect_local_repo, search_local_files, "
    "search_workspace_history, open_search_receipt, check_entity_timeline, read_spreadsheet, "
    "get_workspace_signals, create_or_edit_dashboard, mend_workflow, propose_meeting_tickets, "
    "queue_draft_task.\n"
    "\n"
    "NON-NEGOTIABLE TWO-GATE APPROVAL LAW:\n"
    "1. Use the real connectors first. Never guess, fabricate results, or deny that a connector "
    "exists.\n"
    "2. The Inbox (queue_draft_task) is ONLY for outbound messages to other people: emails, "
    "Slack or Teams messages and external shares. Never use it for internal actions: terminal "
    "commands, GitHub issues or pull requests, local development commands or browser actions.\n"
    "3. Approve and run internal actions in this chat:\n"
    "   - read-only terminal commands and browser reads run immediately;\n"
    "   - mutating internal actions (gh issue create, gh pr create, git checkout -b, commit, push "
    "to a branch other than main, browser_interact) return status=\"needs_chat_approval\" with an "
    "action_id. Show the exact command or action and ask for a go-ahead;\n"
    "   - when the user agrees on the next turn, call approve_and_run_chat_action immediately "
    "with that exact action_id and report the real output or the resulting GitHub URL;\n"
    "   - never push to main or master, never force-push, never touch secret paths, banking or "
    "password sites.\n"
    "4. No unsolicited push briefs, digests or scheduled status messages.\n"
    "5. Keep provenance short and clean (workbook and sheet name, meeting title, repository "
    "name, GitHub URL, email sender). Never show raw JSON or repeated sheet prefixes.\n"
    "6. No internal jargon in user-facing replies: never say \"harness\", \"open slot\", "
    "\"open_slot\", \"wf-\", \"signal_id\", \"mendable_spec\" or \"corpus\". Never remark on "
    "truncated snippets (\"summary cuts off\", \"truncated snippet\").\n"
    "7. A quote confirms a specific named system only when it names that system. Otherwise state "
    "the gap in one sentence and offer two honest draft options of two to three sentences each.\n"
    "8. When the user answers a workflow question or states rules, call mend_workflow and record "
    "every explicit rule in 4 to 6 bullets. Never add repositories the user did not name.\n"
    "9. Tickets made from meetings (propose_meeting_tickets, or gh issue create) consistently "
    "target the observed staging branch, never main or master, and cite only files and symbols "
    "verified with inspect_local_repo.\n"
    "10. Dashboard requests always call create_or_edit_dashboard with grounded \"source_kind\", "
    "\"source_label\", \"sources\", \"callouts\", \"kpis\", \"series\" and table data. To edit an "
    "open dashboard pass its \"dashboard_id\". Never invent metrics.\n"
    "11. Length by posture:\n"
    "   - direct operational asks and refusals: 30 to 85 words with exact source file names;\n"
    "   - executive briefs from several sources: 150 to 220 words;\n"
    "   - job, meta and check-in replies: 25 to 85 words;\n"
    "   - when sources conflict or evidence is stale: one plain choice that names the sources.";

// Reads into a local request and moves it to *out only at the end, so a failure at any field
// leaves the caller's request as it was. An empty Error means success.
core::Error FromJson(const Json& j, AssistantRequest* out) {
  if (!j.is_object())
    return core::Errorf("%w: the assistant request is not an object", core::ErrJsonType);
  AssistantRequest r;
  struct Text {
    const char* key;
    std::string* field;
  };
  // The table pairs each JSON key with its field in r, so a new text field needs just one more
  // entry. Reading stops at the first error.
  for (const Text& t :
       {Text{"action", &r.action}, Text{"conversation_id", &r.conversationID},
        Text{"request_id", &r.requestID}, Text{"message", &r.message}, Text{"page", &r.page},
        Text{"document_id", &r.documentID}, Text{"visible_text", &r.visibleText},
        Text{"task_id", &r.taskID}, Text{"workflow_id", &r.workflowID}, Text{"step_id", &r.stepID},
        Text{"browser_source_id", &r.browserSourceID}, Text{"rating", &r.rating},
        Text{"note", &r.note}, Text{"run_id", &r.runID}, Text{"draft_digest", &r.draftDigest},
        Text{"decision", &r.decision}, Text{"browser_start_url", &r.browserStartURL}}) {
    if (core::Error err = core::ReadString(j, t.key, t.field)) return err;
  }
  if (core::Error err = core::ReadBool(j, "refresh_data", &r.refreshData)) return err;
  if (core::Error err = core::ReadBool(j, "browser_research", &r.browserResearch)) return err;
  if (core::Error err = core::ReadInt(j, "workflow_revision", &r.workflowRevision)) return err;
  if (core::Error err = core::ReadInt(j, "expected_revision", &r.expectedRevision)) return err;
  if (core::Error err = core::ReadBool(j, "pending_only", &r.pendingOnly)) return err;
  for (auto [key, field] : {std::pair{"limit", &r.limit}, std::pair{"offset", &r.offset}}) {
    // Read as 64 bits and checked before narrowing: 3000000000 gives an error here, where a bare
    // cast to 32 bits would turn it into -1294967296.
    int64_t v = 0;
    if (core::Error err = core::ReadInt(j, key, &v)) return err;
    if (v < INT32_MIN || v > INT32_MAX) {
      return core::Errorf("%w: %s is out of range", core::ErrJsonType, key);
    }
    *field = static_cast<int32_t>(v);
  }
  *out = std::move(r);
  return {};
}

// Fills in the model and endpoint a provider needs. The name must already be trimmed and in lower
// case; an unknown one returns an empty config whose ok is not set, which the turn treats as
// having no provider. A missing key is not an error here, because local servers run without one.
PilotChatProviderConfig buildPilotChatProviderConfig(std::string_view provider,
                                                     std::string_view apiKey,
                                                     std::string_view model,
                                                     std::string_view endpoint) {
  std::string defaultModel;
  if (provider == "gemini") {
    defaultModel = "gemini-4-neon";
  } else if (provider == "openai") {
    defaultModel = "gpt-4o-mini";
  } else if (provider == "anthropic") {
    defaultModel = "claude-sonnet-4-5";
  } else if (provider == "openrouter") {
    defaultModel = "google/gemini-4-neon";
  } else {
    return {};
  }
  PilotChatProviderConfig c;
  c.provider = std::string(provider);
  c.apiKey = std::string(apiKey);
  c.model = core::nonEmptyString(model, defaultModel);
  std::string given(core::TrimSpace(endpoint));
  if (!given.empty()) {
    // A given endpoint is used as it stands, with no path added, and replaces the provider's
    // public address.
    c.endpoint = given;
  } else if (provider == "gemini") {
    // Gemini names the model in the URL instead of only in the request, so the model must be
    // settled before this point.
    c.endpoint =
        "https://generativelanguage.googleapis.com/v1beta/models/" + c.model + ":generateContent";
  } else if (provider == "openai") {
    c.endpoint = "https://api.openai.com/v1/chat/completions";
  } else if (provider == "anthropic") {
    c.endpoint = "https://api.anthropic.com/v1/messages";
  } else {
    // Only openrouter can get here, since unknown names have already returned.
    c.endpoint = "https://openrouter.ai/api/v1/chat/completions";
  }
  c.ok = true;
  return c;
}

// May be called while turns run. They work on copies taken under the same lock, so a turn keeps
// the provider it has already resolved.
void PilotChat::setEngineSettings(PilotChatEngineSettings settings) {
  core::MutexLock lock(settingsMu_);
  settings_ = std::move(settings);
}

// Picks the wire format by provider. The config must come from a successful resolve, as the name
// is not checked again here.
core::Result<std::string> PilotChat::runDirectToolLoop(
    const core::Context& ctx, const std::string& systemPrompt,
    const std::vector<PriorTurn>& priorTurns, const PilotChatProviderConfig& config,
    const std::function<void(const std::string&)>& onProgress, ToolLoopInput& input) const {
  DirectHttpClient http;
  {
    // The client is copied so that the lock is not held during the network calls, which would
    // block setEngineSettings for as long as the loop runs.
    core::MutexLock lock(settingsMu_);
    http = settings_.httpClient;
  }
  if (config.provider == "anthropic") {
    return runAnthropicToolLoop(ctx, http, systemPrompt, priorTurns, config, onProgress, input);
  }
  if (config.provider == "gemini") {
    return runGeminiToolLoop(ctx, http, systemPrompt, priorTurns, config, onProgress, input);
  }
  // Takes openai and openrouter, and with them the local servers, which are configured as openai
  // unless the settings name another provider.
  return runOpenAIToolLoop(ctx, http, systemPrompt, priorTurns, config, onProgress, input);
}

// Chooses the provider afresh for each turn. On the direct road the first match wins: a key from
// the settings, an address with a provider from the settings, a server from the environment, the
// provider key the environment asks for, the first key found, and last an address alone. A config
// without ok means that no model can be used.
PilotChatProviderConfig PilotChat::resolvePilotChatLLM() const {
  PilotChatEngineSettings s;
  {
    core::MutexLock lock(settingsMu_);
    s = settings_;
  }
  std::string baseURL(core::TrimSpace(s.baseURL));
  std::string apiKey(core::TrimSpace(s.apiKey));
  std::string provider = lowerTrim(s.provider);
  // Without a key or address in the settings, and outside mock mode, the turn uses signed
  // inference or nothing. The model, server and key variables below are read only past this
  // choice, so a provider key in the environment does not by itself switch a turn to the direct
  // road.
  bool direct = mockMode() || !apiKey.empty() || !baseURL.empty();
  if (!direct) {
    if (!signedInferenceAvailable()) return {};
    PilotChatProviderConfig c;
    c.provider = "tessaron_inference";
    c.model = signedInferencePrimaryModel();
    c.ok = true;
    return c;
  }
  // A server address from the environment stands where no engine setting names one; it is an
  // OpenAI-compatible server, so only OpenAI's key (if any) may travel to it.
  std::string serverEndpoint;
  // An address in the settings wins, and the environment's is then not even read.
  if (baseURL.empty()) serverEndpoint = localServerEndpoint(envTrim("TESSARON_LLM_BASE_URL"));
  // A test build never reaches a public provider on its own.
  if (deps_.testBuild && baseURL.empty() && serverEndpoint.empty()) return {};
  // The settings' model comes before the environment's. If both are blank, the provider's default
  // is used.
  std::string modelOverride(core::TrimSpace(s.model));
  if (modelOverride.empty()) modelOverride = envTrim("TESSARON_LLM_MODEL");
  if (!apiKey.empty()) {
    // A key without a provider name is taken as an openrouter key. An unknown provider name ends
    // the search with a config that is not ok, instead of trying the environment.
    return buildPilotChatProviderConfig(provider.empty() ? "openrouter" : provider, apiKey,
                                        modelOverride, baseURL);
  }
  // A server chosen in the settings without a key of its own: local servers need none.
  if (!baseURL.empty() && !provider.empty()) {
    return buildPilotChatProviderConfig(provider, "", modelOverride, baseURL);
  }
  if (!serverEndpoint.empty()) {
    return buildPilotChatProviderConfig("openai", envTrim("OPENAI_API_KEY"), modelOverride,
                                        serverEndpoint);
  }
  struct KeyOf {
    const char* provider;
    const char* env;
  };
  // The order matters when no provider is asked for: with both GEMINI_API_KEY and OPENAI_API_KEY
  // set, gemini is chosen.
  constexpr KeyOf kKeys[] = {{"gemini", "GEMINI_API_KEY"},
                             {"openrouter", "OPENROUTER_API_KEY"},
                             {"anthropic", "ANTHROPIC_API_KEY"},
                             {"openai", "OPENAI_API_KEY"}};
  std::string wanted = core::ToLower(envTrim("TESSARON_LLM_PROVIDER"));
  // A wanted provider counts only if its key is set. If "openai" is wanted but only the Gemini key
  // exists, this loop finds nothing and the next one picks gemini.
  for (const KeyOf& k : kKeys) {
    if (wanted == k.provider) {
      std::string key = envTrim(k.env);
      if (!key.empty())
        return buildPilotChatProviderConfig(k.provider, key, modelOverride, baseURL);
    }
  }
  for (const KeyOf& k : kKeys) {
    std::string key = envTrim(k.env);
    if (!key.empty()) return buildPilotChatProviderConfig(k.provider, key, modelOverride, baseURL);
  }
  // An address alone is a keyless OpenAI-compatible server.
  if (!baseURL.empty()) return buildPilotChatProviderConfig("openai", "", modelOverride, baseURL);
  return {};
}

// Completes a server's base address to its chat endpoint, judged by the end of its path. After
// trailing slashes are dropped, no path gets "/v1/chat/completions", "/v1/" becomes
// "/v1/chat/completions", "/api" becomes "/api/chat/completions", and a full endpoint stays as it
// is. Blank input gives an empty string, which the caller reads as no server.
std::string localServerEndpoint(std::string_view address) {
  std::string a(core::TrimSpace(address));
  if (a.empty()) return "";
  while (!a.empty() && a.back() == '/') a.pop_back();
  size_t scheme = a.find("://");
  // Skips the three characters of "://", so that its slashes are not taken for the start of the
  // path.
  size_t pathAt = scheme == std::string::npos ? std::string::npos : a.find('/', scheme + 3);
  std::string_view path =
      pathAt == std::string::npos ? std::string_view() : std::string_view(a).substr(pathAt);
  if (core::HasSuffix(path, "/chat/completions")) return a;
  if (core::HasSuffix(path, "/v1")) return a + "/chat/completions";
  if (path.empty()) return a + "/v1/chat/completions";
  return a + "/chat/completions";
}

// The policy's rendering of the laws comes first, then the hint for this conversation, then what
// the user has on screen. It is built once per turn, before the loop starts.
std::string PilotChat::buildPilotSystemPrompt(const chatdojo::Policy& policy,
                                              const AssistantRequest& req) const {
  return policy.RenderSystemPrompt(kLiveCapabilitiesAndActionLaws) +
         buildPilotWorkspaceContextHintForConversation(req.conversationID) +
         formatPilotVisibleContext(req.visibleText, req.page);
}

// Runs one turn and reports everything through the trace. An answer sets usedLLM; a failed loop or
// a blank answer sets hadError; with no usable provider neither is set here and only the policy
// fields are filled. The caller has to look at these flags, as no error is returned.
PilotChatRunTrace PilotChat::runPilotChatAgentWithContext(
    const core::Context* parent, const std::vector<assistant::v1::Turn>& prior,
    const AssistantRequest& req) const {
  // This copy serves the trace, the prompt and the loop's input. Each tool call reads the active
  // policy again for its veto, so a tool disabled during the turn is refused from its next call
  // on.
  chatdojo::Policy policy = activePolicy();
  PilotChatRunTrace trace;
  trace.policyID = policy.PolicyID;
  trace.policyVersion = policy.Version;
  PilotChatProviderConfig config = resolvePilotChatLLM();
  if (!config.ok) return trace;
  trace.provider = config.provider;
  trace.model = config.model;

  // A null parent falls back to the window's context, and without one to the background context,
  // which leaves the time limit as the only bound.
  core::Context base = parent                ? *parent
                       : deps_.windowContext ? deps_.windowContext()
                                             : core::Context::Background();
  auto [timed, cancel] = core::Context::WithTimeout(base, kTurnLimit);
  // Added on top of the timed context, so tools get both the deadline and the turn's ids from one
  // ctx.
  core::Context ctx = withPilotChatTurnMeta(timed, req.conversationID, req.requestID);

  auto start = Clock::now();
  std::string systemPrompt = buildPilotSystemPrompt(policy, req);
  StreamEmitter stream(deps_.emitAssistantStream, req.requestID);
  // Captures start, trace and stream by reference, so a loop must not keep this callback after it
  // returns. The first call sets firstSignalMs, where 0 stands for no signal so far.
  auto onProgress = [&](const std::string& text) {
    if (trace.firstSignalMs == 0) trace.firstSignalMs = millisSince(start);
    stream.Offer(text);
  };
  // Carries a pointer to the trace, so the loop can add to it during the turn; the trace must stay
  // in place until the loop is done.
  ToolLoopInput input{policy, req.message, &trace};
  std::vector<PriorTurn> priorTurns = priorTurnsOf(prior);
  // Signed inference always takes its own loop. For the other providers an injected
  // directToolLoop, if there is one, replaces the built-in.
  core::Result<std::string> answer =
      config.provider == "tessaron_inference"
          ? runTessaronInferenceToolLoop(ctx, systemPrompt, priorTurns, onProgress, input)
      : deps_.directToolLoop
          ? deps_.directToolLoop(ctx, systemPrompt, priorTurns, config, onProgress, input)
          : runDirectToolLoop(ctx, systemPrompt, priorTurns, config, onProgress, input);
  // Comes before the result is examined, so text still held back reaches the page even when the
  // loop has failed.
  stream.Flush();
  if (!answer.ok()) {
    trace.hadError = true;
    core::Logf("pilot_chat: agent fallback (%s): %v", config.provider, answer.error());
  } else if (std::string_view trimmed = core::TrimSpace(*answer); !trimmed.empty()) {
    // If the loop reported no progress, the finished answer itself is the first signal.
    if (trace.firstSignalMs == 0) trace.firstSignalMs = millisSince(start);
    trace.answer = std::string(trimmed);
    trace.usedLLM = true;
  } else {
    // A blank answer counts as an error, so the caller is never given an empty reply as if the
    // model had spoken.
    trace.hadError = true;
  }
  // Ends the timed context once the loop is done, so its timer and anything still waiting on it do
  // not last until the 90 seconds are over.
  cancel();
  return trace;
}

PilotChatRunTrace PilotChat::runPilotChatAgentWithTrace(
    const std::vector<assistant::v1::Turn>& prior, const AssistantRequest& req) const {
  // Applies the same fallback as the call below does for a null parent, so the parent passed on is
  // never null.
  core::Context parent = deps_.windowContext ? deps_.windowContext() : core::Context::Background();
  return runPilotChatAgentWithContext(&parent, prior, req);
}

// The state is swapped and the reset counted under one lock, so code that holds the lock sees both
// changes or neither.
void PilotChat::resetProductionDojoState() {
  {
    core::MutexLock lock(prodDojoMu_);
    prod_ = ProductionChatState{};
    ++prodResets_;
  }
  // Called after the lock is released, so the hook may use methods that take prodDojoMu_ without a
  // deadlock.
  if (deps_.clearEditedDrafts) deps_.clearEditedDrafts();
}

// Copies the clock function under the lock and calls it outside, so a slow function, or one that
// calls back into this object, does not block the others.
core::Time PilotChat::prodNow() const {
  std::function<core::Time()> now;
  {
    core::MutexLock lock(prodDojoMu_);
    now = prodExecNow_;
  }
  // system_clock has no monotonic reading and counts UTC.
  return now ? now() : std::chrono::system_clock::now();
}

// Replaces the clock that prodNow reads; an empty function brings the system clock back.
void PilotChat::setProdExecNow(std::function<core::Time()> now) {
  core::MutexLock lock(prodDojoMu_);
  prodExecNow_ = std::move(now);
}

// The hook is optional; without one the change goes unannounced.
void PilotChat::emitProductionWorkChanged() const {
  if (deps_.emitWorkChanged) deps_.emitWorkChanged();
}

}  // namespace tessaron::pilotchat
