// "propose_meeting_tickets": what was said in synced meetings becomes codebase tickets for one
// local repository. Each ticket is one "gh issue create" command staged as an in-chat action;
// nothing is created until the user approves it on a later turn (toolApproveAndRunChatAction),
// nothing goes to the Inbox, and a target branch named main or master becomes "staging".
//
//   MeetingTicketDeps deps{.folders = ..., .signalsSnapshot = ..., .stage = ...};
//   core::Json answer = toolProposeMeetingTickets(turnCtx, deps, R"({"meeting_query":"sprint"})");
//
// Also the review payload of an Inbox meeting-ticket task, which the approved-task road reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/executor.h"

namespace tessaron::pilottools {

struct MeetingTicketDeps {
  // The repositories: the latest brief's when it lists any, else a discovery over the granted
  // folders and the home folder.
  CommandFolders folders;
  // A copy of the local engine's accumulated signals; empty: no meetings synced.
  std::function<localengine::BrowserSignals()> signalsSnapshot;
  // The chat engine's store (pilotchat::PilotChat::stagePendingChatAction): completes the record
  // and answers its id. Required.
  std::function<std::string(const core::Context&, pilotchat::PendingChatAction&)> stage;
  // Keeps a ticket the classifier refused (pilotchat::PilotChat::recordRefusedChatAction), so
  // the conversation can show it with its reason; none keeps nothing.
  std::function<void(const core::Context&, pilotchat::PendingChatAction&)> refuse;
};

// One ticket as the model wrote it; every member as received.
struct GivenMeetingTicket {
  std::string title;
  std::string meetingTitle;
  std::string meetingQuote;
  std::string scope;
  std::vector<std::string> acceptanceCriteria;
};

struct ProposeMeetingTicketsArgs {
  std::string meetingQuery;
  std::string targetRepo;
  std::string stagingBranch;
  std::vector<GivenMeetingTicket> tickets;  // in order; entries that are not objects left out
};
// Never fails: text that is not a JSON object counts as an empty object, and a member of the
// wrong type (an "acceptance_criteria" that is not a list of texts included) is left out.
ProposeMeetingTicketsArgs decodeProposeMeetingTicketsArgs(std::string_view raw);

// Up to 5 of the given tickets, else up to 4 drawn from the synced meetings that match the
// query, each staged as one "terminal" action in the target repository. A ticket whose command
// the classifier refuses is not staged: its entry says "blocked" with the reason, and when no
// ticket could be staged the answer is "blocked" with "ok" false.
core::Json toolProposeMeetingTickets(const core::Context& ctx, const MeetingTicketDeps& deps,
                                     std::string_view args);

// The review payload of an Inbox meeting-ticket task. Its writers add "local_exec", which the
// record does not carry.
struct MeetingTicketReviewPayload {
  std::string Kind;  // "meeting_ticket"
  std::string MeetingTitle;
  std::string MeetingOrThread;
  std::string MeetingQuote;
  std::string VerbatimQuote;
  std::string TargetRepo;
  std::string TargetRepoPath;
  std::string StagingBranch;
  std::string Scope;
  std::string ScopeOrDraft;
  std::vector<std::string> AcceptanceCriteria;
  std::string OnApprove;
};
// Every member, "acceptance_criteria" as a list (empty when there are none).
core::Json ToJson(const MeetingTicketReviewPayload& p);
// A missing or null member reads as empty and unknown members are ignored; a member of another
// type, or JSON that is not an object, is an error.
core::Result<MeetingTicketReviewPayload> meetingTicketReviewPayloadFromJson(const core::Json& j);
core::Result<MeetingTicketReviewPayload> parseMeetingTicketReviewPayload(std::string_view raw);
// The same record read the way the executor takes an approved task's payload: a member of
// another type counts as absent, so that the executor's gate, not the reader, refuses the task.
MeetingTicketReviewPayload meetingTicketReviewPayloadLenient(const core::Json& j);

}  // namespace tessaron::pilottools
