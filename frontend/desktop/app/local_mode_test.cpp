// App in a local build (this test program is linked as one, testing/localchannel) with the local
// mock pilot on: the operations the mode takes over answer from the simulation, through the
// page's own road where it matters, and the rest of the program sees the mock identity.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "core/files.h"
#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/test_support.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/reports/analytics.h"
#include "frontend/desktop/reports/runtime_info.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

constexpr char kSignedOut[] =
    R"({"eligible_company":"","organizations_enabled":true,"organization_id":"",)"
    R"("organization_name":"","organization_role":"","tenant_id":"","configured":true,)"
    R"("signed_in":false,"name":"","email":"","initials":"","subject_id":"","roles":null,)"
    R"("operator":false,"detail":"","identity_unavailable":false,)"
    R"("stage_work_quends_email_entry":true})";

std::string signedIn(const std::string& name, const std::string& email,
                     const std::string& initials) {
  return R"({"eligible_company":"","organizations_enabled":true,)"
         R"("organization_id":"org_local_pilot","organization_name":"Tessaron",)"
         R"("organization_role":"member","tenant_id":"00000000-0000-4000-8000-000000000001",)"
         R"("configured":true,"signed_in":true,"name":")" +
         name + R"(","email":")" + email + R"(","initials":")" + initials +
         R"(","subject_id":"local-pilot-member","roles":["member"],"operator":false,)"
         R"("detail":"","identity_unavailable":false,"stage_work_quends_pilot":true,)"
         R"("stage_work_quends_email_entry":true})";
}

std::string text(const core::Json& j) { return core::WriteJsonOrNull(j); }

class LocalMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::build::Channel(), "local");
    home_.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
    home_.Set("TESSARON_RESET_ONBOARDING", "");
    // Nothing may reach a backend: there is none at this address.
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:2");
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    AppTestPeer(*app_).SetTrace([this](std::string_view s) { trace_.emplace_back(s); });
  }
  void TearDown() override {
    if (auto* backend = AppTestPeer(*app_).backend()) backend->Close();
  }

  // The operation as the page calls it: through its binding, with JSON arguments.
  core::Result<core::Json> call(const std::string& name, core::Json args = core::Json::array()) {
    const window::Operation* op = bindings_.Find(name);
    if (op == nullptr) return core::Error::New("not bound: " + name);
    return (*op)(core::Context::Background(), args);
  }

  testing::TempHome home_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  std::vector<std::string> trace_;
};

TEST_F(LocalMode, TheSwitchIsExactlyOne) {
  AppTestPeer peer(*app_);
  for (const char* value : {"true", " 1", "1 ", "yes", ""}) {
    home_.Set("TESSARON_LOCAL_MOCK_PILOT", value);
    uint64_t gen = peer.identityGen();
    AuthState s = app_->GetAuthState(core::Context::Background());
    EXPECT_GT(peer.identityGen(), gen) << "the normal road for '" << value << "'";
    EXPECT_FALSE(s.StageWorkQuendsPilot) << value;
    EXPECT_FALSE(peer.mockPilotMade()) << value;
  }
  home_.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  uint64_t gen = peer.identityGen();
  EXPECT_EQ(text(app_->GetAuthState(core::Context::Background()).ToJson()), kSignedOut);
  EXPECT_TRUE(peer.mockPilotMade());
  EXPECT_EQ(peer.identityGen(), gen);
}

