/*
 * Drives background analysis runs from start through scan and analysis to a finished brief,
 * including cancellation, reset and signals that arrive midway. Several tests use a fixture whose
 * scanner blocks inside the scan: the test waits until the scan has been entered, acts on the
 * running job, then releases it and waits for the outcome. Two others scan real files and install
 * an analysis hook that records what the runner hands over before passing it on to the real
 * analysis. The callbacks write into records, which the tests compare once the wait has returned.
 * The last test calls the root filter directly, with no run at all.
 */
#include "frontend/desktop/localengine/analysis/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/mutex.h"
#include "frontend/desktop/localengine/analysis/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaron::testing::kWaitBound;
using tessaron::testing::Record;

// A scanner that reports once and then holds each scan until released or cancelled.
class HeldScanner final : public RunScanner {
 public:
  core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                        const localfs::ScanOptions&, localfs::ScanResult* result,
                        const localfs::ProgressFunc& progress) override {
    // Recorded before the scan blocks, so a test waiting on the call count knows the scan is under
    // way and still held.
    calls.Add(roots);
    // Three files and one spreadsheet; the first test looks for both numbers in the runner's
    // progress text.
    if (progress) progress(localfs::ScanProgress{"scan_1", 3, 1});
    {
      core::MutexLock lock(mu_);
      // Cancelling the context does not notify this condition variable, so the wait is cut into 5
      // ms slices and the context is checked again after each one.
      while (!released_ && !ctx.Done()) {
        (void)cv_.WaitFor(mu_, 5ms);
      }
    }
    // The result is filled in on cancellation too; only the returned error tells a cancelled scan
    // from a released one.
    result->Roots = roots;
    result->TotalFiles = 3;
    return ctx.Err();
  }
  // The release is permanent: once it is called, later scans by the same scanner return without
  // being held.
  void Release() {
    {
      core::MutexLock lock(mu_);
      released_ = true;
    }
    cv_.NotifyAll();
  }
  Record<std::vector<std::string>> calls;

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  bool released_ TESSARON_GUARDED_BY(mu_) = false;
};

// Builds signals whose emails differ only in the number ending the subject: Threads(2) gives
// "Invoice 0" and "Invoice 1". A second batch needs another prefix for its subjects to differ from
// the first.
BrowserSignals Threads(int emails, std::string subjectPrefix = "Invoice ") {
  BrowserSignals s;
  for (int i = 0; i < emails; ++i) {
    EmailSignal e;
    e.Provider = "gmail";
    e.Sender = "vendor@acme.example";
    e.Subject = subjectPrefix + std::to_string(i);
    s.Emails.push_back(e);
  }
  return s;
}

struct Fixture {
  tessaron::testing::TempHome home;
  // The initializer reads home, so home must stay declared above it. The folder is created here
  // because the runner starts no scan for a root that is missing.
  std::string root = [this] {
    fs::create_directories(home.work() / "docs");
    return (home.work() / "docs").string();
  }();
  // The records are declared before the runner so they outlive it: the runner's destructor
  // stops its tasks, and a task still reporting must find them alive.
  Record<EngineProgress> reports;
  Record<std::string> done;
  // Shared with the runner, so a test can release the scan or count its calls while the runner is
  // using the scanner.
  std::shared_ptr<HeldScanner> scanner = std::make_shared<HeldScanner>();
  std::shared_ptr<Runner> runner = NewRunner(scanner);

  ProgressCallback onProgress() {
    return [this](const EngineProgress& p) { reports.Add(p); };
  }
  DoneCallback onDone() {
    return [this](const DiscoveryBrief& b) { done.Add(b.RunID); };
  }
  EngineProgress Start(const BrowserSignals& signals = {}) {
    return runner->StartBackground({}, {root}, {}, signals, onProgress(), onDone());
  }
};

// Reads the digits after the last underscore, so "eng_12" gives 12. std::stoull throws when no
// number follows, which fails the test.
uint64_t RunNumber(const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); }

