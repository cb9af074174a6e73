// The engine runner: one current run at a time, its progress and brief kept, and every run that
// was overtaken or reset unable to change them. Which run is current is decided by a sequence
// number under the lock; a run compares its own number before every store.
#include "frontend/desktop/localengine/analysis/runner.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/task.h"
#include "core/time.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {

namespace {

// Shared by every runner of the process, so run identifiers never repeat within it.
std::atomic<uint64_t> runCounter{0};

constexpr const char* kStartDetail = "Scanning your work folders for recurring spreadsheets\u2026";

int64_t ThreadCount(const BrowserSignals& s) {
  return static_cast<int64_t>(s.Meetings.size() + s.Emails.size() + s.Chats.size());
}

int64_t MillisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

std::string Format(const char* fmt, int64_t a) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(a));
  return buf;
}

std::string Format(const char* fmt, int64_t a, int64_t b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(a), static_cast<long long>(b));
  return buf;
}

// The deepest folder level the transcript and repository searches read: a scan that stops
// above it cannot stand in for their own walks.
constexpr int64_t kCatalogueDepth = 6;

class ServiceScanner final : public RunScanner {
 public:
  explicit ServiceScanner(std::shared_ptr<localfs::Service> svc) : svc_(std::move(svc)) {}
  core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                        const localfs::ScanOptions& options, localfs::ScanResult* result,
                        const localfs::ProgressFunc& progress) override {
    // A granted folder that cannot be read for the moment keeps its grant and its paths.
    return ScanRootsWithLists(ctx, roots, options, result, progress, nullptr);
  }
  core::Error ScanRootsWithLists(const core::Context& ctx, const std::vector<std::string>& roots,
                                 const localfs::ScanOptions& options, localfs::ScanResult* result,
                                 const localfs::ProgressFunc& progress,
                                 const localfs::ListsFunc& onLists) override {
    return svc_->ScanRoots(ctx, roots, options, result, progress, localfs::ScanCommitMode::kKeep,
                           onLists);
  }
  std::optional<localfs::CatalogueView> Catalogue() const override { return svc_->Catalogue(); }

 private:
  std::shared_ptr<localfs::Service> svc_;
};

// Frees what the runs hand over on a thread of its own, one hand-over at a time: freeing a
// large onboarding run's working state took a sixth of that run, and nothing waits for it. The next
// hand-over and the end of the runner wait for the one before; freeing reads nothing but
// memory, so that wait is bounded by what was handed over.
class LaterRelease {
 public:
  ~LaterRelease() { Wait(); }

  void Release(std::shared_ptr<void> held) {
    if (!held) return;
    auto box = std::make_shared<std::shared_ptr<void>>(std::move(held));
    // Each thread waits for the one before it, so the caller never does and Wait, joining the
    // last, has joined them all.
    core::MutexLock lock(mu_);
    auto previous = std::make_shared<std::thread>(std::move(thread_));
    try {
      thread_ = std::thread([box, previous] {
        if (previous->joinable()) previous->join();
        box->reset();
      });
    } catch (const std::system_error&) {
      thread_ = std::move(*previous);
      lock.Unlock();
      box->reset();  // no thread to be had: freed here
    }
  }

  void Wait() {
    std::thread last;
    {
      core::MutexLock lock(mu_);
      last = std::move(thread_);
    }
    if (last.joinable()) last.join();
  }

 private:
  core::Mutex mu_;
  std::thread thread_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace

struct Runner::Shared {
  explicit Shared(std::shared_ptr<RunScanner> sc) : scanner(std::move(sc)) {}

  const std::shared_ptr<RunScanner> scanner;
  const std::shared_ptr<LaterRelease> release = std::make_shared<LaterRelease>();

  core::Mutex mu;
  uint64_t runSeq TESSARON_GUARDED_BY(mu) = 0;
  core::CancelFunc cancel TESSARON_GUARDED_BY(mu);
  // Ends when the task of the run started last has ended.
  std::optional<core::Context> done TESSARON_GUARDED_BY(mu);
  bool running TESSARON_GUARDED_BY(mu) = false;
  BrowserSignals signals TESSARON_GUARDED_BY(mu);
  // Raised with every change of signals, so that a run can tell they are those it saw before.
  uint64_t signalsVersion TESSARON_GUARDED_BY(mu) = 0;
  EngineProgress progress TESSARON_GUARDED_BY(mu);
  std::optional<DiscoveryBrief> latest TESSARON_GUARDED_BY(mu);
  AnalyzeFunc analyze TESSARON_GUARDED_BY(mu);