TEST_F(LocalMode, SignInAndOutAsThePageDoes) {
  AppTestPeer peer(*app_);
  uint64_t gen = peer.identityGen();
  auto state = call("GetAuthState");
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_EQ(text(*state), kSignedOut);

  // Sign-in without an address: the demo user, named from the demo address.
  auto demo = call("SignIn");
  ASSERT_TRUE(demo.ok()) << demo.error().text();
  EXPECT_EQ(text(*demo), signedIn("Alex Morgan", "alex.morgan@example.com", "AM"));

  auto sample = call("SignInWithEmail", {" sample.user@example.com "});
  ASSERT_TRUE(sample.ok()) << sample.error().text();
  EXPECT_EQ(text(*sample), signedIn("Sample User", "sample.user@example.com", "SU"));

  // A refused address: the sentence, and the user stays signed in.
  for (const std::string& address :
       {std::string("sample@localhost"), std::string("Sample User <sample.user@example.com>"),
        std::string(243, 'a') + "@example.com"}) {
    AuthResult refused = app_->SignInWithEmail(core::Context::Background(), address);
    EXPECT_EQ(refused.err.text(), "Enter a valid work email.") << address;
    EXPECT_EQ(text(refused.state.ToJson()),
              signedIn("Sample User", "sample.user@example.com", "SU"))
        << address;
    auto answer = call("SignInWithEmail", {address});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "Enter a valid work email.");
  }
  EXPECT_EQ(text(*call("GetAuthState")), signedIn("Sample User", "sample.user@example.com", "SU"));

  // Sign-out twice: the same signed-out state, and only the simulation's own steps.
  for (int i = 0; i < 2; ++i) {
    trace_.clear();
    auto out = call("SignOut");
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(text(*out), kSignedOut);
    EXPECT_EQ(trace_,
              (std::vector<std::string>{
                  "resetLocked", "resetOnboardingSync", "teardownLocalFS", "clearBrowserNeedsLogin",
                  "clearPilotDashboards", "resetChatDojo", "wipeLocalSearch", "wipeToolRadar",
                  "wipeIngestStatus", "resetSearchDojo", "resetProductionDojoState",
                  "eraseChatDojoTraces", "resetNotificationState"}));
  }
  // Every state answered without the sign-in manager, and the generation never moved.
  EXPECT_EQ(peer.identityGen(), gen);
  EXPECT_FALSE(peer.auth()->SignedIn());
}

TEST_F(LocalMode, AnswersWhileSignedOutNameTheDemoUser) {
  AppTestPeer peer(*app_);
  auto directory = call("Organizations", {core::Json{{"action", "directory"}}});
  ASSERT_TRUE(directory.ok()) << directory.error().text();
  ASSERT_EQ((*directory)["members"].size(), 1u);
  EXPECT_EQ((*directory)["members"][0]["name"], "Alex");
  EXPECT_EQ((*directory)["members"][0]["email"], "alex.morgan@example.com");
  EXPECT_EQ((*directory)["organization_name"], "Tessaron");
  // As text too: the page hands its request over either way.
  auto admin = call("Organizations", {R"({"action":"admin"})"});
  ASSERT_TRUE(admin.ok()) << admin.error().text();
  EXPECT_EQ((*admin)["actor_subject_id"], "local-pilot-member");
  EXPECT_EQ(text(*call("Organizations", {core::Json{{"action", "put-team"}}})), "{}");

  auto library = core::ParseJson(peer.mockPilotViews(core::Json{{"action", "library"}}));
  ASSERT_TRUE(library.ok());
  EXPECT_EQ((*library)["member_profiles"][0]["name"], "Alex");
  EXPECT_EQ((*library)["member_profiles"][0]["email"], "alex.morgan@example.com");
  EXPECT_EQ(peer.mockPilotViews(core::Json::array()), "{}");
  EXPECT_EQ(peer.mockPilotDataCall("setups"), R"({"setups":[]})");
  EXPECT_EQ(peer.mockPilotMemoryCall("list-briefs"), R"({"briefs":[]})");
  core::Json n = peer.mockPilotNotificationState("e-1");
  EXPECT_EQ(text(n), R"({"epoch":"e-1","count":0,"items":[]})");
}

