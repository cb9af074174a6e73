// How the App tests sign in: a sign-in manager against a loopback identity provider, and the
// connection to a loopback backend, as NewApp would build them from the environment.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "frontend/desktop/app_test_peer.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_idp/fake_idp.h"

namespace tessaron::desktop::apptest {

// The refresh token kept in memory, time from `clock`, and a 5 s bound on each request to the
// provider: what a test needs that must not reach a keyring or wait long on a fault.
signin::authManagerOptions InMemory(core::Clock* clock);

// Gives the App of `peer` a sign-in manager for `idp` as client `clientID` (a fresh loopback
// callback port; `organizations` as the build enables them), opening the browser through `open`,
// and connects it to `backend`.
core::Error SignInThrough(AppTestPeer& peer, const testing::FakeIdp& idp,
                          const std::string& clientID, signin::URLOpener open,
                          const testing::FakeBackend& backend,
                          signin::authManagerOptions options = {}, bool organizations = false);

// A terminal revocation clears the local authorization at once.
void ClearAuthorizationOnRevocation(AppTestPeer& peer);

}  // namespace tessaron::desktop::apptest
