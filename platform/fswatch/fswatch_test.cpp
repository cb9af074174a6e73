#include "platform/fswatch/fswatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"

namespace tessaron::fswatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Seen = std::vector<std::pair<std::string, uint32_t>>;

void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

void Append(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::app | std::ios::binary) << data;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fswatch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto n = Notifier::New();
    ASSERT_TRUE(n.ok()) << n.error().text();
    n_ = std::move(*n);
  }
  void TearDown() override {
    if (n_) {
      EXPECT_FALSE(n_->Close());
    }
    fs::remove_all(dir_);
  }

  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  // Every event up to the creation of a fresh fence file in dir (which must be watched), with
  // runs of one path and kind folded into one.
  Seen UntilFence(const std::string& dir) {
    std::string fence = dir + "/fence-" + std::to_string(++fences_);
    Touch(fence);
    Seen seen;
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 10s);
    for (;;) {
      core::Result<Event> ev = n_->Next(ctx);
      if (!ev.ok()) {
        ADD_FAILURE() << "no fence event: " << ev.error().text();
        break;
      }
      if (ev->Path == fence) break;
      if (ev->Path.find("/fence-") != std::string::npos) continue;  // an earlier fence's close
      if (!seen.empty() && seen.back() == std::make_pair(ev->Path, ev->Ops)) continue;
      seen.emplace_back(ev->Path, ev->Ops);
    }
    cancel();
    return seen;
  }

  std::string dir_;
  std::unique_ptr<Notifier> n_;
  int fences_ = 0;
};

