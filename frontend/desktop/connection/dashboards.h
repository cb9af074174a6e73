// The dashboards operations of the interface reach the backend only through DashboardsBackend,
// so App can hold a substitute; BackendDashboards is the connection's own: thin wrappers with
// fixed time-outs (10 s for the saved views, 30 s for running datasets, 120 s for a
// composition). Safe from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "backend/services/dashboards/api/dashboards_client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::connection {

inline constexpr auto kDashboardViewsTimeout = std::chrono::seconds(10);
inline constexpr auto kDashboardDatasetsTimeout = std::chrono::seconds(30);
inline constexpr auto kDashboardComposeTimeout = std::chrono::seconds(120);

class DashboardsBackend {
 public:
  virtual ~DashboardsBackend() = default;
  virtual core::Result<dashboards::v1::ListViewsResponse> ListDashboardViews(
      const core::Context& ctx) = 0;
  virtual core::Result<dashboards::v1::SaveViewResponse> SaveDashboardView(
      const core::Context& ctx, const dashboards::v1::SaveViewRequest& request) = 0;
  virtual core::Result<dashboards::v1::ExecuteDatasetsResponse> ExecuteDashboardDatasets(
      const core::Context& ctx, const dashboards::v1::ExecuteDatasetsRequest& request) = 0;
  virtual core::Result<dashboards::v1::ComposeViewResponse> ComposeDashboardView(
      const core::Context& ctx, const dashboards::v1::ComposeViewRequest& request) = 0;
};

// The dashboards calls over the backend connection; ErrBackendNotConfigured without one.
class BackendDashboards final : public DashboardsBackend {
 public:
  explicit BackendDashboards(std::shared_ptr<BackendClient> backend)
      : backend_(std::move(backend)) {}
  core::Result<dashboards::v1::ListViewsResponse> ListDashboardViews(
      const core::Context& ctx) override;
  core::Result<dashboards::v1::SaveViewResponse> SaveDashboardView(
      const core::Context& ctx, const dashboards::v1::SaveViewRequest& request) override;
  core::Result<dashboards::v1::ExecuteDatasetsResponse> ExecuteDashboardDatasets(
      const core::Context& ctx, const dashboards::v1::ExecuteDatasetsRequest& request) override;
  core::Result<dashboards::v1::ComposeViewResponse> ComposeDashboardView(
      const core::Context& ctx, const dashboards::v1::ComposeViewRequest& request) override;

 private:
  std::shared_ptr<BackendClient> backend_;
};

}  // namespace tessaron::connection
