// The tour folder's own helpers: the people and the pain goal, the four samples and their
// texts, for its files, its tests, fuzz targets and benchmarks; the analysis calls the folder
// through tour.h, grounding.h and provenance.h.
//
// Every function here only reads its arguments and tables built once, so any number of tasks
// may call them at once. Limits are in characters (code points) and are applied by
// sanitizeTourText, which also blanks unsafe text.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/records/internal.h"
#include "frontend/desktop/localengine/tour/tour.h"

namespace tessaron::localengine {

// The two reasons for a tour without a reply sample.
inline constexpr std::string_view kTourNoConnectedThreads = "no_connected_work_threads";
inline constexpr std::string_view kTourNoHighEffortCandidate =
    "no_high_effort_automatable_candidate";

// sanitizeTourText, and empty for a text that claims something was sent: such a claim can
// arrive in a proposal's summary or a meeting's action items, and the tour shows only work that
// waits for the user's approval.
std::string cleanTourText(std::string_view text, int n);

// ---- People and the pain goal (people.cpp) ------------------------------------------------------

bool isSelfPerson(std::string_view person, std::string_view userEmail, std::string_view userName);
// A name for tour text, at most 48 characters; empty for an unusable person.
std::string cleanRecipientDisplay(std::string_view person);
// A teammate's name, at most 40 characters; a bare address gives its local part as words.
std::string cleanTeammateDisplayName(std::string_view person);
// The goal's topic words that say what the work is, sorted, each once.
std::vector<std::string> extractPainGoalTokens(std::string_view goal);
// The token as a phrase, else its stem (one suffix removed) as the stem's length allows.
bool tokenMatchesHaystack(std::string_view haystack, std::string_view token);
// How many tokens the text (and the sheet's name and headers, when given) touches.
int countPainGoalOverlap(const std::vector<std::string>& tokens, std::string_view text,
                         const SheetIntel* sheet);

// ---- The reply sample: choosing a thread (inbox.cpp) --------------------------------------------

// One thread that passed scoring; it lives during one call and points into that call's inputs.
struct TourInboxCandidate {
  std::string recipient;
  std::string subject;
  std::string defaultDraft;  // empty: composed from the templates
  const EmailSignal* email = nullptr;
  const SheetIntel* sheet = nullptr;
  const ExceptionRow* row = nullptr;  // only together with sheet
  const MeetingSignal* meeting = nullptr;
  std::string deadline;
  bool isRetrospective = false;
  std::string sourceKind;  // "email" or "chat"
  std::string chatChannel;
  int score = 0;
  int order = 0;  // arrival number, from 1
};

struct TourInboxScore {
  bool accepted = false;
  int score = 0;
};
TourInboxScore evaluateTourInboxCandidate(std::string_view subject, std::string_view text,
                                          std::string_view sentBody, bool sent, bool hasDeadline,
                                          const SheetIntel* sheet, const ExceptionRow* row,
                                          const MeetingSignal* meeting,
                                          const std::vector<std::string>& painTokens);
// The meeting (a score of 20 at least, the earlier on ties) the thread plainly belongs to.
const MeetingSignal* matchMeetingForCandidate(std::string_view recipient, std::string_view subject,
                                              std::string_view body, const BrowserSignals& signals);
// The same over meetings read once: what a meeting is weighed by depends on the meeting alone,
// and one sample weighs every candidate thread against every meeting.
class TourMeetings {
 public:
  explicit TourMeetings(const BrowserSignals& signals);
  const MeetingSignal* Match(std::string_view recipient, std::string_view subject,
                             std::string_view body) const;

