#include "frontend/desktop/terminalrunner/activity.h"

#include <gtest/gtest.h>

#include <thread>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/terminalrunner/runrecords.h"
#include "frontend/desktop/terminalrunner/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::terminalrunner {
namespace {

namespace tc = terminalconnector;
namespace tv1 = terminalapi::v1;
using namespace std::chrono_literals;

constexpr char kRun[] = "0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10";
constexpr char kSource[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr char kOwner[] = "subject-1";

TEST(ActivityRequest, Limits) {
  auto request = [](auto change) {
    TerminalTaskActivityRequest r{.runID = kRun, .stepID = "s1"};
    change(r);
    return r;
  };
  struct Case {
    std::string name;
    TerminalTaskActivityRequest request;
    bool valid;
  } cases[] = {
      {"plain", request([](auto&) {}), true},
      {"braced run", request([](auto& r) { r.runID = "{" + std::string(kRun) + "}"; }), true},
      {"not a run", request([](auto& r) { r.runID = "run-1"; }), false},
      {"wait 1000", request([](auto& r) { r.waitMs = 1000; }), true},
      {"wait 1001", request([](auto& r) { r.waitMs = 1001; }), false},
      {"wait -1", request([](auto& r) { r.waitMs = -1; }), false},
      {"bytes 0", request([](auto& r) { r.maxBytes = 0; }), true},
      {"bytes 3", request([](auto& r) { r.maxBytes = 3; }), false},
      {"bytes 4", request([](auto& r) { r.maxBytes = 4; }), true},
      {"bytes 65536", request([](auto& r) { r.maxBytes = 65536; }), true},
      {"bytes 65537", request([](auto& r) { r.maxBytes = 65537; }), false},
      {"step 120", request([](auto& r) { r.stepID = std::string(120, 's'); }), true},
      {"step 121", request([](auto& r) { r.stepID = std::string(121, 's'); }), false},
      {"step empty", request([](auto& r) { r.stepID = ""; }), false},
      {"step NUL", request([](auto& r) { r.stepID = std::string("s\0t", 3); }), false},
      {"step not UTF-8", request([](auto& r) { r.stepID = "s\xff"; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(validActivityRequest(c.request), c.valid) << c.name;

  TerminalTaskActivityRequest r;
  EXPECT_FALSE(FromJson(core::Json{{"run_id", kRun}, {"cursor", 7}, {"wait_ms", 5}}, &r));
  EXPECT_EQ(r.cursor, 7u);
  EXPECT_EQ(r.waitMs, 5);
  for (const core::Json& bad : {core::Json{{"cursor", -1}}, core::Json{{"wait_ms", "1"}},
                                core::Json{{"step_id", 3}}, core::Json::array()}) {
    EXPECT_TRUE(FromJson(bad, &r).SameAs(tc::ErrInvalidRequest)) << bad.dump();
  }
}

core::Json attempt(int64_t fence, std::string source = kSource, std::string state = "accepted",
                   std::string step = "s1") {
  return core::Json{{"step_id", step},
                    {"operation", "terminal.create"},
                    {"operation_key", stepOperationID(*parseAnyUUID(kRun), step)},
                    {"fence", fence},
                    {"state", state},
                    {"input", {{"source_id", source}}}};
}

core::Json run(core::Json attempts, std::string owner = kOwner) {
  return core::Json{{"id", kRun},
                    {"owner_subject_id", owner},
                    {"result_only", false},
                    {"source_unavailable", false},
                    {"steps",
                     {{{"id", "s1"},
                       {"operation", "terminal.create"},
                       {"input", nullptr},
                       {"input_capture_status", "pending"}}}},
                    {"step_attempts", std::move(attempts)}};
}

struct Binding : ::testing::Test {
  // The step's receipt, naming the session given.
  tv1::Receipt receipt(std::string session, std::string id = core::NewUuidV4().String()) {
    tv1::Receipt r;
    r.set_id(std::move(id));
    r.set_source_id(kSource);
    r.set_operation_id(stepOperationID(*parseAnyUUID(kRun), "s1"));
    r.set_state("dispatched");
    r.set_session_id(std::move(session));
    return r;
  }
  void putReceipt(tv1::Receipt r) {
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receipts[{r.source_id(), r.operation_id()}] = r;
  }
  core::Result<ActivityBinding> bind(const core::Json& text) {
    backend.work.Set(kRun, {text.dump()});
    return terminalActivityBinding(core::Context(), *backend.workClient, runner(), kRun, "s1");
  }
  ActivityRunner runner() {
    return {.subjectID = kOwner, .sourceID = kSource, .terminal = backend.terminalClient.get()};
  }
  testsupport::Backend backend;
};

TEST_F(Binding, Table) {
  std::string session = core::NewUuidV4().String();
  putReceipt(receipt(session));
  core::Json resultOnly = run({attempt(1)});
  resultOnly["result_only"] = true;
  core::Json twoSteps = run({attempt(1)});
  twoSteps["steps"].push_back(twoSteps["steps"][0]);
  core::Json notTerminal = run({attempt(1)});
  notTerminal["steps"][0]["operation"] = "http.get";
  core::Json wrongKey = run({attempt(1)});
  wrongKey["step_attempts"][0]["operation_key"] = "x";
  core::Json capturedInput = run({attempt(1)});
  capturedInput["step_attempts"][0].erase("input");
  capturedInput["steps"][0]["input"] = {{"source_id", kSource}};
  capturedInput["steps"][0]["input_capture_status"] = "captured";
  core::Json uncaptured = capturedInput;
  uncaptured["steps"][0]["input_capture_status"] = "pending";
  struct Case {
    std::string name;
    core::Json run;
    bool denied;
    bool bound;  // operation and receipt filled
  } cases[] = {
      {"no attempt", run(core::Json::array()), false, false},
      {"fences 2 and 2", run({attempt(2), attempt(2)}), true, false},
      {"fences 1, 3 and 2", run({attempt(1), attempt(3), attempt(2)}), false, true},
      {"another step's attempts only", run({attempt(1, kSource, "accepted", "s2")}), false, false},
      {"another owner", run({attempt(1)}, "subject-2"), true, false},
      {"another source", run({attempt(1, "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee")}), true, false},
      {"result only", resultOnly, true, false},
      {"step doubled", twoSteps, true, false},
      {"not a terminal step", notTerminal, true, false},
      {"attempt of another operation", wrongKey, true, false},
      {"attempt failed", run({attempt(1, kSource, "failed")}), true, false},
      {"fence 0", run({attempt(0)}), true, false},
      {"captured step input", capturedInput, false, true},
      {"uncaptured step input", uncaptured, false, false},
  };
  for (const Case& c : cases) {
    auto got = bind(c.run);
    if (c.denied) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.error().SameAs(tc::ErrAccessDenied)) << c.name << ": " << got.error().text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(!got->operationID.empty(), c.bound) << c.name;
    if (c.bound) {
      EXPECT_EQ(got->sessionID, session) << c.name;
      EXPECT_EQ(got->kind, "command") << c.name;
      EXPECT_EQ(got->sourceID, kSource) << c.name;
    }
  }
}

TEST_F(Binding, RecordsAndRunText) {
  auto got = bind(run({attempt(1)}));  // no receipt yet
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->operationID.empty());
  EXPECT_TRUE(got->receiptID.empty());

  tv1::Receipt other = receipt(core::NewUuidV4().String());
  other.set_operation_id(core::NewUuidV4().String());
  {
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receiptTurns = {other};
  }
  got = bind(run({attempt(1)}));
  EXPECT_TRUE(!got.ok() && got.error().SameAs(tc::ErrAccessDenied));
  {
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receiptTurns = {receipt("not-a-session")};
  }
  got = bind(run({attempt(1)}));
  EXPECT_TRUE(!got.ok() && got.error().SameAs(tc::ErrAccessDenied));

  for (std::string text : {std::string("[]"), std::string("{\"steps\":7}"),
                           "{\"x\":\"" + std::string(4194304, 'a') + "\"}"}) {
    backend.work.Set(kRun, {text});
    got = terminalActivityBinding(core::Context(), *backend.workClient, runner(), kRun, "s1");
    ASSERT_FALSE(got.ok());
    auto status = grpccall::StatusOf(got.error());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status->error_message(), "Run activity is unavailable.");
  }
}

// ---- Over a real local session -----------------------------------------------------------

struct Activity : Binding {
  Activity() {
    auto made =
        tc::Manager::New({.Directory = home.path("terminal").string(),
                          .Authorize = [](const core::Context&, const tc::Scope&, std::string_view,
                                          std::string_view) { return core::Error(); }});
    if (!made.ok()) std::abort();
    manager = std::move(*made);
    deps.work = backend.workClient.get();
    deps.manager = manager.get();
    deps.runner = runner();
    deps.scope = scope;
    deps.authorize = [this](const core::Context&, std::string_view id, std::string_view action) {
      authorized.push_back(std::string(id) + "|" + std::string(action));
      return refuse;
    };
  }
  ~Activity() override { (void)manager->Close(); }
  std::string start(std::string script) {
    tc::Session s;
    std::string id = core::NewUuidV4().String();
    core::Error err = manager->Create(core::Context(), scope,
                                      {.OperationID = core::NewUuidV4().String(),
                                       .SessionID = id,
                                       .Executable = "/bin/sh",
                                       .Args = {"-c", std::move(script)},
                                       .Cwd = "/",
                                       .Columns = 80,
                                       .Rows = 24},
                                      &s);
    EXPECT_FALSE(err) << err.text();
    return id;
  }
  core::Result<core::Json> activity(uint64_t cursor = 0, int64_t waitMs = 1000) {
    return terminalTaskActivity(
        deps, {.runID = kRun, .stepID = "s1", .cursor = cursor, .waitMs = waitMs});
  }
  testing::TempHome home;
  tc::Scope scope{"subject-1", "company", "device", "grant"};
  std::unique_ptr<tc::Manager> manager;
  ActivityDeps deps;
  std::vector<std::string> authorized;
  core::Error refuse;
};

TEST_F(Activity, ReadsTheBoundSession) {
  std::string session = start("printf 'hello \\033[31mred\\033[0m'; sleep 30");
  putReceipt(receipt(session));
  backend.work.Set(kRun, {run({attempt(1)}).dump()});
  std::string seen;
  core::Json last;
  for (int i = 0; i < 50 && seen.find("red") == std::string::npos; ++i) {
    auto got = activity(seen.size());
    ASSERT_TRUE(got.ok()) << got.error().text();
    last = *got;
    ASSERT_EQ(last["available"], true) << last.dump();
    for (const auto& b : last["bytes"]) seen += static_cast<char>(b.get<int>());
  }
  EXPECT_NE(seen.find("hello \x1b[31mred"), std::string::npos);
  EXPECT_EQ(last["output_unavailable"], false);
  EXPECT_EQ(last["untrusted"], true);
  EXPECT_FALSE(last.contains("reason"));
  EXPECT_EQ(last["session"]["id"], session);
  EXPECT_EQ(last["session"]["state"], "running");
  EXPECT_TRUE(last["session"]["exit_code"].is_null());
  EXPECT_EQ(last["receipt"]["kind"], "command");
  EXPECT_EQ(last["columns"], 80);
  EXPECT_EQ(last["next_cursor"], seen.size());
  EXPECT_EQ(last["run_id"], kRun);
  EXPECT_TRUE(last["screen"].is_object());
  EXPECT_EQ(authorized.front(), "|observe");
  EXPECT_EQ(authorized.back(), session + "|observe");
}

TEST_F(Activity, ReasonsWithoutOutput) {
  backend.work.Set(kRun, {run(core::Json::array()).dump()});
  auto got = activity();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["reason"], "accepted_binding_unavailable");
  EXPECT_EQ((*got)["available"], false);
  EXPECT_FALSE(got->contains("bytes"));

  backend.work.Set(kRun, {run({attempt(1)}).dump()});
  got = activity();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["reason"], "receipt_unavailable");

  putReceipt(receipt(""));
  got = activity();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["reason"], "session_not_recorded");

