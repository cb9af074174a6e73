// Switching terminal access off (shut-down, sign-out, a failed close-down, a connection that
// overlaps an invalidation), the keys of a device and its consent, and the TerminalSource
// operation.
#include "frontend/desktop/signin/auth_config.h"
#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/runner_fixture.h"

namespace tessaron::terminalrunner {
namespace {

namespace v1 = terminal::v1;

core::Result<terminaldevice::Credentials> stored(RunnerFixture& f) {
  return terminaldevice::Load(*f.keyring_, f.account(), false);
}

TEST_F(RunnerFixture, InvalidationTable) {
  struct Case {
    const char* name;
    bool runner;     // a runner is current
    bool scheduled;  // its source allows scheduled runs
    bool durable;    // sign-out rather than shut-down
    bool revoked;    // the backend is asked to revoke
    bool rotated;    // the epoch changes
    bool cleared;    // local_authorization_cleared
    bool localStopped;
  };
  for (const Case& c : {
           Case{"shut-down, scheduled", true, true, false, false, false, false, true},
           Case{"shut-down, not scheduled", true, false, false, true, true, true, true},
           Case{"sign-out with a runner", true, true, true, true, true, true, true},
       }) {
    SCOPED_TRACE(c.name);
    state_ = std::make_unique<TerminalState>();
    size_t revokes = terminal_.revokes().size();
    std::shared_ptr<DesktopTerminal> runner;
    if (c.runner) runner = connect(c.scheduled);
    std::string before = epoch();
    TerminalRevocation r = invalidateTerminal(*state_, host(), c.durable);
    EXPECT_EQ(terminal_.revokes().size() - revokes, c.revoked ? 1u : 0u);
    EXPECT_EQ(epoch() != before, c.rotated);
    EXPECT_EQ(r.LocalAuthorizationCleared, c.cleared);
    EXPECT_EQ(r.LocalStopped, c.localStopped);
    EXPECT_EQ(r.BackendRevocation, c.revoked ? "confirmed" : "unknown");
    if (runner) {
      EXPECT_TRUE(runner->isStopped());
    }
    EXPECT_FALSE(currentTerminal(*state_).ok());
    if (c.revoked) {
      auto d = stored(*this);
      ASSERT_TRUE(d.ok());
      EXPECT_TRUE(d->SourceID.empty());
      EXPECT_FALSE(d->AllowScheduled);
    }
  }
}

TEST_F(RunnerFixture, AShutDownKeepsAScheduledSourceForTheNextStart) {
  auto runner = connect(true);
  ASSERT_TRUE(runner);
  (void)invalidateTerminal(*state_, host(), false);
  state_ = std::make_unique<TerminalState>();
  startTerminalRunner(*state_, host(), core::Context::Background());
  ASSERT_TRUE(testing::WaitUntil([&] { return currentTerminal(*state_).ok(); }, testing::kWaitBound,
                                 "the reconnection at start"));
  EXPECT_EQ(terminal_.reconnects().size(), 1u);
}

TEST_F(RunnerFixture, SignOutInARunWithoutARunnerRotatesTheEpochAndGoesOn) {
  std::string before = epoch();
  TerminalRevocation r = invalidateTerminal(*state_, host(), true);
  EXPECT_NE(epoch(), before);
  EXPECT_EQ(r.BackendRevocation, "unknown");
  EXPECT_FALSE(r.LocalStopped);
  EXPECT_TRUE(r.LocalAuthorizationCleared);
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(r)),
      R"({"local_stopped":false,"backend_revocation":"unknown","local_authorization_cleared":true})");
  EXPECT_TRUE(terminalCleanupUnconfirmed(*state_));
}

TEST_F(RunnerFixture, SignOutWithoutAConfigurationFolderStops) {
  Host h = host();
  h.configDir = [] { return core::Result<std::filesystem::path>(core::Error::New("no folder")); };
  TerminalRevocation r = invalidateTerminal(*state_, h, true);
  EXPECT_FALSE(r.LocalAuthorizationCleared);
}

TEST_F(RunnerFixture, AnUnconfirmedRevocationKeepsTheSourceInTheCredentials) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  terminal_.OnRevoke([](const v1::RevokeRequest&, v1::RevokeResponse*) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  });
  TerminalRevocation r = invalidateTerminal(*state_, host(), true);
  EXPECT_EQ(r.BackendRevocation, "unknown");
  EXPECT_EQ(r.SourceID, runner->source.id());
  EXPECT_TRUE(r.LocalAuthorizationCleared);
  auto d = stored(*this);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->SourceID, runner->source.id());
  EXPECT_FALSE(d->GrantID.empty());
  EXPECT_FALSE(d->AllowScheduled);

  // "revoke" with the source identifier settles it through the listing's revision.
  terminal_.OnRevoke(nullptr);
  TerminalSourceRequest req;
  req.Action = "revoke";
  req.SourceID = runner->source.id();
  auto text = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(text.ok());
  auto j = core::Json::parse(*text);
  EXPECT_EQ(j["backend_revocation"], "confirmed");
  EXPECT_EQ(j["source_id"], runner->source.id());
  auto revokes = calls("Revoke");
  ASSERT_FALSE(revokes.empty());
  EXPECT_FALSE(revokes.back().HasMeta(std::string(terminalapi::kRunnerHeader)));
}

