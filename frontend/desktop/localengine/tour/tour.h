// The onboarding tour: four samples built from what one discovery run found (a prepared reply,
// a task that can become recurring, a live spreadsheet summary and a huddle follow-up), by fixed
// rules and without a model call. A sample that cannot be grounded in the user's own work is
// left out; a missing reply sample is explained by a fixed reason code.
//
// Every function here only reads its arguments and tables built once, so any number of tasks
// may call them at once. Limits are in characters (code points) and are applied by
// sanitizeTourText, which also blanks unsafe text.
//
// Who calls it: the analysis, after the model step; the prepared reply counts a model-made
// draft only when the run's evidence grounds it (grounding.h, provenance.h).
#pragma once

#include <optional>
#include <vector>

#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/tour/grounding.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- The assembly (tour.cpp) and its model upgrade (provenance.cpp) -----------------------------

// All four builders run; absent when there is no sample and no thread was ever examined.
std::optional<TourPersonalization> buildTourPersonalization(
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const UserHarness* user, const std::vector<WorkProposal>& proposals,
    const localfs::ScanResult& scan, const BrowserSignals& signals,
    const std::vector<InboxApprovalItem>& inbox, const TourGroundingIndex* grounding = nullptr);

// The model's tour copy put over the rule-based texts where it is grounded; the rule-based
// tour unchanged when either is absent. Never fails.
std::optional<TourPersonalization> upgradeTourPersonalizationWithLLM(
    const std::optional<TourPersonalization>& tour,
    const std::optional<TourPersonalization>& modelTour,
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const localfs::ScanResult& scan, const BrowserSignals& signals);

}  // namespace tessaron::localengine
