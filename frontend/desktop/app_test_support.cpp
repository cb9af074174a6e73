#include "frontend/desktop/app_test_support.h"

#include <chrono>
#include <memory>
#include <utility>

#include "frontend/desktop/connection/backend_client.h"
#include "platform/credstore/credstore.h"
#include "testing/process/process.h"

namespace tessaron::desktop::apptest {

signin::authManagerOptions InMemory(core::Clock* clock) {
  signin::authManagerOptions o;
  o.store = std::make_shared<credstore::MemoryStore>();
  o.clock = clock;
  o.httpTimeout = std::chrono::seconds(5);
  return o;
}

core::Error SignInThrough(AppTestPeer& peer, const testing::FakeIdp& idp,
                          const std::string& clientID, signin::URLOpener open,
                          const testing::FakeBackend& backend, signin::authManagerOptions options,
                          bool organizations) {
  // The manager goes in before Connect, so the connection is built with it already present.
  peer.SetAuth(std::make_shared<signin::authManager>(
      signin::authConfig{organizations, idp.url(), clientID, testutil::FreePort(), ""},
      std::move(open), std::move(options)));
  connection::BackendClientOptions bo;
  // Only the address is set; the other options keep their defaults.
  bo.address = backend.address();
  return peer.Connect(bo);
}

void ClearAuthorizationOnRevocation(AppTestPeer& peer) {
  // Ignores the durable flag, so both kinds give the same result.
  peer.SetTerminalInvalidation([](bool) {
    terminalRevocation r;
    r.LocalAuthorizationCleared = true;
    return r;
  });
}

}  // namespace tessaron::desktop::apptest
