// A runner against the loopback backend: a scripted terminal service, a scripted identity, the
// real session manager and ledger in a temporary home, and the device credentials in a private
// Secret Service. The run loop's clock is a manual one, so a test decides when later steps run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/terminalrunner/runner.h"
#include "platform/credstore/credstore.h"
#include "platform/credstore/test_keyring.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_terminal.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::terminalrunner {

class FixedTokens final : public connection::TokenSource {
 public:
  core::Result<std::string> Token(const core::Context&) override { return std::string("token-1"); }
  bool SignedIn() override { return signedIn; }
  std::atomic<bool> signedIn{true};
};

class RunnerFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
    keyring_ = credstore::NewSecretServiceStore();
    server_.AddService(&terminal_);
    server_.AddService(&identity_);
    ASSERT_FALSE(server_.Start());
    connection::BackendClientOptions o;
    o.address = server_.address();
    auto client = connection::newBackendClient(
        tokens_, [] {}, [](int64_t) {}, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    backend_ = std::shared_ptr<connection::BackendClient>(std::move(*client));
    state_ = std::make_unique<TerminalState>();
  }
  void TearDown() override {
    if (state_) {
      (void)invalidateTerminal(*state_, host(), false);
      state_.reset();
    }
    if (backend_) backend_->Close();
  }

  Host host() {
    Host h;
    h.backend = backend_;
    h.signedIn = [t = tokens_] { return t->SignedIn(); };
    h.channel = "development";
    h.credentialAccount = "client-1:organizations";
    h.store = keyring_;
    h.clock = &clock_;
    h.observe = [this](const core::Json& e) { events_.Add(e); };
    return h;
  }

  // A fresh connection through the interface operation's road.
  std::shared_ptr<DesktopTerminal> connect(bool scheduled = false, bool observation = false) {
    TerminalSourceRequest r;
    r.Action = "connect";
    r.ConfirmLocalExecution = true;
    r.AllowScheduled = scheduled;
    r.AllowObservation = observation;
    r.Label = "laptop";
    auto runner = connectTerminal(*state_, host(), core::Context::Background(), false, r);
    EXPECT_TRUE(runner.ok()) << runner.error().text();
    if (!runner.ok()) return nullptr;
    // The loop's first step has run once the loop waits for its next tick.
    EXPECT_TRUE(clock_.WaitForSleeps(++sleeps_));
    return *runner;
  }

  terminal::v1::Command create(const std::string& session, const std::string& script) {
    terminal::v1::Command c;
    c.set_action(terminal::v1::ACTION_CREATE);
    c.set_session_id(session);
    c.set_executable("sh");
    c.add_args("-c");
    c.add_args(script);
    c.set_columns(80);
    c.set_rows(24);
    return c;
  }
  terminal::v1::Command read(const std::string& session) {
    terminal::v1::Command c;
    c.set_action(terminal::v1::ACTION_READ);
    c.set_session_id(session);
    c.set_wait_ms(1000);
    return c;
  }

  std::string account() { return terminalAccount(host(), "s-1", "t-1", "o-1"); }
  std::string epoch() {
    auto store = consentStore(*state_, host());
    if (!store.ok()) return "";
    auto e = (*store)->Current();
    return e.ok() ? *e : "";
  }

  // The calls the fake backend saw of one terminal method.
  std::vector<testing::SeenCall> calls(const std::string& method) {
    std::vector<testing::SeenCall> out;
    for (auto& c : server_.calls()) {
      if (c.method == terminalapi::MethodPath(method)) out.push_back(c);
    }
    return out;
  }

  testing::TempHome home_;
  testing::FakeTerminal terminal_;
  testing::FakeIdentity identity_{testing::Person("s-1", "t-1", "o-1")};
  testing::FakeBackend server_;
  std::shared_ptr<FixedTokens> tokens_ = std::make_shared<FixedTokens>();
  std::shared_ptr<credstore::Store> keyring_;
  std::shared_ptr<connection::BackendClient> backend_;
  core::ManualClock clock_;
  int sleeps_ = 0;
  testing::Record<core::Json> events_;
  std::unique_ptr<TerminalState> state_;
};

}  // namespace tessaron::terminalrunner
