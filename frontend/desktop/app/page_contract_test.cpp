// The page contract (page_contract.json) against the program: the operations it lists are the
// operations App binds, and what the program answers and sends fits the shapes it declares. The
// web interface's typed calls are generated from the same file, so a screen can only call what
// these tests hold the bindings to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/extract/extract.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

std::string kindOf(const core::Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  return "an object";
}

std::vector<std::string> alternatives(std::string_view expr) {
  std::vector<std::string> out;
  while (true) {
    size_t bar = expr.find('|');
    out.emplace_back(core::TrimSpace(expr.substr(0, bar)));
    if (bar == std::string_view::npos) return out;
    expr.remove_prefix(bar + 1);
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The contract's type expressions: string, integer, number, boolean, null, json (any value),
// object (any object), a record named under "types", T[] and A | B. Records are closed: a key
// the record does not name is a mismatch, so a key renamed on one side shows.
class Shapes {
 public:
  explicit Shapes(const core::Json& types) : types_(types) {}

  // "" when every name in expr is known, else the first unknown one.
  std::string Unknown(std::string_view expr) const {
    for (std::string term : alternatives(expr)) {
      while (core::HasSuffix(term, "[]")) term.resize(term.size() - 2);
      if (!builtin(term) && !types_.contains(term)) return term.empty() ? "(empty)" : term;
    }
    return "";
  }

  // "" when value fits expr, else where and how it does not.
  std::string Mismatch(const core::Json& value, std::string_view expr,
                       const std::string& path) const {
    std::vector<std::string> terms = alternatives(expr);
    std::string closest;
    for (const std::string& term : terms) {
      std::string why = term_(value, term, path);
      if (why.empty()) return "";
      // A failure inside a value of the right kind says more than "not a string".
      if (closest.empty() || why.find(path + ".") == 0 || why.find(path + "[") == 0) {
        closest = why;
      }
    }
    return terms.size() == 1 ? closest : closest + " (declared " + std::string(expr) + ")";
  }

 private:
  static bool builtin(std::string_view t) {
    return t == "string" || t == "integer" || t == "number" || t == "boolean" || t == "null" ||
           t == "json" || t == "object";
  }

  std::string term_(const core::Json& v, std::string term, const std::string& path) const {
    auto want = [&](const char* what) {
      return path + ": " + what + " expected, got " + kindOf(v);
    };
    if (core::HasSuffix(term, "[]")) {
      if (!v.is_array()) return want("a list");
      term.resize(term.size() - 2);
      for (size_t i = 0; i < v.size(); ++i) {
        std::string why = Mismatch(v[i], term, path + "[" + std::to_string(i) + "]");
        if (!why.empty()) return why;
      }
      return "";
    }
    if (term == "json") return "";
    if (term == "string") return v.is_string() ? "" : want("a string");
    if (term == "integer") return v.is_number_integer() ? "" : want("an integer");
    if (term == "number") return v.is_number() ? "" : want("a number");
    if (term == "boolean") return v.is_boolean() ? "" : want("a boolean");
    if (term == "null") return v.is_null() ? "" : want("null");
    if (term == "object") return v.is_object() ? "" : want("an object");
    if (!types_.contains(term)) return path + ": unknown type " + term;
    if (!v.is_object()) return want(("a " + term).c_str());
    const core::Json& fields = types_[term];
    std::set<std::string> declared;
    for (const auto& [key, fieldExpr] : fields.items()) {
      bool optional = core::HasSuffix(key, "?");
      std::string name = optional ? key.substr(0, key.size() - 1) : key;
      declared.insert(name);
      if (!v.contains(name)) {
        if (optional) continue;
        return path + "." + name + ": missing";
      }
      std::string why = Mismatch(v[name], fieldExpr.get<std::string>(), path + "." + name);
      if (!why.empty()) return why;
    }
    for (const auto& [key, _] : v.items()) {
      if (!declared.count(key)) return path + "." + key + ": not in " + term;
    }
    return "";
  }

  const core::Json& types_;
};

core::Json loadContract() {
  auto text = core::ReadFile(TESSARON_PAGE_CONTRACT);
  if (!text.ok()) {
    ADD_FAILURE() << "cannot read " << TESSARON_PAGE_CONTRACT << ": " << text.error().text();
    return core::Json::object();
  }
  auto parsed = core::ParseJson(*text);
  if (!parsed.ok()) {
    ADD_FAILURE() << TESSARON_PAGE_CONTRACT << ": " << parsed.error().text();
    return core::Json::object();
  }
  return *parsed;
}

// App bound to the headless shell as the entry point binds it to the window, with no backend
// reachable and no session stored, so the reads below answer without going anywhere.
class PageContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contract_ = loadContract();
    ASSERT_TRUE(contract_.contains("types") && contract_.contains("operations") &&
                contract_.contains("events"));
    shapes_ = std::make_unique<Shapes>(contract_["types"]);
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:1");
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    auto o =
        desktopWindowOptions(*app_, bindings_, assets_, singleInstanceID("test", "contract"), {});
    shell_ = std::make_unique<window::Shell>(std::move(o), window::Shell::Kind::kHeadless);
  }
  void Start() {
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    shell_->Close();
    if (runner_.joinable()) runner_.join();
  }

  const core::Json& op(const std::string& name) { return contract_["operations"][name]; }

  testing::TempHome home_;
  core::Json contract_;
  std::unique_ptr<Shapes> shapes_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(PageContractTest, EveryTypeNamedInTheContractIsDeclared) {
  std::vector<std::pair<std::string, std::string>> uses;  // where, expression
  for (const auto& [type, fields] : contract_["types"].items()) {
    for (const auto& [key, expr] : fields.items()) uses.emplace_back(type + "." + key, expr);
  }
  for (const auto& [name, o] : contract_["operations"].items()) {
    for (const auto& a : o["args"])
      uses.emplace_back(name + "(" + a.value("name", "") + ")", a["type"]);
    uses.emplace_back(name + " result", o["result"]);
  }
  for (const auto& [name, e] : contract_["events"].items()) uses.emplace_back(name, e["payload"]);
  for (const auto& [where, expr] : uses) {
    EXPECT_EQ(shapes_->Unknown(expr), "") << where << ": " << expr;
  }
}

TEST_F(PageContractTest, ListsExactlyTheOperationsAppBinds) {
  std::vector<std::string> bound = bindings_.Names();
  std::vector<std::string> listed;
  for (const auto& [name, _] : contract_["operations"].items()) listed.push_back(name);
  std::sort(bound.begin(), bound.end());
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> unlisted, unbound;
  std::set_difference(bound.begin(), bound.end(), listed.begin(), listed.end(),
                      std::back_inserter(unlisted));
  std::set_difference(listed.begin(), listed.end(), bound.begin(), bound.end(),
                      std::back_inserter(unbound));
  EXPECT_TRUE(unlisted.empty()) << "bound but missing from page_contract.json: "
                                << joined(unlisted);
  EXPECT_TRUE(unbound.empty()) << "in page_contract.json but not bound (a page may call them): "
                               << joined(unbound);
}

// The page counts as searchable exactly the files the indexer reads.
TEST_F(PageContractTest, SearchedExtensionsAreTheIndexersOwn) {
  std::vector<std::string> listed;
  for (const auto& e : contract_["searched_extensions"]) listed.push_back(e.get<std::string>());
  EXPECT_EQ(listed, extract::SupportedFileExts());
}

TEST_F(PageContractTest, ReadsAnswerInTheDeclaredShapes) {
  Start();
  // Operations that answer without a session and change nothing, with arguments that make them
  // report rather than act.
  const std::vector<std::pair<std::string, core::Json>> reads = {
      {"GetAuthState", core::Json::array()},
      {"EnrollCompany", core::Json::array()},
      {"GetRuntimeInfo", core::Json::array()},
      {"GetTunnelState", core::Json::array()},
      {"GetIngestFreshness", core::Json::array()},
      {"CheckForUpdates", core::Json::array()},
      {"HuddleWindow", core::Json::array({"status", "", "", ""})},
      {"NetworkCapture", core::Json::array({{{"action", "status"}}})},
      {"Dictation", core::Json::array({"availability", ""})},
      {"LocalFSCheckDiskAccess", core::Json::array()},
      {"LocalFSDefaultRoots", core::Json::array()},
      {"LocalFSListWatched", core::Json::array()},
      {"LocalFSGetInventory", core::Json::array()},
      {"LocalFSGetDiscoveryBrief", core::Json::array()},
      {"LocalFSSearch", core::Json::array({"", 10})},
      {"ChatDojoGetPolicy", core::Json::array()},
      {"ChatDojoScorecard", core::Json::array()},
      {"ChatDojoDistillReport", core::Json::array()},
      {"ChatDojoTraceDir", core::Json::array()},
      {"PilotModelGet", core::Json::array()},
      {"CurrentUser", core::Json::array()},
      {"PendingDashboardAccess", core::Json::array()},
      {"TerminalLocalStatus", core::Json::array()},
      {"TerminalTaskActivity", core::Json::array({{{"run_id", "run"}, {"step_id", "s1"}}})},
      {"TerminalRunTranscripts", core::Json::array({{{"run_id", "run"}}})},
      {"TerminalTranscriptText", core::Json::array({{{"run_id", "run"}, {"session_id", "s"}}})},
  };
  for (const auto& [name, args] : reads) {
    ASSERT_TRUE(contract_["operations"].contains(name)) << name;
    ASSERT_EQ(args.size(), op(name)["args"].size()) << name << " takes other arguments now";
    auto answer = shell_->CallFromPage(name, args);
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error().text();
    EXPECT_EQ(shapes_->Mismatch(*answer, op(name)["result"].get<std::string>(), name), "")
        << core::WriteJsonOrNull(*answer);
  }
  // "auth:changed" and "tunnel:changed" carry the same records as GetAuthState and
  // GetTunnelState (one writer each), so their declared payloads are checked here too.
  EXPECT_EQ(contract_["events"]["auth:changed"]["payload"], op("GetAuthState")["result"]);
  EXPECT_EQ(contract_["events"]["tunnel:changed"]["payload"], op("GetTunnelState")["result"]);
  EXPECT_EQ(contract_["events"]["localingest:freshness"]["payload"],
            op("GetIngestFreshness")["result"]);
}

// The argument phrases of operations.h's readers, by declared type.
std::set<std::string> refusals(const Shapes& shapes, std::string_view expr) {
  std::set<std::string> out;
  for (const std::string& term : alternatives(expr)) {
    if (term == "string") out.insert("a string");
    if (term == "integer") out.insert("an integer");
    if (term == "boolean") out.insert("true or false");
    if (term == "string[]") out.insert("a list of strings");
    if (term != "string[]" && core::HasSuffix(term, "[]")) out.insert("a list");
    if (term == "object" || (shapes.Unknown(term).empty() && std::isupper(term[0]))) {
      out.insert("an object");
    }
  }
  return out;
}

TEST_F(PageContractTest, AnOperationWithArgumentsRefusesACallWithoutThem) {
  Start();
  int checked = 0;
  for (const auto& [name, o] : contract_["operations"].items()) {
    if (o["args"].empty()) continue;
    ++checked;
    auto answer = shell_->CallFromPage(name, core::Json::array());
    ASSERT_FALSE(answer.ok()) << name << " ran without the arguments the contract declares";
    std::set<std::string> allowed = refusals(*shapes_, o["args"][0]["type"].get<std::string>());
    bool matched = false;
    for (const std::string& phrase : allowed) {
      matched = matched || answer.error().text() == "argument 1 must be " + phrase;
    }
    EXPECT_TRUE(matched) << name << " refused with \"" << answer.error().text()
                         << "\", the contract declares " << o["args"][0]["type"];
  }
  EXPECT_GT(checked, 0);
}

TEST_F(PageContractTest, DeepLinkEventsCarryTheDeclaredPayload) {
  Start();
  const std::string id = "8c4d5a62-3f1e-4b7a-9d2c-6e5f4a3b2c1d";
  app_->receiveLink("tessaron://dashboard-access/" + id);
  app_->receiveLink("tessaron://task-invitation/" + id);
  auto events = shell_->Events();
  std::set<std::string> seen;
  for (const auto& e : events) {
    seen.insert(e.name);
    ASSERT_TRUE(contract_["events"].contains(e.name)) << e.name << " is not in the contract";
    std::string payload = contract_["events"][e.name]["payload"];
    EXPECT_EQ(shapes_->Mismatch(e.payload, payload, e.name), "");
    EXPECT_EQ(e.payload, id);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"dashboard-access:open", "task-invitation:open"}));
}

