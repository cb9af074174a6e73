// The bridge into work-pattern discovery: the content-identified activity events a run makes of
// its folder scan and harvested signals, the onboarding run of discovery over them (or the run's
// own stand-in) under a checked policy, and the recurring-task proposals made of the tasks it
// finds, merged into the rule-based ones under the six-proposal limit; the discovered loops as
// the model synthesis's evidence holds them.
//
// Who calls what: the analysis runs the onboarding and merges its proposals; the model
// synthesis reads the discovered loops; other packages may make the events and the proposals.
//
// Thread-safety: every function may be called from any number of threads at once; only the
// onboarding run's own state is built per call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/discovery/onboarding.h"
#include "core/json.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/records/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- Activity events (events.cpp) ---------------------------------------------------------------

// The run's activity events for work-pattern discovery, in time order (then kind, then
// identifier): one per e-mail, chat, meeting, calendar event, browser visit and download, and
// one file-save event per eligible spreadsheet or recurring file of the scan. Both inputs are
// sanitised here first. Identifiers depend on content only ("evt_", the kind, "_", 12
// hexadecimal digits, and "_2", "_3" for repeats within one call).
std::vector<discovery::RawEvent> BuildDiscoveryEvents(const localfs::ScanResult& scan,
                                                      const BrowserSignals& signals);

// The file events alone, in the order they are made there; their identifiers never meet those
// of the other kinds, so the two lists together are the events of that call.
std::vector<discovery::RawEvent> buildFileEventsOfSanitizedScan(const localfs::ScanResult& scan);

// ---- Discovered-task facts (facts.cpp) ----------------------------------------------------------

// One discovered recurring loop as the model synthesis's evidence holds it.
struct DossierDiscoveredLoop {
  std::string Title;
  std::string Cadence;
  int64_t EpisodeCount = 0;
  int64_t DistinctDays = 0;
  std::string CalendarSeriesID;
  std::string CalendarLink;
  std::vector<std::string> CoreSteps;
  std::vector<std::string> SampleFiles;
  std::vector<std::string> SampleURLs;
  double Confidence = 0;
};
// At most five loops, best onboarding score first; retired and unnamed tasks left out.
std::vector<DossierDiscoveredLoop> buildDossierDiscoveredLoops(
    const std::vector<discovery::DiscoveredTask>& tasks);
core::Json ToJson(const DossierDiscoveredLoop& v);

// ---- The onboarding run and its proposals (onboard.cpp) -----------------------------------------

// The policy the options name (else the default) handed to runHybridOnboardingWith, over a scan
// as sanitizeScanForEngine left it. With remains, the onboarding run's working state is left
// there to be freed later (nothing when a stand-in runs).
// With prepared (the prework's for this scan) holding file events, they are taken over
// instead of being made again.
std::vector<discovery::DiscoveredTask> runHybridOnboardingWithOptions(
    const localfs::ScanResult& scan, const BrowserSignals& signals, const AnalyzeOptions& opts,
    std::shared_ptr<void>* remains = nullptr, ScanPrework::Prepared* prepared = nullptr);
// The standard onboarding run (no stand-in) over the file events of a sanitised scan
// (buildFileEventsOfSanitizedScan) and the events of the signals: the tasks of
// runHybridOnboardingWithOptions over that scan and those signals.
std::vector<discovery::DiscoveredTask> runOnboardingOverFileEvents(
    std::vector<discovery::RawEvent> fileEvents, const BrowserSignals& signals,
    const AnalyzeOptions& opts, std::shared_ptr<void>* remains);

// The "recurring_task" proposals made from the discovered tasks that offer something the
// existing proposals do not (another identifier, title, calendar series, file, template or
// topic), best first. Retired, unnamed, private and evidence-less tasks are left out.
std::vector<WorkProposal> ProposalsFromDiscoveredTasks(
    const std::vector<discovery::DiscoveredTask>& tasks, const std::vector<WorkProposal>& existing);

// The discovered proposals, each with its workflow specification, appended while the list has
// room for six, then each in place of the first lowest-scored proposal below it (a sole live
// dashboard is never the one replaced). The list is not re-ordered.
std::vector<WorkProposal> mergeDiscoveredTaskProposals(
    const std::vector<WorkProposal>& proposals, const std::vector<discovery::DiscoveredTask>& tasks,
    const std::vector<ExtractedSignal>& behavioural, const std::vector<LocalRepoInfo>& repos,
    const std::vector<const SheetIntel*>& sheets, const BrowserSignals& signals);

// The cadence an RFC 5545 rule states ("weekdays", "biweekly", "weekly (Mon)", "every 3 weeks
// (Tue)", "monthly"…); empty when it states none, a bare frequency word included.
std::string parseRRuleCadence(std::string_view rrule);

}  // namespace tessaron::localengine
