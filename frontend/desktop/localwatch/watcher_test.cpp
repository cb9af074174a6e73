/*
 * Tests the watcher from a file change to the emitted event, then the retries, error classes,
 * event JSON and path forms on their own. The fixture feeds a hand-stepped clock, a counting
 * reader and a recording emitter into newWatcher; reads run on the test's thread or in a parse
 * task, and a mutex guards the recorded events. A test of a change starts the watcher, watches a
 * file, changes it, settles, steps the clock and waits for events. Settling must come before
 * stepping, or the quiet period may not be armed yet. The race test uses the system clock instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "frontend/desktop/localwatch/watcher_internal.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Three data rows; the header is not counted, so where a test appends lines, the expected row
// count is 3 plus those lines.
constexpr char kSales[] = "Month,Revenue\nJan,1000\nFeb,1100\nMar,1200\n";

// The stream is a temporary, so the file is written and closed when the call returns. An existing
// file is truncated in place, not replaced by a rename.
void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

struct Emitted {
  std::string name;
  core::Json payload;
};

// A watcher over a temporary folder with real inotify events; its quiet periods, retry waits
// and latencies run on a manual clock. A test makes a change, then waits for the event of a
// fence file (a neighbour the watcher ignores) so every earlier event has been handled before
// it steps the clock.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localwatch-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Folders are watched in resolved form and events name them that way; without the canonical
    // path, the exact comparison with a fence would fail if the temporary folder were reached
    // through a link.
    dir_ = fs::canonical(tmpl).string();
    sales_ = dir_ + "/Sales.csv";
    WriteFile(sales_, kSales);
  }
  void TearDown() override {
    // The watcher is closed before the folder goes, so the deletion causes no parses, and the
    // tasks that call back into the fixture have been stopped. A test may have closed it already;
    // a second Close gives no error either.
    if (w_) {
      EXPECT_FALSE(w_->Close());
    }
    w_.reset();
    fs::remove_all(dir_);
  }

  // The hooks must be set before newWatcher, which starts the event task at once. A test that
  // passes its own emitter gets no entries in events_, so WaitEvents is of no use to it.
  void Start(Options opts = {}, Emitter emit = nullptr) {
    WatcherOptions o;
    o.clock = &clock_;
    o.readFile = [this](const core::Context& ctx, std::string_view path, int64_t limit) {
      return Read(ctx, path, limit);
    };
    o.eventSeen = [this](const fswatch::Event& ev) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(ev.Path);
      cv_.notify_all();
    };
    if (!emit) {
      emit = [this](std::string_view name, const core::Json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back({std::string(name), payload});
        cv_.notify_all();
      };
    }
    auto w = newWatcher(opts, std::move(emit), std::move(o));
    ASSERT_TRUE(w.ok()) << w.error().text();
    w_ = std::move(*w);
  }

  // Counts reads; a read may be held at a gate, or fail while the clock is before busyUntil_.
  core::Result<std::string> Read(const core::Context& ctx, std::string_view path, int64_t limit) {
    // Counts from 1 in the order of reads: after a single WatchFile, read 2 is the first parse
    // task's.
    int n = ++reads_;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (n == holdRead_) {
        held_ = true;
        cv_.notify_all();
        // held_ serves both sides: it tells WaitHeld that the read has arrived, and clearing it
        // lets the read go on. The wait gives up mu_, so notifier events are still recorded
        // meanwhile.
        cv_.wait(lock, [&] { return !held_; });
      }
    }
    if (clock_.Now() < busyUntil_) return core::PathError("open", path, EBUSY);
    return readFileBounded(ctx, path, limit);
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return held_; })) << "no read reached the gate";
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    holdRead_ = -1;
    cv_.notify_all();
  }

  Watcher::Impl& impl() { return WatcherInternals::of(*w_); }

  void Settle() { SettleIn(dir_); }
  // inotify delivers a folder's events in order, so once the fence has been seen, each earlier
  // change there has been handled. The fence needs a fresh name each time, or an old entry in
  // seen_ would end the wait at once; and the folder must be watched, or no event comes.
  void SettleIn(const std::string& folder) {
    std::string fence = folder + "/fence-" + std::to_string(++fences_) + ".txt";
    int fd = ::open(fence.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(
        lock, 10s, [&] { return std::find(seen_.begin(), seen_.end(), fence) != seen_.end(); }))
        << "the watcher saw no event for " << fence;
  }

  // Steps the clock; every quiet period that came due has fired when it returns.
  void Step(std::chrono::milliseconds d) {
    clock_.Advance(d);
    // Only the timer callbacks are awaited. A parse task they start may still be running, so a
    // test waits for its events as well.
    ASSERT_TRUE(impl().timers.WaitIdle());
  }

  bool WaitEvents(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return events_.size() >= n; });
  }

  // Moves the clock on in small steps while someone sleeps on it (retry waits), until n events
  // have been emitted.
  bool PumpUntilEvents(size_t n) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (cv_.wait_for(lock, 2ms, [&] { return events_.size() >= n; })) return true;
      }
      // Without a sleeper the clock stands still, so a read or parse in progress adds no time of
      // its own to the latency.
      if (clock_.Sleepers() > 0) clock_.Advance(10ms);
    }
    return false;
  }

  std::vector<Emitted> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  std::string dir_, sales_;
  core::ManualClock clock_;
  core::Context ctx_;
  std::unique_ptr<Watcher> w_;
  std::atomic<int> reads_{0};
  int holdRead_ = -1;
  bool held_ = false;
  core::Time busyUntil_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::vector<Emitted> events_;
  int fences_ = 0;
};

TEST_F(WatcherTest, ZeroOptionsTakeTheDefaults) {
  Start();
  EXPECT_EQ(impl().opts.Debounce, 350ms);
  EXPECT_EQ(impl().opts.LockRetryTimeout, 600ms);
  EXPECT_EQ(impl().opts.MaxPreviewRows, 50);
  EXPECT_EQ(impl().opts.MaxFileSizeBytes, 67108864);
}

TEST_F(WatcherTest, OneEntryPerPathAndOneWatchPerFolder) {
  WriteFile(dir_ + "/SALES.csv", kSales);
  WriteFile(dir_ + "/Costs.csv", kSales);
  Start();
  auto first = w_->WatchFile(ctx_, sales_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->Version, 1);
  // The extra slash and dot are cleaned away, so this is the same key: the entry stays single and
  // its version goes from 1 to 2.
  auto again = w_->WatchFile(ctx_, dir_ + "//./Sales.csv");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Version, 2);
  EXPECT_EQ(w_->WatchedFiles(), std::vector<std::string>{sales_});
  // The folder x does not exist; the path is cleaned by text alone, so it still finds the entry.
  EXPECT_EQ(w_->Snapshot(dir_ + "/x/../Sales.csv")->Version, 2);

  // Letter case tells files apart here; the folder's watch is shared.
  ASSERT_TRUE(w_->WatchFile(ctx_, dir_ + "/SALES.csv").ok());
  ASSERT_TRUE(w_->WatchFile(ctx_, dir_ + "/Costs.csv").ok());
  EXPECT_EQ(w_->WatchedFiles(),
            (std::vector<std::string>{dir_ + "/Costs.csv", dir_ + "/SALES.csv", sales_}));
  EXPECT_EQ(impl().fsw->WatchCount(), 1u);

  // These two removals take the folder's count from 3 to 1 and its watch stays; the third takes it
  // to 0 and ends the watch.
  EXPECT_FALSE(w_->UnwatchFile(sales_));
  EXPECT_FALSE(w_->UnwatchFile(dir_ + "/SALES.csv"));
  EXPECT_EQ(impl().fsw->WatchCount(), 1u);
  EXPECT_FALSE(w_->UnwatchFile(dir_ + "/Costs.csv"));
  EXPECT_EQ(impl().fsw->WatchCount(), 0u);
  EXPECT_FALSE(w_->UnwatchFile(sales_));  // not watched: no error
  EXPECT_TRUE(core::Is(w_->UnwatchFile("  "), ErrInvalidPath));
  EXPECT_FALSE(w_->Snapshot(sales_).has_value());
  EXPECT_TRUE(Events().empty());  // watching emits nothing
}

TEST_F(WatcherTest, AFolderReachedThroughALinkIsWatchedWhereItIs) {
  fs::create_directory(dir_ + "/real");
  WriteFile(dir_ + "/real/Plan.csv", kSales);
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, dir_ + "/link/Plan.csv").ok());
  ASSERT_TRUE(w_->WatchFile(ctx_, dir_ + "/real/Plan.csv").ok());
  EXPECT_EQ(impl().fsw->WatchCount(), 1u);
  EXPECT_EQ(impl().dirs.size(), 1u);
  std::ofstream(dir_ + "/real/Plan.csv", std::ios::app) << "Apr,1300\n";
  // The fence goes into the real folder, the only one watched; one in dir_ would raise no event.
  SettleIn(dir_ + "/real");
  Step(350ms);
  // One append gives two events, since both entries match the folder and name it is reported
  // under. The parses are separate tasks, so the set leaves their order open.
  ASSERT_TRUE(WaitEvents(2));
  std::set<std::string> paths;
  for (const auto& e : Events()) paths.insert(e.payload["file_path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{dir_ + "/link/Plan.csv", dir_ + "/real/Plan.csv"}));
  EXPECT_FALSE(w_->UnwatchFile(dir_ + "/link/Plan.csv"));
  EXPECT_EQ(impl().fsw->WatchCount(), 1u);
  EXPECT_FALSE(w_->UnwatchFile(dir_ + "/real/Plan.csv"));
  EXPECT_EQ(impl().fsw->WatchCount(), 0u);
}

TEST_F(WatcherTest, ABurstOfWritesGivesOneParseAQuietPeriodAfterTheLast) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  ASSERT_EQ(reads_, 1);
  // Ten steps of 10 ms stay well below the 350 ms quiet period, so no firing can fall inside the
  // burst.
  for (int i = 0; i < 10; ++i) {
    std::ofstream(sales_, std::ios::app) << "Apr," << 1300 + i << "\n";
    Step(10ms);
  }
  Settle();
  Step(349ms);
  EXPECT_EQ(reads_, 1);
  Step(1ms);
  ASSERT_TRUE(WaitEvents(1));
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(reads_, 2);
  EXPECT_EQ(ev[0].name, "localfs:dashboard-updated");
  const core::Json& p = ev[0].payload;
  EXPECT_EQ(p["event_type"], "updated");
  EXPECT_EQ(p["file_path"], sales_);
  EXPECT_EQ(p["file_name"], "Sales.csv");
  EXPECT_EQ(p["snapshot"]["version"], 2);
  // The 3 rows of kSales plus the 10 appended.
  EXPECT_EQ(p["snapshot"]["row_count"], 13);
  EXPECT_EQ(p["latency_ms"], 0);
  EXPECT_EQ(p["emitted_at"], core::FormatRFC3339Nano(clock_.Now()));
  EXPECT_FALSE(p.contains("error"));
  EXPECT_EQ(w_->Snapshot(sales_)->Version, 2);
}

TEST_F(WatcherTest, ChangesDuringALongParseGiveExactlyOneMoreParse) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  holdRead_ = 2;  // the first parse task's read takes two seconds of the clock
  std::ofstream(sales_, std::ios::app) << "Apr,1300\n";
  Settle();
  Step(350ms);
  WaitHeld();
  for (int i = 0; i < 3; ++i) {  // three more changes, each with its own quiet period
    std::ofstream(sales_, std::ios::app) << "May," << i << "\n";
    // Settling in each round makes sure the timer is armed before the step that fires it; the
    // firing finds the file being parsed and only marks it pending.
    Settle();
    Step(350ms);
  }
  Step(950ms);  // 2 s after the first firing; the last fired 950 ms ago
  Release();
  ASSERT_TRUE(WaitEvents(2));
  ASSERT_TRUE(impl().timers.WaitIdle());
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  // Counted from the start of the test, the firings come at 350, 700, 1050 and 1400 ms and the
  // release at 2350 ms: 2350 - 350 = 2000.
  EXPECT_EQ(ev[0].payload["latency_ms"], 2000);
  EXPECT_EQ(ev[0].payload["snapshot"]["version"], 2);
  // The merged parse is timed from the last firing: 2350 - 1400 = 950.
  EXPECT_EQ(ev[1].payload["latency_ms"], 950);
  EXPECT_EQ(ev[1].payload["snapshot"]["version"], 3);
  // The 3 rows of kSales, the April line and 3 May lines.
  EXPECT_EQ(ev[1].payload["snapshot"]["row_count"], 7);
  EXPECT_EQ(reads_, 3);
  // The parse task clears the mark just after its event has gone out.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool parsing = true;
  while (parsing && std::chrono::steady_clock::now() < until) {
    {
      core::ReaderLock lock(impl().mu);
      parsing = impl().files.at(sales_).parsing;
    }
    if (parsing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(parsing) << "the file stayed marked as parsing after its last event";
}

TEST_F(WatcherTest, AChangeToANeighbourTriggersNothing) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  WriteFile(dir_ + "/Sales.csv.bak", kSales);
  WriteFile(dir_ + "/sales.csv", kSales);
  Settle();
  EXPECT_EQ(impl().timers.Pending(), 0u);
  Step(1s);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(reads_, 1);
}

TEST_F(WatcherTest, LostEventsReparseEveryWatchedFile) {
  WriteFile(dir_ + "/Costs.csv", kSales);
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  ASSERT_TRUE(w_->WatchFile(ctx_, dir_ + "/Costs.csv").ok());
  // Handed straight to the handler, which takes mu itself. The event carries no path, so the
  // handler has to schedule each entry.
  impl().handleNotifierEvent(fswatch::Event{"", fswatch::kOverflow});
  Step(350ms);
  ASSERT_TRUE(WaitEvents(2));
  std::set<std::string> paths;
  for (const auto& e : Events()) {
    EXPECT_EQ(e.name, "localfs:dashboard-updated");
    paths.insert(e.payload["file_path"].get<std::string>());
  }
  EXPECT_EQ(paths, (std::set<std::string>{sales_, dir_ + "/Costs.csv"}));
}

TEST_F(WatcherTest, ADeletedFileReportsOnceAndComesBackWhenRecreated) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  fs::remove(sales_);
  Settle();
  Step(350ms);
  ASSERT_TRUE(PumpUntilEvents(1));
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "localfs:watch-error");
  EXPECT_EQ(ev[0].payload["event_type"], "error");
  EXPECT_EQ(ev[0].payload["error"], "open " + sales_ + ": no such file or directory");
  EXPECT_EQ(ev[0].payload["snapshot"]["version"], 1);  // the last good one
  EXPECT_GE(ev[0].payload["latency_ms"].get<int64_t>(), 600);
  // One read by WatchFile and 8 attempts by the parse task, due at 0, 20, 60, 120, 200, 320, 470
  // and 600 ms after the firing.
  EXPECT_EQ(reads_, 1 + 8);
  // A missing file stays watched. The notifier watches its folder, so the file's return below is
  // seen.
  EXPECT_EQ(w_->WatchedFiles(), std::vector<std::string>{sales_});

  WriteFile(sales_, kSales);
  Settle();
  Step(350ms);
  ASSERT_TRUE(WaitEvents(2));
  ev = Events();
  EXPECT_EQ(ev[1].name, "localfs:dashboard-updated");
  EXPECT_EQ(ev[1].payload["snapshot"]["version"], 2);
}

TEST_F(WatcherTest, ASaveRenamedOntoTheNameIsPickedUp) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  WriteFile(dir_ + "/~sav1234.tmp", "Month,Revenue\nJan,5\n");
  fs::rename(dir_ + "/~sav1234.tmp", sales_);
  Settle();
  Step(350ms);
  ASSERT_TRUE(WaitEvents(1));
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "localfs:dashboard-updated");
  EXPECT_EQ(ev[0].payload["snapshot"]["row_count"], 1);
}

TEST_F(WatcherTest, AFileLeftEmptyEndsInEOF) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  WriteFile(sales_, "");
  Settle();
  Step(350ms);
  // An empty file counts as a save in progress and is retried, so the clock has to be pumped until
  // the retries run out.
  ASSERT_TRUE(PumpUntilEvents(1));
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "localfs:watch-error");
  EXPECT_EQ(ev[0].payload["error"], "EOF");
  EXPECT_EQ(ev[0].payload["snapshot"]["row_count"], 3);
}

TEST_F(WatcherTest, AReadBusyForAWhileRecoversWithoutAnError) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  std::ofstream(sales_, std::ios::app) << "Apr,1300\n";
  Settle();
  // Set while no read is running, since Read looks at busyUntil_ without the lock. The busy time
  // ends 300 ms after the firing, so the attempts due at 0 to 200 ms fail and the one due at 320
  // ms succeeds, well inside the 600 ms limit.
  busyUntil_ = clock_.Now() + 350ms + 300ms;
  Step(350ms);
  ASSERT_TRUE(PumpUntilEvents(1));
  std::vector<Emitted> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "localfs:dashboard-updated");
  EXPECT_GE(ev[0].payload["latency_ms"].get<int64_t>(), 300);
  EXPECT_GT(reads_, 2);
}

TEST_F(WatcherTest, ParseFileNow) {
  WriteFile(dir_ + "/Other.csv", kSales);
  Start();
  auto other = w_->ParseFileNow(ctx_, dir_ + "/Other.csv");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->Version, 1);
  EXPECT_TRUE(w_->WatchedFiles().empty());

  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  auto now = w_->ParseFileNow(ctx_, sales_);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->Version, 2);
  EXPECT_EQ(w_->Snapshot(sales_)->Version, 2);
  now->Version = 99;  // the caller's copy
  now->SheetName = "changed";
  EXPECT_EQ(w_->Snapshot(sales_)->Version, 2);
  EXPECT_EQ(impl().fsw->WatchCount(), 1u);
  EXPECT_TRUE(Events().empty());

  EXPECT_TRUE(core::Is(w_->ParseFileNow(ctx_, dir_ + "/notes.txt").error(), ErrUnsupportedFormat));
  EXPECT_TRUE(core::Is(w_->WatchFile(ctx_, " ").error(), ErrInvalidPath));
  // One read each for Other.csv, WatchFile and the second ParseFileNow; the unsupported format and
  // the blank path are refused before a read.
  EXPECT_EQ(reads_, 3);
}

TEST_F(WatcherTest, CloseDuringARetrySendsNothing) {
  Start();
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  fs::remove(sales_);
  Settle();
  Step(350ms);
  // The test does not step the clock during Close, so only the cancelled context can end this
  // wait.
  ASSERT_TRUE(clock_.WaitForSleepers(1)) << "the parse task is not waiting to retry";
  EXPECT_FALSE(w_->Close());
  EXPECT_FALSE(w_->Close());
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(core::Is(w_->WatchFile(ctx_, sales_).error(), ErrWatcherClosed));
  EXPECT_EQ(w_->ParseFileNow(ctx_, sales_).error().text(), "localwatch: watcher is closed");
  EXPECT_FALSE(w_->UnwatchFile(sales_));
  EXPECT_TRUE(w_->WatchedFiles().empty());
  EXPECT_FALSE(w_->Snapshot(sales_).has_value());
  // Far past the 600 ms retry limit: a retry left behind would report its error now.
  clock_.Advance(10s);
  EXPECT_TRUE(Events().empty());
}

TEST_F(WatcherTest, AnEmitterMayCallTheWatcherBack) {
  std::atomic<int> calls{0};
  // These calls take mu, so they would deadlock if the event were emitted under it. The last one
  // removes the entry, and processUpdate has to cope with finding it gone after the emission.
  Start({}, [&](std::string_view, const core::Json& payload) {
    std::string path = payload["file_path"];
    EXPECT_TRUE(w_->Snapshot(path).has_value());
    EXPECT_EQ(w_->WatchedFiles().size(), 1u);
    EXPECT_TRUE(w_->ParseFileNow(ctx_, path).ok());
    EXPECT_FALSE(w_->UnwatchFile(path));
    std::lock_guard<std::mutex> lock(mu_);
    ++calls;
    cv_.notify_all();
  });
  ASSERT_TRUE(w_->WatchFile(ctx_, sales_).ok());
  std::ofstream(sales_, std::ios::app) << "Apr,1300\n";
  Settle();
  Step(350ms);
  std::unique_lock<std::mutex> lock(mu_);
  ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return calls == 1; }));
  EXPECT_TRUE(w_->WatchedFiles().empty());
}

// Parses of the caller and of the parse task race on one file; whichever stores first, every
// stored version is new and above the one before.
TEST(WatcherRaceTest, VersionsOnlyRise) {
  char tmpl[] = "/tmp/localwatch-race-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = fs::canonical(tmpl).string();
  const std::string path = dir + "/Sales.csv";
  WriteFile(path, kSales);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> emitted;
  Options opts;
  opts.Debounce = 1ms;  // the real clock: parse tasks start as fast as changes come
  auto w = NewWatcher(opts, [&](std::string_view name, const core::Json& payload) {
    EXPECT_EQ(name, "localfs:dashboard-updated") << payload.value("error", "");
    std::lock_guard<std::mutex> lock(mu);
    emitted.push_back(payload["snapshot"]["version"].get<int64_t>());
    cv.notify_all();
  });
  ASSERT_TRUE(w.ok());
  core::Context ctx;
  ASSERT_TRUE((*w)->WatchFile(ctx, path).ok());

  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (size_t burst = 1; burst <= 10; ++burst) {
      for (int i = 0; i < 40; ++i) std::ofstream(path, std::ios::app) << "Apr," << i << "\n";
      // Lets a parse task run against the caller's parses before the next burst.
      std::unique_lock<std::mutex> lock(mu);
      // The wait is for the total, at least one event for each burst so far, so the writer cannot
      // run through all its bursts before a parse task has stored anything.
      EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return emitted.size() >= burst; }));
    }
    written = true;
  });
  std::vector<int64_t> returned;
  // Parses run on until the writer is done and then 50 times more, so that they also race with
  // parse tasks for the last changes.
  for (int extra = 0; extra < 50;) {
    if (written) ++extra;
    auto snap = (*w)->ParseFileNow(ctx, path);
    if (!snap.ok()) {
      ADD_FAILURE() << snap.error().text();
      break;
    }
    returned.push_back(snap->Version);
    EXPECT_GE((*w)->Snapshot(path)->Version, snap->Version);
  }
  writer.join();
  // Close stops the parse tasks that call the emitter, so emitted is read below without the lock.
  EXPECT_FALSE((*w)->Close());

  for (size_t i = 1; i < returned.size(); ++i) EXPECT_LT(returned[i - 1], returned[i]);
  for (size_t i = 1; i < emitted.size(); ++i) EXPECT_LT(emitted[i - 1], emitted[i]);
  std::set<int64_t> all(returned.begin(), returned.end());
  all.insert(emitted.begin(), emitted.end());
  // A version shared by both lists, or repeated in one, would make the set smaller than the sum.
  EXPECT_EQ(all.size(), returned.size() + emitted.size()) << "a version was stored twice";
  fs::remove_all(dir);
}

TEST(RetryTest, AttemptsFollowTheDelaysUntilTheDeadline) {
  core::ManualClock clock;
  core::Time start = clock.Now();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> at;
  FileReadFunc missing = [&](const core::Context&, std::string_view p, int64_t) {
    std::lock_guard<std::mutex> lock(mu);
    at.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count());
    cv.notify_all();
    return core::Result<std::string>(core::PathError("open", p, ENOENT));
  };
  core::Error result;
  // On a thread of its own, because the call blocks in clock waits that only the test's thread
  // ends by advancing.
  std::thread caller([&] {
    result =
        readAndParseWithRetry(core::Context(), clock, "/x/Sales.xlsx", nullptr, Options{}, missing)
            .error();
  });
  // Running sums of the delays 20, 40, 60, 80, 120 and 150 ms. After 470 another 150 would give
  // 620, past the 600 ms limit, so the last wait is cut to 130 and a final attempt is made at the
  // limit.
  const int64_t want[] = {0, 20, 60, 120, 200, 320, 470, 600};
  for (size_t i = 0; i + 1 < std::size(want); ++i) {
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return at.size() == i + 1; }));
    }
    // Advancing before the caller sleeps would start its wait from the later time and shift the
    // attempts after it.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(want[i + 1] - want[i]));
  }
  caller.join();
  EXPECT_EQ(at, std::vector<int64_t>(std::begin(want), std::end(want)));
  EXPECT_EQ(result.text(), "open /x/Sales.xlsx: no such file or directory");
}

TEST(RetryTest, WhatIsRetried) {
  struct Case {
    const char* name;
    core::Error err;
    bool want;
  };
  // Retried errors are those a save in progress can cause, such as a missing, held, emptied or
  // cut-off file, also when wrapped in another error. The others count as final: size, kind of
  // path, a closed watcher or unusable content.
  const std::vector<Case> cases = {
      {"none", core::Error(), false},
      {"missing", core::PathError("open", "/x", ENOENT), true},
      {"busy", core::PathError("open", "/x", EBUSY), true},
      {"access", core::PathError("open", "/x", EACCES), true},
      {"text busy", core::PathError("open", "/x", ETXTBSY), true},
      {"again", core::PathError("read", "/x", EAGAIN), true},
      {"locked", core::Errorf("%w: %s", ErrFileLocked, "/x"), true},
      {"truncated archive", core::Errorf("open workbook: %w", zipxml::ErrFormat), true},
      {"short stream", zipxml::ErrUnexpectedEOF, true},
      {"emptied", ErrEOF, true},
      {"too large", core::Errorf("%w: 9 bytes > 8 bytes", ErrFileTooLarge), false},
      {"a folder", core::Errorf("%w: path is a directory", ErrInvalidPath), false},
      {"closed", ErrWatcherClosed, false},
      {"checksum", zipxml::ErrChecksum, false},
      {"no sheets", ErrNoSheets, false},
      {"a link at the path", core::PathError("open", "/x", ELOOP), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRetryableFileError(c.err), c.want) << c.name;
}

TEST(RetryTest, RefusalsComeAtOnce) {
  core::ManualClock clock;
  int reads = 0;
  FileReadFunc tooLarge = [&](const core::Context&, std::string_view, int64_t) {
    ++reads;
    return core::Result<std::string>(core::Errorf("%w: 9 bytes > 8 bytes", ErrFileTooLarge));
  };
  // Nothing advances this clock, so a retry would hang here instead of passing unnoticed.
  auto r = readAndParseWithRetry(core::Context(), clock, "/x/a.csv", nullptr, {}, tooLarge);
  EXPECT_TRUE(core::Is(r.error(), ErrFileTooLarge));
  EXPECT_EQ(reads, 1);
  r = readAndParseWithRetry(core::Context(), clock, "/x/a.txt", nullptr, {}, tooLarge);
  EXPECT_EQ(r.error().text(), "localwatch: unsupported file format: /x/a.txt");
  EXPECT_EQ(reads, 1);
}

TEST(UpdateEventTest, ExactJSON) {
  UpdateEvent e;
  e.EventType = "error";
  e.FilePath = "/d/Sales.csv";
  e.FileName = "Sales.csv";
  e.Snapshot.FilePath = "/d/Sales.csv";
  e.Snapshot.Version = 3;
  e.LatencyMs = 612;
  e.EmittedAt = core::FromUnixMillis(1767225600120);
  e.Error = "EOF";
  // Rendered by the same code, so the comparison pins the event's own fields and their order, not
  // the snapshot's.
  std::string snapshot = core::WriteJsonOrNull(ToJson(e.Snapshot));
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(e)),
            "{\"event_type\":\"error\",\"file_path\":\"/d/Sales.csv\",\"file_name\":"
            "\"Sales.csv\",\"snapshot\":" +
                snapshot +
                ",\"latency_ms\":612,\"emitted_at\":\"2026-01-01T00:00:00.12Z\",\"error\":"
                "\"EOF\"}");
  e.Error.clear();
  EXPECT_FALSE(ToJson(e).contains("error"));
}

TEST(WatchPathsTest, CanonicalFormByText) {
  EXPECT_TRUE(core::Is(canonicalPath(" \t").error(), ErrInvalidPath));
  auto abs = canonicalPath("/d/./x/../Sales.csv");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(abs->path, "/d/Sales.csv");
  EXPECT_EQ(abs->key, "/d/Sales.csv");
  auto rel = canonicalPath("a/b.csv ");
  ASSERT_TRUE(rel.ok());
  // The space at the end stays: it is part of the name, and only an entirely blank path is
  // refused.
  EXPECT_EQ(rel->path, fs::current_path().string() + "/a/b.csv ");
  EXPECT_TRUE(samePath("/d/Sales.csv", "/d//Sales.csv"));
  EXPECT_FALSE(samePath("/d/Sales.csv", "/d/sales.csv"));
}

}  // namespace
}  // namespace tessaron::localwatch
