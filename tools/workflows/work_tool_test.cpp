// tessaron-work against the recording work service on a loopback server: a line per request in
// order, "@FILE" requests, the pinned token, and no token taken from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

// Runs the tool as a child process against a gRPC service inside the test, so a test sees only
// what a script would, plus the calls the backend recorded. SetUp must finish first, because run()
// passes the started backend's address and the child finds its token in the environment. Each
// run() replaces last_, so its status and output must be checked before the next run.
class WorkTool : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.AddWorkflow("wf-1", "Weekly report", 3, "{}");
    work_.AddWorkflow("wf-2", "Inbox sweep", 1, "{}");
    backend_.AddService(&work_);
    // The service is added first because a gRPC server takes no new services once started. Start
    // returns an error value, so false means success.
    ASSERT_FALSE(backend_.Start());
    home_.Set("TESSARON_BACKEND_TOKEN", "tok-1");
  }
  std::vector<std::string> run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--backend", backend_.address(), "--org", "org-a"};
    // The tool accepts its flags in any position, so a test can still pass --token-file after
    // these.
    all.insert(all.end(), args.begin(), args.end());
    last_ = testing::RunChild(WORK_TOOL, all, home_.work());
    std::vector<std::string> lines;
    std::istringstream in(last_.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  testing::TempHome home_;
  testing::FakeWorkService work_;
  // Declared after work_ and so destroyed before it: the server is gone before the service
  // registered with it.
  testing::FakeBackend backend_;
  testing::ChildResult last_;
};

TEST_F(WorkTool, EachRequestInTurnWithALineEach) {
  std::filesystem::path file = home_.work() / "get.json";
  // Larger than one program argument may be on Linux (128 KiB).
  std::string pad(200'000, 'x');
  ASSERT_FALSE(core::WriteFileAtomic(
      file, R"({"action":"get-workflow","id":"wf-2","instructions":")" + pad + "\"}"));
  // The third request fails on its capital letters and the fourth on its missing file; a failure
  // must neither stop the run nor shift the later lines.
  auto lines = run({R"({"action":"find-workflows","limit":10})", "@" + file.string(),
                    R"({"action":"Find-Workflows"})", "@" + (home_.work() / "missing").string()});
  ASSERT_EQ(lines.size(), 4u) << last_.out << last_.err;
  auto page = core::ParseJson(lines[0]);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ((*page)["items"].size(), 2u);
  EXPECT_EQ((*page)["has_more"], false);
  EXPECT_EQ(core::ParseJson(lines[1]).value()["id"], "wf-2");
  EXPECT_EQ(lines[2], R"({"error":"Unknown Work action."})");
  EXPECT_EQ(lines[3], R"({"error":"The request file could not be read."})");
  // One failed request is enough for status 1, even though the first two were answered.
  EXPECT_EQ(last_.status, 1);
  ASSERT_FALSE(backend_.calls().empty());
  EXPECT_EQ(backend_.calls().back().Meta("authorization"), "Bearer tok-1");
  EXPECT_EQ(last_.out.find("tok-1"), std::string::npos);
}

TEST_F(WorkTool, ATokenIsNeverTakenFromTheCommandLine) {
  // tok-1 is still in the environment here, so the refusal comes from the flag itself, during
  // argument parsing and before any connection.
  run({"--token", "tok-2", R"({"action":"find-workflows"})"});
  EXPECT_EQ(last_.status, 2);
  EXPECT_TRUE(backend_.calls().empty());

  std::filesystem::path tokenFile = home_.work() / "token";
  ASSERT_FALSE(core::WriteFileAtomic(tokenFile, "tok-3\n"));
  // Replaces the fixture's tok-1, so tok-3 in the header below can have come only from the file,
  // without its line break.
  home_.Set("TESSARON_BACKEND_TOKEN", "");
  auto lines = run({"--token-file", tokenFile.string(), R"({"action":"find-workflows"})"});
  ASSERT_EQ(lines.size(), 1u) << last_.err;
  EXPECT_EQ(last_.status, 0);
  EXPECT_EQ(backend_.calls().back().Meta("authorization"), "Bearer tok-3");
}

// A local build with the local mock pilot on answers from the mock work service: no backend, no
// company and no token, one simulated state across the run's requests.
TEST(WorkToolLocal, TheMockAnswersWithoutABackend) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_BACKEND_TOKEN", "");
  // The order matters: the second request creates task-local-1, which the third names. The last
  // shows the task still open, so the refused decision changed nothing.
  testing::ChildResult r = testing::RunChild(
      WORK_TOOL_LOCAL,
      {R"({"action":"find-workflows"})", R"({"action":"create-task","title":"Check"})",
       R"({"action":"decide-task-review","id":"task-local-1","decision":"Reject"})",
       R"({"action":"find-tasks"})"},
      home.work());
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  auto page = core::ParseJson(lines[0]);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ((*page)["items"].size(), 3u);
  EXPECT_EQ((*page)["items"][0]["id"], "wf-meeting-to-staging-pr");
  EXPECT_EQ(core::ParseJson(lines[1]).value()["task"]["id"], "task-local-1");
  EXPECT_EQ(lines[2],
            R"({"error":"rpc error: code = InvalidArgument desc = Choose a review decision."})");
  EXPECT_EQ(core::ParseJson(lines[3]).value()["tasks"][0]["state"], "TASK_STATE_OPEN");
  EXPECT_EQ(r.status, 1);

  home.Set("TESSARON_LOCAL_MOCK_PILOT", "");
  // With the mode off, the absent --backend ends the run as a usage error before a token is looked
  // up.
  r = testing::RunChild(WORK_TOOL_LOCAL, {R"({"action":"find-workflows"})"}, home.work());
  EXPECT_EQ(r.status, 2) << "without the mode a backend is needed";
}

}  // namespace
}  // namespace tessaron
