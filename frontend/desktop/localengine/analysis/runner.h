// The local engine's one long-lived object: it accumulates the harvested work signals fed to it,
// runs discovery in the background (the readable folders among the given roots, their scan by
// the local file service, then the analysis), and keeps the latest brief and progress.
//
//   auto runner = localengine::NewRunner(service);
//   runner->FeedSignals(signals);
//   auto start = runner->StartBackgroundWithOptions(ctx, roots, {}, {}, options, onProgress,
//                                                   onDone);
//   auto [brief, found, err] = runner->Wait(ctx);
//
// At most one run counts: a start cancels the run before it, and a run that was overtaken or
// reset changes nothing any more. Every reader gets a deep copy.
//
// Threads and locks: every member may be called from any thread. One lock guards the signals,
// the progress and the latest brief; it is held only for field updates, merges and copies, never
// across a scan, an analysis or a callback. Each run has a task of its own; the runner's
// destructor cancels the current run and ends every run task with a bounded wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/analysis/analysis.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

using ProgressCallback = std::function<void(const EngineProgress&)>;
using DoneCallback = std::function<void(const DiscoveryBrief&)>;

struct WaitAnswer {
  DiscoveryBrief brief;
  bool found = false;
  core::Error err;
};

// How a run reaches the folders; the local file service in the program, a held one in tests.
class RunScanner {
 public:
  virtual ~RunScanner() = default;
  virtual core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                                const localfs::ScanOptions& options, localfs::ScanResult* result,
                                const localfs::ProgressFunc& progress) = 0;
  // The same, handing the result's lists to onLists as soon as they are final, when the
  // scanner can (see localfs::ListsFunc); one that cannot just scans.
  virtual core::Error ScanRootsWithLists(const core::Context& ctx,
                                         const std::vector<std::string>& roots,
                                         const localfs::ScanOptions& options,
                                         localfs::ScanResult* result,
                                         const localfs::ProgressFunc& progress,
                                         const localfs::ListsFunc& /*onLists*/) {
    return ScanRoots(ctx, roots, options, result, progress);
  }
  // The catalogue the last scan committed, when the scanner keeps one; the analysis then reads
  // its files rather than walking the roots again.
  virtual std::optional<localfs::CatalogueView> Catalogue() const { return std::nullopt; }
};

class Runner final : public localdata::EngineRunner {
 public:
  struct Shared;
  explicit Runner(std::shared_ptr<RunScanner> scanner);
  ~Runner() override;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void FeedSignals(const BrowserSignals& signals);
  BrowserSignals SignalsSnapshot();
  // Returns the start report, already passed to onProgress on this thread.
  EngineProgress StartBackgroundWithOptions(const core::Context& ctx,
                                            const std::vector<std::string>& roots,
                                            const localfs::ScanOptions& scanOptions,
                                            const BrowserSignals& signals,
                                            const AnalyzeOptions& options,
                                            ProgressCallback onProgress, DoneCallback onDone);
  EngineProgress StartBackground(const core::Context& ctx, const std::vector<std::string>& roots,
                                 const localfs::ScanOptions& scanOptions,
                                 const BrowserSignals& signals, ProgressCallback onProgress,
                                 DoneCallback onDone);
  // Waits for the run started last before the call (released only after its on-done returned),
  // or until ctx ends: then an empty brief, false and ctx's error.
  WaitAnswer Wait(const core::Context& ctx);
  // The latest stored brief (a copy) and whether there is one.
  std::pair<DiscoveryBrief, bool> Latest();
  EngineProgress Progress();
  // Forgets everything and cancels the current run without waiting for it.
  void Reset() override;

  // Replaces the analysis (tests); none restores it.
  using AnalyzeFunc = std::function<core::Result<DiscoveryBrief>(
      const core::Context&, std::string runID, localfs::ScanResult, BrowserSignals, AnalyzeOptions,
      const AnalyzeProgressFunc&)>;
  void SetAnalyzeForTest(AnalyzeFunc analyze);

 private:
  std::shared_ptr<Shared> s_;
};

// A runner over the local file service; its runs keep the grants they do not cover.
std::shared_ptr<Runner> NewRunner(std::shared_ptr<localfs::Service> service);
std::shared_ptr<Runner> NewRunner(std::shared_ptr<RunScanner> scanner);

// The readable canonical folders among the paths, in order, each folder once. Keyed by the exact
// canonical path: Linux file names keep letter case, so two spellings that differ in case are
// two folders. An empty folder is readable.
std::vector<std::string> filterReadableEngineRoots(const std::vector<std::string>& paths);

}  // namespace tessaron::localengine
