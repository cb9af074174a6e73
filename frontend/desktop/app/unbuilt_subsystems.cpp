// What App forwards to the subsystems that are not built yet: each body below does nothing, or
// calls the stand-in a test puts in its place (NeighbourSeams), until its owner's package gives
// it the real work. Kept in one file so that a theme's real file appears when its subsystem does.

#include "backend/services/work/api/client.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

// ---------------------------------------------------------------------------------------------
// The production chat state of the pilot.

// The pilot's engine holds the production chat state; tests stand in (NeighbourSeams).
void App::resetProductionDojoState() {
  if (localfsSeams_.resetProductionDojoState) {
    localfsSeams_.resetProductionDojoState();
    return;
  }
  if (pilotchat::PilotChat* chat = pilotChatIfMade()) chat->resetProductionDojoState();
}

// ---------------------------------------------------------------------------------------------
// The mock work service: the simulated backend has no workflows yet.

core::Result<std::string> App::mockPilotWorkflows(const workflows::WorkflowsRequest& /*request*/) {
  return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, workflows::kServiceUnavailable);
}

// ---------------------------------------------------------------------------------------------
// The mock pilot's browser sources: the simulated backend has none yet, and no browser helper.

core::Result<std::string> App::mockPilotBrowserSources(
    const browserconnector::BrowserSourcesRequest& /*request*/) {
  core::Json out = core::Json::object();
  out["allow_all"] = false;
  out["connected_browsers"] = core::Json::array();
  out["distribution"] = browserconnector::DistributionInfo().ToJson();
  out["extension_seen"] = false;
  out["helper_ready"] = false;
  out["public_hn_workflows"] = false;
  out["research_workflows"] = false;
  out["sources"] = core::Json::array();
  return core::WriteJsonOrNull(out);
}

// ---------------------------------------------------------------------------------------------
// What the local engine's operations use of the tool radar and the pilot. Each does what its
// subsystem does when it has nothing to say (no refresh, no push), until its owner builds it;
// tests stand in (NeighbourSeams).

void App::syncDiscoveryBriefIntoPilot(const localengine::DiscoveryBrief& brief) {
  if (localfsSeams_.syncDiscoveryBriefIntoPilot) localfsSeams_.syncDiscoveryBriefIntoPilot(brief);
}

}  // namespace tessaron::desktop