TEST_F(LocalMode, TheAnswersHaveTheContractsShape) {
  std::ifstream in(TESSARON_PAGE_CONTRACT);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto contract = core::ParseJson(body);
  ASSERT_TRUE(contract.ok());
  const core::Json& record = (*contract)["types"]["AuthState"];
  std::set<std::string> keys, required;
  for (const auto& [key, type] : record.items()) {
    bool optional = key.back() == '?';
    std::string name = optional ? key.substr(0, key.size() - 1) : key;
    keys.insert(name);
    if (!optional) required.insert(name);
  }
  for (const char* op : {"GetAuthState", "SignIn", "SignOut"}) {
    auto answer = call(op);
    ASSERT_TRUE(answer.ok()) << op;
    std::set<std::string> got;
    for (const auto& [key, value] : answer->items()) {
      EXPECT_TRUE(keys.count(key)) << op << ": " << key << " is not in the contract";
      got.insert(key);
    }
    for (const std::string& key : required) EXPECT_TRUE(got.count(key)) << op << ": " << key;
  }
}

TEST_F(LocalMode, RuntimeInformationAndAnalyticsStayLocal) {
  connection::testing::ScriptedOps ops;
  tessaron::testing::FakeBackend server;
  server.AddService(&ops);
  ASSERT_TRUE(server.Start().ok());
  connection::BackendClientOptions options;
  options.address = server.address();
  auto made = connection::newBackendClient(std::make_shared<connection::testing::FakeTokens>(),
                                           nullptr, nullptr, options);
  ASSERT_TRUE(made.ok()) << made.error().text();
  std::shared_ptr<connection::BackendClient> backend(std::move(*made));
  AppTestPeer(*app_).SetBackend(backend);

  auto info = call("GetRuntimeInfo");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["channel"], "local");
  EXPECT_EQ((*info)["api_endpoint"], "local-mock-pilot");
  EXPECT_EQ((*info)["api_connection"], "READY");
  EXPECT_EQ((*info)["reply_reviews_ready"], true);
  EXPECT_EQ((*info)["workflows_ready"], true);
  // The simulated session is not the identity provider's, whatever address is configured.
  EXPECT_EQ(reports::runtimeInfo({.authURL = "https://clerk.example.com"})["auth_endpoint"],
            "local-mock-pilot");

  // Product analytics of a local build answer the zero text and send nothing.
  auto recorded = reports::RecordProductEvents(backend.get(), R"([{"event_name":"opened"}])");
  ASSERT_TRUE(recorded.ok()) << recorded.error().text();
  EXPECT_EQ(*recorded, R"({"accepted":0,"deduplicated":0})");
  EXPECT_TRUE(ops.Batches().empty());
  // With the mode off the same build sends them.
  home_.Set("TESSARON_LOCAL_MOCK_PILOT", "0");
  recorded = reports::RecordProductEvents(backend.get(), R"([{"event_name":"opened"}])");
  ASSERT_TRUE(recorded.ok()) << recorded.error().text();
  EXPECT_EQ(ops.Batches().size(), 1u);
  EXPECT_NE((*call("GetRuntimeInfo"))["api_endpoint"], "local-mock-pilot");
  backend->Close();
}