 private:
  struct Usable {
    const MeetingSignal* meeting;
    std::string upper, lower;
    std::set<std::string> topics;
  };
  std::vector<Usable> usable_;  // in the signals' order, the unusable left out
};
// The first usable person among an e-mail's recipients, else empty.
std::string selectSentCounterparty(const std::vector<std::string>& recipients,
                                   std::string_view userEmail, std::string_view userName);
// The choice order: higher score, then linked to a sheet, then sent by the user, then earlier.
bool tourCandidateBefore(const TourInboxCandidate& a, const TourInboxCandidate& b);
// The shown deadline phrase the text holds ("by EOD", "tomorrow"…), else empty.
std::string tourDeadlinePhrase(std::string_view text);

// Exactly one of sample and reason is set.
struct TourInboxResult {
  std::optional<TourInboxSample> sample;
  std::string reason;
};
// Either harness may be null. grounding null: the run's own index (buildTourProvenanceIndex).
TourInboxResult buildTourInboxSample(const std::vector<const SheetIntel*>& sheets,
                                     const CompanyHarness* company, const UserHarness* user,
                                     const std::vector<WorkProposal>& proposals,
                                     const localfs::ScanResult& scan, const BrowserSignals& signals,
                                     const std::vector<InboxApprovalItem>& inbox,
                                     const TourGroundingIndex* grounding = nullptr);

// ---- The reply sample: its texts (inbox_texts.cpp) ----------------------------------------------

// Nothing when the recipient, subject or default draft comes out empty.
std::optional<TourInboxSample> composeTourInboxSample(const TourInboxCandidate& candidate,
                                                      const BrowserSignals& signals);
// At most 140 characters: the first sentence when it starts late enough and is short, else the
// draft itself when short, else a cut at a space with "…". The recipient only greets in the
// fallback for a draft that leaves nothing.
std::string buildShorterTourDraft(std::string_view draft, std::string_view recipient);
struct TourDetailDraft {
  std::string chip;
  std::string draft;
};
TourDetailDraft buildDetailTourDraft(std::string_view draft, const SheetIntel* sheet,
                                     const ExceptionRow* row, std::string_view deadline,
                                     std::string_view actionItem);
std::string buildTourInboxEffortSummary(bool retrospective, std::string_view recipient,
                                        std::string_view subject, const SheetIntel* sheet,
                                        const ExceptionRow* row, const MeetingSignal* meeting);
std::vector<std::string> buildTourInboxSourceReceipts(std::string_view recipient,
                                                      const SheetIntel* sheet,
                                                      const MeetingSignal* meeting,
                                                      std::string_view sourceKind,
                                                      std::string_view chatChannel);
std::string cleanRecipientFirstLabel(std::string_view recipient);
bool sharesTopicToken(std::string_view a, std::string_view b);

// ---- The task sample (task.cpp) -----------------------------------------------------------------

std::optional<TourTaskSample> buildTourTaskSample(const std::vector<const SheetIntel*>& sheets,
                                                  const std::vector<WorkProposal>& proposals,
                                                  const localfs::ScanResult& scan,
                                                  const BrowserSignals& signals,
                                                  const std::vector<InboxApprovalItem>& inbox);
std::string humanizeTourCadence(std::string_view cadence, std::string_view kind, bool withFile);

// ---- The spreadsheet sample (sheet.cpp) ---------------------------------------------------------

std::optional<TourSpreadsheetSample> buildTourSpreadsheetSample(
    const std::vector<const SheetIntel*>& sheets);
struct TourSeries {
  std::vector<std::string> labels;
  std::vector<double> values;  // bar heights between 18 and 96
};
TourSeries extractNormalizedTourSeries(const std::vector<localwatch::ChartSeries>& series);
// Empty when no value changed.
std::vector<ProposalMetric> buildSimulatedPreviewKPIs(const std::vector<localwatch::KPICard>& cards,
                                                      const std::vector<ProposalMetric>& metrics);
struct TourKPIDelta {
  std::string value;
  bool changed = false;
};
// A displayed value after a modest rise, its prefix, suffix and decimals kept.
TourKPIDelta simulateModestKPIDelta(std::string_view value);
std::string insertThousandsCommas(std::string_view number);
struct TourTableSample {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};
TourTableSample extractTourSpreadsheetTableSample(const localwatch::TablePreview& table);
struct TourCell {
  std::string text;
  bool safe = false;
};
TourCell sanitizeSpreadsheetCell(std::string_view cell, int limit);

// ---- The huddle sample (huddle.cpp) -------------------------------------------------------------

std::optional<TourHuddleSample> buildTourHuddleSample(const CompanyHarness* company,
                                                      const UserHarness* user,
                                                      const BrowserSignals& signals,
                                                      const std::vector<InboxApprovalItem>& inbox);

}  // namespace tessaron::localengine
