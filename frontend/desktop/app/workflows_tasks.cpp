// App's side of task invitations and run artifacts: the pending invitation under App's lock,
// its opening for the page over App's sign-in, organisation switch and backend, and the prep
// sheet's download over App's backend, fence, window and save dialog.
#include "backend/services/work/api/client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/workflows/artifacts.h"
#include "frontend/desktop/workflows/invitations.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::desktop {

namespace {

// The values are given by position, so their order has to follow what InvitationAuth expects.
workflows::InvitationAuth invitationAuth(const AuthState& state) {
  return {state.SignedIn, state.OrganizationID, state.ToJson()};
}

// An error is passed on before the state is looked at, so a failed sign-in or switch never yields
// an InvitationAuth.
core::Result<workflows::InvitationAuth> invitationAuth(const AuthResult& result) {
  if (result.err) return result.err;
  return invitationAuth(result.state);
}

}  // namespace

// Returns a copy made under the lock, so the caller can keep it while another thread replaces the
// invitation.
std::string App::PendingTaskInvitation() {
  core::MutexLock lock(mu_);
  return pendingTaskInvitation_;
}

void App::clearTaskInvitation(const std::string& id) {
  core::MutexLock lock(mu_);
  // An open that ends late must not clear a newer link's invitation.
  if (pendingTaskInvitation_ == id) pendingTaskInvitation_.clear();
}

core::Result<workflows::TaskDestination> App::OpenTaskInvitation(const core::Context& ctx,
                                                                 const std::string& id) {
  workflows::InvitationDeps d;
  // mu_ is held only for the assignment. OpenTaskInvitation itself does not hold it while the flow
  // runs, so this callback and clearTaskInvitation can each take it in turn.
  d.remember = [this](const std::string& pending) {
    core::MutexLock lock(mu_);
    pendingTaskInvitation_ = pending;
  };
  d.clear = [this](const std::string& pending) { clearTaskInvitation(pending); };
  // This callback and the next two hold ctx by reference, so they are fit for use only while this
  // call lasts.
  d.authState = [this, &ctx] { return invitationAuth(GetAuthState(ctx)); };
  d.signIn = [this, &ctx] { return invitationAuth(SignIn(ctx)); };
  d.switchOrganization = [this, &ctx] { return invitationAuth(SwitchOrganization(ctx)); };
  // Null when App has no backend; that case is left to openTaskInvitation.
  d.work = backend_ ? backend_->client<work::v1::WorkService>() : nullptr;
  // App's own context, separate from the caller's ctx that the sign-in callbacks use.
  d.lifetime = context();
  return workflows::openTaskInvitation(d, id);
}

core::Result<std::string> App::downloadRunArtifact(const core::Context& ctx,
                                                   const core::Context& scope,
                                                   const workflows::WorkflowsRequest& request) {
  workflows::ArtifactDeps d;
  d.work = backend_ ? backend_->client<work::v1::WorkService>() : nullptr;
  d.fence = fence();
  // Read when the dialog is asked for, not when the download begins, and both values under one
  // lock so that they belong together.
  d.dialog = [this] {
    core::MutexLock lock(mu_);
    return std::make_pair(windowCtx_, workArtifactSaveDialog_);
  };
  return workflows::downloadRunArtifact(ctx, scope, d, request);
}

void registerWorkflowTaskOperations(App& app, window::Bindings& b) {
  // The handlers keep this plain pointer, so app has to outlive the bindings.
  App* a = &app;
  b.Add("PendingTaskInvitation",
        [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
          return core::Json(a->PendingTaskInvitation());
        });
  b.Add("OpenTaskInvitation",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto id = stringArg(args, 0);
          // A missing or unusable first argument is returned as the error before any invitation is
          // opened.
          if (!id.ok()) return id.error();
          auto destination = a->OpenTaskInvitation(ctx, *id);
          if (!destination.ok()) return destination.error();
          return core::Json(*destination);
        });
}

}  // namespace tessaron::desktop
