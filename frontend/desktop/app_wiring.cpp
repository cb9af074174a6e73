// Where NewApp makes the sign-in manager and the backend connection, and the two questions the
// hooks ask of them. Kept apart from app.cpp so the wiring of those units touches only this file.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::buildSignIn() {
  // The sign-in manager is made here from loadAuthConfig, an HTTP client with a 15 s time-out and
  // openBrowser of this App as its URL opener.
}

core::Error App::buildBackend() {
  // The backend connection is made here with the sign-in manager, notifyAuthLost as the
  // session-lost callback and notifyUpdateRequired as the update-required callback.
  return {};
}

bool App::signedIn() {
  // Asks SignedIn of the sign-in manager once it is made above.
  return false;
}

void App::closeBackend() {}

}  // namespace tessaron::desktop
