// The turn engine's per-message costs:
//   - GateVsBareLoop: the local chat gate over 25 catalogue entries, 24 repositories, 20
//     proposals, 5,000 e-mails and 500 meetings whose transcripts are 50 KB each, beside a bare
//     loop that lower-cases and looks up the same names and keywords in the same message.
//     Target: gate_p95_us < 5000 and gate_p95_us <= 2 x bare_p95_us. The engine's signals reach
//     the gate as names only; a gate that copied every transcript per message would fail this.
//   - SystemPrompt: the whole system prompt with every source present and a work service that
//     answers at once. Target: prompt_p95_us < 5000.
//   - StreamEvents: the "assistant:stream" events and their bytes for one 32 KB answer streamed
//     in 4-byte deltas by the loopback gateway.
// Run by hand: scripts/bench pilotchat_turn_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "testing/fake_inference/fake_inference.h"

namespace {

using namespace tessaron;
using Clock = std::chrono::steady_clock;

// Samples per timed series; with 400 of them, p95 leaves 19 samples above the one it picks.
constexpr int kRuns = 400;

// The local engine as it holds its signals: every meeting with its transcript.
struct HeldSignals {
  // Only the titles are read below; the transcripts are there as weight that a per-message copy
  // would have to carry.
  std::vector<std::pair<std::string, std::string>> meetings;  // title, transcript
  std::vector<std::string> senders;
};

// Owns the data behind the dependencies. gateDeps keeps a raw pointer to it, so it must outlive
// the PilotChat built from them.
struct Workspace {
  std::vector<std::string> files;
  pilotchat::WorkspaceBrief brief;
  HeldSignals held;
};

// Fills the sizes named at the top of the file with numbered names, so no two entries of a list
// are equal.
Workspace makeWorkspace() {
  Workspace w;
  for (int i = 0; i < 25; ++i) w.files.push_back(core::Format("Quarterly report %d.xlsx", i));
  w.brief.roleLabel = "Finance lead";
  w.brief.hasCompanyHarness = true;
  for (int i = 0; i < 24; ++i) {
    w.brief.repos.push_back(
        {core::Format("service-%d", i), "staging", "", {"Fix totals"}, {"src"}});
  }
  for (int i = 0; i < 20; ++i)
    w.brief.proposalTitles.push_back(core::Format("Chase invoice %d", i));
  // Each meeting gets its own copy of this string, so the 500 transcripts hold about 25 MB in
  // total.
  std::string transcript(50 << 10, 't');
  for (int i = 0; i < 500; ++i) {
    w.held.meetings.push_back({core::Format("Vendor sync %d", i), transcript});
  }
  for (int i = 0; i < 5000; ++i) w.held.senders.push_back(core::Format("person%d@example.com", i));
  return w;
}

// Only catalogueNames reads through w later. The brief and the signal names are copied here, so
// changes to w->brief must be made before this call to be seen.
pilotchat::PilotChatDeps gateDeps(const Workspace* w) {
  pilotchat::PilotChatDeps d;
  // Answers with an error rather than a reply, so a gate that asked the model would get nothing
  // useful from it.
  d.exchange = [](const core::Context&, std::string_view) -> modelcall::ExchangeResult {
    return {"", 0, core::Error::New("unused")};
  };
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  d.authorizedRoots = [] { return std::vector<std::string>{"/home/u/Work"}; };
  // Copies the first names up to limit: 10 gives ten of the 25, and 40 gives 25. A negative limit
  // becomes a huge size_t in the min and so also gives the full list.
  d.catalogueNames = [w](int limit) -> core::Result<std::vector<std::string>> {
    return std::vector<std::string>(w->files.begin(),
                                    w->files.begin() + std::min<size_t>(limit, w->files.size()));
  };
  // Copied once; each later call hands out another reference to the same constant brief, not a new
  // copy.
  auto brief = std::make_shared<const pilotchat::WorkspaceBrief>(w->brief);
  d.latestBrief = [brief] { return brief; };
  // The names of the held signals, made once when they were harvested; the gate shares them.
  auto names = std::make_shared<pilotchat::WorkspaceSignals>();
  // Takes the title and leaves the transcript behind, which keeps the 25 MB out of the gate's
  // reach.
  for (const auto& m : w->held.meetings) names->meetingTitles.push_back(m.first);
  names->emailSenders = w->held.senders;
  // The pointer to const lets the callers share the names without being able to change them.
  std::shared_ptr<const pilotchat::WorkspaceSignals> shared = names;
  d.signalsSnapshot = [shared] { return shared; };
  return d;
}

// The same names and keywords, looked up with nothing around them.
bool bareLoop(const Workspace& w, const std::string& message) {
  std::string c = core::ToLower(" " + message + " ");
  bool hit = false;
  // The |= has no short circuit, so a hit does not end the work: a call makes 5,579 lookups (25 +
  // 24 + 20 + 500 + 5,000 + 10) whatever the message. Names are lowered anew each time, and match
  // anywhere in the text, not just as whole words.
  auto look = [&](const std::string& name) {
    hit |= c.find(core::ToLower(name)) != std::string::npos;
  };
  for (const auto& f : w.files) look(f);
  for (const auto& r : w.brief.repos) look(r.name);
  for (const auto& p : w.brief.proposalTitles) look(p);
  for (const auto& m : w.held.meetings) look(m.first);
  for (const auto& s : w.held.senders) look(s);
  for (const char* k : {"spreadsheet", "excel", "workbook", "dashboard", "meeting", "email", "repo",
                        "workflow", "browser", "timeline"}) {
    look(k);
  }
  return hit;
}

// Takes the vector by value, so sorting leaves the caller's samples in order. For 400 samples the
// index is 400 * 95 / 100 = 380. The vector must not be empty, since there would be no element to
// return.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Wall time of one call in microseconds. The callable is a template parameter, so no std::function
// call is added to the figure; results come out through its captures.
template <typename F>
double micros(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Gate and bare loop take turns within each run, so a slow spell of the machine falls on both
// series rather than on one.
void GateVsBareLoop(benchmark::State& state) {
  Workspace w = makeWorkspace();
  pilotchat::PilotChat chat(gateDeps(&w));
  pilotchat::AssistantRequest req;
  req.action = "message";
  req.conversationID = "c";
  req.page = "work";
  // Holds none of the names or keywords that bareLoop looks up, so a search that stops at its
  // first hit finds no early way out.
  req.message = "Can you tell me how the numbers look for the north region this month?";
  std::vector<double> gate, bare;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      bool g = false, b = false;
      gate.push_back(micros([&] { g = chat.shouldRunProductionLocalDojoChat(req); }));
      bare.push_back(micros([&] { b = bareLoop(w, req.message); }));
      // Marks the results as used, so the compiler cannot drop the calls being timed.
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(b);
    }
  }
  state.counters["gate_p95_us"] = p95(gate);
  state.counters["bare_p95_us"] = p95(bare);
  // At most 2 meets the target: a gate at 900 us beside a bare loop at 500 us gives 1.8.
  state.counters["ratio"] = p95(gate) / p95(bare);
}
// The body takes its own kRuns samples, so one iteration will do; the library's own time mixes
// gate and bare loop.
BENCHMARK(GateVsBareLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

// Answers from constants and ignores the owner passed in, so the prompt can have a live browser
// session without one running.
class Browser : public pilotchat::BrowserPresence {
 public:
  std::string activeOwner() override { return "owner"; }
  std::vector<std::string> activeOrigins(const std::string&) override {
    return {"https://mail.example.com", "https://linear.app"};
  }
  bool hasLiveControlSession(const std::string&) override { return true; }
};

// Sets up each source first, then times only buildPilotSystemPrompt. The brief is completed before
// gateDeps because that call copies it.
void SystemPrompt(benchmark::State& state) {
  Workspace w = makeWorkspace();
  for (auto& r : w.brief.repos) r.topLevelEntries = {"src", "docs", "tests", "README.md", "x"};
  w.brief.hasUserHarness = true;
  w.brief.roleArchetype = "operator";
  w.brief.workLoops = {"close books", "pay vendors"};
  pilotchat::PilotChatDeps d = gateDeps(&w);
  core::Json workflows = core::Json::array();
  for (int i = 0; i < 8; ++i)
    workflows.push_back({{"id", core::Format("wf%d", i)}, {"title", "Flow"}});
  // Serialized once, outside the timing; the service stub then only copies a finished string.
  std::string list = workflows.dump();
  std::string record =
      R"({"definition":{"mend":{"open_slots":[{"id":"s1","status":"open","question":"Who signs?"}]}}})";
  d.work.findWorkflows = [list](const core::Context&, int) -> core::Result<std::string> {
    return list;
  };
  // Gives the same record, with one open question, for whichever workflow ID is asked.
  d.work.getWorkflow = [record](const core::Context&,
                                const std::string&) -> core::Result<std::string> { return record; };
  d.work.findOpenReviewTasks = [](const core::Context&, int) -> core::Result<int64_t> {
    return int64_t{12};
  };
  // Builds its seven entries anew on each call, so that small cost falls inside the time of a
  // prompt that asks for them.
  d.dashboards = [] {
    std::vector<pilotchat::PilotDashboardSummary> out(7);
    for (auto& b : out) b = {"d", "Board", "/x/b.json", "sheet", "Q3", 4, 2, 3, 10};
    return out;
  };
  d.recentOperationalEvents = [](int) {
    return std::vector<std::string>{"scan done", "file added", "sheet changed", "index ready"};
  };
  d.browser = std::make_shared<Browser>();
  pilotchat::PilotChat chat(d);
  // The conversation ID "c" is also the one req carries below, so the staged actions and the
  // prompt request name the same conversation.
  core::Context turn = pilotchat::withPilotChatTurnMeta(core::Context::Background(), "c", "r");
  // Staged before the loop, so the cost of staging stays out of the samples.
  for (int i = 0; i < 8; ++i) {
    pilotchat::PendingChatAction action;
    action.kind = "terminal";
    action.command = "gh issue create --title x";
    action.cwd = "/r";
    chat.stagePendingChatAction(turn, action);
  }
  pilotchat::AssistantRequest req;
  req.conversationID = "c";
  req.page = "tasks/7";
  req.visibleText = std::string(6000, 'v');
  chatdojo::Policy policy = chatdojo::DefaultPolicy();
  std::vector<double> took;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      // Keeping the size uses the result and leaves the last prompt's length for the prompt_bytes
      // counter.
      took.push_back(micros([&] { bytes = chat.buildPilotSystemPrompt(policy, req).size(); }));
    }
  }
  state.counters["prompt_p95_us"] = p95(took);
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SystemPrompt)->Unit(benchmark::kMillisecond)->Iterations(1);

