// tessaron-notify against scripted notifications, views and realtime services on a loopback
// server: the stream's states, the published notification state and the badge as JSON lines,
// the pinned token, and no token taken from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/app/notifications_test_fakes.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

// Runs the tool as a child process against fake services on one loopback backend. SetUp registers
// the services and starts the server, `run` supplies the address and organisation that the driver
// requires, and the tests read the parsed lines it returns together with `last_` and the calls the
// backend recorded.
class NotifyTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source of the count of 2 that the first test expects in the published state.
    notifications_.SetUnread(2);
    backend_.AddService(&notifications_);
    backend_.AddService(&views_);
    backend_.AddService(&watch_);
    ASSERT_FALSE(backend_.Start());
    home_.Set("TESSARON_BACKEND_TOKEN", "tok-1");
  }
  std::vector<core::Json> run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--backend", backend_.address(), "--org", "org-a"};
    all.insert(all.end(), args.begin(), args.end());
    // Overwritten by each run, so a test has to check the status and output before it runs the
    // tool again.
    last_ = testing::RunChild(NOTIFY_TOOL, all, home_.work());
    std::vector<core::Json> lines;
    std::istringstream in(last_.out);
    for (std::string line; std::getline(in, line);) {
      auto j = core::ParseJson(line);
      // A line that is not JSON is kept as a string value, so stray output stays in the result and
      // does not vanish.
      lines.push_back(j.ok() ? *j : core::Json(line));
    }
    return lines;
  }
  testing::TempHome home_;
  desktop::testing::FakeNotifications notifications_;
  desktop::testing::FakeAccessInbox views_;
  desktop::testing::FakeWatch watch_;
  // Declared after the services, so it is destroyed before them: it holds pointers to all three.
  testing::FakeBackend backend_;
  testing::ChildResult last_;
};

TEST_F(NotifyTool, PrintsTheStreamsStatesTheStateAndTheBadge) {
  // Without a limit the driver would wait for the stream to report an end; with one it stops after
  // 3 s and exits 0.
  auto lines = run({"--seconds", "3"});
  ASSERT_EQ(last_.status, 0) << last_.err;
  std::vector<std::string> statuses;
  int64_t count = -1;
  bool badge = false;
  for (const auto& l : lines) {
    if (l.contains("realtime")) statuses.push_back(l["realtime"]["status"]);
    // Each state overwrites the one before, so the last one published counts. The -1 it starts
    // from shows that none came.
    if (l.contains("notifications")) count = l["notifications"]["count"];
    if (l.contains("badge")) badge = true;
  }
  // A lower bound, since more states may follow within the 3 s. It also guards the three indexes
  // below.
  ASSERT_GE(statuses.size(), 3u) << last_.out;
  EXPECT_EQ(statuses[0], "connecting");
  EXPECT_EQ(statuses[1], "live");
  EXPECT_EQ(statuses[2], "invalidate");
  EXPECT_EQ(count, 2) << last_.out;
  EXPECT_TRUE(badge) << last_.out;
  ASSERT_FALSE(backend_.calls().empty());
  EXPECT_EQ(backend_.calls().back().Meta("authorization"), "Bearer tok-1");
  EXPECT_EQ(last_.out.find("tok-1"), std::string::npos);
}

TEST_F(NotifyTool, ATokenIsNeverTakenFromTheCommandLine) {
  // The driver returns 2 as soon as it parses --token, before it builds a client, so the backend
  // sees no call. That also means the calls checked further down come from the second run alone.
  run({"--token", "tok-2", "--seconds", "1"});
  EXPECT_EQ(last_.status, 2);
  EXPECT_TRUE(backend_.calls().empty());

  std::filesystem::path tokenFile = home_.work() / "token";
  // The newline ends the token's line and is not part of the token, as the header expected below
  // shows.
  ASSERT_FALSE(core::WriteFileAtomic(tokenFile, "tok-3\n"));
  // Clears the value from SetUp, so that the token can only come from the file.
  home_.Set("TESSARON_BACKEND_TOKEN", "");
  run({"--token-file", tokenFile.string(), "--seconds", "2"});
  EXPECT_EQ(last_.status, 0) << last_.err;
  ASSERT_FALSE(backend_.calls().empty());
  EXPECT_EQ(backend_.calls().back().Meta("authorization"), "Bearer tok-3");
}

}  // namespace
}  // namespace tessaron
