// Approved reply drafts: a reply the user approved in the Inbox is never sent by the program. It
// is saved to a private file (the chat engine's PilotChat::writeApprovedReplyDraftFile) for the
// user to send by hand, with a compose hint that opens their mail program at the recipient. In
// local mock mode the approval also completes the simulated workflow run of the task.
//
//   auto payload = parseInboundReplyReviewPayload(task.review_payload_json());
//   core::MutexLock lock(state->mu);
//   approveInboundReplyDraftLocked(state, &task, *payload, writer);  // then "work:changed"
//
// Nothing here keeps state or takes a lock; the mock road runs under the mock state's lock,
// which its caller holds, the file write included.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/services/work/api/work.pb.h"
#include "core/clock.h"
#include "core/result.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace tessaron::pilottools {

// The texts of an "inbound_reply" review payload; its other keys are not read.
struct InboundReplyReviewPayload {
  std::string Kind;             // "kind"
  std::string Recipient;        // "recipient"
  std::string Destination;      // "destination"
  std::string Subject;          // "subject"
  std::string MeetingOrThread;  // "meeting_or_thread"
  std::string Content;          // "content"
  std::string ScopeOrDraft;     // "scope_or_draft"
  std::string VerbatimQuote;    // "verbatim_quote"
  std::string OnApprove;        // "on_approve"
};

// The payload's JSON read: an object whose read members are texts (null counts as absent).
// Anything else is a JSON error. An empty payload reads as all empty.
core::Result<InboundReplyReviewPayload> parseInboundReplyReviewPayload(std::string_view json);

// The sentence shown when the recipient is no mail address.
inline constexpr std::string_view kManualSendHint =
    "Open your email or chat thread, review the approved draft, and click Send manually.";

// "mailto:" and the trimmed recipient, with "?subject=" and the trimmed subject form-encoded
// when there is one; kManualSendHint when the recipient holds no "@" or holds a blank, tab or
// line break. "%", "?", "&" and "#" in the recipient are percent-encoded, so that a recipient
// cannot add header fields (a hidden Bcc) or a fragment of its own to the link.
std::string buildReplyComposeHint(std::string_view recipient, std::string_view subject);

// Writes the approved-draft file: (task id, recipient, subject, body) → its path, "" on any
// failure. App fills it with PilotChat::writeApprovedReplyDraftFile.
using ReplyDraftWriter =
    std::function<std::string(std::string_view taskID, std::string_view recipient,
                              std::string_view subject, std::string_view body)>;

// The mock road of an approved reply task: the draft file written with the payload's texts (the
// task's own title and body where they are blank), then the task's simulated run, when one has
// its id, completed with the three steps of the draft and the result that names the file and
// the compose hint. A missing state or task, or a task without a run id, does nothing. Times are
// local, with the zone's offset, from clock.
void approveInboundReplyDraftLocked(mockpilot::LocalMockPilotState* state,
                                    const work::v1::HumanTask* task,
                                    const InboundReplyReviewPayload& payload,
                                    const ReplyDraftWriter& writeDraft,
                                    core::Clock& clock = core::SystemClock())
    TESSARON_REQUIRES(state->mu);

}  // namespace tessaron::pilottools