TEST(Runner, RunReachesReadyWithConsecutiveIdentifiers) {
  Fixture f;
  EngineProgress first = f.Start(Threads(2));
  EXPECT_EQ(first.Stage, "files");
  EXPECT_EQ(first.Detail, "Scanning your work folders for recurring spreadsheets\u2026");
  EXPECT_EQ(first.ThreadsAnalyzed, 2);
  EXPECT_FALSE(first.Done);
  // The run is caught inside its scan before the release, so the start report checked above was
  // returned while the scan was still unfinished or not yet begun.
  ASSERT_TRUE(f.scanner->calls.WaitCount(1, kWaitBound, "the scan"));
  f.scanner->Release();
  WaitAnswer got = f.runner->Wait({});
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.brief.RunID, first.RunID);

  std::vector<std::string> stages;
  for (const auto& p : f.reports.All()) {
    EXPECT_EQ(p.RunID, first.RunID);
    stages.push_back(p.Stage);
  }
  // The first "files" is the start report and the second comes from the scanner's own progress
  // call, which is why index 1 below is the scan report.
  EXPECT_EQ(stages, (std::vector<std::string>{"files", "files", "schemas", "messages",
                                              "synthesizing", "ready"}));
  EngineProgress scanReport = f.reports.All()[1];
  EXPECT_EQ(scanReport.Detail, "Scanning local folders (3 files, 1 spreadsheets)\u2026");
  EXPECT_EQ(scanReport.FilesScanned, 3);
  EngineProgress ready = f.runner->Progress();
  EXPECT_TRUE(ready.Done);
  EXPECT_EQ(ready.FilesScanned, 3);
  EXPECT_EQ(ready.ElapsedMs, got.brief.ElapsedMs);
  EXPECT_EQ(ready.Detail, "Prepared " + std::to_string(got.brief.Proposals.size()) +
                              " tailored workflow proposals");
  EXPECT_EQ(f.done.All(), std::vector<std::string>{first.RunID});

  // The scanner is already released, so this run passes through its scan without a second Release.
  EngineProgress second = f.Start();
  EXPECT_EQ(second.RunID.rfind("eng_", 0), 0u);
  EXPECT_EQ(RunNumber(second.RunID), RunNumber(first.RunID) + 1);
  // The earlier brief stays readable while the next run goes.
  EXPECT_TRUE(f.runner->Latest().second);
}

TEST(Runner, SecondStartCancelsTheFirstWhichStoresNothing) {
  Fixture f;
  EngineProgress first = f.Start();
  // The first run must be inside its scan before the second start; otherwise the test might cancel
  // a run that had not reached the scanner.
  ASSERT_TRUE(f.scanner->calls.WaitCount(1, kWaitBound, "the first scan"));
  EngineProgress second = f.Start();
  // The second call shows that the new run reached its scan while the scanner was still held, so
  // the first can have left its own scan only through cancellation.
  ASSERT_TRUE(f.scanner->calls.WaitCount(2, kWaitBound, "the second scan"));
  f.scanner->Release();
  WaitAnswer got = f.runner->Wait({});
  ASSERT_TRUE(got.found);
  EXPECT_EQ(got.brief.RunID, second.RunID);
  EXPECT_EQ(f.done.All(), std::vector<std::string>{second.RunID});
  const auto all = f.reports.All();
  size_t firstAfterSecond = 0;
  bool secondStarted = false;
  // Reports from the first run are allowed until the second run's first report appears; from there
  // on, even one more is counted as a failure.
  for (const auto& p : all) {
    if (p.RunID == second.RunID) secondStarted = true;
    if (secondStarted && p.RunID == first.RunID) ++firstAfterSecond;
  }
  EXPECT_EQ(firstAfterSecond, 0u);
  EXPECT_EQ(f.runner->Progress().RunID, second.RunID);
}

TEST(Runner, ResetMidRunForgetsEverythingAndReleasesAnEarlierWait) {
  Fixture f;
  // Fed before the start so that the reset has held signals to forget, besides the run itself.
  f.runner->FeedSignals(Threads(1));
  f.Start();
  ASSERT_TRUE(f.scanner->calls.WaitCount(1, kWaitBound, "the scan"));
  std::optional<WaitAnswer> waited;
  core::Mutex mu;
  std::thread waiter([&] {
    WaitAnswer a = f.runner->Wait({});
    core::MutexLock lock(mu);
    waited = a;
  });
  // Whether the waiter reads the completion before or after the reset, it waits for the
  // cancelled run: the reset keeps it.
  f.runner->Reset();
  EXPECT_FALSE(f.runner->Latest().second);
  EXPECT_TRUE(f.runner->Progress().RunID.empty());
  EXPECT_TRUE(f.runner->SignalsSnapshot().Emails.empty());
  // The scanner is never released in this test, so the waiter can return only because the reset
  // cancelled the run. Joining also makes sure the answer has been stored before it is read.
  waiter.join();
  core::MutexLock lock(mu);
  ASSERT_TRUE(waited.has_value());
  // A cancelled run answers with no brief and no error; an error is reported when the waiter's own
  // context has ended, as the next test shows.
  EXPECT_FALSE(waited->found);
  EXPECT_FALSE(waited->err);
  EXPECT_EQ(f.done.Size(), 0u);
}

