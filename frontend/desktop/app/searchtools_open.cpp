// The interface operations that open a search receipt and check an entity's timeline, and the
// local reads behind them.
#include <memory>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::desktop {

namespace {

const core::Error kNoBridge = core::Error::New("localsearch: local search bridge is unavailable");

}  // namespace

void App::addReceiptAndTimelineReads(searchtools::SearchToolsDeps& deps) {
  std::weak_ptr<localsearch::LocalSearchBridge> bridge = localSearchBridge_;
  deps.openContext =
      [bridge](const core::Context& ctx, const searchtools::Identity& id,
               const localsearch::OpenRequest& request) -> core::Result<localsearch::OpenResponse> {
    auto b = bridge.lock();
    if (!b) return kNoBridge;
    return b->OpenContext(ctx, id.tenant, id.subject, id.aclEpoch, request);
  };
  deps.timeline = [bridge](const core::Context& ctx, const searchtools::Identity& id,
                           const localsearch::TimelineRequest& request)
      -> core::Result<localsearch::TimelineResponse> {
    auto b = bridge.lock();
    if (!b) return kNoBridge;
    return b->Timeline(ctx, id.tenant, id.subject, id.aclEpoch, request);
  };
}

// Each runs its tool inside the guard of its operation; a null argument is an empty map.
core::Result<core::Json> App::OpenSearchReceipt(const core::Context& ctx, const core::Json& args) {
  return reports::guardResult<core::Json>(backend_.get(), "OpenSearchReceipt",
                                          [&]() -> core::Result<core::Json> {
                                            if (!workspaceSearchTools_) return kNoBridge;
                                            return workspaceSearchTools_->OpenSearchReceipt(
                                                ctx, args.is_null() ? core::Json::object() : args);
                                          });
}

core::Result<core::Json> App::CheckEntityTimeline(const core::Context& ctx,
                                                  const core::Json& args) {
  return reports::guardResult<core::Json>(backend_.get(), "CheckEntityTimeline",
                                          [&]() -> core::Result<core::Json> {
                                            if (!workspaceSearchTools_) return kNoBridge;
                                            return workspaceSearchTools_->CheckEntityTimeline(
                                                ctx, args.is_null() ? core::Json::object() : args);
                                          });
}

void registerReceiptAndTimelineOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Op = core::Result<core::Json> (App::*)(const core::Context&, const core::Json&);
  for (const auto& entry :
       {std::pair<const char*, Op>{"OpenSearchReceipt", &App::OpenSearchReceipt},
        std::pair<const char*, Op>{"CheckEntityTimeline", &App::CheckEntityTimeline}}) {
    const Op op = entry.second;
    // A null argument is an empty one (the tool then names what is missing).
    b.Add(entry.first,
          [a, op](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
            if (args.is_array() && !args.empty() && args[0].is_null()) {
              return (a->*op)(ctx, core::Json());
            }
            auto arg = objectArg(args, 0);
            if (!arg.ok()) return arg.error();
            return (a->*op)(ctx, *arg);
          });
  }
}

}  // namespace tessaron::desktop
