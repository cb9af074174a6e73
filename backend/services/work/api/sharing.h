// The desktop's rules for workflow sharing and invitations: the share and invitation requests
// it builds, the replies it accepts, and what it does with an accepted invitation (the
// organisation compare and the switch rule).
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/work/api/client.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::workv1 {

inline constexpr char kShareRole[] = "viewer";
inline constexpr char kScopeCurrent[] = "results_current";
inline constexpr char kScopeFuture[] = "results_future";
inline constexpr char kInvalidShare[] = "Invalid workflow share.";
inline constexpr char kInviteForFutureResults[] =
    "Invitations share the latest result and future updates, not a single run.";
inline constexpr char kInvalidInvitation[] = "This workflow invitation link is invalid.";
inline constexpr char kInvitationOrganizationChanged[] =
    "This workflow invitation belongs to another organization.";

// A shares_json reply: CheckWorkJson, and a JSON array or object; INTERNAL kInvalidResponse
// otherwise. The text is handed on unchanged.
core::Error CheckSharesJson(std::string_view shares_json);

// The people with result access in a shares document (an array of share records, or an object
// with them under "items", or a workflow object's "shares"): one entry per recipient, in first
// appearance order, leaving out records of scope "definition".
std::vector<std::string> ShareRecipients(const core::Json& shares);

// ShareWorkflowRequest: revision 1 or more, role "viewer", scope "results_current" with its run
// or "results_future" with no run; else INVALID_ARGUMENT kInvalidShare.
core::Result<pb::ShareWorkflowRequest> BuildShareWorkflow(std::string id, std::string request_id,
                                                          int64_t expected_revision,
                                                          std::string recipient_subject_id,
                                                          std::string scope, std::string run_id);

// InviteWorkflowShareRequest for a typed address (sent trimmed and in lower case). An invitation
// always grants future results: a run-scoped share is refused with kInviteForFutureResults.
core::Result<pb::InviteWorkflowShareRequest> BuildInviteWorkflowShare(std::string id,
                                                                      std::string request_id,
                                                                      int64_t expected_revision,
                                                                      std::string_view email,
                                                                      std::string_view scope);

// An invitation reply: a direct share (shared) must carry a valid workflow_json; otherwise the
// invitation. The interface's JSON of the whole reply (schema field names, RFC 3339 times).
core::Result<std::string> InviteResultJson(const pb::InviteWorkflowShareResponse& reply);

// The identifier of a "task-invitation" deep link: a canonical lower-case UUID, not the nil
// one; INVALID_ARGUMENT kInvalidInvitation otherwise.
core::Error CheckInvitationLink(std::string_view id);

// Organisation identifiers are compared exactly, and an empty one matches nothing.
bool SameOrganization(std::string_view a, std::string_view b);

// What to do with an accepted invitation.
struct AcceptedInvitation {
  std::string workflow_id;      // opened by the interface when not empty
  std::string organization_id;  // the organisation that shared it
  bool switch_organization = false;
};
// An accepted invitation whose organization_id is empty names no organisation to switch to (a
// switch could never match it), and one without workflow_id names nothing to open: both are
// invalid replies, INTERNAL kInvalidResponse.
core::Result<AcceptedInvitation> ReadAcceptedInvitation(
    const pb::AcceptWorkflowInvitationResponse& reply, std::string_view signed_in_organization);
// After the switch: the organisation chosen must be the invitation's, else the invitation is
// not opened (FAILED_PRECONDITION kInvitationOrganizationChanged).
core::Error CheckSwitchedOrganization(const AcceptedInvitation& accepted,
                                      std::string_view chosen_organization);

// How an AcceptWorkflowInvitation failure ends the pending invitation.
enum class AcceptFailure {
  kFinal,        // INVALID_ARGUMENT, NOT_FOUND, PERMISSION_DENIED, FAILED_PRECONDITION: drop it
                 // and show the service's message
  kSignInAgain,  // UNAUTHENTICATED
  kPassing,      // anything else: the link may be opened again
};
AcceptFailure ClassifyAcceptFailure(const core::Error& err);

}  // namespace tessaron::workv1