// Local files with a granted folder: what the scans, the inventory, a pinned spreadsheet and the
// pilot's dashboard over it answer, and the events they send, fit their declared shapes.
TEST_F(PageContractTest, LocalFilesAnswerAndSendTheDeclaredShapes) {
  Start();
  const std::string root = (home_.work() / "Reports").string();
  const std::string csv = root + "/sales.csv";
  std::filesystem::create_directories(root);
  {
    std::ofstream f(csv);
    f << "month,revenue,orders\n2026-01-01,100,4\n2026-02-01,120,5\n2026-03-01,90,3\n";
  }
  shell_->SetDialogAnswer(root);
  const std::vector<std::pair<std::string, core::Json>> calls = {
      {"LocalFSSelectFolder", core::Json::array()},
      {"LocalFSStartScan", core::Json::array({core::Json::array(), core::Json::object()})},
      {"LocalFSMutateData", core::Json::array({{{"action", "refresh"}}})},
      {"LocalFSGetInventory", core::Json::array()},
      {"LocalFSSearch", core::Json::array({"sales", 5})},
      {"LocalFSWatchFile", core::Json::array({csv})},
      {"LocalFSGetSnapshot", core::Json::array({csv})},
      {"LocalFSListWatched", core::Json::array()},
  };
  for (const auto& [name, args] : calls) {
    auto answer = shell_->CallFromPage(name, args);
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error().text();
    EXPECT_EQ(shapes_->Mismatch(*answer, op(name)["result"].get<std::string>(), name), "")
        << core::WriteJsonOrNull(*answer);
  }
  // The pilot's dashboard over the same file sends its content and the instruction to open it.
  core::Context turn = pilotchat::withPilotChatTurnMeta(core::Context::Background(), "c", "r");
  auto made = core::ParseJson(AppTestPeer(*app_)
                                  .pilotChat()
                                  .executePilotToolTracked(turn, "create_or_edit_dashboard",
                                                           core::Json{{"file_path", csv}}.dump())
                                  .result);
  ASSERT_TRUE(made.ok() && (*made)["ok"] == true) << made->dump();
  {
    std::ofstream f(csv, std::ios::app);
    f << "2026-04-01,150,6\n";
  }
  (void)testing::WaitUntil(
      [&] {
        for (const auto& e : shell_->Events()) {
          if (e.name == "localfs:dashboard-updated") return true;
        }
        return false;
      },
      std::chrono::seconds(10), "localfs:dashboard-updated");
  std::set<std::string> seen;
  for (const auto& e : shell_->Events()) {
    if (e.name.rfind("localfs:", 0) != 0) continue;
    seen.insert(e.name);
    ASSERT_TRUE(contract_["events"].contains(e.name)) << e.name << " is not in the contract";
    EXPECT_EQ(shapes_->Mismatch(e.payload,
                                contract_["events"][e.name]["payload"].get<std::string>(), e.name),
              "")
        << core::WriteJsonOrNull(e.payload);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"localfs:scan-progress", "localfs:inventory-changed",
                                         "localfs:dashboard-updated", "localfs:open-dashboard"}));
  EXPECT_EQ(contract_["events"]["localfs:watch-error"]["payload"],
            contract_["events"]["localfs:dashboard-updated"]["payload"]);
}

