// Deep-link intake: links from the command line, a second launch or the desktop, and the Quends
// work-pilot gate that the work-chat link, the authentication state and dictation consult.
#include <chrono>

#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/workflows/invitations.h"

namespace tessaron::desktop {

void App::receiveLink(const std::string& link) {
  // Each receiver checks the whole link, so at most one accepts it; anything else (a file path,
  // a switch) is ignored without a word.
  receiveDashboardAccess(link);
  receiveTaskInvitation(link);
  receiveWorkChatLink(link);
}

void App::deliverLinkTarget(std::string App::*pending, const std::string& id,
                            std::string_view event) {
  window::WindowContext w;
  std::function<void(const window::WindowContext&)> show;
  {
    core::MutexLock lock(mu_);
    this->*pending = id;
    w = windowCtx_;
    show = showWindow_;
  }
  if (!w.valid()) return;
  if (show) show(w);
  w.Emit(event, core::Json(id));
}

void App::receiveDashboardAccess(const std::string& link) {
  std::string id = identity::linkID(link, "dashboard-access", false);
  if (!id.empty()) deliverLinkTarget(&App::pendingDashboardAccess_, id, "dashboard-access:open");
}

void App::receiveTaskInvitation(const std::string& link) {
  std::string id = workflows::taskInvitationID(link);
  if (!id.empty()) deliverLinkTarget(&App::pendingTaskInvitation_, id, "task-invitation:open");
}

std::string App::PendingDashboardAccess() {
  core::MutexLock lock(mu_);
  return pendingDashboardAccess_;
}

void App::receiveWorkChatLink(const std::string& link) {
  std::string_view channel = core::build::Channel();
  if (channel != "stage" && channel != "production") return;
  if (identity::workQuendsPilotOrganization().empty()) return;
  std::string id = identity::workChatLinkID(link);
  if (id.empty()) return;
  // Whether the user is signed in and the company takes part is the work chat's own check
  // when it opens.
  receiveNotificationOpen("assistant", "open-work-chat", id, "", "");
}

bool App::workQuendsPilot(const core::Context& ctx) {
  std::string pilot = identity::workQuendsPilotOrganization();
  if (pilot.empty() || !signedIn() || !backend_) return false;
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, std::chrono::seconds(5));
  auto who = connection::WhoAmI(backend_.get(), callCtx);
  cancel();
  return who.ok() && identity::authorizedWorkQuends(pilot, *who);
}

}  // namespace tessaron::desktop