TEST_F(LocalMode, LocalSubsystemsSeeTheMockIdentity) {
  AppTestPeer peer(*app_);
  auto who = peer.whoAmI(core::Context::Background());
  ASSERT_FALSE(who.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(who.error()), grpc::StatusCode::UNAUTHENTICATED);

  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  who = peer.whoAmI(core::Context::Background());
  ASSERT_TRUE(who.ok()) << who.error().text();
  EXPECT_EQ(who->tenant_id(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(who->organization_id(), "org_local_pilot");
  EXPECT_EQ(who->subject_id(), "local-pilot-member");

  ASSERT_TRUE(call("SignOut").ok());
  EXPECT_FALSE(peer.whoAmI(core::Context::Background()).ok());
}

// The page's previews (the pinned dashboards among them) are there again after a restart, for
// the simulated member signed in again: the page loads them first, before any call that would
// verify the identity, so the sign-in itself names the preview identity. It is the one the
// identity gate records, so the previews saved before and after a gated call are one file; a
// sign-out forgets it.
TEST_F(LocalMode, PreviewsOutlastARestartOfTheSameMember) {
  const std::string pins = R"({"pinned":["/home/ana/readings.csv"]})";
  EXPECT_EQ(call("LoadLocalPreview").error().text(), "sign in before saving local previews");
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  ASSERT_TRUE(call("SaveLocalPreview", {"folders", pins}).ok());
  // A search runs the gate, which records the identity it verified.
  auto gated = call("SearchWorkspaceHistory", core::Json::array({core::Json{{"query", "x"}}}));
  ASSERT_TRUE(gated.ok()) << gated.error().text();
  ASSERT_TRUE(call("SaveLocalPreview", {"views", "[]"}).ok());
  EXPECT_EQ(text(*call("LoadLocalPreview")), text(core::Json{{"folders", pins}, {"views", "[]"}}));

  // The program quits and starts again: a new App over the same home, signed out at first.
  if (auto* backend = AppTestPeer(*app_).backend()) backend->Close();
  app_.reset();
  bindings_ = window::Bindings();
  app_ = NewApp();
  registerOperations(*app_, bindings_);
  EXPECT_FALSE(call("LoadLocalPreview").ok());
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  auto loaded = call("LoadLocalPreview");
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)["folders"], pins);

  ASSERT_TRUE(call("SignOut").ok());
  EXPECT_EQ(call("LoadLocalPreview").error().text(), "sign in before saving local previews");
}

// The simulated sign-in is a session for the local subsystems: a folder granted after it is
// indexed for the mock identity and found by the Search screen's operation; signing out refuses
// the search again.
TEST_F(LocalMode, AGrantedFolderIsIndexedAndSearchedAsTheMockIdentity) {
  std::filesystem::path folder = home_.root() / "home" / "Documents" / "Reports";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "budget-notes.txt") << "The quarterly budget review is on Friday.\n";
  core::Json query = core::Json::array({core::Json::object({{"query", "budget review"}})});

  auto refused = call("SearchWorkspaceHistory", query);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().rfind("localsearch: permission denied", 0), 0u)
      << refused.error().text();

  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  auto scan = call("LocalFSStartScan",
                   core::Json::array({core::Json::array({folder.string()}), core::Json::object()}));
  ASSERT_TRUE(scan.ok()) << scan.error().text();

  // The scan hands the folder to a background index run; the search sees it once that is done.
  core::Json hits = core::Json::array();
  std::string failed;
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        auto found = call("SearchWorkspaceHistory", query);
        if (!found.ok()) failed = found.error().text();
        if (found.ok()) hits = (*found)["hits"];
        return !failed.empty() || !hits.empty();
      },
      std::chrono::seconds(30), "the granted folder to be indexed"));
  ASSERT_EQ(failed, "");
  EXPECT_EQ(hits[0]["title"], "budget-notes.txt");

  ASSERT_TRUE(call("SignOut").ok());
  EXPECT_FALSE(call("SearchWorkspaceHistory", query).ok());
}

