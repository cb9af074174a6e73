// The tour's assembly: all four samples are built from one run's findings, and a tour without
// a reply sample says why.
#include "frontend/desktop/localengine/tour/tour.h"

#include <memory>
#include <utility>

#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

// The claim check runs on the sanitized text, not on the raw input, so it judges exactly what
// would be returned. A text that claims automatic sending becomes an empty string as a whole; the
// claim is not cut out of it.
std::string cleanTourText(std::string_view text, int n) {
  std::string s = sanitizeTourText(text, n);
  return claimsAutoSend(s) ? std::string() : s;
}

std::optional<TourPersonalization> buildTourPersonalization(
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const UserHarness* user, const std::vector<WorkProposal>& proposals,
    const localfs::ScanResult& scan, const BrowserSignals& signals,
    const std::vector<InboxApprovalItem>& inbox, const TourGroundingIndex* grounding) {
  TourInboxResult reply =
      buildTourInboxSample(sheets, company, user, proposals, scan, signals, inbox, grounding);
  TourPersonalization tour;
  tour.Inbox = std::move(reply.sample);
  tour.Task = buildTourTaskSample(sheets, proposals, scan, signals, inbox);
  tour.Spreadsheet = buildTourSpreadsheetSample(sheets);
  tour.Huddle = buildTourHuddleSample(company, user, signals, inbox);
  if (!tour.Inbox) tour.AbstentionReason = std::move(reply.reason);
  // The reason has to be set before this test. With all four samples absent, a tour survives only
  // if it carries kTourNoHighEffortCandidate; under another reason the caller gets nullopt.
  if (!tour.Inbox && !tour.Task && !tour.Spreadsheet && !tour.Huddle &&
      tour.AbstentionReason != kTourNoHighEffortCandidate) {
    return std::nullopt;
  }
  return tour;
}

}  // namespace tessaron::localengine
