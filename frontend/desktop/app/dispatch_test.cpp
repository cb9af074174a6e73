/*
 * Checks the process entry at two levels: the role choice and the instance identifier by direct
 * calls, then the built program as a child process, judged by its exit status and output. The
 * child runs share a fixture that fixes the backend address and gives a temporary home and working
 * folder. Refusals and the native host end by themselves, while the desktop role is observed only
 * through the single-instance lock, which the test takes first so that a launch hands over its
 * arguments.
 */
#include "frontend/desktop/app/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "core/buildinfo.h"
#include "core/files.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "platform/window/single_instance.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using testing::RunChild;
using testing::TempHome;

TEST(ClassifyArguments, FollowsTheRoleTableInOrder) {
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  const Case cases[] = {
      {{}, Role::kDesktop},
      {{"--tessaron-huddle-window"}, Role::kHuddleRefusal},
      {{"--tessaron-huddle-window", "tessaron://x"}, Role::kDesktop},
      {{"tessaron://x", "--tessaron-huddle-window"}, Role::kDesktop},
      {{"chrome-extension://"}, Role::kExtensionRefusal},
      {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, Role::kExtensionRefusal},
      {{"chrome-extension://abc/", "--parent-window=0"}, Role::kExtensionRefusal},
      {{"chrome-extension:/abc/"}, Role::kDesktop},
      {{"chrome-extension:"}, Role::kDesktop},
      {{"x", "chrome-extension://abc/"}, Role::kDesktop},
  };
  for (const Case& c : cases) {
    // A marker instead of an empty string, so that even writing an empty origin would show.
    std::string origin = "unset";
    EXPECT_EQ(classifyArguments(c.args, &origin), c.role) << ::testing::PrintToString(c.args);
    EXPECT_EQ(origin, "unset");  // no distribution here: never the host role
  }
}

// A version-5 UUID is a hash of its name, so the expected values can be literals. The first is for
// "tessaron:production:api.tessaron.app:443"; changing how the name is built changes the
// identifier, and launches would no longer find an instance running under the old one.
TEST(SingleInstanceID, NamesChannelAndTrimmedBackendAddress) {
  EXPECT_EQ(singleInstanceID("production", "api.tessaron.app:443"),
            "94504e0e-d0f8-56da-9847-b1799387c06a");
  // An empty channel stays empty in the name.
  EXPECT_EQ(singleInstanceID("", "localhost:50051"), "6aeac4f1-c980-5534-b26a-997d1996e67f");
  // Different channels give different locks, so a stage and a production desktop do not take each
  // other's launches.
  EXPECT_NE(singleInstanceID("stage", "localhost:50051"),
            singleInstanceID("production", "localhost:50051"));

  TempHome home;
  home.Set("TESSARON_API_ADDR", "  localhost:50051\t");
  std::string spaced = builtinAPIAddress();
  home.Set("TESSARON_API_ADDR", "localhost:50051");
  EXPECT_EQ(spaced, builtinAPIAddress());
  EXPECT_EQ(singleInstanceID("production", spaced), "7346fc44-6709-57a1-aa45-12288c872e33");
  // Blank text trims to nothing and counts as unset, which brings back the built-in address.
  home.Set("TESSARON_API_ADDR", "   ");
  EXPECT_EQ(builtinAPIAddress(), "api." + std::string(core::build::ProductDomain()) + ":443");
}

// The built program, started the way a user or a browser starts it.
class ProgramTest : public ::testing::Test {
 protected:
  // The last test builds its lock identifier from this same address; change both together.
  void SetUp() override { home_.Set("TESSARON_API_ADDR", "127.0.0.1:1"); }
  testing::ChildResult Launch(const std::vector<std::string>& args) {
    return RunChild(TESSARON_PROGRAM_PATH, args, home_.work());
  }
  TempHome home_;
};