TEST(Runner, WaitOnAnEndedContextAndBeforeAnyStart) {
  Fixture f;
  // With no run started there is nothing to wait for, so the call returns instead of blocking.
  WaitAnswer none = f.runner->Wait({});
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.err);

  f.Start();
  auto [ended, cancel] = core::Context::WithCancel({});
  cancel();
  // The run is still held in its scan, so this answer comes from the waiter's ended context and
  // not from the run finishing.
  WaitAnswer got = f.runner->Wait(ended);
  EXPECT_FALSE(got.found);
  EXPECT_TRUE(core::Is(got.err, core::ErrCanceled));
  EXPECT_TRUE(got.brief.RunID.empty());
  f.scanner->Release();
}

TEST(Runner, SignalsFedDuringTheScanReachTheAnalysisButNotTheStartReport) {
  Fixture f;
  Record<int64_t> analysed;
  // The hook notes how many emails the analysis received, then calls the real analysis so that the
  // run still completes and Wait finds a brief.
  f.runner->SetAnalyzeForTest([&](const core::Context& ctx, std::string id,
                                  localfs::ScanResult scan, BrowserSignals signals,
                                  AnalyzeOptions options, const AnalyzeProgressFunc& progress) {
    analysed.Add(static_cast<int64_t>(signals.Emails.size()));
    return AnalyzeWithOptions(ctx, std::move(id), std::move(scan), std::move(signals),
                              std::move(options), progress);
  });
  EngineProgress start = f.Start(Threads(1));
  EXPECT_EQ(start.ThreadsAnalyzed, 1);
  ASSERT_TRUE(f.scanner->calls.WaitCount(1, kWaitBound, "the scan"));
  // Fed while the scan is held: the one email given at the start plus these two make the 3
  // expected below, while the start report keeps its 1.
  f.runner->FeedSignals(Threads(2, "Late "));
  f.scanner->Release();
  ASSERT_TRUE(f.runner->Wait({}).found);
  EXPECT_EQ(analysed.All(), std::vector<int64_t>{3});
  EXPECT_EQ(f.runner->Progress().ThreadsAnalyzed, 3);
}

TEST(Runner, TheAnalysisReadsTheScanCatalogueUnlessTheScanWasCutShort) {
  tessaron::testing::TempHome home;
  const std::string root = (home.work() / "docs").string();
  for (const char* name : {"a.txt", "b.txt", "c.csv"}) {
    fs::create_directories(root);
    std::ofstream(root + "/" + name) << "x";
  }
  auto runner = NewRunner(std::make_shared<localfs::Service>());
  Record<int64_t> catalogued;  // files in the catalogue handed over; -1 for none
  runner->SetAnalyzeForTest([&](const core::Context& ctx, std::string id, localfs::ScanResult scan,
                                BrowserSignals signals, AnalyzeOptions options,
                                const AnalyzeProgressFunc& progress) {
    // Using -1 for a missing catalogue keeps it distinct from a catalogue that is present but
    // holds 0 files.
    catalogued.Add(options.ScanCatalogue ? static_cast<int64_t>(options.ScanCatalogue->FileCount())
                                         : -1);
    return AnalyzeWithOptions(ctx, std::move(id), std::move(scan), std::move(signals),
                              std::move(options), progress);
  });
  localfs::ScanOptions cutShort;
  // One below the three files on disk, so the scan stops at its limit and no catalogue is handed
  // over.
  cutShort.MaxFiles = 2;
  localfs::ScanOptions shallow;
  // A depth limit alone withholds the catalogue, even though the files here sit directly in the
  // root.
  shallow.MaxDepth = 3;
  for (const auto& options : {localfs::ScanOptions{}, cutShort, shallow}) {
    runner->StartBackground({}, {root}, options, {}, nullptr, nullptr);
    // Waiting inside the loop keeps the runs apart; a new start would cancel the one before, and
    // the recorded order has to match the order of the options.
    ASSERT_TRUE(runner->Wait({}).found);
  }
  EXPECT_EQ(catalogued.All(), (std::vector<int64_t>{3, -1, -1}));
}