TEST_F(NotifierTest, KindsOfEntryChanges) {
  using Step = std::function<void(const std::string& dir)>;
  struct Case {
    const char* name;
    Step before;  // runs before the watch begins
    Step change;
    std::vector<std::pair<std::string, uint32_t>> want;  // names in the folder
  };
  const std::vector<Case> cases = {
      {"new file",
       nullptr,
       [](auto& d) { Touch(d + "/a.csv"); },
       {{"a.csv", kCreate}, {"a.csv", kWrite}}},
      {"write",
       [](auto& d) { Touch(d + "/a.csv"); },
       [](auto& d) { Append(d + "/a.csv", "x,y\n"); },
       {{"a.csv", kWrite}}},
      {"delete",
       [](auto& d) { Touch(d + "/a.csv"); },
       [](auto& d) { fs::remove(d + "/a.csv"); },
       {{"a.csv", kRemove}}},
      {"rename",
       [](auto& d) { Touch(d + "/a.tmp"); },
       [](auto& d) { fs::rename(d + "/a.tmp", d + "/a.csv"); },
       {{"a.tmp", kRename}, {"a.csv", kCreate}}},
      {"attributes",
       [](auto& d) { Touch(d + "/a.csv"); },
       [](auto& d) { ::chmod((d + "/a.csv").c_str(), 0600); },
       {{"a.csv", kAttribute}}},
      {"new folder",
       nullptr,
       [](auto& d) { fs::create_directory(d + "/sub"); },
       {{"sub", kCreate}}},
      {"folder removed",
       [](auto& d) { fs::create_directory(d + "/sub"); },
       [](auto& d) { fs::remove(d + "/sub"); },
       {{"sub", kRemove}}},
      {"a file in a subfolder is not seen",
       [](auto& d) { fs::create_directory(d + "/sub"); },
       [](auto& d) { Touch(d + "/sub/deep.csv"); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = P("case");
    fs::remove_all(d);
    fs::create_directory(d);
    if (c.before) c.before(d);
    ASSERT_FALSE(n_->Add(d));
    c.change(d);
    Seen want;
    for (const auto& [name, ops] : c.want) want.emplace_back(d + "/" + name, ops);
    EXPECT_EQ(UntilFence(d), want);
    EXPECT_FALSE(n_->Remove(d));
  }
}

TEST_F(NotifierTest, AWatchedFolderThatGoesIsReportedAndForgotten) {
  fs::create_directories(P("gone"));
  fs::create_directories(P("moved"));
  ASSERT_FALSE(n_->Add(dir_));
  ASSERT_FALSE(n_->Add(P("gone")));
  ASSERT_FALSE(n_->Add(P("moved")));
  ASSERT_EQ(n_->WatchCount(), 3u);

  fs::remove(P("gone"));
  fs::rename(P("moved"), P("moved-away"));
  Touch(P("moved-away/later.csv"));  // no longer watched under any name
  Seen seen = UntilFence(dir_);
  auto has = [&](const std::string& path, uint32_t ops) {
    return std::find(seen.begin(), seen.end(), std::make_pair(path, ops)) != seen.end();
  };
  EXPECT_TRUE(has(P("gone"), kRemove));
  EXPECT_TRUE(has(P("moved"), kRemove));
  EXPECT_TRUE(has(P("moved"), kRename));
  EXPECT_TRUE(has(P("moved-away"), kCreate));
  for (const auto& [path, ops] : seen) EXPECT_NE(path, P("moved-away/later.csv"));
  EXPECT_EQ(n_->WatchCount(), 1u);
  EXPECT_TRUE(core::Is(n_->Remove(P("gone")), ErrNotWatched));
}

TEST_F(NotifierTest, AddRefusesWhatIsNoFolder) {
  fs::create_directory(P("real"));
  fs::create_directory_symlink(P("real"), P("link"));
  Touch(P("file.csv"));

  core::Error missing = n_->Add(P("missing"));
  EXPECT_TRUE(core::Is(missing, core::ErrNotExist)) << missing.text();
  EXPECT_EQ(missing.text(), "inotify_add_watch " + P("missing") + ": no such file or directory");
  EXPECT_EQ(core::ErrnoOf(n_->Add(P("file.csv"))), ENOTDIR);
  EXPECT_EQ(core::ErrnoOf(n_->Add(P("link"))), ENOTDIR);
  EXPECT_EQ(n_->WatchCount(), 0u);

  ASSERT_FALSE(n_->Add(P("real")));
  ASSERT_FALSE(n_->Add(P("real/")));
  EXPECT_EQ(n_->WatchCount(), 1u);
  EXPECT_TRUE(core::Is(n_->Remove(P("elsewhere")), ErrNotWatched));
}

TEST_F(NotifierTest, LostEventsAreReportedAsOverflow) {
  // A queue of 16 fills at once; the kernel then keeps at most fs.inotify.max_queued_events.
  auto small = Notifier::New(16);
  ASSERT_TRUE(small.ok());
  n_ = std::move(*small);
  ASSERT_FALSE(n_->Add(dir_));
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // Two events a file; the reader holds up to one buffer of them besides.
  for (int i = 0; i < limit; ++i) Touch(P("f" + std::to_string(i)));

  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 20s);
  bool overflow = false;
  for (int i = 0; i < 2 * limit + 1 && !overflow; ++i) {
    core::Result<Event> ev = n_->Next(ctx);
    ASSERT_TRUE(ev.ok()) << ev.error().text();
    if (ev->Has(kOverflow)) {
      overflow = true;
      EXPECT_EQ(ev->Path, "");
      EXPECT_EQ(ev->Ops, kOverflow);
    }
  }
  EXPECT_TRUE(overflow);
  cancel();
}

TEST_F(NotifierTest, CloseEndsTheStream) {
  ASSERT_FALSE(n_->Add(dir_));
  auto [cancelled, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  EXPECT_TRUE(core::Is(n_->Next(cancelled).error(), core::ErrCanceled));

  core::Error waiting;
  std::thread consumer([&] { waiting = n_->Next(core::Context::Background()).error(); });
  EXPECT_FALSE(n_->Close());
  consumer.join();
  EXPECT_TRUE(core::Is(waiting, ErrClosed)) << waiting.text();
  EXPECT_FALSE(n_->Close());
  EXPECT_TRUE(core::Is(n_->Add(dir_), ErrClosed));
  EXPECT_TRUE(core::Is(n_->Next(core::Context::Background()).error(), ErrClosed));
  EXPECT_EQ(n_->WatchCount(), 0u);
  n_.reset();
}

TEST(OpsStringTest, NamesKindsInOrder) {
  EXPECT_EQ(OpsString(kWrite | kCreate), "CREATE|WRITE");
  EXPECT_EQ(OpsString(kOverflow), "OVERFLOW");
  EXPECT_EQ(OpsString(0), "");
}

}  // namespace
}  // namespace tessaron::fswatch
