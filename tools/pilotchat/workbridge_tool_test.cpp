// tessaron-workbridge against a work service on a loopback server: the pinned token on every
// call, and each subcommand's JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

// Runs the built tool as a child process against a server inside the test, so the requests can be
// inspected here while the status and output come from the child. gtest makes a new fixture for
// each test, so recorded calls and tasks do not carry over.
class WorkbridgeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&work_);
    ASSERT_FALSE(backend_.Start());
    home_.Set("TESSARON_BACKEND_TOKEN", "tok-1");
  }
  // Puts the backend and organization flags before the subcommand. Output that is not JSON gives a
  // null value, and last_ keeps the status and both streams for the tests that expect an error.
  core::Json run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--backend", backend_.address(), "--org", "org-a"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = testing::RunChild(WORKBRIDGE_TOOL, all, home_.work());
    last_ = r;
    auto j = core::ParseJson(r.out);
    return j.ok() ? *j : core::Json();
  }
  testing::TempHome home_;
  // Declared before the server that uses it, so it is destroyed after it.
  testing::FakeWorkService work_;
  testing::FakeBackend backend_;
  testing::ChildResult last_;
};

TEST_F(WorkbridgeTool, SubcommandsPrintJsonAndCallsCarryThePinnedToken) {
  // This subcommand ends before the tool needs a token or a backend. The expected value uses org-a
  // because run passes it as --org.
  EXPECT_EQ(run({"request-id", "inbound_reply", "ana@x.test", "Hello"})["request_id"],
            pilotchat::deterministicOnboardingTaskRequestID("org-a", "inbound_reply", "ana@x.test",
                                                            "Hello"));

  core::Json draft = run({"draft", "Reply", "ana@x.test", "Hi"});
  EXPECT_EQ(draft["task_id"], "task-1") << last_.out << last_.err;
  EXPECT_EQ(draft["events"][0]["name"], "work:changed");
  ASSERT_FALSE(backend_.calls().empty());
  EXPECT_EQ(backend_.calls().back().Meta("authorization"), "Bearer tok-1");
  // The token travels in the call but must not show up in what the tool prints.
  EXPECT_EQ(last_.out.find("tok-1"), std::string::npos);

  localengine::DiscoveryBrief brief;
  brief.RunID = "run-9";
  localengine::InboxApprovalItem item;
  item.Kind = "inbound_reply";
  item.Title = "Answer Ana";
  brief.InboxApprovalItems = {item};
  std::filesystem::path file = home_.work() / "brief.json";
  ASSERT_FALSE(core::WriteFileAtomic(file, core::WriteJsonOrNull(localengine::ToJson(brief))));
  core::Json synced = run({"sync", file.string()});
  EXPECT_EQ(synced["run_id"], "run-9") << last_.out << last_.err;
  // One task comes from the draft above and one from the brief's single item: each run is a new
  // process, but the work service lives on in the test.
  EXPECT_EQ(work_.created().size(), 2u);

  EXPECT_EQ(run({"poll"})["executed"], false);
  EXPECT_EQ(run({"mend", "x", "", "", "a rule", ""}),
            core::Json({{"error", "no workflows found to mend"}}));
  // The backend and token are given, so the tool gets past those checks and refuses the name
  // itself.
  run({"unknown"});
  EXPECT_EQ(last_.status, 2);
}

// The token is read from the environment only: a --token flag is refused, and without the
// variable the tool says which one to set, before any call.
TEST_F(WorkbridgeTool, TheTokenNeverComesFromTheCommandLine) {
  const size_t before = backend_.calls().size();
  // The variable is still set here, so the flag alone causes the refusal.
  run({"--token", "tok-1", "poll"});
  EXPECT_EQ(last_.status, 2);
  EXPECT_NE(last_.err.find("set TESSARON_BACKEND_TOKEN instead"), std::string::npos) << last_.err;
  home_.Set("TESSARON_BACKEND_TOKEN", "");
  run({"poll"});
  EXPECT_EQ(last_.status, 2);
  EXPECT_EQ(last_.err,
            "tessaron-workbridge: set TESSARON_BACKEND_TOKEN to the backend's bearer token\n");
  // Neither run may have reached the server.
  EXPECT_EQ(backend_.calls().size(), before);
}

}  // namespace
}  // namespace tessaron