  // Secret input makes the session private until its process exits.
  std::string session = start("read secret; sleep 30");
  putReceipt(receipt(session));
  tc::Receipt sent;
  ASSERT_FALSE(manager->Send(core::Context(), scope,
                             {.OperationID = core::NewUuidV4().String(),
                              .SessionID = session,
                              .Text = "hunter2\n",
                              .Secret = true},
                             &sent));
  got = activity();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ((*got)["reason"], "private_process");
  EXPECT_FALSE(got->contains("bytes"));
}

TEST_F(Activity, RefusedWhenTheStepChangesOrAccessGoes) {
  std::string session = start("printf ready; sleep 30");
  tv1::Receipt first = receipt(session);
  tv1::Receipt redispatched = receipt(session);
  {
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receiptTurns = {first, redispatched};
  }
  backend.work.Set(kRun, {run({attempt(1)}).dump()});
  auto got = activity();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(tc::ErrAccessDenied));

  putReceipt(first);
  {
    std::lock_guard lock(backend.terminal.mu);
    backend.terminal.receiptTurns.clear();
  }
  refuse = tc::ErrAccessDenied;
  got = activity();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(authorized.back(), "|observe");

  refuse = {};
  ActivityDeps none = deps;
  none.manager = nullptr;
  got = terminalTaskActivity(none, {.runID = kRun, .stepID = "s1"});
  EXPECT_TRUE(!got.ok() && got.error().SameAs(tc::ErrAccessDenied));
  got = terminalTaskActivity(deps, {.runID = kRun, .stepID = "s1", .maxBytes = 3});
  EXPECT_TRUE(!got.ok() && got.error().SameAs(tc::ErrInvalidRequest));
}

TEST(OSUserName, IsTheCurrentUser) {
  std::string name = osUserName();
  EXPECT_FALSE(name.empty());
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') {
    EXPECT_EQ(name, user);
  }
}

}  // namespace
}  // namespace tessaron::terminalrunner