// The pilot's read tools through the chat engine's dispatcher: the catalogue of a granted
// folder, a workbook in it named by its file name alone, and a repository found in it.
TEST_F(LocalMode, ThePilotReadsAGrantedFolderAndItsRepository) {
  std::filesystem::path folder = home_.root() / "home" / "Documents" / "Reports";
  std::filesystem::path repo = folder / "demo-repo";
  std::filesystem::create_directories(repo);
  std::ofstream(folder / "forecast.csv") << "Region,Revenue\nNorth,10\nSouth,20\n";
  std::ofstream(repo / "README.md") << "# Demo\napi_key = abc\n";
  core::Json init = pilottools::executeDirectCommand(
      core::Context(), "git", {"init", "-q", "-b", "main"}, pilottools::kApprovedTimeout,
      repo.string(), pilottools::CommandApproval::kApproved);
  ASSERT_EQ(init["ok"], true) << init.dump();

  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  auto scan = call("LocalFSStartScan",
                   core::Json::array({core::Json::array({folder.string()}), core::Json::object()}));
  ASSERT_TRUE(scan.ok()) << scan.error().text();
  auto tool = [&](std::string_view name, const core::Json& args) {
    auto parsed = core::ParseJson(
        app_->RunPilotTool(core::Context::Background(), name, args.dump(), "conv-reads", "r1"));
    return parsed.ok() ? *parsed : core::Json();
  };
  std::string canonical = std::filesystem::canonical(folder).string();

  core::Json found = tool("search_local_files", {{"query", "forecast"}});
  ASSERT_EQ(found["total"], 1) << found.dump();
  EXPECT_EQ(found["files"][0]["path"], canonical + "/forecast.csv");

  core::Json sheet = tool("read_spreadsheet", {{"file_path", "FORECAST.csv"}});
  EXPECT_EQ(sheet["file_path"], canonical + "/forecast.csv") << sheet.dump();
  EXPECT_EQ(sheet["headers"], core::Json({"Region", "Revenue"}));
  EXPECT_EQ(sheet["shown_rows"], 2);

  core::Json readme = tool("inspect_local_repo", {{"repo_name", "demo"}, {"path", "README.md"}});
  EXPECT_EQ(readme["content"], "1: # Demo\n2: [redacted sensitive line]\n3: \n") << readme.dump();
  core::Json outside =
      tool("inspect_local_repo", {{"repo_name", "demo"}, {"path", "../forecast.csv"}});
  EXPECT_EQ(outside["error"], "access denied: secret, credential, or .git paths cannot be read");

  core::Json signals = tool("get_workspace_signals", {{"kind", "calendar"}});
  EXPECT_EQ(signals.size(), 1u) << signals.dump();
  EXPECT_TRUE(signals.contains("connected_tools"));
}

// The session of local mode is the simulated one: a backend call refused for want of a real
// session (as every call of this build is) loses nothing of the simulated user's folders.
TEST_F(LocalMode, ARefusedBackendCallLeavesTheSimulatedUsersDataAlone) {
  AppTestPeer peer(*app_);
  std::filesystem::path folder = home_.root() / "home" / "Documents" / "Plans";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "roadmap.txt") << "The roadmap names the launch in March.\n";
  core::Json query = core::Json::array({core::Json::object({{"query", "roadmap launch"}})});
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  ASSERT_TRUE(call("LocalFSStartScan",
                   core::Json::array({core::Json::array({folder.string()}), core::Json::object()}))
                  .ok());
  auto found = [&] {
    auto r = call("SearchWorkspaceHistory", query);
    return r.ok() && !(*r)["hits"].empty();
  };
  ASSERT_TRUE(
      testing::WaitUntil(found, std::chrono::seconds(30), "the granted folder to be indexed"));

  trace_.clear();
  ASSERT_NE(peer.backend(), nullptr);
  auto who = connection::WhoAmI(peer.backend(), core::Context::Background());
  EXPECT_EQ(grpccall::StatusCodeOf(who.error()), grpc::StatusCode::UNAUTHENTICATED);
  peer.notifyAuthLost();
  EXPECT_TRUE(trace_.empty());
  auto inventory = call("LocalFSGetInventory");
  ASSERT_TRUE(inventory.ok()) << inventory.error().text();
  EXPECT_EQ((*inventory)["roots"].size(), 1u) << text(*inventory);
  EXPECT_TRUE(found()) << "the index was erased";
}

