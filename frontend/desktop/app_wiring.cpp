// Where NewApp makes the sign-in manager and the backend connection, and the two questions the
// hooks ask of them. Kept apart from app.cpp so the wiring of those units touches only this file.
#include "core/format.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/auth_manager.h"
#include "frontend/desktop/backend_client.h"
#include "frontend/desktop/identity.h"

namespace tessaron::desktop {

void App::buildSignIn() {
  authManagerOptions options;
  options.httpTimeout = std::chrono::seconds(15);
  auth = std::make_shared<authManager>(
      loadAuthConfig(), [this](const std::string& url) { openBrowser(url); }, options);
}

core::Error App::buildBackend() {
  if (!auth) return core::Errorf("sign-in manager is missing");
  auto client = newBackendClient(
      authTokenSource(auth), [this] { notifyAuthLost(); },
      [this](int64_t minimumBuild) { notifyUpdateRequired(minimumBuild); });
  if (!client.ok()) return client.error();
  backend = std::shared_ptr<backendClient>(std::move(*client));
  return {};
}

bool App::signedIn() { return auth && auth->SignedIn(); }

void App::closeBackend() {
  if (backend) backend->Close();
}

}  // namespace tessaron::desktop