// The local engine over a granted folder with a tracker and harvested mail: what the feed, the
// start and the brief answer, and the progress and ready events, fit their declared shapes.
TEST_F(PageContractTest, TheLocalEngineAnswersAndSendsTheDeclaredShapes) {
  Start();
  const std::string root = (home_.work() / "Ops").string();
  std::filesystem::create_directories(root);
  {
    std::ofstream f(root + "/po_tracker.csv");
    f << "PO,Vendor,Status,Amount,Due\n"
         "PO-4417,Acme Supply,Overdue,1200,2026-12-01\n"
         "PO-4418,Birch Metals,Open,800,2026-12-20\n"
         "PO-4419,Acme Supply,Late,450,2026-11-28\n";
  }
  ASSERT_TRUE(AppTestPeer(*app_).localfsService()->AddRoot(root).ok());
  const core::Json signals = {
      {"emails",
       {{{"provider", "gmail"},
         {"sender", "Dana Ortiz <dana@acmesupply.example>"},
         {"subject", "PO-4417 overdue"},
         {"snippet", "Can you confirm when PO-4417 ships? It is overdue."},
         {"received_at", "2026-12-18T09:00:00Z"},
         {"is_unreplied", true}}}},
      {"chats",
       {{{"provider", "slack"},
         {"channel", "#ops"},
         {"sender", "Lee"},
         {"text", "Who is chasing PO-4419 with Acme Supply?"},
         {"sent_at", "2026-12-18T10:00:00Z"}}}},
      {"connected_tools", {"Gmail", "Slack"}},
      {"user_pain_goal", "chase overdue purchase orders"},
  };
  auto fed = shell_->CallFromPage("LocalFSFeedBrowserSignals", core::Json::array({signals}));
  ASSERT_TRUE(fed.ok()) << fed.error().text();
  EXPECT_EQ(
      shapes_->Mismatch(*fed, op("LocalFSFeedBrowserSignals")["result"].get<std::string>(), "feed"),
      "");
  auto start = shell_->CallFromPage("LocalFSStartEngineDiscovery", core::Json::array({signals}));
  ASSERT_TRUE(start.ok()) << start.error().text();
  EXPECT_EQ(shapes_->Mismatch(
                *start, op("LocalFSStartEngineDiscovery")["result"].get<std::string>(), "start"),
            "");
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        for (const auto& e : shell_->Events()) {
          if (e.name == "localfs:engine-ready") return true;
        }
        return false;
      },
      std::chrono::seconds(20), "localfs:engine-ready"));
  auto brief = shell_->CallFromPage("LocalFSGetDiscoveryBrief", core::Json::array());
  ASSERT_TRUE(brief.ok()) << brief.error().text();
  EXPECT_EQ(shapes_->Mismatch(*brief, op("LocalFSGetDiscoveryBrief")["result"].get<std::string>(),
                              "brief"),
            "")
      << core::WriteJsonOrNull(*brief);
  EXPECT_FALSE((*brief)["proposals"].empty());
  std::set<std::string> seen;
  for (const auto& e : shell_->Events()) {
    if (e.name.rfind("localfs:engine-", 0) != 0) continue;
    seen.insert(e.name);
    ASSERT_TRUE(contract_["events"].contains(e.name)) << e.name << " is not in the contract";
    EXPECT_EQ(shapes_->Mismatch(e.payload,
                                contract_["events"][e.name]["payload"].get<std::string>(), e.name),
              "")
        << core::WriteJsonOrNull(e.payload);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"localfs:engine-progress", "localfs:engine-ready"}));
}