TEST_F(LocalMode, AResetOnboardingStartIsANewUser) {
  // The state is made on first use: this one before the variable is set.
  ASSERT_TRUE(call("SignIn").ok());
  EXPECT_EQ((*call("GetAuthState"))["subject_id"], "local-pilot-member");
  home_.Set("TESSARON_RESET_ONBOARDING", "1");
  std::string previous;
  for (int start = 0; start < 2; ++start) {
    auto other = NewApp();
    AuthResult fresh = other->SignIn(core::Context::Background());
    ASSERT_FALSE(fresh.err);
    const std::string& subject = fresh.state.SubjectID;
    EXPECT_EQ(subject.rfind("local-pilot-member-", 0), 0u) << subject;
    EXPECT_NE(subject, previous);
    // The subject stays across sign-out.
    EXPECT_EQ(other->SignOut(core::Context::Background()).state.SubjectID, "");
    EXPECT_EQ(other->SignIn(core::Context::Background()).state.SubjectID, subject);
    previous = subject;
    if (auto* backend = AppTestPeer(*other).backend()) backend->Close();
  }
}

// Events of the simulation reach the page through the window, and are dropped without one.
// What local mode lacks is said in a sentence, never as a backend's refusal.
TEST_F(LocalMode, AgentsReviewRunsAndAMissingModelSayWhatLocalModeLacks) {
  for (const char* op : {"AgentsList", "AgentModels", "AgentSources"}) {
    auto r = call(op);
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_EQ(r.error().text(),
              "Agents run on the product's backend, which local mode does not have.");
  }
  auto created = call("AgentCreate", core::Json::array({"Weekly digest"}));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().text().find("rpc error"), std::string::npos);

  for (const char* v : {"TESSARON_LLM_BASE_URL", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                        "GEMINI_API_KEY", "OPENROUTER_API_KEY"}) {
    home_.Set(v, "");
  }
  // The simulated backend answers the assistant: no review runs, and without a model a canned
  // reply that says what it can ground its answers in.
  auto asJson = [](const core::Json& answer) {
    return answer.is_string() ? core::ParseJson(answer.get<std::string>()).value_or(core::Json())
                              : answer;
  };
  auto runs = call("Assistant", core::Json::array({core::Json{{"action", "list-review-runs"}}}));
  ASSERT_TRUE(runs.ok()) << runs.error().text();
  EXPECT_EQ(asJson(*runs), core::Json::object());
  auto asked = call(
      "Assistant", core::Json::array(
                       {core::Json{{"action", "message"}, {"message", "What is due this week?"}}}));
  ASSERT_TRUE(asked.ok()) << asked.error().text();
  EXPECT_NE(asJson(*asked).value("message", "").find("(re: \"What is due this week?\")"),
            std::string::npos)
      << asked->dump();
}

// A server chosen in Settings reaches the engine at once; a typed key goes to the credential
// store only, and forgetting the choice leaves the engine without a model again.
TEST_F(LocalMode, TheModelChosenInSettingsAnswersAndItsKeyStaysInTheStore) {
  for (const char* v : {"TESSARON_LLM_BASE_URL", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                        "GEMINI_API_KEY", "OPENROUTER_API_KEY", "TESSARON_LLM_MODEL"}) {
    home_.Set(v, "");
  }
  auto keys = std::make_shared<credstore::MemoryStore>();
  AppTestPeer(*app_).SetModelKeyStore(keys);
  auto none = call("PilotModelGet");
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ((*none)["ready"], false);

  auto saved =
      call("PilotModelSave", core::Json::array({core::Json{{"provider", "local"},
                                                           {"address", "http://127.0.0.1:11434/v1"},
                                                           {"model", "llama3"},
                                                           {"key", "local-secret"}}}));
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ((*saved)["ready"], true);
  EXPECT_EQ((*saved)["endpoint"], "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_EQ((*saved)["model"], "llama3");
  EXPECT_EQ((*saved)["from"], "settings");
  EXPECT_EQ((*saved)["choice"]["has_key"], true);
  EXPECT_EQ(text(*saved).find("local-secret"), std::string::npos);
  EXPECT_EQ(*keys->Get(localmodel::kCredentialService, "local"), "local-secret");
  pilotchat::PilotChatProviderConfig now = AppTestPeer(*app_).pilotChat().resolvePilotChatLLM();
  EXPECT_EQ(now.apiKey, "local-secret");
  // The key is nowhere in the program's folders.
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.config())) {
    if (!e.is_regular_file()) continue;
    auto bytes = core::ReadFile(e.path());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->find("local-secret"), std::string::npos) << e.path();
  }

  auto cleared = call("PilotModelClear");
  ASSERT_TRUE(cleared.ok()) << cleared.error().text();
  EXPECT_EQ((*cleared)["ready"], false);
  EXPECT_EQ(keys->size(), 0u);
}

