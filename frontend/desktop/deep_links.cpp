// Deep-link intake: links from the command line, a second launch or the desktop, and the Quends
// work-pilot gate that the work-chat link, the authentication state and dictation consult.
#include <chrono>

#include "core/buildinfo.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/backend_client.h"
#include "frontend/desktop/identity.h"

namespace tessaron::desktop {

void App::receiveLink(const std::string& link) {
  // Each receiver checks the whole link, so at most one accepts it; anything else (a file path,
  // a switch) is ignored without a word.
  receiveDashboardAccess(link);
  receiveTaskInvitation(link);
  receiveWorkChatLink(link);
}

void App::deliverLinkTarget(std::string* pending, const std::string& id, std::string_view event) {
  window::WindowContext w;
  std::function<void(const window::WindowContext&)> show;
  {
    std::lock_guard<std::mutex> lock(mu);
    *pending = id;
    w = windowCtx;
    show = showWindow;
  }
  if (!w.valid()) return;
  if (show) show(w);
  w.Emit(event, core::Json(id));
}

void App::receiveDashboardAccess(const std::string& link) {
  std::string id = linkID(link, "dashboard-access", false);
  if (!id.empty()) deliverLinkTarget(&views.pendingDashboardAccess, id, "dashboard-access:open");
}

void App::receiveTaskInvitation(const std::string& link) {
  std::string id = linkID(link, "task-invitation", false);
  if (!id.empty()) deliverLinkTarget(&work.pendingTaskInvitation, id, "task-invitation:open");
}

std::string App::PendingDashboardAccess() {
  std::lock_guard<std::mutex> lock(mu);
  return views.pendingDashboardAccess;
}

void App::receiveWorkChatLink(const std::string& link) {
  std::string_view channel = core::build::Channel();
  if (channel != "stage" && channel != "production") return;
  if (workQuendsPilotOrganization().empty()) return;
  std::string id = workChatLinkID(link);
  if (id.empty()) return;
  // Whether the user is signed in and the company takes part is the work chat's own check
  // when it opens.
  receiveNotificationOpen("assistant", "open-work-chat", id, "", "");
}

bool App::workQuendsPilot(const core::Context& ctx) {
  std::string pilot = workQuendsPilotOrganization();
  if (pilot.empty() || !signedIn()) return false;
  std::shared_ptr<backendClient> client = backend;
  if (!client) return false;
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, std::chrono::seconds(5));
  auto who = client->WhoAmI(callCtx);
  cancel();
  return who.ok() && authorizedWorkQuends(pilot, *who);
}

}  // namespace tessaron::desktop
