/*
 * Builds the requests that share a workflow or invite someone to it, and judges the replies. Bad
 * input is refused with INVALID_ARGUMENT before a request exists, while a malformed reply becomes
 * INTERNAL. For an accepted invitation the order is ReadAcceptedInvitation, a switch of
 * organisation if it asks for one, then CheckSwitchedOrganization before the workflow is opened.
 * Both steps use the same comparison, so they cannot disagree about what counts as a match.
 */
#include "backend/services/work/api/sharing.h"

#include <algorithm>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/tasks.h"
#include "backend/services/work/api/workflows.h"
#include "core/crypto.h"
#include "core/utf8.h"

namespace tessaron::workv1 {

namespace {

core::Error Invalid(std::string_view message) {
  return Refusal(grpc::StatusCode::INVALID_ARGUMENT, message);
}

}  // namespace

// Valid JSON is not enough: a bare string such as "text" parses but is refused, because it cannot
// hold share records.
core::Error CheckSharesJson(std::string_view shares_json) {
  auto parsed = ParseWorkJson(shares_json);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_array() && !parsed->is_object()) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidResponse);
  }
  return {};
}

// Given a with results_current, b with definition, a again with results_future and c with
// results_future, the result is a, c. The second a is a duplicate and b has no access to results.
std::vector<std::string> ShareRecipients(const core::Json& shares) {
  const core::Json* list = &shares;
  if (shares.is_object()) {
    // When an object has both members, "items" wins. With neither, or with one that is not an
    // array, the result is empty and not an error.
    auto it = shares.find("items");
    if (it == shares.end()) it = shares.find("shares");
    if (it == shares.end()) return {};
    list = &*it;
  }
  std::vector<std::string> people;
  if (!list->is_array()) return people;
  for (const core::Json& record : *list) {
    if (!record.is_object()) continue;
    auto who = record.find("recipient_subject_id");
    // Records without a usable recipient are skipped one by one, so one bad record does not hide
    // the others.
    if (who == record.end() || !who->is_string() || who->get<std::string>().empty()) continue;
    auto scope = record.find("scope");
    // Only an explicit "definition" excludes a record; one with no scope, or with a scope that is
    // not text, still counts.
    if (scope != record.end() && scope->is_string() && scope->get<std::string>() == "definition") {
      continue;
    }
    std::string id = who->get<std::string>();
    if (std::find(people.begin(), people.end(), id) == people.end()) people.push_back(id);
  }
  return people;
}

core::Result<pb::ShareWorkflowRequest> BuildShareWorkflow(std::string id, std::string request_id,
                                                          int64_t expected_revision,
                                                          std::string recipient_subject_id,
                                                          std::string scope, std::string run_id) {
  if (id.empty() || expected_revision < 1 || recipient_subject_id.empty()) {
    return Invalid(kInvalidShare);
  }
  // A run passed along with the future scope is dropped, not refused, so a caller may hand over
  // whatever run is on screen. The other branch refuses both an unknown scope and the current
  // scope without its run.
  if (scope == kScopeFuture) {
    run_id.clear();
  } else if (scope != kScopeCurrent || run_id.empty()) {
    return Invalid(kInvalidShare);
  }
  pb::ShareWorkflowRequest request;
  request.set_id(std::move(id));
  request.set_request_id(std::move(request_id));
  request.set_expected_revision(expected_revision);
  request.set_recipient_subject_id(std::move(recipient_subject_id));
  request.set_role(kShareRole);
  request.set_scope(std::move(scope));
  request.set_run_id(std::move(run_id));
  return request;
}

core::Result<pb::InviteWorkflowShareRequest> BuildInviteWorkflowShare(std::string id,
                                                                      std::string request_id,
                                                                      int64_t expected_revision,
                                                                      std::string_view email,
                                                                      std::string_view scope) {
  // The scope is checked first so that a run-scoped request gets its own explanation, not the
  // general refusal. An empty scope counts as future results, and the request carries no scope
  // field.
  if (!scope.empty() && scope != kScopeFuture) return Invalid(kInviteForFutureResults);
  // Trimming comes before the empty test, so an address of blanks alone is refused below.
  std::string address = core::ToLower(core::TrimSpace(email));
  if (id.empty() || expected_revision < 1 || address.empty()) return Invalid(kInvalidShare);
  pb::InviteWorkflowShareRequest request;
  request.set_id(std::move(id));
  request.set_request_id(std::move(request_id));
  request.set_expected_revision(expected_revision);
  request.set_email(std::move(address));
  return request;
}

core::Result<std::string> InviteResultJson(const pb::InviteWorkflowShareResponse& reply) {
  // The shared flag decides which part of the reply must be valid: the workflow document, or an
  // invitation with an id. A reply that has neither is refused before it is turned into JSON.
  if (reply.shared()) {
    if (auto err = CheckWorkJson(reply.workflow_json())) return err;
  } else if (!reply.has_invitation() || reply.invitation().id().empty()) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidResponse);
  }
  return MessageJson(reply);
}

core::Error CheckInvitationLink(std::string_view id) {
  auto uuid = core::Uuid::Parse(id);
  // Comparing the parsed value's text with the input rejects spellings that parse but are not
  // canonical, such as upper-case digits. The ok() test must stay ahead of the two uses of the
  // value.
  if (id.size() != 36 || !uuid.ok() || uuid->IsNil() || uuid->String() != id) {
    return Invalid(kInvalidInvitation);
  }
  return {};
}

bool SameOrganization(std::string_view a, std::string_view b) { return !a.empty() && a == b; }

core::Result<AcceptedInvitation> ReadAcceptedInvitation(
    const pb::AcceptWorkflowInvitationResponse& reply, std::string_view signed_in_organization) {
  // Without a workflow there is nothing to open, and without an organisation no switch could
  // ever match it: both are invalid replies, and the invitation stays for another try.
  if (reply.organization_id().empty() || reply.workflow_id().empty()) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidResponse);
  }
  AcceptedInvitation accepted;
  accepted.workflow_id = reply.workflow_id();
  accepted.organization_id = reply.organization_id();
  // An empty signed-in organisation matches nothing, so it also asks for a switch.
  accepted.switch_organization =
      !SameOrganization(accepted.organization_id, signed_in_organization);
  return accepted;
}

core::Error CheckSwitchedOrganization(const AcceptedInvitation& accepted,
                                      std::string_view chosen_organization) {
  // The chosen organisation is compared again because the switch may have ended in another one, or
  // in none.
  if (!SameOrganization(accepted.organization_id, chosen_organization)) {
    return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kInvitationOrganizationChanged);
  }
  return {};
}

// An error that carries none of the listed codes, such as a plain "offline" error, lands in the
// default and leaves the invitation open for another try.
AcceptFailure ClassifyAcceptFailure(const core::Error& err) {
  switch (grpccall::StatusCodeOf(err)) {
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::FAILED_PRECONDITION:
      return AcceptFailure::kFinal;
    case grpc::StatusCode::UNAUTHENTICATED:
      return AcceptFailure::kSignInAgain;
    default:
      return AcceptFailure::kPassing;
  }
}

}  // namespace tessaron::workv1
