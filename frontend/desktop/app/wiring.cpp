// Where NewApp makes the sign-in manager and the backend connection. Kept apart from app.cpp so
// the wiring of those packages touches only this file.
#include "core/format.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

// The sign-in manager as the backend connection's token source.
class authManagerTokens final : public connection::TokenSource {
 public:
  explicit authManagerTokens(std::shared_ptr<signin::AuthManager> auth) : auth_(std::move(auth)) {}
  core::Result<std::string> Token(const core::Context& ctx) override { return auth_->Token(ctx); }
  bool SignedIn() override { return auth_->SignedIn(); }

 private:
  std::shared_ptr<signin::AuthManager> auth_;
};

}  // namespace

void App::buildSignIn() {
  signin::AuthManagerOptions options;
  options.httpTimeout = std::chrono::seconds(15);
  auth_ = std::make_shared<signin::AuthManager>(
      signin::loadAuthConfig(), [this](const std::string& url) { openBrowser(url); }, options);
}

core::Error App::buildBackend(connection::BackendClientOptions options) {
  if (!auth_) return core::Errorf("sign-in manager is missing");
  auto client = connection::newBackendClient(
      std::make_shared<authManagerTokens>(auth_), [this] { notifyAuthLost(); },
      [this](int64_t minimumBuild) { notifyUpdateRequired(minimumBuild); }, std::move(options));
  if (!client.ok()) return client.error();
  backend_ = std::shared_ptr<connection::BackendClient>(std::move(*client));
  return {};
}

}  // namespace tessaron::desktop
