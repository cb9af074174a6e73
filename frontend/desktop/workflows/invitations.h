// Task invitations: the "tessaron://task-invitation/<id>" link a person receives when a workflow
// is shared with them by address, and its acceptance for the interface (sign-in when needed, the
// work service's AcceptWorkflowInvitation, a switch to the company that shared it).
//
// The pending invitation itself lives with its owner (App, under its lock); this unit reaches it
// only through InvitationDeps, whose callbacks it calls without any lock of its own and never
// while a sign-in, the backend call or a switch runs. Errors are plain sentences, except those
// of the sign-in and the switch, which pass unchanged. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::workflows {

inline constexpr char kInvalidTaskInvitation[] = "Invalid task invitation.";
inline constexpr char kTasksUnavailable[] = "Tasks are unavailable.";
inline constexpr char kSignInToOpenTask[] = "Sign in again to open this task.";
inline constexpr char kAcceptLater[] =
    "Tessaron couldn't accept this invitation right now. Open the link again in a moment.";
inline constexpr char kChooseSharingCompany[] =
    "Choose the company that shared this task, then open the invitation again.";
inline constexpr auto kAcceptLimit = std::chrono::seconds(45);

// The invitation id of a task-invitation link, or empty: the scheme "tessaron" in any case, the
// host exactly "task-invitation", no user, no query or fragment text (a bare "?" or "#" has
// none), and a path that is one "/" and the canonical lower-case text of a non-nil UUID.
std::string taskInvitationID(std::string_view link);

// The sign-in state as the acceptance needs it: whether a session is held, its company, and the
// whole state as the interface reads it (returned in TaskDestination).
struct InvitationAuth {
  bool signed_in = false;
  std::string organization_id;
  core::Json state;
};

struct InvitationDeps {
  // The pending invitation: set, and cleared only when it still holds that id.
  std::function<void(const std::string& id)> remember;
  std::function<void(const std::string& id)> clear;
  // The current state, the interactive sign-in and the organisation switch; the last two answer
  // the state afterwards or their own error.
  std::function<InvitationAuth()> authState;
  std::function<core::Result<InvitationAuth>()> signIn;
  std::function<core::Result<InvitationAuth>()> switchOrganization;
  // The backend's work client; null without a backend or its work service.
  workv1::WorkServiceClient* work = nullptr;
  // The program's lifetime: the acceptance runs under it (with kAcceptLimit), not under the
  // page call, so a page reload does not abandon an acceptance the service may have made.
  core::Context lifetime;
};

// Where an opened invitation leads.
struct TaskDestination {
  std::string WorkflowID;
  core::Json Auth;  // the state after any sign-in or switch this open made
};
// {"workflow_id", "auth"}.
void to_json(core::Json& j, const TaskDestination& d);

// Opens an invitation for the interface: the id checked, kept pending, the user signed in when
// needed, the invitation accepted, the company switched once when it is another, and the pending
// invitation cleared on success or when the service refuses it for good.
core::Result<TaskDestination> openTaskInvitation(const InvitationDeps& deps, std::string_view id);

}  // namespace tessaron::workflows
