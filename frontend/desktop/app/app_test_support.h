// How the App tests sign in: a sign-in manager against a loopback identity provider, and the
// connection to a loopback backend, as NewApp would build them from the environment.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop::testing {

using namespace ::tessaron::testing;

// The shut-down's steps in order, as the trace names them.
inline const std::vector<std::string> kShutdownSteps = {
    "resetOnboardingSync",     "teardownLocalFS",
    "clearBrowserNeedsLogin",  "clearPilotDashboards",
    "resetChatDojo",           "closeLocalSearch",
    "stopIngestStatus",        "resetProductionDojoState",
    "discardStageDictation",   "stopHuddleWindow",
    "stopWorkRunner",          "stopTicketRuns",
    "stopBrowserConnector",    "invalidateTerminal",
    "stopNetworkCapture",      "stopUpdater",
    "stopOSWakeObserver",      "RealtimeStop",
    "stopNativeNotifications", "closeViewsContent",
    "closeWorkbookExports",    "stop tunnel",
    "close backend",
};

// The refresh token kept in memory, time from `clock`, and a 5 s bound on each request to the
// provider: what a test needs that must not reach a keyring or wait long on a fault.
signin::AuthManagerOptions InMemory(core::Clock* clock);

// Gives the App of `peer` a sign-in manager for `idp` as client `clientID` (a fresh loopback
// callback port; `organizations` as the build enables them), opening the browser through `open`,
// and connects it to `backend`.
core::Error SignInThrough(AppTestPeer& peer, const FakeIdp& idp, const std::string& clientID,
                          signin::URLOpener open, const FakeBackend& backend,
                          signin::AuthManagerOptions options = {}, bool organizations = false);

// A terminal revocation clears the local authorization at once.
void ClearAuthorizationOnRevocation(AppTestPeer& peer);

// An App as NewApp builds it, under a temporary home, with its operations bound: they are called
// as the page calls them.
class BoundAppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Ends App before the fixture's own members go: its runs and tasks may still report into
  // them (events, recorded calls) until App has stopped them.
  void TearDown() override;
  // The identity gate lets a verified person in without a sign-in: tenant t-1, subject s-1,
  // epoch e-1.
  void StandInForAVerifiedPerson();
  core::Result<core::Json> call(const std::string& name, const core::Json& args);

  TempHome home_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
  window::Bindings bindings_;
};

// An App as NewApp builds it, signed in through the loopback identity provider, its backend
// answering WhoAmI as user_1 of Acme: where the window tests of signed-in screens start.
struct SignedInApp {
  explicit SignedInApp(const std::string& clientID);
  // Starts the provider and the backend, connects and signs in; the first failure. With
  // `clearOnRevocation` a revoked session also clears the stored authorization, as the program's
  // sign-out does.
  core::Error Start(bool clearOnRevocation = false);

  std::string clientID;
  FakeIdp idp;
  FakeIdentity authSvc{AcmeMember()};
  FakeBackend server;
  TestBrowser browser{true};
  std::unique_ptr<App> app;
  std::unique_ptr<AppTestPeer> peer;
};

// Opens the signed-in person's index through the identity gate the search tools use and indexes
// the folder into it: the count of files indexed, or "ready: …" / "index: …" with the failure.
std::string IndexThroughTheGate(AppTestPeer& peer, const std::string& folder);

}  // namespace tessaron::desktop::testing
