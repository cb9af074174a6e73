// The one way into the process's tool radar: it owns the radar, and every change made through it
// pushes the new snapshot to the interface as "toolradar:updated".
//
//   auto bridge = std::make_shared<toolradar::ToolRadarBridge>(emit);  // App, once
//   localData->SetToolRadar(bridge);                                    // the indexing roads
//   auto snap = toolradar::SetToolRadarAction(bridge.get(), "slack", "snooze");
//
// Threads: any member may be called from any thread. The bridge's lock guards only which radar
// and sink it holds; it is never held while the radar works or while the event is sent, so the
// events of two concurrent changes each carry a snapshot built after their own change, in no fixed
// order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

struct ToolRadarSnapshot {
  bool AllowBrowserDomainRadar = false;
  std::vector<ToolCandidate> Candidates;
  core::Time UpdatedAt{};
};
core::Json ToJson(const ToolRadarSnapshot& s);

class ToolRadarBridge final : public localdata::ToolRadarBridge {
 public:
  // The radar lives in memory only: no state file, no scan of the computer, no browser visits.
  explicit ToolRadarBridge(localdata::Emitter emit);

  ToolRadarSnapshot Snapshot(bool includeAll);

  // Local data's road: the signals as JSON (decoded as the local engine reads them) and the
  // repositories, of which only the number counts.
  core::Error IngestSignals(const std::vector<std::string>& repositories,
                            const core::Json& browserSignals,
                            const localfs::ScanResult& scan) override;
  core::Result<ToolRadarSnapshot> IngestSignals(
      const localengine::BrowserSignals& signals, const localfs::ScanResult& scan,
      const std::vector<localengine::LocalRepoInfo>& repos);
  void RefreshHarnessTools(localengine::CompanyHarness* company, localengine::UserHarness* user);

  core::Result<ToolRadarSnapshot> IgnoreTool(std::string_view toolID, bool neverAsk);
  // 0 or fewer hours mean a week.
  core::Result<ToolRadarSnapshot> SnoozeTool(std::string_view toolID, int hours);
  core::Result<ToolRadarSnapshot> MarkToolConnected(std::string_view toolID);
  // Empties the radar and always sends the empty snapshot when there is a radar.
  core::Error WipeOnSignOut() override;

  // Not reached in this program: an identity's state file, the computer's programs, the
  // browser's visits.
  core::Error ConfigureIdentity(std::string_view stateRoot, std::string_view tenantID,
                                std::string_view subjectID);
  core::Result<ToolRadarSnapshot> SetConnectedTools(const std::vector<std::string>& names);
  core::Result<ToolRadarSnapshot> ScanOSApps(const core::Context& ctx);
  Radar::Observed ObserveBrowserURL(std::string_view url);
  core::Result<ToolRadarSnapshot> SetBrowserDomainRadarEnabled(bool enabled);

 private:
  std::shared_ptr<Radar> ensureRadar();
  ToolRadarSnapshot emitSnapshot();
  core::Result<ToolRadarSnapshot> after(core::Error err);

  core::Mutex mu_;
  std::shared_ptr<Radar> radar_ TESSARON_GUARDED_BY(mu_);
  localdata::Emitter emit_ TESSARON_GUARDED_BY(mu_);
};

// The interface's two operations over a bridge that may be missing.
ToolRadarSnapshot GetToolRadarSnapshot(ToolRadarBridge* bridge, bool includeAll);
// "ignore", "snooze", "connect" or "never_ask" (any case, blanks around); the filtered snapshot
// that was also sent as the event.
core::Result<ToolRadarSnapshot> SetToolRadarAction(ToolRadarBridge* bridge, std::string_view toolID,
                                                   std::string_view action);

}  // namespace tessaron::toolradar
