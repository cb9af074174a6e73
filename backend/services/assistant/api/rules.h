// The desktop's own rules around the assistant's methods: what it puts in an Ask, which replies
// and progress steps it accepts, when it offers a review decision or a resumption, and how it
// drives the conversation catalogue and the review lists over the unary methods.
//
// Pure functions and a per-turn StepBook, plus a few operations that call the client; none
// keeps state between calls. A StepBook belongs to one turn and is not thread-safe.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/assistant/api/client.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::assistantv1 {

extern const core::Error ErrInvalidArgument;               // "assistant: invalid argument"
extern const core::Error ErrReplyNotAccepted;              // "assistant: reply not accepted"
extern const core::Error ErrFreshMeasurementsUnavailable;  // "fresh measurements are unavailable"
extern const core::Error ErrVersionConflict;  // "assistant: conversation version conflict"
extern const core::Error ErrRunMismatch;      // "assistant: review run identifier changed"

// ---- Asks ----

// The assistant's channel gates (tool protocol, model-call rounds, workflow members, review)
// recognise exactly "development", "local", "stage", "beta" and "production"; unlike the
// program's other channel rules, an empty channel is not one of them.
bool AssistantChannelRecognised(std::string_view channel);

// The tool protocol the desktop speaks in a chat turn: 2, or 1 from a build whose channel is
// not recognised.
uint32_t ChatToolProtocol(std::string_view channel);

// Fills the desktop's members of a ChatViaTunnel ask: the tool protocol, relay streaming, and
// no workflow members under tool protocol 1.
void PrepareChatAsk(pb::Ask* ask, std::string_view channel);

// The ask that starts a reply preparation: only conversation, request, message, page,
// document, visible text and refresh_data of `ask`, with tool protocol 1.
pb::Ask PreparationAsk(const pb::Ask& ask);

// The first message of a preparation carries ask (start) or run_id (resume), never both and
// never neither; ErrInvalidArgument otherwise.
core::Error CheckPreparationStart(const pb::PrepareReplyViaTunnelRequest& first);

// ---- Replies ----

// A timestamp inside 0001-01-01 … 9999-12-31 with nanoseconds 0 … 999,999,999.
bool ValidTimestamp(const google::protobuf::Timestamp& t);

// The interface takes a turn's answer only with a non-empty message and a known intent; with
// refresh_data it also demands fresh measurements (ErrFreshMeasurementsUnavailable), unless the
// reply asks back ("clarify"). `queries` never count.
core::Error AcceptReply(const pb::Reply& reply, bool refresh_data);

// Whether the interface shows the reply's memory action ("saved", "proposed", "suggested").
bool ShowsMemoryAction(const pb::Reply& reply);

// ---- Progress steps ----

inline constexpr size_t kMaxStepIdBytes = 128;
inline constexpr size_t kMaxStepNameBytes = 128;
inline constexpr size_t kMaxStepLabelRunes = 200;
inline constexpr size_t kMaxStepsPerTurn = 64;

// The steps of one turn. Accept gives the step to show (its label cut to 200 characters), or
// nothing for a step the desktop ignores: a bad identifier or name, a state other than
// "running", "done" or "failed", or a new identifier beyond the 64th. A known identifier
// replaces its earlier step.
class StepBook {
 public:
  std::optional<pb::StreamStep> Accept(const pb::StreamStep& step);
  const std::vector<pb::StreamStep>& steps() const { return steps_; }

 private:
  std::vector<pb::StreamStep> steps_;
};

// ---- History and ratings ----

// The time the interface shows for a turn: its reply time, or its ask time when it has none.
const google::protobuf::Timestamp& TurnShownTime(const pb::Turn& turn);
// The rating the interface shows: "up", "down" or empty.
std::string TurnShownRating(const pb::Turn& turn);

inline constexpr size_t kMaxLocalRatingNoteRunes = 1000;
// A rating is "up", "down" or empty; the note of a turn the desktop answered itself holds at
// most 1,000 characters and no NUL.
core::Error CheckRating(std::string_view rating, std::string_view note, bool local_turn);

// ---- Review runs ----

inline constexpr int32_t kPendingRunsPage = 50;
inline constexpr int32_t kConversationRunsLimit = 100;

// A decision is offered on a run waiting for review that has a draft, a task, a draft digest
// and a revision of at least 1.
bool DecisionOffered(const pb::ReviewRun& run);
// A resumption is offered when the run can resume and is still querying or drafting.
bool ResumeOffered(const pb::ReviewRun& run);
// "approve" or "reject"; ErrInvalidArgument otherwise.
core::Result<pb::ReviewDecision> ReviewDecisionFromText(std::string_view decision);

// The interface's two lists: pending runs 50 at a time from `offset`, and a conversation's
// runs, at most 100.
pb::ListReviewRunsRequest PendingRunsRequest(int32_t offset);
pb::ListReviewRunsRequest ConversationRunsRequest(const std::string& conversation_id);

// ListReviewRuns; for a conversation's runs a backend without the method (UNIMPLEMENTED)
// counts as no runs.
core::Result<pb::ListReviewRunsResponse> ListReviewRuns(AssistantServiceClient& client,
                                                        const core::Context& ctx,
                                                        const pb::ListReviewRunsRequest& request);

// Decides the run the user saw (refused when no decision is offered) and returns the run
// after it; a returned run with another identifier is ErrRunMismatch.
core::Result<pb::ReviewRun> DecideReviewRun(AssistantServiceClient& client,
                                            const core::Context& ctx, const pb::ReviewRun& seen,
                                            pb::ReviewDecision decision,
                                            const std::string& request_id);

// Reads a run again (after a resumption); a run with another identifier is ErrRunMismatch.
core::Result<pb::ReviewRun> ReloadReviewRun(AssistantServiceClient& client,
                                            const core::Context& ctx, const std::string& id);

// ---- Conversation catalogue ----

inline constexpr int32_t kCataloguePage = 50;
// A backend that keeps handing out pages is cut off here rather than read forever.
inline constexpr int kMaxCataloguePages = 1000;

// The whole catalogue, archived entries included, page by page until the token is empty.
core::Result<std::vector<pb::ConversationMetadata>> ListCatalogue(AssistantServiceClient& client,
                                                                  const core::Context& ctx);

// One change of a catalogue entry: only the members set are sent.
struct ConversationChange {
  std::optional<std::string> title;
  std::optional<bool> pinned;
  std::optional<bool> archived;
};

// Saves `change` on the entry known at `known_version` (0 for a new entry) under a fresh
// request identifier. ABORTED is ErrVersionConflict.
core::Result<pb::ConversationMetadata> SaveConversation(AssistantServiceClient& client,
                                                        const core::Context& ctx,
                                                        const std::string& conversation_id,
                                                        int64_t known_version,
                                                        const ConversationChange& change);

// The conversation of a work item: the first listed for it, or a new one with `title`. When a
// concurrent creation wins (ALREADY_EXISTS), the one listed afterwards.
core::Result<pb::ConversationMetadata> OpenWorkItemConversation(
    AssistantServiceClient& client, const core::Context& ctx,
    const pb::WorkItemReference& work_item, const std::string& title);

// ---- JSON for the interface ----

// The message as JSON with the proto field names, as the interface gateways hand it on.
core::Result<std::string> InterfaceJson(const google::protobuf::Message& message);

}  // namespace tessaron::assistantv1
