// The workspace search tools of App and the interface operation that reaches them: the tools run
// under the search dojo's active policy and record their episodes there.
#include "frontend/desktop/searchtools/searchtools.h"

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::desktop {

void App::buildWorkspaceSearchTools() {
  searchtools::SearchToolsDeps deps;
  deps.ensureReady = [this](const core::Context& ctx) { return ensureLocalSearchReady(ctx); };
  std::weak_ptr<localsearch::LocalSearchBridge> bridge = localSearchBridge_;
  deps.query =
      [bridge](
          const core::Context& ctx, const searchtools::Identity& id,
          const localsearch::QueryRequest& request) -> core::Result<localsearch::QueryResponse> {
    auto b = bridge.lock();
    if (!b) return core::Error::New("localsearch: local search bridge is unavailable");
    return b->Query(ctx, id.tenant, id.subject, id.aclEpoch, request);
  };
  addReceiptAndTimelineReads(deps);
  // Read at each call: the dojo is made after the tools, last among the bridges.
  deps.dojo = [this] { return searchDojo_; };
  workspaceSearchTools_ = std::make_shared<searchtools::SearchTools>(std::move(deps));
}

core::Result<core::Json> App::SearchWorkspaceHistory(const core::Context& ctx,
                                                     const core::Json& args) {
  return reports::guardResult<core::Json>(
      backend_.get(), "SearchWorkspaceHistory", [&]() -> core::Result<core::Json> {
        if (!workspaceSearchTools_) {
          return core::Error::New("localsearch: local search bridge is unavailable");
        }
        const core::Json map = args.is_null() ? core::Json::object() : args;
        return workspaceSearchTools_->SearchWorkspaceHistory(ctx, map);
      });
}

void registerWorkspaceSearchOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("SearchWorkspaceHistory",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          // A null argument is an empty one (the tool then names what is missing).
          if (args.is_array() && !args.empty() && args[0].is_null()) {
            return a->SearchWorkspaceHistory(ctx, core::Json());
          }
          auto arg = objectArg(args, 0);
          if (!arg.ok()) return arg.error();
          return a->SearchWorkspaceHistory(ctx, *arg);
        });
  registerReceiptAndTimelineOperations(app, b);
}

}  // namespace tessaron::desktop
