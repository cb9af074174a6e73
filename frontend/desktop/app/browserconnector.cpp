// The browser connector as App holds it: App hands the connector its backend connection, its
// sign-in and the local mock pilot switch, and forwards the two lifecycle steps.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/browserconnector/lifecycle.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace {

// The sign-in manager as the connector's token source.
class SignInTokens final : public connection::TokenSource {
 public:
  explicit SignInTokens(std::shared_ptr<signin::AuthManager> auth) : auth_(std::move(auth)) {}
  core::Result<std::string> Token(const core::Context& ctx) override { return auth_->Token(ctx); }
  bool SignedIn() override { return auth_->SignedIn(); }

 private:
  std::shared_ptr<signin::AuthManager> auth_;
};

}  // namespace

browserconnector::Services App::browserServices() {
  browserconnector::Services s;
  s.backend = backend_;
  if (auth_) s.signIn = std::make_shared<SignInTokens>(auth_);
  s.store = browserStore_;
  s.localPilot = [this] { return localMockPilotEnabled(); };
  s.connector = &browser_;
  return s;
}

void App::startBrowserConnector(const window::WindowContext& wctx) {
  browserconnector::StartOptions options;
  options.services = [this] { return browserServices(); };
  options.notify = [wctx] { wctx.Emit("browser:changed", nullptr); };
  if (!browserFolder_.empty()) {
    options.folder = [folder = browserFolder_] {
      return core::Result<std::filesystem::path>(folder);
    };
  }
  browserconnector::startBrowserConnector(browser_, wctx.ctx(), std::move(options));
}

void App::stopBrowserConnector() { browserconnector::stopBrowserConnector(browser_); }

void App::emitBrowserChanged() { browser_.emitChanged(); }

}  // namespace tessaron::desktop
