// The browser connector as App holds it: its change notice "browser:changed", emitted only
// while the connector runs, and at the stop the runner loop and the broker, each given a bounded
// wait.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace tessaron::desktop {

namespace {

constexpr std::chrono::seconds kBrowserStopBound{3};

}  // namespace

void App::startBrowserConnector(const window::WindowContext& /*wctx*/) {
  browser_.setNotify([this] { emitEvent("browser:changed", nullptr); });
}

void App::stopBrowserConnector() {
  browser_.clearNotify();
  if (auto runner = browser_.takeRunner()) {
    if (runner->cancel) runner->cancel();
    if (runner->done.valid()) (void)runner->done.wait_for(kBrowserStopBound);
  }
  if (auto broker = browser_.takeBroker()) {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kBrowserStopBound);
    (void)broker->Close(ctx);
    cancel();
  }
}

void App::emitBrowserChanged() { browser_.emitChanged(); }

}  // namespace tessaron::desktop