// A scan of a real service that can feed the runner signals after handing the lists over.
class FeedingScanner final : public RunScanner {
 public:
  core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                        const localfs::ScanOptions& options, localfs::ScanResult* result,
                        const localfs::ProgressFunc& progress) override {
    return ScanRootsWithLists(ctx, roots, options, result, progress, nullptr);
  }
  core::Error ScanRootsWithLists(const core::Context& ctx, const std::vector<std::string>& roots,
                                 const localfs::ScanOptions& options, localfs::ScanResult* result,
                                 const localfs::ProgressFunc& progress,
                                 const localfs::ListsFunc& onLists) override {
    core::Error err = svc.ScanRoots(ctx, roots, options, result, progress,
                                    localfs::ScanCommitMode::kKeep, onLists);
    // Runs after the lists were handed over but before the scan returns to the runner, so signals
    // fed here arrive too late for the early onboarding run and yet before the analysis.
    if (afterLists) afterLists();
    return err;
  }
  localfs::Service svc;
  std::function<void()> afterLists;
};

// The onboarding run the prework makes from the signals held as the lists came is for the
// analysis only while no signals were fed since; a stand-in onboarding run gets none made.
TEST(Runner, TheEarlyOnboardingRunIsConfirmedOnlyForUnchangedSignals) {
  tessaron::testing::TempHome home;
  const std::string root = (home.work() / "docs").string();
  fs::create_directories(root);
  std::ofstream(root + "/report.csv") << "a,b\n1,2\n";
  auto scanner = std::make_shared<FeedingScanner>();
  auto runner = NewRunner(scanner);
  Record<int> holds;  // 1 when the analysis could take the early run, 0 when not
  runner->SetAnalyzeForTest([&](const core::Context& ctx, std::string id, localfs::ScanResult scan,
                                BrowserSignals signals, AnalyzeOptions options,
                                const AnalyzeProgressFunc& progress) {
    // Evaluated left to right: the prework must exist, must yield a result for this scan, and only
    // then is its onboarding run checked against the user and policy. Failing any step records 0.
    bool ok = options.Prework && options.Prework->Take(scan).has_value() &&
              options.Prework->OnboardingHolds(options.UserEmail, options.DiscoveryPolicy);
    holds.Add(ok ? 1 : 0);
    // The hook has already called Take on the prework, so the real analysis is run without it.
    options.Prework = nullptr;
    return AnalyzeWithOptions(ctx, std::move(id), std::move(scan), std::move(signals),
                              std::move(options), progress);
  });
  auto run = [&](const AnalyzeOptions& options) {
    runner->StartBackgroundWithOptions({}, {root}, {}, Threads(1), options, nullptr, nullptr);
    ASSERT_TRUE(runner->Wait({}).found);
  };
  run({});
  scanner->afterLists = [&] { runner->FeedSignals(Threads(1, "Late ")); };
  run({});
  scanner->afterLists = nullptr;
  AnalyzeOptions standIn;
  standIn.DiscoveryRunner = [](const std::vector<discovery::RawEvent>&, std::string_view,
                               const discovery::Policy&) {
    return std::vector<discovery::DiscoveredTask>{};
  };
  run(standIn);
  EXPECT_EQ(holds.All(), (std::vector<int>{1, 0, 0}));
}

TEST(Runner, NoReadableRootMeansNoScan) {
  Fixture f;
  EngineProgress start = f.runner->StartBackground({}, {(f.home.work() / "missing").string()}, {},
                                                   Threads(1), f.onProgress(), f.onDone());
  ASSERT_TRUE(f.runner->Wait({}).found);
  EXPECT_EQ(f.scanner->calls.Size(), 0u);
  // The single "files" report is the one made at the start; a scan would have added its own, as in
  // the first test.
  EXPECT_EQ(f.reports.Count([](const EngineProgress& p) { return p.Stage == "files"; }), 1u);
  EXPECT_EQ(f.reports.All().front().RunID, start.RunID);
  EXPECT_EQ(f.runner->Progress().FilesScanned, 0);
}

TEST(Runner, FilterReadableEngineRoots) {
  tessaron::testing::TempHome home;
  fs::path empty = home.work() / "Empty";
  fs::path lower = home.work() / "empty";
  fs::create_directories(empty);
  fs::create_directories(lower);
  std::ofstream(home.work() / "file.txt") << "x";
  const std::string emptyCanon = fs::canonical(empty).string();
  // Of five inputs two remain: the missing path and the plain file are dropped, and the spelling
  // with a trailing slash folds into the first folder's canonical path. The order of the input is
  // kept.
  std::vector<std::string> kept = filterReadableEngineRoots(
      {empty.string(), (home.work() / "missing").string(), (home.work() / "file.txt").string(),
       empty.string() + "/", lower.string()});
  // Linux names keep their case, so the two spellings are two folders.
  EXPECT_EQ(kept, (std::vector<std::string>{emptyCanon, fs::canonical(lower).string()}));
}

}  // namespace
}  // namespace tessaron::localengine
