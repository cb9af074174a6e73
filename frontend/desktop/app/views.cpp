// App's side of the Views gateway: what the gateway reads of App (the backend's views client and
// fence, the window and its save dialog, the session-lost handling, the signed-in company and
// the inference exchange, the mock pilot while its switch is on), the interface's Views
// operation, outside the operation guard, and the shut-down step that closes this App's paged
// content and staged uploads.
#include "frontend/desktop/views/views.h"

#include "backend/services/dashboards/api/v2/views_client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/views/annotations.h"
#include "frontend/desktop/views/live_catalog.h"

namespace tessaron::desktop {

views::Deps App::viewsDeps() {
  views::Deps d;
  d.owner = this;
  d.backend = backend_.get();
  if (backend_) d.views = backend_->client<dashboards::v2::ViewsService>();
  d.fence = fence();
  if (localMockPilotEnabled()) {
    d.mock = [this](const views::ViewsRequest& r) -> core::Result<std::string> {
      return mockPilotViews(views::ToJson(r));
    };
  }
  d.windowContext = [this] { return windowCallContext(); };
  d.saveDialog = [this](const core::Context& ctx, const window::DialogOptions& o) {
    return windowContext().SaveFileDialog(ctx, o);
  };
  d.sessionLost = [this] { notifyAuthLost(); };
  {
    core::MutexLock lock(mu_);
    d.organizationID = signedInOrgID_;
  }
  d.exchange = inferenceExchange_;
  d.inferenceOrigin = !inferenceOrigin_.empty() || static_cast<bool>(inferenceOriginErr_);
  d.stripLive = [](std::string content) {
    return views::stripLiveSourceAnnotations(std::move(content));
  };
  d.annotateLive = [this](const core::Context& ctx, std::string answer) {
    return views::annotateLiveSources(std::move(answer),
                                      [this, &ctx] { return liveSourceCatalog(ctx); });
  };
  if (viewsDepsForTest_) viewsDepsForTest_(d);
  return d;
}

core::Result<std::string> App::Views(const views::ViewsRequest& request) {
  return views::Views(viewsDeps(), request);
}

void App::closeViewsContent() { views::closeViewsContent(this); }

uint64_t App::currentIdentityGen() {
  core::MutexLock lock(mu_);
  return identityGen_;
}

views::LiveSourceCatalogPtr App::liveSourceCatalog(const core::Context& ctx) {
  views::LiveSourceCache::Fetch fallback;
  if (backend_) {
    fallback = [this](const core::Context& c) { return fetchLiveSourceCatalog(c); };
  }
  return liveSources_.Get(
      ctx, [this] { return currentIdentityGen(); }, fallback, core::SystemClock());
}

core::Result<bool> App::canFetchLiveSourceCatalog(const core::Context& ctx) {
  if (!backend_ || backend_->client<auth::v1::AuthService>() == nullptr) return true;
  return views::canFetchLiveSourceCatalog([&]() -> core::Result<std::vector<std::string>> {
    auto who = whoAmI(ctx);
    if (!who.ok()) return who.error();
    return std::vector<std::string>(who->roles().begin(), who->roles().end());
  });
}

core::Result<views::LiveSourceCatalog> App::fetchLiveSourceCatalog(const core::Context& ctx) {
  if (!backend_ || !backend_->conn) return core::Error::New(views::kCatalogBackendNotConfigured);
  // Made on the shared connection per use, so they pass its interceptors.
  auto datasets = datasets::v1::NewDatasetsServiceClient(backend_->conn);
  auto integrations = integrations::v1::NewIntegrationsServiceClient(backend_->conn);
  views::LiveCatalogBackend b;
  b.datasets = datasets.get();
  b.integrations = integrations.get();
  b.canFetch = [this](const core::Context& c) { return canFetchLiveSourceCatalog(c); };
  return views::fetchLiveSourceCatalog(ctx, b);
}

void registerViewsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("Views", [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    views::ViewsRequest r;
    if (core::Error err = views::FromJson(*request, &r)) return err;
    auto answer = a->Views(r);
    if (!answer.ok()) return answer.error();
    // The gateway checked the text; the page receives the value it holds.
    auto value = core::ParseJson(*answer, {.refuse_duplicate_keys = false, .max_depth = 100'000});
    if (!value.ok()) return core::Error::New(views::kInvalidResponse);
    return std::move(*value);
  });
}

}  // namespace tessaron::desktop
