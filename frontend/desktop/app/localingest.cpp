// Connector ingest: the ingest-status bridge App owns and the freshness read of the interface
// (its lifecycle steps stop or wipe it, localdata.cpp). Nothing in the program
// configures a scheduler, so the bridge answers an empty snapshot and its stop and wipe find
// nothing to do.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::desktop {

void App::buildIngestStatus() {
  ingestStatus_ = std::make_unique<localingest::IngestStatusBridge>(
      [this](std::string_view name, const core::Json& payload) {
        localData_->Emit(name, payload);
      });
}

core::Result<localingest::FreshnessSnapshot> App::GetIngestFreshness(const core::Context& /*ctx*/) {
  return reports::guardResult<localingest::FreshnessSnapshot>(
      backend_.get(), "GetIngestFreshness", [&]() -> core::Result<localingest::FreshnessSnapshot> {
        if (ingestStatus_) return ingestStatus_->FreshnessSnapshot();
        localingest::FreshnessSnapshot empty;
        empty.GeneratedAt = core::SystemClock().Now();
        empty.Sources.emplace();
        return empty;
      });
}

void registerIngestOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("GetIngestFreshness",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          auto snapshot = a->GetIngestFreshness(ctx);
          if (!snapshot.ok()) return snapshot.error();
          return localingest::ToJson(*snapshot);
        });
}

}  // namespace tessaron::desktop