TEST_F(LocalMode, MockEventsGoThroughTheWindow) {
  AppTestPeer(*app_).emitMockPilotEvent("work:changed");
  window::AssetTable assets;
  auto options =
      desktopWindowOptions(*app_, bindings_, assets, singleInstanceID("test", "local-mode"), {});
  window::Shell shell(std::move(options), window::Shell::Kind::kHeadless);
  std::thread runner([&] { (void)shell.Run(); });
  ASSERT_TRUE(shell.WaitPageLoaded(std::chrono::seconds(5)));
  AppTestPeer(*app_).emitMockPilotEvent("work:changed");
  auto signedInAnswer = shell.CallFromPage("SignInWithEmail", {"sample.user@example.com"});
  ASSERT_TRUE(signedInAnswer.ok()) << signedInAnswer.error().text();
  EXPECT_EQ((*signedInAnswer)["name"], "Sample User");
  shell.Close();
  runner.join();
  auto events = shell.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "work:changed");
  EXPECT_TRUE(events[0].payload.is_null());
}

// The pilot's staged actions live in the simulation and take its shared numbers; the granted
// folder reaches the command tool from local files.
TEST_F(LocalMode, StagedActionsTakeTheMockPilotsSharedNumbers) {
  std::filesystem::path folder = home_.root() / "home" / "Documents" / "Work";
  std::filesystem::create_directories(folder);
  const std::string granted = std::filesystem::canonical(folder).string();
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  ASSERT_TRUE(call("LocalFSStartScan",
                   core::Json::array({core::Json::array({folder.string()}), core::Json::object()}))
                  .ok());
  AppTestPeer peer(*app_);
  mockpilot::LocalMockPilotState* state = peer.mockPilot();
  {
    core::MutexLock lock(state->mu);
    state->nextSeq = 41;
  }
  auto tool = [&](const char* request, const char* name, const core::Json& args) {
    core::Context turn =
        pilotchat::withPilotChatTurnMeta(core::Context::Background(), "conv", request);
    auto parsed =
        core::ParseJson(peer.pilotChat().executePilotToolTracked(turn, name, args.dump()).result);
    return parsed.ok() ? *parsed : core::Json();
  };

  core::Json staged = tool("r1", "run_local_command", {{"command", "mkdir made"}});
  ASSERT_EQ(staged["status"], "needs_chat_approval") << staged.dump();
  EXPECT_EQ(staged["action_id"], "act-42");
  EXPECT_EQ(staged["cwd"], granted);
  {
    core::MutexLock lock(state->mu);
    ASSERT_EQ(state->pendingActions.count("act-42"), 1u);
    EXPECT_EQ(state->pendingActions["act-42"]["status"], "pending");
    ++state->nextSeq;  // another simulated object takes the next number
  }
  auto cards = call("PilotPendingActions", {"conv"});
  ASSERT_TRUE(cards.ok()) << cards.error().text();
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0]["action_id"], "act-42");
  EXPECT_EQ((*cards)[0]["command"], "mkdir made");
  EXPECT_EQ((*cards)[0]["payload_hash"], staged["payload_hash"]);
  EXPECT_FALSE((*cards)[0].contains("proposed_by_request_id"));
  // The card shows the words the program will get and why the command waits.
  EXPECT_EQ((*cards)[0]["argv"], core::Json::array({"mkdir", "made"}));
  EXPECT_FALSE((*cards)[0].value("reason", "").empty()) << (*cards)[0].dump();
  EXPECT_FALSE((*cards)[0].contains("result"));

  core::Json ran = tool("r2", "approve_and_run_chat_action",
                        {{"action_id", "act-42"}, {"payload_hash", staged["payload_hash"]}});
  EXPECT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_TRUE(std::filesystem::is_directory(folder / "made"));
  {
    core::MutexLock lock(state->mu);
    EXPECT_EQ(state->pendingActions["act-42"]["status"], "executed");
  }
  EXPECT_TRUE(peer.pilotChat().listPendingChatActions("conv").empty());
  // How the run went stays on the record for the card, without what the record already says.
  auto after = call("PilotChatAction", {"act-42"});
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ((*after)["status"], "executed");
  EXPECT_EQ((*after)["result"]["ok"], true) << after->dump();
  EXPECT_EQ((*after)["result"]["exit_code"], 0);
  EXPECT_FALSE((*after)["result"].contains("payload_hash"));
  EXPECT_EQ(tool("r3", "run_local_command", {{"command", "mkdir again"}})["action_id"], "act-44");

  // A rejected action stays out of every approval and every card.
  auto rejected = call("PilotRejectPendingAction", {"#ACT-44"});
  ASSERT_TRUE(rejected.ok()) << rejected.error().text();
  EXPECT_EQ((*rejected)["status"], "rejected");
  EXPECT_EQ(tool("r4", "approve_and_run_chat_action", {{"action_id", "act-44"}})["error"],
            "chat action \"act-44\" was already rejected");
  EXPECT_FALSE(std::filesystem::exists(folder / "again"));
  EXPECT_EQ(call("PilotPendingActions", {"conv"})->size(), 0u);
  EXPECT_EQ((*call("PilotChatAction", {"act-44"}))["status"], "rejected");
  EXPECT_EQ(call("PilotChatAction", {"act-9"}).error().text(),
            "pending chat action \"act-9\" not found");
  EXPECT_EQ(call("PilotRejectPendingAction", {"act-44"}).error().text(),
            "chat action \"act-44\" was already rejected");
  EXPECT_EQ(call("PilotRejectPendingAction", {"act-9"}).error().text(),
            "pending chat action \"act-9\" not found");
  EXPECT_EQ(call("PilotPreviewPendingAction", {"act-42"}).error().text(),
            "only a staged git command has a preview");
}

