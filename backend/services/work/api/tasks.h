// The desktop's rules for human tasks and reviews: the gateway's words for the enumerations,
// the Inbox labels, the page and revision checks, the JSON hand-over of task messages to the
// interface, and the review exchange that saves a person's draft edits before deciding.
//
// Pure functions are thread-safe; DecideReview blocks its calling task for its calls.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::workv1 {

inline constexpr char kChooseDecision[] = "Choose a review decision.";
inline constexpr char kInvalidWorkPage[] = "Invalid Work page.";
inline constexpr char kInvalidRevision[] =
    "The Work revision is invalid. Refresh before continuing.";
inline constexpr char kDraftEditsNotSaved[] =
    "Could not save your draft edits before sending. Refresh and try again.";
inline constexpr size_t kMaxReviewTitleRunes = 240;

// The gateway compares words exactly (lower case, no trimming); any other kind or state word
// is the UNSPECIFIED value, which as a filter matches everything.
pb::TaskKind TaskKindFromWord(std::string_view word);
pb::TaskState TaskStateFromWord(std::string_view word);
// "approve" or "reject"; any other word is INVALID_ARGUMENT "Choose a review decision.".
core::Result<pb::TaskReviewDecision> DecisionFromWord(std::string_view word);
// The kind's word, empty for any other value.
std::string_view TaskKindWord(pb::TaskKind kind);

// The Inbox label of a task ("Review", "Approved", "Input needed", "Result ready" …).
std::string_view TaskLabel(const pb::HumanTask& task);

// A FindTasks page asked for at requested_offset: a next_offset outside 0 to 10,000 is
// INTERNAL "Invalid Work page."; with has_more, one not beyond the requested offset is INTERNAL
// "The Work service returned an invalid page.".
core::Error CheckTaskPage(const pb::FindTasksResponse& page, int32_t requested_offset);

// A task the interface acts on must carry a positive revision, else FAILED_PRECONDITION
// "The Work revision is invalid. Refresh before continuing.".
core::Error CheckTaskRevision(const pb::HumanTask& task);

// A response message in the JSON the Work gateway hands to the interface: the Protocol Buffers
// mapping with the schema's field names, unset fields left out, enumerations by name, 64-bit
// integers as decimal strings, bytes in Base64 and timestamps in RFC 3339.
core::Result<std::string> MessageJson(const google::protobuf::Message& message);

// The title sent with a revision when the edited subject was the task's title: trimmed and at
// most 240 characters, never cut inside a character.
std::string ReviewTitle(std::string_view subject);

// One review decision as the person made it.
struct ReviewDecisionInput {
  std::string task_id;
  int64_t revision = 0;       // R, as last read
  std::string review_digest;  // D, as last read
  std::string decision;       // the gateway word
  // Set when the person edited the draft before approving: the payload to revise to first,
  // and the edited subject when it was also the task's title.
  std::optional<std::string> edited_payload_json;
  std::optional<std::string> edited_title;
  std::string body;  // the task's text to keep with the revision
};

// Decides a review. For an approval with edits it first calls ReviseReviewTask with R and D; the
// decision is then taken on the revised task's R2 and D2. When the service did not confirm the
// edited payload (an empty answer, a task without a revision or digest, or a service that lacks
// the revision) it stops with FAILED_PRECONDITION kDraftEditsNotSaved and approves nothing, so
// the unedited draft is never approved in place of the edit. Another failure of the revision is
// returned unchanged. A bad decision word makes no call at all.
core::Result<pb::DecideTaskReviewResponse> DecideReview(WorkServiceClient& client,
                                                        const core::Context& ctx,
                                                        const ReviewDecisionInput& input);

}  // namespace tessaron::workv1