  core::Mutex tasksMu;
  std::vector<std::unique_ptr<core::Task>> tasks TESSARON_GUARDED_BY(tasksMu);

  // Stores the report and passes it on only while seq is the current run.
  void Report(uint64_t seq, const EngineProgress& p, const ProgressCallback& onProgress) {
    {
      core::MutexLock lock(mu);
      if (seq != runSeq) return;
      progress = p;
    }
    if (onProgress) onProgress(p);
  }

  void MarkStopped(uint64_t seq) {
    core::MutexLock lock(mu);
    if (seq != runSeq) return;
    running = false;
    cancel = nullptr;
  }

  struct Run {
    uint64_t seq = 0;
    std::string id;
    std::chrono::steady_clock::time_point started;
    int64_t startThreads = 0;
    std::vector<std::string> roots;
    localfs::ScanOptions scanOptions;
    AnalyzeOptions options;
    ProgressCallback onProgress;
    DoneCallback onDone;
  };

  void Execute(const core::Context& ctx, const Run& run) {
    EngineProgress base;
    base.RunID = run.id;

    localfs::ScanResult scan;
    AnalyzeOptions options = run.options;
    if (!options.ReleaseLater) {
      options.ReleaseLater = [release = release](std::shared_ptr<void> held) {
        release->Release(std::move(held));
      };
    }
    std::vector<std::string> roots = filterReadableEngineRoots(run.roots);
    // Its work is bounded and joined at the latest when this run returns.
    std::shared_ptr<ScanPrework> prework;
    std::optional<uint64_t> earlySignals;  // the version of the signals the prework was given
    if (!roots.empty()) {
      auto onScan = [&](const localfs::ScanProgress& sp) {
        EngineProgress p = base;
        p.Stage = "files";
        p.Detail = Format("Scanning local folders (%lld files, %lld spreadsheets)\u2026",
                          sp.ScannedFiles, sp.MatchedSpreadsheets);
        p.FilesScanned = sp.ScannedFiles;
        p.ThreadsAnalyzed = run.startThreads;
        p.ElapsedMs = MillisSince(run.started);
        Report(run.seq, p, run.onProgress);
      };
      localfs::ScanResult found;
      // What needs only the scan's lists starts while the scan still builds its catalogue; the
      // onboarding run too, from the signals held now, unless a stand-in replaces that run.
      auto onLists = [&](localfs::ScanResult lists) {
        std::optional<ScanPrework::Onboarding> onboarding;
        if (!options.DiscoveryRunner) {
          core::MutexLock lock(mu);
          if (run.seq == runSeq) {
            onboarding = ScanPrework::Onboarding{CloneSignals(signals), options.DiscoveryPolicy};
            earlySignals = signalsVersion;
          }
        }
        prework = std::make_shared<ScanPrework>(ctx, std::move(lists), options.UserEmail,
                                                std::move(onboarding));
      };
      core::Error err =
          scanner->ScanRootsWithLists(ctx, roots, run.scanOptions, &found, onScan, onLists);
      if (ctx.Done()) {
        MarkStopped(run.seq);
        return;
      }
      // A failed scan is no failure of the run: it goes on with the signals alone.
      if (!err) {
        scan = std::move(found);
        options.Prework = prework;
        // Read right after the commit; a later scan of other folders leaves these files in
        // place, and the analysis keeps only files under this scan's roots.
        // A scan cut short by its file limit left folders unlisted: the searches walk then.
        const localfs::ScanOptions limits = run.scanOptions.withDefaults();
        if (limits.MaxDepth >= kCatalogueDepth && scan.TotalFiles < limits.MaxFiles) {
          options.ScanCatalogue = scanner->Catalogue();
        }
      }
    }

    BrowserSignals snapshot;
    AnalyzeFunc analyzeFn;
    {
      core::MutexLock lock(mu);
      if (run.seq != runSeq) return;
      snapshot = CloneSignals(signals);
      if (options.Prework && earlySignals == signalsVersion) options.Prework->ConfirmSignals();
      analyzeFn = analyze;
    }
    const int64_t threads = ThreadCount(snapshot);
    const int64_t totalFiles = scan.TotalFiles;

    auto onStage = [&](std::string_view stage, std::string_view detail, int64_t count) {
      EngineProgress p = base;
      p.Stage = std::string(stage);
      p.Detail = std::string(detail);
      p.FilesScanned = totalFiles;
      p.ThreadsAnalyzed = count;
      p.ElapsedMs = MillisSince(run.started);
      Report(run.seq, p, run.onProgress);
    };
    core::Result<DiscoveryBrief> analysed =
        analyzeFn ? analyzeFn(ctx, run.id, std::move(scan), std::move(snapshot), options, onStage)
                  : AnalyzeWithOptions(ctx, run.id, std::move(scan), std::move(snapshot), options,
                                       onStage);
    if (!analysed.ok() || ctx.Done()) {
      MarkStopped(run.seq);
      return;
    }
    DiscoveryBrief brief = std::move(analysed).value();
    brief.ElapsedMs = MillisSince(run.started);

    EngineProgress final = base;
    final.Stage = "ready";
    final.Detail = Format("Prepared %lld tailored workflow proposals",
                          static_cast<int64_t>(brief.Proposals.size()));
    final.FilesScanned = totalFiles;
    final.ThreadsAnalyzed = threads;
    final.ProposalsFound = static_cast<int64_t>(brief.Proposals.size());
    final.ElapsedMs = brief.ElapsedMs;
    final.Done = true;

    // The stored brief is the run's own unless on-done is handed one too.
    DiscoveryBrief stored = run.onDone ? CloneBrief(brief) : std::move(brief);
    std::optional<DiscoveryBrief> replaced;
    {
      core::MutexLock lock(mu);
      if (run.seq != runSeq) return;
      replaced = std::exchange(latest, std::move(stored));
      progress = final;
      running = false;
      cancel = nullptr;
    }
    // The brief it replaces holds the scan before: freed off the path too.
    if (replaced) release->Release(std::make_shared<DiscoveryBrief>(std::move(*replaced)));
    if (run.onProgress) run.onProgress(final);
    if (run.onDone) run.onDone(brief);
  }
};

Runner::Runner(std::shared_ptr<RunScanner> scanner)
    : s_(std::make_shared<Shared>(std::move(scanner))) {}

Runner::~Runner() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(s_->mu);
    ++s_->runSeq;
    cancel = std::move(s_->cancel);
    s_->running = false;
  }
  if (cancel) cancel();
  std::vector<std::unique_ptr<core::Task>> tasks;
  {
    core::MutexLock lock(s_->tasksMu);
    tasks.swap(s_->tasks);
  }
  for (auto& t : tasks) t->Stop();
  s_->release->Wait();
}