// The chat dojo's report and scorecard with every optional part present: a turn with tools and
// artifacts, a workflow event, a refusal and a draft decision.
TEST_F(PageContractTest, ChatDojoReportsWithEveryPartAnswerInTheirShapes) {
  Start();
  chatdojo::Recorder& dojo = AppTestPeer(*app_).ensureChatDojo();
  chatdojo::TurnEpisode turn;
  turn.RequestID = "r1";
  turn.Tools = {chatdojo::ToolCallRecord{"read_spreadsheet", 5, false, "not_found", "", false, ""}};
  turn.Artifacts = {"dashboard"};
  dojo.RecordTurn(turn);
  chatdojo::StreamEvent workflow;
  workflow.Kind = "workflow_discovered";
  workflow.SourceKind = "file";
  dojo.RecordStreamEvent(workflow);
  const std::vector<std::pair<std::string, core::Json>> calls = {
      {"ChatDojoRecordToolRefusal", core::Json::array({"r1", "open_file", "blocked"})},
      {"ChatDojoRecordDashboardOpenFailure", core::Json::array({"", "home", "", "no sheet"})},
      {"ChatDojoRecordDraftEditTelemetry", core::Json::array({"t1", R"({"outcome":"skipped"})"})},
      {"ChatDojoApplyPolicy", core::Json::array({R"({"max_tool_rounds":4,"temperature":0.2,)"
                                                 R"("disabled_tools":["open_file"]})"})},
      {"ChatDojoGetPolicy", core::Json::array()},
      {"ChatDojoScorecard", core::Json::array()},
      {"ChatDojoDistillReport", core::Json::array()},
  };
  for (const auto& [name, args] : calls) {
    auto answer = shell_->CallFromPage(name, args);
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error().text();
    EXPECT_EQ(shapes_->Mismatch(*answer, op(name)["result"].get<std::string>(), name), "")
        << core::WriteJsonOrNull(*answer);
    if (name == "ChatDojoDistillReport") {
      for (const char* list : {"common_workflows", "action_playbooks", "failure_signatures"}) {
        EXPECT_FALSE((*answer)[list].empty()) << list;
      }
      EXPECT_TRUE(answer->contains("draft_edit_summary"));
    }
  }
}