// The browser tools are in the pilot's table and their actions in the simulation's store; with
// no connector running, no page can be reached and the approval says so.
TEST_F(LocalMode, BrowserToolsWithoutTheConnector) {
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  AppTestPeer peer(*app_);
  auto tool = [&](const char* request, const char* name, const core::Json& args) {
    core::Context turn =
        pilotchat::withPilotChatTurnMeta(core::Context::Background(), "conv", request);
    auto parsed =
        core::ParseJson(peer.pilotChat().executePilotToolTracked(turn, name, args.dump()).result);
    return parsed.ok() ? *parsed : core::Json();
  };
  EXPECT_EQ(tool("r1", "observe_browser_site", {{"origin", "https://github.com"}})["error"],
            pilottools::kBrowserNotConnected);
  core::Json staged = tool("r1", "browser_interact",
                           {{"origin", "https://github.com"}, {"label", "Title"}, {"text", " hi"}});
  ASSERT_EQ(staged["status"], "needs_chat_approval") << staged.dump();
  auto cards = call("PilotPendingActions", {"conv"});
  ASSERT_TRUE(cards.ok()) << cards.error().text();
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0]["text"], " hi");
  EXPECT_EQ((*cards)[0]["url"], "https://github.com/");
  core::Json ran = tool("r2", "approve_and_run_chat_action", {{"action_id", staged["action_id"]}});
  EXPECT_EQ(ran["ok"], false);
  EXPECT_EQ(ran["error"], pilottools::kBrowserNotConnected);
  EXPECT_EQ(call("PilotPendingActions", {"conv"})->size(), 0u);
}

}  // namespace
}  // namespace tessaron::desktop