// Made per call rather than once, because the organization is read from the context of the turn in
// progress.
modelcall::InferenceConfig gatewayConfig(int port, const core::Context& ctx) {
  modelcall::InferenceConfig c;
  c.URL = core::Format("http://127.0.0.1:%d", static_cast<int64_t>(port));
  c.Token = "tok";
  c.Model = "m";
  c.OrganizationID = modelcall::InferenceOrganization(ctx);
  return c;
}

// Counts at the far end of the stream: the gateway's deltas enter through streamExchange, and the
// chat's events leave through emitAssistantStream, where they are tallied.
void StreamEvents(benchmark::State& state) {
  testing::FakeInference gateway;
  // Start returns a true value on failure, so this branch is the error path.
  if (gateway.Start()) {
    state.SkipWithError("the loopback gateway did not start");
    return;
  }
  std::vector<std::string> texts;
  // 32,768 bytes in steps of 4 make 8,192 pieces, the figure reported as deltas.
  for (size_t n = 0; n < (32u << 10); n += 4) texts.push_back("abcd");
  testing::StreamedTurn t;
  t.texts = texts;
  // Read only after Start has succeeded; the lambdas below copy the number and hold no reference
  // to the gateway.
  int port = gateway.port();
  pilotchat::PilotChatDeps d;
  d.exchange = [port](const core::Context& ctx, std::string_view body) {
    modelcall::InferenceConfig c = gatewayConfig(port, ctx);
    auto engine = modelcall::newInferenceClient(c);
    if (!engine.ok()) return modelcall::ExchangeResult{"", 0, engine.error()};
    return (*engine)->httpExchange(ctx, body);
  };
  // A transport that cannot be made is reported as an empty body, status 0 and the error, the same
  // shape the plain exchange uses.
  d.streamExchange = [port](const core::Context& ctx, std::string_view body,
                            const std::function<void(const modelcall::Delta&)>& onDelta) {
    modelcall::InferenceConfig c = gatewayConfig(port, ctx);
    auto exchange = modelcall::NewInferenceStreamTransport(c);
    if (!exchange.ok()) return modelcall::ExchangeResult{"", 0, exchange.error()};
    return (*exchange)(ctx, body, onDelta);
  };
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  d.readIdentity = [] { return pilotchat::IdentityFields{1, {"org_1", "ada@example.com", "Ada"}}; };
  int64_t events = 0, eventBytes = 0;
  // Bytes are those of the whole payload as JSON text, keys and escapes included, not just the
  // answer's text.
  d.emitAssistantStream = [&](const core::Json& payload) {
    ++events;
    eventBytes += static_cast<int64_t>(payload.dump().size());
  };
  pilotchat::PilotChat chat(d);
  pilotchat::AssistantRequest req;
  req.requestID = "r";
  req.message = "write it all";
  for (auto _ : state) {
    // Queued before the turn starts, one answer per iteration, so the request finds it waiting.
    gateway.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(t)));
    pilotchat::PilotChatRunTrace trace = chat.runPilotChatAgentWithContext(nullptr, {}, req);
    if (!trace.usedLLM) state.SkipWithError("the turn did not answer");
  }
  // Read beside deltas: fewer events than 8,192 means that deltas were joined. An event_KB far
  // above 32 means that text was sent again or that the wrapping is heavy.
  state.counters["events"] = static_cast<double>(events);
  state.counters["event_KB"] = static_cast<double>(eventBytes) / 1024.0;
  state.counters["deltas"] = static_cast<double>(texts.size());
}
// The totals add up over iterations, so they describe a single answer only while this stays at
// one.
BENCHMARK(StreamEvents)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