// The checker itself, so that a shape test above cannot pass by accepting anything.
TEST(PageContractShapesTest, RefusesWhatDoesNotFit) {
  core::Json types = {
      {"Row", {{"id", "string"}, {"n?", "integer"}, {"tags", "string[] | null"}}},
  };
  Shapes shapes(types);
  struct Case {
    core::Json value;
    std::string expr;
    std::string why;  // "" for a fit
  };
  const std::vector<Case> cases = {
      {{{"id", "a"}, {"tags", nullptr}}, "Row", ""},
      {{{"id", "a"}, {"n", 3}, {"tags", {"x"}}}, "Row", ""},
      {{{"tags", nullptr}}, "Row", "v.id: missing"},
      {{{"id", "a"}, {"tags", nullptr}, {"extra", 1}}, "Row", "v.extra: not in Row"},
      {{{"id", "a"}, {"n", 1.5}, {"tags", nullptr}},
       "Row",
       "v.n: an integer expected, got a number"},
      {{{"id", "a"}, {"tags", {"x", 2}}},
       "Row",
       "v.tags[1]: a string expected, got an integer (declared string[] | null)"},
      {core::Json::array({{{"id", 1}, {"tags", nullptr}}}), "Row[]",
       "v[0].id: a string expected, got an integer"},
      {"text", "object | string", ""},
      {1, "object | string", "v: an object expected, got an integer (declared object | string)"},
      {nullptr, "json", ""},
      {core::Json::array({core::Json::array({"a"}), core::Json::array({1})}), "string[][]",
       "v[1][0]: a string expected, got an integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shapes.Mismatch(c.value, c.expr, "v"), c.why) << c.value << " as " << c.expr;
  }
  EXPECT_EQ(shapes.Unknown("Row[] | null"), "");
  EXPECT_EQ(shapes.Unknown("string | Rows"), "Rows");
  EXPECT_EQ(shapes.Unknown("Row[][]"), "");
}

}  // namespace
}  // namespace tessaron::desktop
