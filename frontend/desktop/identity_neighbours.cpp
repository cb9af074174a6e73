// Steps that sign-out, the loss of a session and the organisation switch ask of neighbouring
// subsystems whose own state does not exist in this program yet. Each does what there is to do
// today; its owner takes it over, into its own theme file, when that subsystem arrives.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

// Terminal runner: there is no terminal, device or consent epoch to rotate yet.
terminalRevocation App::invalidateTerminalNow(bool /*durable*/) { return terminalRevocation{}; }

// Notifications: no pending notification target is kept yet.
void App::clearPendingNotificationOpen() {}

// Notifications: no badge or attention state is kept yet.
void App::resetNotificationState(const std::string& /*epoch*/) {}

// Production chat: no chat turns, actions or drafts are held yet.
void App::resetProductionDojoState() {}

// Production chat: nothing writes approved drafts yet.
void App::wipeApprovedDraftsDir() {}

// Local file access: no folder policy is kept per identity yet.
void App::hydrateLocalFSForIdentity(const std::string& /*tenant*/, const std::string& /*subject*/,
                                    uint64_t /*generation*/, bool /*checkGeneration*/) {}

}  // namespace tessaron::desktop
