#include "frontend/desktop/workflows/invitations.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/sharing.h"
#include "core/strings.h"
#include "frontend/desktop/identity/identity.h"

namespace tessaron::workflows {

namespace pb = ::tessaron::work::v1;

std::string taskInvitationID(std::string_view link) {
  // An empty fragment is no fragment text, which the shared link reader does not allow for; a
  // "#" with text after it still refuses the link there.
  if (core::HasSuffix(link, "#")) link.remove_suffix(1);
  return identity::linkID(link, "task-invitation", false);
}

void to_json(core::Json& j, const TaskDestination& d) {
  j = core::Json::object();
  j["workflow_id"] = d.WorkflowID;
  j["auth"] = d.Auth;
}

core::Result<TaskDestination> openTaskInvitation(const InvitationDeps& deps, std::string_view id) {
  if (workv1::CheckInvitationLink(id)) return core::Error::New(kInvalidTaskInvitation);
  const std::string invitation(id);
  // Kept before anything can fail, so a sign-in or an outage does not lose it.
  deps.remember(invitation);

  InvitationAuth auth = deps.authState();
  if (!auth.signed_in) {
    auto signedIn = deps.signIn();
    if (!signedIn.ok()) return signedIn.error();
    auth = std::move(*signedIn);
  }
  if (deps.work == nullptr) return core::Error::New(kTasksUnavailable);

  pb::AcceptWorkflowInvitationRequest request;
  request.set_id(invitation);
  auto reply = grpccall::Unary(*deps.work, &workv1::WorkServiceClient::AcceptWorkflowInvitation,
                               deps.lifetime, request, kAcceptLimit);
  if (!reply.ok()) {
    switch (workv1::ClassifyAcceptFailure(reply.error())) {
      case workv1::AcceptFailure::kFinal: {
        deps.clear(invitation);
        auto status = grpccall::StatusOf(reply.error());
        return core::Error::New(status ? status->error_message() : std::string());
      }
      case workv1::AcceptFailure::kSignInAgain:
        return core::Error::New(kSignInToOpenTask);
      case workv1::AcceptFailure::kPassing:
        return core::Error::New(kAcceptLater);
    }
  }

  auth = deps.authState();
  auto accepted = workv1::ReadAcceptedInvitation(*reply, auth.organization_id);
  // A reply that names no workflow or no company is the service's fault, not the invitation's:
  // it stays pending for another try.
  if (!accepted.ok()) return core::Error::New(kAcceptLater);
  if (accepted->switch_organization) {
    auto switched = deps.switchOrganization();
    if (!switched.ok()) return switched.error();
    auth = std::move(*switched);
    if (workv1::CheckSwitchedOrganization(*accepted, auth.organization_id)) {
      return core::Error::New(kChooseSharingCompany);
    }
  }
  deps.clear(invitation);
  return TaskDestination{accepted->workflow_id, std::move(auth.state)};
}

}  // namespace tessaron::workflows
