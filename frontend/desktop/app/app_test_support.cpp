/*
 * Puts an App in a state that tests can start from, either with its operations bound or signed in
 * against loopback servers. The sign-in path builds a manager for the fake provider, installs it
 * through the peer, connects the backend and only then signs in. Failures come back as errors or
 * text, so each test makes its own assertion.
 */
#include "frontend/desktop/app/app_test_support.h"

#include <chrono>
#include <memory>
#include <utility>

#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "platform/credstore/credstore.h"
#include "testing/process/process.h"

namespace tessaron::desktop::testing {

signin::AuthManagerOptions InMemory(core::Clock* clock) {
  signin::AuthManagerOptions o;
  // Each call makes a new store, so managers built from separate calls share no refresh token.
  o.store = std::make_shared<credstore::MemoryStore>();
  o.clock = clock;
  o.httpTimeout = std::chrono::seconds(5);
  return o;
}

// Signs nobody in: the error returned is Connect's, and the caller runs SignIn afterwards.
core::Error SignInThrough(AppTestPeer& peer, const FakeIdp& idp, const std::string& clientID,
                          signin::URLOpener open, const FakeBackend& backend,
                          signin::AuthManagerOptions options, bool organizations) {
  peer.SetAuth(std::make_shared<signin::AuthManager>(
      signin::AuthConfig{organizations, idp.url(), clientID, std::to_string(FreePort()), ""},
      std::move(open), std::move(options)));
  connection::BackendClientOptions bo;
  bo.address = backend.address();
  return peer.Connect(bo);
}

void ClearAuthorizationOnRevocation(AppTestPeer& peer) {
  // The durable flag is ignored, so both kinds of revocation report the authorization as cleared.
  peer.SetTerminalInvalidation([](bool) {
    TerminalRevocation r;
    r.LocalAuthorizationCleared = true;
    return r;
  });
}

void BoundAppTest::SetUp() {
  app_ = NewApp();
  peer_ = std::make_unique<AppTestPeer>(*app_);
  registerOperations(*app_, bindings_);
}

void BoundAppTest::TearDown() {
  // The peer holds a reference to App, so it goes first.
  peer_.reset();
  app_.reset();
}

void BoundAppTest::StandInForAVerifiedPerson() {
  peer_->localfsSeams().ensureLocalSearchReady = [](const core::Context&) {
    return core::Result<identity::Identity>(identity::Identity{"t-1", "s-1", "e-1"});
  };
}

core::Result<core::Json> BoundAppTest::call(const std::string& name, const core::Json& args) {
  const window::Operation* op = bindings_.Find(name);
  // An unregistered name becomes an error here instead of a null dereference.
  if (op == nullptr) return core::Error::New("not bound");
  return (*op)(core::Context::Background(), args);
}

// The provider and the sign-in manager get the same client ID.
SignedInApp::SignedInApp(const std::string& id) : clientID(id), idp(id) {}

core::Error SignedInApp::Start(bool clearOnRevocation) {
  // The provider and the server start first because SignInThrough reads their addresses.
  if (core::Error err = idp.Start()) return err;
  server.AddService(&authSvc);
  if (core::Error err = server.Start()) return err;
  app = NewApp();
  peer = std::make_unique<AppTestPeer>(*app);
  if (core::Error err = SignInThrough(*peer, idp, clientID, browser.Opener(), server)) {
    return err;
  }
  if (clearOnRevocation) ClearAuthorizationOnRevocation(*peer);
  return peer->auth()->SignIn(core::Context::Background());
}

std::string IndexThroughTheGate(AppTestPeer& peer, const std::string& folder) {
  auto id = peer.ensureLocalSearchReady(core::Context::Background());
  if (!id.ok()) return "ready: " + id.error().text();
  localsearch::IndexReport report;
  core::Error err = peer.localSearchBridge()->IndexRoots(
      core::Context::Background(), id->tenant, id->subject, id->aclEpoch, {folder}, &report);
  // With three files indexed this gives "3"; a failure gives "index: " and the error's text, so
  // one string comparison covers both.
  return err ? "index: " + err.text() : std::to_string(report.Indexed);
}

}  // namespace tessaron::desktop::testing
