// The terminal runner as App holds it: App hands the runner its backend connection, its sign-in,
// who is signed in and where device credentials live, and forwards the start-up step, the two
// invalidations of the lifecycle tables and the TerminalSource operation.
#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "platform/credstore/credstore.h"

namespace tessaron::desktop {

terminalrunner::Host App::terminalHost() {
  terminalrunner::Host h;
  h.backend = backend_;
  h.channel = std::string(core::build::Channel());
  if (auth_) {
    h.credentialAccount = signin::credentialAccount(auth_->config(), h.channel);
    h.signedIn = [auth = auth_] { return auth->SignedIn(); };
  } else {
    h.signedIn = [] { return false; };
  }
  h.whoAmI = [this](const core::Context& ctx) { return whoAmI(ctx); };
  h.store = terminalStore_ ? terminalStore_ : credstore::NewSecretServiceStore();
  return h;
}

void App::startTerminalRunner(const window::WindowContext& wctx) {
  terminalrunner::startTerminalRunner(terminal_, terminalHost(), wctx.ctx());
}

TerminalRevocation App::invalidateTerminal(bool durable) {
  return terminalrunner::invalidateTerminal(terminal_, terminalHost(), durable);
}

TerminalRevocation App::invalidateTerminalNow(bool durable) {
  return terminalrunner::invalidateTerminalNow(terminal_, terminalHost(), durable);
}

core::Result<std::string> App::TerminalSource(
    const terminalrunner::TerminalSourceRequest& request) {
  return terminalrunner::TerminalSource(terminal_, terminalHost(), request);
}

void registerTerminalRunnerOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("TerminalSource",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto arg = objectArg(args, 0);
          if (!arg.ok()) return arg.error();
          terminalrunner::TerminalSourceRequest request;
          if (core::Error err = terminalrunner::FromJson(*arg, &request)) return err;
          auto text = a->TerminalSource(request);
          if (!text.ok()) return text.error();
          // The text is the page's value itself, not a quoted string.
          auto value = core::ParseJson(*text);
          if (!value.ok()) return value.error();
          return *value;
        });
}

}  // namespace tessaron::desktop
