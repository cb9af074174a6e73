// The discovery folder's own helpers, for its files, its tests and fuzz targets and the engine's
// driver; the rest of the engine calls the folder through discovery.h.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/desktop/localengine/discovery/discovery.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

// ---- Activity events (events.cpp) ---------------------------------------------------------------

// "evt_", the kind, "_" and 12 hexadecimal digits of a hash over the kind and the trimmed,
// lower-cased text.
std::string stableDiscoveryEventID(std::string_view kind, std::string_view text);
// RFC 3339 in UTC with the fraction's trailing zeros dropped; empty for the zero instant.
std::string formatSeedTime(core::Time t);
// BuildDiscoveryEvents over a scan as sanitizeScanForEngine left it, which is not sanitised
// again (the signals are). Without inTimeOrder the events come in the order they were made:
// for the onboarding run, which orders them by time and identifier itself (identifiers never
// repeat within one call, so that order is the same).
std::vector<discovery::RawEvent> buildDiscoveryEventsOfSanitizedScan(
    const localfs::ScanResult& scan, const BrowserSignals& signals, bool inTimeOrder);
// The events of the signals alone, in the order buildDiscoveryEventsOfSanitizedScan makes them.
std::vector<discovery::RawEvent> buildSignalEvents(const BrowserSignals& signals);

// ---- Discovered-task facts, titles and cadence (facts.cpp) --------------------------------------

// The sample cleaners: each keeps the first of its duplicates, in the order given, and never
// returns more items than it got.
std::vector<std::string> sanitizeDiscoveredFiles(const std::vector<std::string>& files);
std::vector<std::string> sanitizeDiscoveredURLs(const std::vector<std::string>& urls);
std::vector<std::string> sanitizeDiscoveredSteps(const std::vector<std::string>& steps);
std::vector<std::string> sanitizeDiscoveredTexts(const std::vector<std::string>& texts);
// Every leading "re:", "fwd:" and "fw:", in any letter case, removed.
std::string stripEmailReplyPrefixes(std::string_view subject);
// Empty when no title can be made.
std::string deriveDiscoveredTaskTitle(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& files,
                                      const discovery::DiscoveredTask& task);
// Never empty: the rule's cadence, else the median gap's, else "on_meeting_end" for a
// follow-up of a calendar series, else "recurring".
std::string deriveDiscoveryCadence(std::string_view rrule, std::chrono::nanoseconds medianCadence,
                                   std::string_view calendarSeries, std::string_view calendarLink);
// A task's confidence as proposals and the model's evidence show it: within [0.5, 0.99].
double clampDiscoveredConfidence(double confidence);

// ---- Discovered-task proposal content (content.cpp) ---------------------------------------------

// The cleaned facts of one discovered task that its proposal's texts are built from.
struct DiscoveredTaskFacts {
  const discovery::DiscoveredTask* task = nullptr;  // never null when passed to a builder
  std::string title;
  std::string cadence;
  std::vector<std::string> files;
  std::vector<std::string> templates;
  std::vector<std::string> steps;
  std::vector<std::string> texts;
  std::string series;
  std::string link;
};

// Host and path of an address template (no port, no trailing slash), else the template itself
// without a trailing slash; at most 48 bytes plus an ellipsis.
std::string displayURLTemplateLabel(std::string_view tmpl);
// At most four receipts: files, the calendar series, address templates, a subject; the steps
// only when none of those gave one.
std::vector<Receipt> buildDiscoveredTaskReceipts(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredWhySpotted(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredSummary(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredSourceLabel(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredDraftPreview(const DiscoveredTaskFacts& facts);
std::vector<ProposalMetric> buildDiscoveredMetrics(const DiscoveredTaskFacts& facts);

// ---- The onboarding run and its proposals (onboard.cpp) -----------------------------------------

// An unnamed or invalid policy is replaced by the default; with no event nothing is called; the
// runner, when given, stands in for the onboarding run.
std::vector<discovery::DiscoveredTask> runHybridOnboardingWith(std::string_view userEmail,
                                                               const DiscoveryRunnerFunc& runner,
                                                               const localfs::ScanResult& scan,
                                                               const BrowserSignals& signals,
                                                               discovery::Policy policy);
// 76 for a score that is not above 0, 96 for infinity, else 76 + 20 × (1 − e^(−1.25x)) to one
// decimal.
double mapOnboardScoreToProposalScore(double x);
std::string normalizeDedupeTitle(std::string_view title);
// A file's keys: the slashed, lower-cased path, the lower-cased base name and readable title.
using FileKeySet = std::unordered_set<std::string>;
bool matchesFileKeySet(const FileKeySet& set, std::string_view path);
// The series of a calendar receipt's location ("Calendar · series"), lower case; else empty.
std::string extractCalendarSeriesFromLocation(std::string_view location);

}  // namespace tessaron::localengine
