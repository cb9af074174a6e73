// The tool radar's side of App: the Settings card's two operations over the radar bridge made
// with the local bridges, and the harness refresh that the discovery runs and the discovery brief
// ask for.
#include <memory>
#include <string>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/toolradar/bridge.h"

namespace tessaron::desktop {

namespace {

// App holds the bridge through local data's seam; a test may put a stand-in there, which has no
// radar the interface can read.
std::shared_ptr<toolradar::ToolRadarBridge> typed(
    const std::shared_ptr<localdata::ToolRadarBridge>& seam) {
  return std::dynamic_pointer_cast<toolradar::ToolRadarBridge>(seam);
}

}  // namespace

core::Result<core::Json> App::GetToolRadarSnapshot(bool includeAll) {
  return reports::guardResult<core::Json>(
      backend_.get(), "GetToolRadarSnapshot", [&]() -> core::Result<core::Json> {
        return toolradar::ToJson(
            toolradar::GetToolRadarSnapshot(typed(toolRadar_).get(), includeAll));
      });
}

core::Result<core::Json> App::SetToolRadarAction(const std::string& toolID,
                                                 const std::string& action) {
  return reports::guardResult<core::Json>(
      backend_.get(), "SetToolRadarAction", [&]() -> core::Result<core::Json> {
        auto snapshot = toolradar::SetToolRadarAction(typed(toolRadar_).get(), toolID, action);
        if (!snapshot.ok()) return snapshot.error();
        return toolradar::ToJson(*snapshot);
      });
}

void App::refreshHarnessTools(localengine::CompanyHarness* company,
                              localengine::UserHarness* user) {
  if (localfsSeams_.refreshHarnessTools) {
    localfsSeams_.refreshHarnessTools(company, user);
    return;
  }
  if (auto bridge = typed(toolRadar_)) bridge->RefreshHarnessTools(company, user);
}

void registerToolRadarOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("GetToolRadarSnapshot",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto includeAll = boolArg(args, 0);
          if (!includeAll.ok()) return includeAll.error();
          return a->GetToolRadarSnapshot(*includeAll);
        });
  b.Add("SetToolRadarAction",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto toolID = stringArg(args, 0);
          if (!toolID.ok()) return toolID.error();
          auto action = stringArg(args, 1);
          if (!action.ok()) return action.error();
          return a->SetToolRadarAction(*toolID, *action);
        });
}

}  // namespace tessaron::desktop
