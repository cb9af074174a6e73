// The simulated backend's work: the mock work service that answers the Work gateway's actions
// from the state's workflows, runs and tasks; the import of a discovery brief into them; and the
// choice of the meetings that become codebase tickets.
//
//   mockpilot::WorkDeps deps{.emit = ..., .mergeLatestBrief = ..., ...};
//   core::Result<std::string> answer = mockpilot::serveWork(state, request, deps);
//
// Lock order: the state's `mu` first. serveWork takes it for the whole action and calls emit,
// recordStreamEvent, writeReplyDraft and launchApprovedMeetingTicket while holding it; each of
// those may take App's locks (which come after) but never the state's. mergeLatestBrief runs
// before the lock is taken, and takes it itself. Everything else here is pure.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/pilottools/reply_drafts.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::mockpilot {

// ---- The mock work service ------------------------------------------------------------------

struct WorkDeps {
  core::Clock* clock = &core::SystemClock();
  // Pushes an interface event without data (App::emitMockPilotEvent); empty: nothing is pushed.
  std::function<void(std::string_view name)> emit;
  // Merges the local engine's latest brief (syncDiscoveryBriefIntoPilot), before a list action
  // takes the lock; empty: nothing is merged.
  std::function<void()> mergeLatestBrief;
  // The chat dojo's recorder of stream events; empty: nothing is recorded.
  std::function<void(chatdojo::StreamEvent)> recordStreamEvent;
  // Writes an approved reply's draft file; empty: no file is written.
  pilottools::ReplyDraftWriter writeReplyDraft;
  // Starts an approved meeting ticket's execution in the background and returns at once (task
  // id, run id, task title, payload); empty: nothing runs.
  std::function<void(const std::string&, const std::string&, const std::string&, const core::Json&)>
      launchApprovedMeetingTicket;
};

// One Work gateway request answered from the state, in the gateway's JSON forms. Failures are
// status errors (workv1::Refusal) and change nothing; a record that is not found is "{}".
core::Result<std::string> serveWork(LocalMockPilotState& state,
                                    const workflows::WorkflowsRequest& request,
                                    const WorkDeps& deps);

// ---- A discovery brief into the mock work ---------------------------------------------------

// Whether a brief has anything to merge: a run id and a proposal or an inbox approval item.
bool briefHasWork(const localengine::DiscoveryBrief& brief);

// Merges the brief into the state's workflows, runs and tasks, at most once per run id (the last
// merged one is remembered). `meetings` are the engine's harvested meetings, taken before the
// call. Takes the state's lock itself. True when something was merged, and the caller then
// emits "work:changed" (after the lock is released).
bool syncDiscoveryBriefIntoPilot(LocalMockPilotState& state,
                                 const localengine::DiscoveryBrief& brief,
                                 const std::vector<localengine::MeetingSignal>& meetings,
                                 core::Time now);

// The run record of a meeting ticket waiting for review ("local repo" and "staging" for blank
// repository and branch).
core::Json buildMeetingTicketRun(std::string_view runID, std::string_view taskID,
                                 std::string_view title, std::string_view repository,
                                 std::string_view branch, std::string_view stamp);

// Carries a review decision (already set on the task) into the task's run. For an approved
// meeting ticket, returns its payload, whose execution the caller starts.
std::optional<core::Json> updatePilotTaskRunAfterDecisionLocked(
    LocalMockPilotState* state, const work::v1::HumanTask* task, bool approved,
    const pilottools::ReplyDraftWriter& writeReplyDraft, core::Time now)
    TESSARON_REQUIRES(state->mu);

// ---- Meeting ticket selection -----------------------------------------------------------------

struct RankedMeetingCandidate {
  localengine::MeetingSignal meeting;
  int origIdx = 0;
  localengine::LocalRepoInfo repo;
  int repoMatch = 0;
  bool userInvolved = false;
  bool hasTechWork = false;
  int priorityScore = 0;
};

// The runs of a to z and 0 to 9 of the lower-cased text, in order, repeats kept.
std::vector<std::string> extractAlphaNumTokens(std::string_view text);
// The tokens longer than 2 bytes.
std::set<std::string> tokenSet(std::string_view text);
bool meetingInvolvesUser(std::string_view email, std::string_view name,
                         const localengine::MeetingSignal& meeting);
bool meetingHasConcreteWorkScope(const localengine::MeetingSignal& meeting);
// The score and the repository the meeting names best; with no scoring repository, the one
// holding the company's domain label, else the first, at score 0.
std::pair<int, localengine::LocalRepoInfo> matchMeetingToBestRepo(
    const std::vector<localengine::LocalRepoInfo>& repos, std::string_view internalDomain,
    const localengine::MeetingSignal& meeting);
// The repository's staging branch, or "staging (to confirm)" when it is blank, main or master.
std::string resolveSafeStagingBranch(const localengine::LocalRepoInfo& repo);
// The qualifying meetings, best first (stable at equal score and time).
std::vector<RankedMeetingCandidate> rankMeetingCandidates(
    const std::vector<localengine::MeetingSignal>& meetings,
    const std::vector<localengine::LocalRepoInfo>& repos, std::string_view internalDomain,
    std::string_view email, std::string_view name);

}  // namespace tessaron::mockpilot