void Runner::FeedSignals(const BrowserSignals& signals) {
  core::MutexLock lock(s_->mu);
  s_->signals = mergeBrowserSignals(s_->signals, signals);
  ++s_->signalsVersion;
}

BrowserSignals Runner::SignalsSnapshot() {
  core::MutexLock lock(s_->mu);
  return CloneSignals(s_->signals);
}

EngineProgress Runner::StartBackgroundWithOptions(
    const core::Context& ctx, const std::vector<std::string>& roots,
    const localfs::ScanOptions& scanOptions, const BrowserSignals& signals,
    const AnalyzeOptions& options, ProgressCallback onProgress, DoneCallback onDone) {
  auto [runCtx, runCancel] = core::Context::WithCancel(ctx);
  auto [doneCtx, closeDone] = core::Context::WithCancel(core::Context::Background());

  Shared::Run run;
  const uint64_t n = runCounter.fetch_add(1) + 1;
  run.id = "eng_" + std::to_string(core::UnixMillis(core::SystemClock().Now())) + "_" +
           std::to_string(n);
  run.started = std::chrono::steady_clock::now();

  EngineProgress start;
  start.RunID = run.id;
  start.Stage = "files";
  start.Detail = kStartDetail;

  core::CancelFunc previous;
  {
    core::MutexLock lock(s_->mu);
    previous = std::move(s_->cancel);
    s_->signals = mergeBrowserSignals(s_->signals, signals);
    ++s_->signalsVersion;
    start.ThreadsAnalyzed = ThreadCount(s_->signals);
    run.seq = ++s_->runSeq;
    s_->cancel = runCancel;
    s_->running = true;
    s_->done = doneCtx;
    s_->progress = start;
  }
  if (previous) previous();
  if (onProgress) onProgress(start);

  run.startThreads = start.ThreadsAnalyzed;
  run.roots = roots;
  run.scanOptions = scanOptions;
  run.options = options;
  run.onProgress = std::move(onProgress);
  run.onDone = std::move(onDone);

  auto task = std::make_unique<core::Task>();
  std::shared_ptr<Shared> shared = s_;
  task->Start(runCtx, "engine-run " + run.id,
              [shared, run = std::move(run), cancel = runCancel,
               close = closeDone](const core::Context& taskCtx) {
                shared->Execute(taskCtx, run);
                cancel();
                close();
              });
  {
    core::MutexLock lock(s_->tasksMu);
    // Runs that ended are let go; their threads have returned, so this waits for nothing.
    std::erase_if(s_->tasks, [](const std::unique_ptr<core::Task>& t) { return !t->Running(); });
    s_->tasks.push_back(std::move(task));
  }
  return start;
}

