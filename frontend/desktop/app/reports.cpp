// App's operations of what the desktop reports: in-app feedback and the runtime information.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/reports/runtime_info.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

core::Result<reports::FeedbackReceipt> App::SubmitFeedback(
    const core::Context& ctx, const reports::FeedbackRequest& request) {
  return reports::guardResult<reports::FeedbackReceipt>(
      backend_.get(), "SubmitFeedback",
      [&]() -> core::Result<reports::FeedbackReceipt> { return feedback_->Submit(ctx, request); });
}

core::Json App::GetRuntimeInfo(const core::Context& /*ctx*/) {
  reports::RuntimeConnections c;
  if (backend_) {
    c.apiTarget = backend_->target();
    c.apiState = backend_->stateName();
  }
  if (auth_) c.authURL = auth_->config().frontendAPIURL;
  // The issuer is shown only while the tunnel is wanted.
  if (tunnel_ && tunnel_->enabled()) c.tunnelIssuer = tunnel_->issuerURL();
  c.updates = updatesRecord();
  return reports::runtimeInfo(c);
}

void registerReportsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("GetRuntimeInfo",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return a->GetRuntimeInfo(ctx);
        });
  b.Add("SubmitFeedback",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto arg = requestArg(args, 0);
          if (!arg.ok()) return arg.error();
          reports::FeedbackRequest request;
          if (core::Error err = reports::FromJson(*arg, &request)) return err;
          auto receipt = a->SubmitFeedback(ctx, request);
          if (!receipt.ok()) return receipt.error();
          return reports::ToJson(*receipt);
        });
}

}  // namespace tessaron::desktop
