// The work bridge between the desktop and the backend's work service: the review tasks made from
// a finished discovery brief, the draft review tasks of the pilot, the mend of a saved workflow,
// and the local execution of review tasks the user approved in the Inbox (a reply saved as a
// draft file, never sent; a meeting ticket handed to its executor), each guarded by a receipt
// file so that it runs once per machine. Also the text helpers of meeting tickets that those
// roads share.
//
// PilotChat holds the bridge's state with the rest of the production chat state (the executed
// set, the synced brief) under its production lock; what the bridge needs of App comes in
// WorkBridgeDeps. No lock is held across a backend call, the ticket executor or a file write.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::pilotchat {

using WorkStub = work::v1::WorkService::StubInterface;

// ---- Text helpers of meeting tickets ----

// True when the trimmed, lower-cased name, after an optional "origin/" and then an optional
// "refs/heads/", is "main" or "master".
bool isProtectedMainBranchName(std::string_view name);
// The file-name token of a task id: its synctext::sanitizeFileToken when that is the trimmed id
// itself, otherwise the token, ".", and the first 16 hexadecimal digits of the id's SHA-256, so
// that two ids never share a draft or a receipt.
std::string taskFileToken(std::string_view taskID);
// Whether a says nothing that b does not: equal once trimmed, lower-cased, stripped of trailing
// "…", punctuation and blanks and with white space collapsed, or one of at least 24 characters
// that the other begins with. An empty text repeats nothing.
bool isRedundantTicketText(std::string_view a, std::string_view b);
// (quote, scope, criteria) cleaned for a ticket.
std::tuple<std::string, std::string, std::vector<std::string>> sanitizeMeetingTicketFields(
    std::string_view quote, std::string_view scope, const std::vector<std::string>& criteria);
std::string formatMeetingTicketBody(std::string_view meetingTitle, std::string_view source,
                                    std::string_view repo, std::string_view branch,
                                    std::string_view scope);

// ---- Brief sync ----

// A name-based (version 5) UUID in the OID namespace over the NUL-joined parts.
std::string deterministicOnboardingTaskRequestID(std::string_view organizationID,
                                                 std::string_view kind,
                                                 std::string_view destination,
                                                 std::string_view title);

// One inbox approval item as a review task: the request's title, body and payload, and the
// destination the request id is made from. No value for a kind the bridge does not create.
struct OnboardingReviewTask {
  std::string kind;
  std::string title;
  std::string body;
  std::string destination;
  core::Json payload;  // keys sorted
};
std::optional<OnboardingReviewTask> buildOnboardingReviewTask(
    const localengine::InboxApprovalItem& item);

// ---- Approved task execution ----

// One local execution, as the interface receives it.
struct ProdExecReceipt {
  std::string TaskID;
  std::string Kind;
  std::string Status;
  std::string ExecutedAt;
  std::string IssueURL;
  std::string FeatureBranch;
  std::string WorktreePath;
  std::string DraftFile;
  bool AutoSent = false;
  std::string NextStep;
};
// Every key, the empty optional ones left out.
core::Json ToJson(const ProdExecReceipt& r);
// The receipt file's text: the five keys, two-space indent, no final line feed.
std::string receiptFileText(const ProdExecReceipt& r);

// What the meeting-ticket executor answers.
struct MeetingTicketResult {
  std::string outcome;  // "completed" or "failed"
  std::string status;
  std::vector<core::Json> steps;
  core::Json result;
  std::string issueURL;
  std::string featureBranch;
  std::string worktreePath;
  std::string nextStep;
};
// (context with its 50 s limit, task id, task title, the whole ticket payload).
using MeetingTicketExecutor = std::function<MeetingTicketResult(
    const core::Context&, const std::string&, const std::string&, const core::Json&)>;

// The subject and body the user edited before approving.
struct EditedDraft {
  std::string subject;
  std::string body;
};

// A decision time in seconds since the epoch when the timestamp is present and valid (seconds
// within years 1 to 9999, nanoseconds within 0 to 999,999,999).
std::optional<core::Time> validTaskTimestamp(const work::v1::HumanTask& task, bool decided);

// "Refused execution: …" when the ticket's repository folder lies neither inside one of the
// roots nor at one of the repositories; empty when it may run.
std::string meetingTicketTargetRefusal(std::string_view targetRepoPath,
                                       const std::vector<std::string>& roots,
                                       const std::vector<std::string>& repos);

// ---- What the bridge takes of App ----

struct OrgFenceState {
  core::Context ctx;
  bool paused = false;
};

struct WorkBridgeDeps {
  // The work service's client, kept alive by the pointer; null: no backend or no work service.
  std::function<std::shared_ptr<WorkStub>()> workClient;
  // The backend connection's organisation fence, read under its lock; no value: no fence.
  std::function<std::optional<OrgFenceState>()> fence;
  // The tool radar's refresh of the brief's harnesses (a copy of the brief).
  std::function<void(const core::Context&, localengine::DiscoveryBrief*)>
      refreshToolRadarAndHarness;
  // The local-files event road.
  std::function<void(std::string_view, const core::Json&)> emitLocalFSEvent;
  // Runs an approved meeting ticket; empty: tickets are left for a build that has it.
  MeetingTicketExecutor executeMeetingTicket;
  std::function<void(chatdojo::StreamEvent)> recordStreamEvent;
  // The cache root instead of the per-user cache folder (the folder "Tessaron" goes below it).
  std::function<std::optional<std::filesystem::path>()> cacheRootOverride;
  // The repository folders of the latest brief.
  std::function<std::vector<std::string>()> latestBriefRepoPaths;
  // Where log lines go; empty: the process log.
  std::function<void(const std::string&)> log;
};

}  // namespace tessaron::pilotchat
