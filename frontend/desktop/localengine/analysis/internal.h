// The analysis folder's own helpers, for its files, its tests, fuzz targets and benchmarks and
// the engine's driver; other packages call the folder through analysis.h and runner.h. The
// folder is the top of the engine, so this header brings in the headers of every folder below.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/desktop/localengine/analysis/analysis.h"
#include "frontend/desktop/localengine/discovery/discovery.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/records/internal.h"
#include "frontend/desktop/localengine/synthesis/synthesis.h"
#include "frontend/desktop/localengine/tour/tour.h"

namespace tessaron::localengine {

// ---- Work beside the analysis (analyzer.cpp, prework.cpp) ---------------------------------------

// Work of an analysis whose result is wanted only later, on a thread of its own, joined at
// the latest when the analysis returns (a cancelled one waits for it: such work is bounded by
// its input, and what reads files stops with the context). Where no thread can be had, it runs
// on the caller's at the join. What the work reads must stay unchanged until the join.
template <typename T>
class Beside {
 public:
  explicit Beside(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { result_ = work_(); });
    } catch (const std::system_error&) {
    }
  }
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  T Join() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      result_ = work_();
    }
    return std::move(result_);
  }

 private:
  std::function<T()> work_;
  T result_{};
  std::thread thread_;
};

// ---- The analysis run (analyzer.cpp) ------------------------------------------------------------

using ModelStepFunc = std::function<ModelStepResult(const ModelStepInputs&)>;
// AnalyzeWithOptions with its model step given (none: the step is skipped).
core::Result<DiscoveryBrief> analyzeWithModelStep(const core::Context& ctx, std::string runID,
                                                  localfs::ScanResult scan, BrowserSignals signals,
                                                  const AnalyzeOptions& options,
                                                  const AnalyzeProgressFunc& progress,
                                                  const ModelStepFunc& modelStep);

// ---- Local meeting transcripts (transcripts.cpp) ------------------------------------------------

// A .vtt or .srt file, or a .txt or .md file whose name or folder name holds a meeting word.
bool isLocalMeetingFilename(std::string_view name, std::string_view parent);
std::string inferLocalTranscriptProvider(std::string_view path);
// One file's bytes as a meeting; nothing when no transcript line is left.
std::optional<MeetingSignal> parseLocalTranscriptBytes(std::string_view data, std::string_view path,
                                                       core::Time modTime);
// The sheet the meeting most plainly talks about (a score of 20 at least), or null.
const SheetIntel* matchMeetingToSheet(const SheetList& sheets, const MeetingSignal& meeting);
const SheetIntel* matchMeetingToSheet(const std::vector<const SheetIntel*>& sheets,
                                      const MeetingSignal& meeting);

// ---- Rule-based workflow proposals (proposals.cpp) ----------------------------------------------

// Stable: by score, higher first, then by identifier in byte order.
void sortProposals(std::vector<WorkProposal>* list);
// At most six, the two lists alternating: the other list first for a builder, else dashboards.
std::vector<WorkProposal> interleaveProposals(std::vector<WorkProposal> dashboards,
                                              std::vector<WorkProposal> others, bool builder);

// ---- Signal merge (runner_merge.cpp) ------------------------------------------------------------

// The fields that make two deliveries the same item, joined with "|" and lower-cased.
std::string meetingDedupeKey(const MeetingSignal& m);
std::string emailDedupeKey(const EmailSignal& e);
std::string chatDedupeKey(const ChatSignal& c);
std::string calendarDedupeKey(const CalendarSignal& c);
std::string browserVisitDedupeKey(const BrowserVisitSignal& v);
std::string browserDownloadDedupeKey(const BrowserDownloadSignal& d);
// existing, then the entries of incoming whose keys are new; each list capped from its front;
// tools added case-insensitively; the pain goal sanitised, incoming's when it survives that.
BrowserSignals mergeBrowserSignals(const BrowserSignals& existing, const BrowserSignals& incoming);

}  // namespace tessaron::localengine