EngineProgress Runner::StartBackground(const core::Context& ctx,
                                       const std::vector<std::string>& roots,
                                       const localfs::ScanOptions& scanOptions,
                                       const BrowserSignals& signals, ProgressCallback onProgress,
                                       DoneCallback onDone) {
  return StartBackgroundWithOptions(ctx, roots, scanOptions, signals, {}, std::move(onProgress),
                                    std::move(onDone));
}

WaitAnswer Runner::Wait(const core::Context& ctx) {
  std::optional<core::Context> done;
  {
    core::MutexLock lock(s_->mu);
    done = s_->done;
  }
  if (done) {
    auto [either, wake] = core::Context::WithCancel(ctx);
    core::ScopedOnDone onRunEnd(*done, wake);
    either.Wait();
    if (!done->Done()) return {DiscoveryBrief{}, false, ctx.Err()};
  }
  auto [brief, found] = Latest();
  return {std::move(brief), found, {}};
}

std::pair<DiscoveryBrief, bool> Runner::Latest() {
  core::MutexLock lock(s_->mu);
  if (!s_->latest) return {DiscoveryBrief{}, false};
  return {CloneBrief(*s_->latest), true};
}

EngineProgress Runner::Progress() {
  core::MutexLock lock(s_->mu);
  return s_->progress;
}

void Runner::Reset() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(s_->mu);
    cancel = std::move(s_->cancel);
    s_->cancel = nullptr;
    ++s_->runSeq;
    s_->running = false;
    s_->signals = {};
    ++s_->signalsVersion;
    s_->progress = {};
    s_->latest.reset();
  }
  if (cancel) cancel();
}

void Runner::SetAnalyzeForTest(AnalyzeFunc analyze) {
  core::MutexLock lock(s_->mu);
  s_->analyze = std::move(analyze);
}

std::shared_ptr<Runner> NewRunner(std::shared_ptr<localfs::Service> service) {
  return std::make_shared<Runner>(std::make_shared<ServiceScanner>(std::move(service)));
}

std::shared_ptr<Runner> NewRunner(std::shared_ptr<RunScanner> scanner) {
  return std::make_shared<Runner>(std::move(scanner));
}

std::vector<std::string> filterReadableEngineRoots(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    core::Result<std::string> canonical = localfs::CanonicalRoot(path);
    if (!canonical.ok()) continue;
    DIR* dir = ::opendir(canonical->c_str());
    if (!dir) continue;
    errno = 0;
    ::readdir(dir);
    const bool readFailed = errno != 0;
    ::closedir(dir);
    if (readFailed) continue;
    if (!seen.insert(*canonical).second) continue;
    out.push_back(*canonical);
  }
  return out;
}

}  // namespace tessaron::localengine
