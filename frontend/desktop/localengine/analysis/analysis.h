// The analysis run: one discovery analysis of a folder scan and the harvested signals, its
// stages in a fixed order (sanitising, spreadsheets, transcripts, repositories and their issues,
// harness, signals, thread correlation, job profile, rule-based proposals, the bridge into
// discovery, the optional model step, the onboarding tour), three progress reports and three
// cancellation points. The runner (runner.h) runs it in the background.
//
// Who calls it: the runner; other packages take the runner, and tools run the analysis by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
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

}  // namespace tessaron::localengine