TEST_F(ProgramTest, RefusalsWriteTheirExactLineAndExitOne) {
  auto huddle = Launch({"--tessaron-huddle-window"});
  EXPECT_EQ(huddle.status, 1);
  // This line goes through the log, so the pattern allows for a date and time. regex_match must
  // cover the whole text, so an extra line fails too; the extension refusal below has no prefix
  // and is compared exactly.
  EXPECT_TRUE(std::regex_match(
      huddle.err,
      std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Tessaron huddle window could not start\.\n)")))
      << huddle.err;
  EXPECT_EQ(huddle.out, "");

  for (const char* first :
       {"chrome-extension://", "chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"}) {
    auto refused = Launch({first});
    EXPECT_EQ(refused.status, 1) << first;
    EXPECT_EQ(refused.err, "Tessaron browser extension identity is not configured.\n") << first;
    EXPECT_EQ(refused.out, "");
  }
}

// Standard output carries the browser's message frames, so it must stay empty even when the host
// fails.
TEST_F(ProgramTest, NativeHostWritesOnlyFramesAndFailsWithTheHelperLine) {
  auto dist = browserconnector::browserDistribution();
  ASSERT_TRUE(dist.ok());
  std::string origin = dist->origins().at(0);
  // No desktop running: no transport file.
  auto missing = Launch({origin});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Tessaron browser helper unavailable. Open Tessaron and reconnect.\n");
  EXPECT_EQ(missing.out, "");

  // Looked up by the program's path, not the test binary's, because the launched host is the one
  // that has to find the file.
  auto folder = browserconnector::DirectoryFor(TESSARON_PROGRAM_PATH);
  ASSERT_TRUE(folder.ok());
  ASSERT_FALSE(core::MkdirPrivate(*folder));
  ASSERT_FALSE(core::WriteFileAtomic(
      *folder / "transport.json",
      "{\"url\":\"http://127.0.0.1:9\",\"token\":\"" + std::string(64, 'a') + "\"}", 0600));
  // The browser closing the port before any frame is the normal end.
  auto closed = Launch({origin, "--parent-window=0"});
  // The same origin exited 1 above; the transport file makes the difference.
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "");
  // The environment file is loaded only in the desktop role, so a host run leaves none in the
  // working folder.
  EXPECT_FALSE(std::filesystem::exists(home_.work() / ".env"));
}

// Filled by the lock's callback and read by the test, both under mu. It is declared before the
// lock, so it outlives the callback that refers to it.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<window::LaunchRequest> got;
};

TEST_F(ProgramTest, OtherArgumentsAreTheDesktopRoleAndGoToTheRunningInstance) {
  // This test holds the lock the program's desktop role takes, so every launch is a second one.
  Received rx;
  window::SingleInstanceOptions lock{singleInstanceID(core::build::Channel(), "127.0.0.1:1"),
                                     [&](const window::LaunchRequest& r) {
                                       std::lock_guard<std::mutex> l(rx.mu);
                                       rx.got.push_back(r);
                                       rx.cv.notify_all();
                                     }};
  auto held = window::InstanceLock::Acquire(lock, {});
  ASSERT_TRUE(held.ok()) << held.error().text();
  // Were another process the primary, the launches would go there and the wait below would time
  // out.
  ASSERT_TRUE((*held)->primary());

  const std::vector<std::vector<std::string>> launches = {
      {"--tessaron-huddle-window", "tessaron://dashboard-access/x"},
      {},
      {"chrome-extension:/not-an-origin"},
  };
  for (const auto& args : launches) {
    // Each child has exited before the next starts, which is why got can be compared with launches
    // index by index.
    auto r = Launch(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::unique_lock<std::mutex> l(rx.mu);
  // A launch may be recorded after its child has exited, hence the wait; the predicate also covers
  // launches that arrived before it began.
  ASSERT_TRUE(rx.cv.wait_for(l, std::chrono::seconds(5), [&] { return rx.got.size() == 3; }));
  for (size_t i = 0; i < launches.size(); i++) EXPECT_EQ(rx.got[i].args, launches[i]);
  EXPECT_EQ(rx.got[0].working_dir, home_.work().string());
}

}  // namespace
}  // namespace tessaron::desktop
