/*
 * Tests the folder watcher with real folders and real notifier events, but with its quiet period
 * on a clock the test moves by hand. A test starts a watcher, syncs it, changes files, settles
 * until the events have been handled, and then steps the clock to bring the batch. The callback
 * and the event hook store what they see under one mutex, and the tests read copies. Some cases
 * call the event handlers directly or replace the function that adds watches, for events and
 * failures that are hard to bring about on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/watcher_internal.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Batch {
  std::vector<std::string> paths;
  bool folderChanged = false;
  // Equality and the stream operator below let gtest compare whole batches and print them when
  // they differ.
  bool operator==(const Batch& o) const {
    return paths == o.paths && folderChanged == o.folderChanged;
  }
};

std::ostream& operator<<(std::ostream& os, const Batch& b) {
  os << "{";
  for (const auto& p : b.paths) os << p << " ";
  return os << (b.folderChanged ? "folder changed}" : "}");
}

void Write(const std::string& path, std::string_view data) {
  // Append mode keeps what the file holds, so a repeated write is a change of an existing file and
  // does not truncate it first.
  std::ofstream(path, std::ios::app | std::ios::binary) << data;
}

// A watcher on a temporary tree, its quiet periods on a manual clock. Events are real: a test
// makes a change, then waits for a hidden fence file's event, which the watcher ignores, to
// know every earlier event has been handled before it steps the clock.
class FolderWatcherTest : public ::testing::Test {
 public:  // the cases' steps reach the fixture
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
  }
  void TearDown() override {
    // Many tests close and drop the watcher themselves; this covers the rest and checks that the
    // close reports no error.
    if (w_) {
      EXPECT_FALSE(w_->Close());
    }
    w_.reset();
    fs::remove_all(root_);
  }

  void Start() {
    FolderWatcherOptions opts;
    opts.clock = &clock_;
    // Runs on the watcher's event task while the test's thread waits, hence the mutex and the
    // notification.
    opts.eventSeen = [this](const fswatch::Event& ev) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(ev.Path);
      cv_.notify_all();
    };
    auto w = newFolderWatcher(
        250ms, [this](const auto& paths, bool changed) { OnBatch(paths, changed); }, opts);
    ASSERT_TRUE(w.ok()) << w.error().text();
    w_ = std::move(*w);
  }

  void OnBatch(const std::vector<std::string>& paths, bool changed) {
    // The sync comes before the batch is recorded and before mu_ is taken, so the event hook is
    // not held up and a batch that shows in the list has its sync behind it.
    if (changed && resyncOnFolderChange_) {
      WatchSyncResult r = w_->Sync(ctx_, {root_}, {}, {});
      EXPECT_FALSE(r.Err) << r.Err.text();
    }
    std::lock_guard<std::mutex> lock(mu_);
    batches_.push_back({paths, changed});
    cv_.notify_all();
  }

  FolderWatcher::Impl& impl() { return FolderWatcherInternals::of(*w_); }

  WatchSyncResult Sync(std::vector<std::string> roots, std::vector<std::string> paused = {},
                       std::vector<std::string> excluded = {}) {
    return w_->Sync(ctx_, roots, paused, excluded);
  }

  // Every event up to now has been handled by the watcher's event task.
  void Settle(const std::string& dir) {
    // The number makes each fence a new path, so an earlier fence's event can't end this wait. The
    // folder must be watched itself, or no event comes and the wait fails after 10 seconds.
    std::string fence = dir + "/.fence-" + std::to_string(++fences_);
    int fd = ::open(fence.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(
        lock, 10s, [&] { return std::find(seen_.begin(), seen_.end(), fence) != seen_.end(); }))
        << "the watcher saw no event for " << fence;
  }

  // Steps the clock and waits until every quiet period that came due has been delivered.
  void Step(std::chrono::milliseconds d) {
    // Advancing the clock makes a timer due, but its callback may still be running, so the test
    // waits for it before it looks at the batches.
    clock_.Advance(d);
    ASSERT_TRUE(impl().timers.WaitIdle()) << "a quiet period did not finish";
  }

  std::vector<Batch> Batches() {
    std::lock_guard<std::mutex> lock(mu_);
    return batches_;
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  core::ManualClock clock_;
  core::Context ctx_;
  std::unique_ptr<FolderWatcher> w_;
  bool resyncOnFolderChange_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::vector<Batch> batches_;
  int fences_ = 0;
};

// Writes fall at 0, 100 and 200 ms and the loop ends at 300. The step of 149 reaches 449, still
// one short of 200 + 250, and the last millisecond brings the batch. Without the restart it would
// have come at 250.
TEST_F(FolderWatcherTest, WritesToOneFileGiveOneBatchAQuietPeriodAfterTheLast) {
  Write(P("Budget.xlsx"), "a");
  Start();
  WatchSyncResult r = Sync({root_});
  ASSERT_FALSE(r.Err);
  EXPECT_FALSE(r.CapHit);
  for (int i = 0; i < 3; ++i) {
    Write(P("Budget.xlsx"), "b");
    Settle(root_);
    Step(100ms);
  }
  Step(149ms);  // 249 ms after the last write
  EXPECT_TRUE(Batches().empty());
  Step(1ms);
  EXPECT_EQ(Batches(), (std::vector<Batch>{{{P("Budget.xlsx")}, false}}));
  Step(1s);
  EXPECT_EQ(Batches().size(), 1u);
}

// Each case compares one batch and the number of watches after the callback's sync, the root
// included. A new folder therefore gives 2 and a deleted one leaves 1.
TEST_F(FolderWatcherTest, FolderChangesSetTheFlag) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // folders made before the watch begins
    std::function<void(FolderWatcherTest&)> change;
    Batch want;  // relative paths
    int watchedAfter;
  };
  const std::vector<Case> cases = {
      {"a new folder", {}, [](auto& t) { fs::create_directory(t.P("Q3")); }, {{"Q3"}, true}, 2},
      {"a watched folder deleted",
       {"Q3"},
       [](auto& t) { fs::remove(t.P("Q3")); },
       {{"Q3"}, true},
       1},
      {"a watched folder renamed",
       {"Q3"},
       [](auto& t) { fs::rename(t.P("Q3"), t.P("Q4")); },
       {{"Q3", "Q4"}, true},
       2},
      {"a write on a folder's path alone",
       {"Q3"},
       [](auto& t) { t.impl().handleFSEvent(t.P("Q3"), fswatch::kWrite); },
       {{"Q3"}, false},
       2},
      {"lost events",
       {"Q3"},
       [](auto& t) {
         // An overflow names no path, so the batch carries only the flag.
         t.impl().handleNotifierEvent(fswatch::Event{"", fswatch::kOverflow});
       },
       {{}, true},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case closed its watcher, so the root can be removed and made anew without stray
    // events.
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const auto& d : c.before) fs::create_directory(P(d));
    {
      std::lock_guard<std::mutex> lock(mu_);
      batches_.clear();
    }
    resyncOnFolderChange_ = true;
    Start();
    ASSERT_FALSE(Sync({root_}).Err);
    c.change(*this);
    Settle(root_);
    Step(250ms);
    Batch want = c.want;
    for (auto& p : want.paths) p = P(p);
    EXPECT_EQ(Batches(), std::vector<Batch>{want});
    // The callback synced again on the flag, from inside the delivery.
    EXPECT_EQ(w_->WatchedDirCount(), c.watchedAfter);
    EXPECT_FALSE(w_->Close());
    w_.reset();
  }
}

// When the event of the removal is handled, lstat may already find the new folder under the same
// name. The watcher must still forget the old watch, or the next sync would take the folder for
// watched and miss the changes in it.
TEST_F(FolderWatcherTest, AFolderMadeAgainWithinAQuietPeriodIsWatchedAgain) {
  fs::create_directory(P("out"));
  resyncOnFolderChange_ = true;
  Start();
  ASSERT_FALSE(Sync({root_}).Err);
  fs::remove(P("out"));
  fs::create_directory(P("out"));
  Settle(root_);
  Step(250ms);
  // The removal and the creation concern the same path, so the batch names it once.
  EXPECT_EQ(Batches(), (std::vector<Batch>{{{P("out")}, true}}));
  EXPECT_EQ(w_->WatchedDirCount(), 2);
  Write(P("out/Plan.csv"), "x");
  // The fence lies inside the new folder, so settling succeeds only if that folder is watched
  // again.
  Settle(P("out"));
  Step(250ms);
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1], (Batch{{P("out/Plan.csv")}, false}));
}

// Covers both filters: most cases are dropped when the event arrives, while the last two pass that
// test and are dropped at delivery.
TEST_F(FolderWatcherTest, ChangesThatGiveNoBatch) {
  struct Case {
    const char* name;
    std::function<void(FolderWatcherTest&)> change;
  };
  const std::vector<Case> cases = {
      {"office owner file", [](auto& t) { Write(t.P("~$Budget.xlsx"), "x"); }},
      {"lock file", [](auto& t) { Write(t.P(".~lock.Budget.xlsx#"), "x"); }},
      {"temporary file", [](auto& t) { Write(t.P("report.TMP"), "x"); }},
      {"denied file", [](auto& t) { Write(t.P("server.pem"), "x"); }},
      {"a file below a hidden folder",
       [](auto& t) { t.impl().handleFSEvent(t.P("sub/.cache/a.csv"), fswatch::kWrite); }},
      {"attributes alone", [](auto& t) { ::chmod(t.P("Sales.csv").c_str(), 0600); }},
      {"a new link", [](auto& t) { fs::create_symlink(t.P("Sales.csv"), t.P("link.csv")); }},
      {"paused after the event, before the quiet period ended",
       [](auto& t) {
         Write(t.P("sub/Plan.csv"), "x");
         t.Settle(t.P("sub"));
         // The write is already pending when this sync publishes the new policy, so only the
         // second filtering can drop it.
         ASSERT_FALSE(t.Sync({t.root_}, {t.P("sub")}).Err);
       }},
      {"excluded after the event",
       [](auto& t) {
         Write(t.P("sub/Plan.csv"), "x");
         t.Settle(t.P("sub"));
         ASSERT_FALSE(t.Sync({t.root_}, {}, {t.P("sub/Plan.csv")}).Err);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(P("sub"));
    Write(P("Sales.csv"), "a,b\n");
    Start();
    ASSERT_FALSE(Sync({root_}).Err);
    c.change(*this);
    Settle(root_);
    // Four times the quiet period, so a batch that had been pending would have been delivered by
    // now.
    Step(1s);
    // The first batch is read only when the check fails, so the index is not used on an empty
    // list.
    EXPECT_TRUE(Batches().empty()) << Batches()[0];
    EXPECT_FALSE(w_->Close());
    w_.reset();
  }
}

TEST_F(FolderWatcherTest, AtMost512FoldersBreadthFirst) {
  // 511 folders below the root, and some that never count.
  for (int i = 0; i < 511; ++i) {
    char name[16];
    // Padded to three digits so that the byte order of the names matches their numbers and d510
    // comes last among them.
    std::snprintf(name, sizeof name, "d%03d", i);
    fs::create_directory(P(name));
  }
  fs::create_directory(P(".hidden"));
  fs::create_directory(P("node_modules"));
  fs::create_directory_symlink(P("d000"), P("e-link"));
  Start();
  WatchSyncResult r = Sync({root_});
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(r.CapHit);
  EXPECT_EQ(w_->WatchedDirCount(), 512);

  fs::create_directory(P("d000/z"));  // the 513th, last in breadth-first order
  // The new folder lies two levels down and is reached after all 511 on the first level. It is the
  // one left out, and the 512 existing watches stay.
  r = Sync({root_});
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.CapHit);
  EXPECT_EQ(w_->WatchedDirCount(), 512);
  core::ReaderLock lock(impl().mu);
  EXPECT_EQ(impl().watched.count(P("d510")), 1u);
  EXPECT_EQ(impl().watched.count(P("d000/z")), 0u);
}

// Thirteen nested folders, one more than the depth limit allows, so the last is absent while its
// parent is watched.
TEST_F(FolderWatcherTest, TwelveLevelsBelowARootAreWatched) {
  std::string deep = root_;
  for (int level = 1; level <= 13; ++level) {
    deep += "/l" + std::to_string(level);
    fs::create_directory(deep);
  }
  Start();
  ASSERT_FALSE(Sync({root_}).Err);
  EXPECT_EQ(w_->WatchedDirCount(), 13);  // the root and levels 1 to 12
  core::ReaderLock lock(impl().mu);
  EXPECT_EQ(impl().watched.count(fs::path(deep).parent_path().string()), 1u);
  EXPECT_EQ(impl().watched.count(deep), 0u);
}

TEST_F(FolderWatcherTest, RootsAreCanonicalDistinctAndOutermost) {
  fs::create_directories(P("inner/deeper"));
  fs::create_directory_symlink(root_, P("inner/back"));
  Start();
  // One sync with several ways to name a root: nested, with a trailing slash, through a link back
  // to the root, missing, denied and blank. They come down to a single root.
  WatchSyncResult r = Sync({P("inner"), root_ + "/", P("inner/back"), P("missing"), "/etc", "  "});
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(impl().current->roots, std::vector<std::string>{root_});
  EXPECT_EQ(w_->WatchedDirCount(), 3);  // the root, inner, inner/deeper; the link is not followed
}

TEST_F(FolderWatcherTest, AddFailures) {
  for (const char* d : {"a", "b", "c", "d", "e", "f"}) fs::create_directory(P(d));
  Start();
  FolderWatcher::Impl& in = impl();
  auto realAdd = in.watchAddFn;
  // Real watches are kept for the other folders, so the count shows that a failure does not stop
  // the rest.
  in.watchAddFn = [&](const std::string& dir) -> core::Error {
    if (dir == P("b")) return core::PathError("inotify_add_watch", dir, EACCES);
    if (dir == P("c")) return core::PathError("inotify_add_watch", dir, ENOENT);
    if (dir == P("e")) return core::PathError("inotify_add_watch", dir, EPERM);
    return realAdd(dir);
  };
  WatchSyncResult r = Sync({root_});
  EXPECT_FALSE(r.CapHit);
  // The folder b fails first and its error is the one reported. The missing c is passed over in
  // silence, and the later failure of e does not replace the first.
  EXPECT_EQ(r.Err.text(), "inotify_add_watch " + P("b") + ": permission denied");
  EXPECT_EQ(w_->WatchedDirCount(), 4);  // the root, a, d, f

  // Running out of watches stops adding, and is the cap flag rather than an error.
  in.watchAddFn = [&](const std::string& dir) -> core::Error {
    // A comparison of strings: the root and the folders a to c sort before d and are added, and d
    // is the first to fail.
    if (dir >= P("d")) return core::PathError("inotify_add_watch", dir, ENOSPC);
    return realAdd(dir);
  };
  // The notifier and the map must both forget the folders, or the next sync would skip them as
  // already watched and never reach the failing call.
  for (const char* d : {"a", "d", "f"}) ASSERT_FALSE(in.watchRemoveFn(P(d)));
  {
    core::WriterLock lock(in.mu);
    in.watched.clear();
  }
  r = Sync({root_});
  EXPECT_TRUE(r.CapHit);
  EXPECT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(w_->WatchedDirCount(), 4);  // the root, a, b, c; d stopped the adding

  EXPECT_TRUE(isWatchCapError(core::PathError("inotify_add_watch", "/x", EMFILE)));
  EXPECT_TRUE(isWatchCapError(core::PathError("inotify_add_watch", "/x", ENFILE)));
  // No error number here, so only the text can identify it, whatever its letter case.
  EXPECT_TRUE(isWatchCapError(core::Error::New("open: Too many open files")));
  EXPECT_FALSE(isWatchCapError(core::PathError("inotify_add_watch", "/x", EACCES)));
  EXPECT_FALSE(isWatchCapError(core::Error()));
}

TEST_F(FolderWatcherTest, SyncWithNoRootsUnwatchesEverything) {
  fs::create_directory(P("sub"));
  Start();
  ASSERT_FALSE(Sync({root_}).Err);
  EXPECT_EQ(w_->WatchedDirCount(), 2);
  WatchSyncResult r = Sync({});
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(r.CapHit);
  EXPECT_EQ(w_->WatchedDirCount(), 0);
  // Asks the notifier as well, since an empty map alone would not show that the watches were
  // really removed.
  EXPECT_EQ(impl().fsw->WatchCount(), 0u);
}

TEST_F(FolderWatcherTest, PausedAndExcludedFoldersAreNotWatched) {
  fs::create_directories(P("paused/below"));
  fs::create_directories(P("excluded"));
  fs::create_directories(P("kept"));
  Start();
  // The padded path must be trimmed to match and the blank one ignored. Pausing a folder also
  // leaves out the one below it.
  ASSERT_FALSE(Sync({root_}, {" " + P("paused") + " ", ""}, {P("excluded")}).Err);
  EXPECT_EQ(w_->WatchedDirCount(), 2);  // the root and kept
  // Excluding the root itself leaves nothing to walk, so the earlier watches all become stale.
  ASSERT_FALSE(Sync({root_}, {}, {root_}).Err);
  EXPECT_EQ(w_->WatchedDirCount(), 0);
}

TEST_F(FolderWatcherTest, Close) {
  Write(P("Sales.csv"), "a");
  Start();
  ASSERT_FALSE(Sync({root_}).Err);
  Write(P("Sales.csv"), "b");
  Settle(root_);
  // Makes sure that a batch really is waiting; otherwise its absence after the close would prove
  // nothing.
  ASSERT_EQ(impl().timers.Pending(), 1u);  // a quiet period runs
  EXPECT_FALSE(w_->Close());
  EXPECT_FALSE(w_->Close());
  // Goes well past the quiet period, where the cancelled batch would have been due.
  clock_.Advance(1s);
  EXPECT_TRUE(Batches().empty());
  WatchSyncResult r = Sync({root_});
  EXPECT_EQ(r.Err.text(), "localfs: folder watcher is closed");
  EXPECT_TRUE(core::Is(r.Err, ErrWatcherClosed));
  EXPECT_EQ(w_->WatchedDirCount(), 0);
}

// The path is cleaned before its segments are read, so /r/a/./b/../.c counts as /r/a/.c and is
// hidden. Without a root that contains the path the answer is false, even for a hidden name.
TEST(HiddenSegmentTest, BelowTheFirstContainingRoot) {
  struct Case {
    const char* path;
    std::vector<std::string> roots;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/r/a/.cache/f.csv", {"/r"}, true},
      {"/r/.git", {"/r"}, true},
      {"/r/a/b.csv", {"/r"}, false},
      {"/home/.u/r/a.csv", {"/home/.u/r"}, false},  // hidden above the root does not count
      {"/r/a/b.csv", {}, false},
      {"/r", {"/r"}, false},
      {"/elsewhere/.x", {"/r"}, false},
      {"/r/a/./b/../.c", {"/r"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasHiddenSegmentUnderRoots(c.path, c.roots), c.want) << c.path;
  }
}

}  // namespace
}  // namespace tessaron::localfs
