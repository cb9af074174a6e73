/*
 * Tests the single-instance lock over real sockets in a temporary runtime folder, and the launch
 * request codec on its own. The fixture points XDG_RUNTIME_DIR at a fresh folder before Acquire
 * looks there. Handlers push into an Inbox from the listener's task while the test thread waits on
 * it. Each Inbox is declared before the lock whose handler refers to it, so the lock's destructor
 * stops the listener before the Inbox goes away.
 */
#include "platform/window/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace tessaron::window {
namespace {
namespace fs = std::filesystem;

// A folder per test keeps its locks and sockets apart from those of other tests and of the user's
// session.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/wnd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_;
};

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LaunchRequest> got;
  void Add(const LaunchRequest& r) {
    std::lock_guard<std::mutex> l(mu);
    got.push_back(r);
    cv.notify_all();
  }
  // The predicate is checked before sleeping, so requests that came in earlier count; after five
  // seconds without n of them it returns false instead of hanging.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

TEST_F(RuntimeDirTest, SecondLaunchForwardsItsArgumentsInOrder) {
  Inbox inbox;
  SingleInstanceOptions opts{"6f1c2f0e-0000-5000-8000-000000000001",
                             [&](const LaunchRequest& r) { inbox.Add(r); }};
  // The holder's own launch must not reach its handler: if "ignored" were delivered, it would be
  // got[0] and the check of the arguments below would fail.
  auto first = InstanceLock::Acquire(opts, {{"ignored"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE((*first)->primary());
  EXPECT_EQ((*first)->socket_path(), dir_ / "tessaron-6f1c2f0e-0000-5000-8000-000000000001.sock");

  for (int i = 0; i < 2; i++) {
    LaunchRequest mine{{"tessaron://dashboard-access/x", "--flag", "ünï \"q\""}, "/home/u"};
    auto second = InstanceLock::Acquire(opts, mine);
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_FALSE((*second)->primary());
  }
  ASSERT_TRUE(inbox.WaitFor(2));
  EXPECT_EQ(inbox.got[0].args,
            (std::vector<std::string>{"tessaron://dashboard-access/x", "--flag", "ünï \"q\""}));
  EXPECT_EQ(inbox.got[1].working_dir, "/home/u");

  // Another identifier is another instance.
  auto other = InstanceLock::Acquire({"6f1c2f0e-0000-5000-8000-000000000002", nullptr}, {});
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE((*other)->primary());
}

TEST_F(RuntimeDirTest, ReleasedOrStaleLockIsTakenOver) {
  SingleInstanceOptions opts{"id-a", nullptr};
  {
    auto first = InstanceLock::Acquire(opts, {});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE((*first)->primary());
  }
  // Leaving the block destroyed the lock, and its destructor removes the socket file.
  EXPECT_FALSE(fs::exists(dir_ / "tessaron-id-a.sock"));
  // A crashed instance leaves its socket file behind; nobody holds the flock.
  std::ofstream(dir_ / "tessaron-id-a.sock") << "stale";
  auto again = InstanceLock::Acquire(opts, {});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE((*again)->primary());
}

TEST_F(RuntimeDirTest, GarbageOnTheSocketIsIgnoredAndServingGoesOn) {
  Inbox inbox;
  SingleInstanceOptions opts{"id-b", [&](const LaunchRequest& r) { inbox.Add(r); }};
  auto first = InstanceLock::Acquire(opts, {});
  ASSERT_TRUE(first.ok());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = (*first)->socket_path();
  // The extra byte copies the terminating NUL.
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Twelve bytes of well-formed JSON in the wrong shape: args holds a number where a string is
  // needed.
  ASSERT_GT(::write(fd, "{\"args\":[1]}", 12), 0);
  ::shutdown(fd, SHUT_WR);
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without an acknowledgement
  ::close(fd);

  auto second = InstanceLock::Acquire(opts, {{"after"}, ""});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(inbox.WaitFor(1));
  // Exactly one request arrived, so the malformed one never reached the handler.
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].args, std::vector<std::string>{"after"});
}

TEST(LaunchRequestCodec, RoundTripsAndRefusesWrongShapes) {
  LaunchRequest r{{"a", "", "c d"}, "/w"};
  auto back = DecodeLaunchRequest(EncodeLaunchRequest(r));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, r.args);
  EXPECT_EQ(back->working_dir, "/w");
  for (const char* bad : {"", "[]", R"({"args":"a"})", R"({"args":[1]})", R"({"working_dir":2})",
                          R"({"args":[],"extra":1})", R"({"args":[]}{})"}) {
    EXPECT_FALSE(DecodeLaunchRequest(bad).ok()) << bad;
  }
}

// The identifier becomes part of a file name, so one with a path separator, or an empty one, has
// to be refused.
TEST(InstanceLock, RefusesIdentifiersThatNameOtherPaths) {
  EXPECT_FALSE(InstanceLock::Acquire({"../x", nullptr}, {}).ok());
  EXPECT_FALSE(InstanceLock::Acquire({"", nullptr}, {}).ok());
}

}  // namespace
}  // namespace tessaron::window