TEST_F(RunnerFixture, OneUnconfirmedCloseDownStaysUnconfirmed) {
  auto runner = connect();
  ASSERT_TRUE(runner);
  runner->closeManager = [m = runner->manager] {
    (void)m->Close();
    return core::Error::New("sessions would not close");
  };
  TerminalRevocation r = invalidateTerminal(*state_, host(), true);
  EXPECT_FALSE(r.LocalStopped);
  EXPECT_TRUE(terminalCleanupUnconfirmed(*state_));
  auto next = connect();
  ASSERT_TRUE(next);
  (void)invalidateTerminal(*state_, host(), true);
  EXPECT_TRUE(terminalCleanupUnconfirmed(*state_));
}

TEST_F(RunnerFixture, AConnectionOverlappingAnInvalidationLosesAtItsLastCheck) {
  Host h = host();
  std::atomic<bool> once{false};
  h.whoAmI = [this, &once](const core::Context& ctx) {
    // The invalidation of a lost session comes while the connection is under way.
    if (!once.exchange(true)) (void)invalidateTerminalNow(*state_, host(), true);
    return connection::WhoAmI(backend_.get(), ctx);
  };
  TerminalSourceRequest r;
  r.ConfirmLocalExecution = true;
  auto got = connectTerminal(*state_, h, core::Context::Background(), false, r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(core::Is(got.error(), terminalapi::ErrAccessDenied));
  EXPECT_FALSE(currentTerminal(*state_).ok());
  ASSERT_EQ(terminal_.connects().size(), 1u);
  EXPECT_EQ(terminal_.revokes().size(), 1u);
}

TEST_F(RunnerFixture, KeysAreTheDigestsOfTheirExactJSON) {
  EXPECT_EQ(consentNamespace("development", "client-1:organizations"),
            core::Sha256Hex(R"(["development","client-1:organizations"])"));
  EXPECT_EQ(consentNamespace("a<b&", ""), core::Sha256Hex(R"(["a\u003cb\u0026",""])"));
  EXPECT_EQ(account(),
            core::Sha256Hex("[\"" + server_.address() +
                            R"(","development","client-1:organizations","s-1","t-1","o-1"])"));
  signin::AuthConfig cfg;
  cfg.clientID = "client-1";
  cfg.redirectPort = "5555";
  EXPECT_EQ(signin::credentialAccount(cfg, "local"), "client-1:local-loopback:5555");
  EXPECT_EQ(signin::credentialAccount(cfg, "production"), "client-1");
  cfg.redirectPort = "48123";
  EXPECT_EQ(signin::credentialAccount(cfg, "local"), "client-1");
  // Another backend, channel or identity is another device and ledger.
  Host h = host();
  h.channel = "local";
  EXPECT_NE(terminalAccount(h, "s-1", "t-1", "o-1"), account());
  EXPECT_NE(terminalAccount(host(), "s-1", "t-1", "o-2"), account());
  auto dir = terminalDirectory(host(), account());
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home_.config() / "Tessaron" / "terminal" / account());
}

TEST_F(RunnerFixture, TerminalSourceActions) {
  std::string before = epoch();
  TerminalSourceRequest req;
  req.Action = "connect";
  auto refused = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(core::Json::parse(*refused)["error"]["code"], "PermissionDenied");
  EXPECT_TRUE(terminal_.connects().empty());
  EXPECT_EQ(epoch(), before);

  req.ConfirmLocalExecution = true;
  req.AllowObservation = true;
  req.Label = "desk";
  auto connected = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(connected.ok());
  auto source = core::Json::parse(*connected)["source"];
  EXPECT_EQ(source["label"], "desk");
  EXPECT_EQ(source["allow_observation"], true);
  EXPECT_FALSE(source.contains("allow_scheduled"));
  EXPECT_TRUE(source["revision"].is_number());

  req = {};
  req.Action = "list";
  auto listed = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(listed.ok());
  auto l = core::Json::parse(*listed);
  ASSERT_EQ(l["sources"].size(), 1u);
  EXPECT_EQ(l["sources"][0]["label"], "desk");
  EXPECT_TRUE(l["sources"][0]["revision"].is_string());
  EXPECT_FALSE(l.contains("task_engine_available"));

  req.Action = "launch";
  auto unknown = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(core::Json::parse(*unknown)["error"]["code"], "InvalidArgument");

  req.Action = "revoke";
  auto revoked = TerminalSource(*state_, host(), req);
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ(core::Json::parse(*revoked)["backend_revocation"], "confirmed");
}

}  // namespace
}  // namespace tessaron::terminalrunner
