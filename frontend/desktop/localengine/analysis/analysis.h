// The analysis run: one discovery analysis of a folder scan and the harvested signals, its
// stages in a fixed order (sanitising, spreadsheets, transcripts, repositories and their issues,
// harness, signals, thread correlation, job profile, rule-based proposals, the bridge into
// discovery, the optional model step, the onboarding tour), three progress reports and three
// cancellation points. The runner (runner.h) runs it in the background.
//
// Who calls it: the runner; other packages take the runner, and tools run the analysis, or its
// transcript search and rule-based proposals alone, by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- The analysis run (analyzer.cpp) ------------------------------------------------------------

// (stage, detail, thread count), called on the analysis' own thread.
using AnalyzeProgressFunc =
    std::function<void(std::string_view stage, std::string_view detail, int64_t threads)>;

// One discovery analysis of a scan and the harvested signals. Reports "schemas", "messages" and
// "synthesizing" in that order; a context found ended before one of them gives its error and no
// further report. An empty run id becomes "eng_" and the start in Unix milliseconds. Starts no
// thread and takes no lock; the result shares nothing with the inputs.
core::Result<DiscoveryBrief> AnalyzeWithOptions(const core::Context& ctx, std::string runID,
                                                localfs::ScanResult scan, BrowserSignals signals,
                                                AnalyzeOptions options,
                                                const AnalyzeProgressFunc& progress);

// ---- Local meeting transcripts (transcripts.cpp) ------------------------------------------------

// The newest five transcripts that parse, from a bounded walk of the scan's roots.
std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan);
// The same search over the files a committed scan of the roots catalogued, without touching the
// disk until the candidates are read: no folder is listed again.
std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan,
                                                       const localfs::CatalogueView& catalogue);

// ---- Rule-based workflow proposals (proposals.cpp) ----------------------------------------------

// At most six proposals, each with its workflow specification; either harness may be null.
std::vector<WorkProposal> synthesizeProposals(
    const std::vector<const SheetIntel*>& sheets, const std::vector<ThreadMatch>& matches,
    const CompanyHarness* company, const UserHarness* user, const localfs::ScanResult& scan,
    const BrowserSignals& signals, const std::vector<ExtractedSignal>& behavioural);

}  // namespace tessaron::localengine
