/*
 * Runs the registration functions against the fixture's scripted backend, two tests through the
 * broker's hello request and the others by direct call. Answers are set under the service's mutex
 * in a block of their own, so the lock is free again while a call runs; the recorded requests are
 * then read under the same lock. changed_ counts the change events.
 */
#include "frontend/desktop/browserconnector/registration.h"

#include <gtest/gtest.h>

#include "frontend/desktop/browserconnector/connector_fixture.h"

namespace tessaron::browserconnector {
namespace {

class RegistrationTest : public ConnectorFixture {};

// Follows one grant the whole way: hello to the broker, registerBrowser, ConnectSource, and back
// to an active session.
TEST_F(RegistrationTest, AGrantWithoutOwnerScopeConnectsUnderTheCurrentOne) {
  {
    core::MutexLock lock(browser_.mu);
    browser_.connectAnswer = sourceJson(kSource);
  }
  start();
  auto [status, body] = post(hello(core::NewUuidV4().String()));
  ASSERT_EQ(status, 200) << body;
  EXPECT_NE(body.find("\"connected\""), std::string::npos) << body;

  auto device = browserDevice(services());
  ASSERT_TRUE(device.ok());
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.connects.size(), 1u);
    const auto& req = browser_.connects[0];
    EXPECT_EQ(req.device_id(), device->DeviceID);
    EXPECT_EQ(req.browser_name(), "Chrome");
    // The expected id is worked out again from the device and owner in use, so a changed input or
    // order in the request id shows up here.
    EXPECT_EQ(req.request_id(), connectRequestID(*core::Uuid::Parse(kGrant), device->DeviceID,
                                                 owner(), kBrowser, kOrigin));
  }
  bool sawHeader = false;
  for (const auto& call : server_.calls()) {
    if (call.method.ends_with("/ConnectSource")) {
      // The device secret travels as call metadata, not in the request. The flag holds the result
      // of the last ConnectSource seen, which is enough because exactly one was asserted above.
      sawHeader = call.Meta("x-tessaron-browser-authorization") == device->Authorization;
    }
  }
  EXPECT_TRUE(sawHeader);
  auto active = connector_.broker()->Active(owner());
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].registration.SourceID, kSource);
  // A lower bound, because the broker has a change callback of its own and may emit as well.
  EXPECT_GE(changed_.load(), 1);
}

TEST_F(RegistrationTest, AnAnswerThatDoesNotMatchTheGrantIsNotAConnection) {
  // Each answer fails the confirmation in its own way: the first has the wrong state, the second
  // differs from the grant, and the last has no fields at all.
  for (const std::string& answer :
       {sourceJson(kSource, "revoked"), sourceJson(kSource, "connected", 3, kSource),
        std::string("{}")}) {
    SCOPED_TRACE(answer);
    {
      core::MutexLock lock(browser_.mu);
      browser_.connectAnswer = answer;
    }
    // The fifth value is OwnerScope and the sixth SourceID; left empty, they let the grant pass
    // the owner check and reach the backend's answer.
    Grant g{kGrant, kBrowser, kOrigin, 7, "", "", "", 1};
    auto reg = registerBrowser(services(), core::Context::Background(), g);
    ASSERT_FALSE(reg.ok());
    EXPECT_NE(reg.error().text().find("Browser connection could not be confirmed."),
              std::string::npos)
        << reg.error().text();
  }
  // The backend still gives the loop's last answer, "{}", so the same refusal is now seen through
  // the broker, as status 403.
  start();
  auto [status, body] = post(hello(core::NewUuidV4().String()));
  EXPECT_EQ(status, 403) << body;
}

// The connect itself succeeds here; the refusal comes from the second owner read.
TEST_F(RegistrationTest, AnOwnerThatChangesWhileConnectingIsACompanyChange) {
  {
    core::MutexLock lock(browser_.mu);
    browser_.connectAnswer = sourceJson(kSource);
  }
  {
    core::MutexLock lock(identity_.mu);
    // The first owner read gets the usual person and later reads get org_2, so the owner differs
    // before and after the connect.
    identity_.later = testing::Person("user_1", "tenant_1", "org_2");
  }
  Grant g{kGrant, kBrowser, kOrigin, 7, "", "", "", 1};
  auto reg = registerBrowser(services(), core::Context::Background(), g);
  ASSERT_FALSE(reg.ok());
  EXPECT_NE(reg.error().text().find("The company changed."), std::string::npos);
  EXPECT_EQ(grpccall::StatusCodeOf(reg.error()), grpc::StatusCode::CANCELLED);
}

TEST_F(RegistrationTest, AGrantOfAnotherOwnerOrNotAUuidIsRefusedBeforeAnyConnect) {
  // This one stops at the owner comparison, before the device is read.
  Grant other{kGrant, kBrowser, kOrigin, 7, "another-owner", "", "", 1};
  auto reg = registerBrowser(services(), core::Context::Background(), other);
  ASSERT_FALSE(reg.ok());
  EXPECT_TRUE(core::Is(reg.error(), ErrCompanyChanged));
  // With no OwnerScope the owner check passes, which leaves the id as the only reason to refuse.
  Grant bad{"not-a-uuid", kBrowser, kOrigin, 7, "", "", "", 1};
  reg = registerBrowser(services(), core::Context::Background(), bad);
  ASSERT_FALSE(reg.ok());
  EXPECT_NE(reg.error().text().find("Invalid browser grant."), std::string::npos);
  core::MutexLock lock(browser_.mu);
  EXPECT_TRUE(browser_.connects.empty());
}

TEST(RequestIDTest, TheSameChangeAlwaysGetsTheSameIdAndAnyOtherAnother) {
  core::Uuid grant = *core::Uuid::Parse(kGrant);
  const std::string base = connectRequestID(grant, "dev", "own", "inst", kOrigin);
  EXPECT_EQ(base, connectRequestID(grant, "dev", "own", "inst", kOrigin));
  EXPECT_EQ(core::Uuid::Parse(base)->Version(), 5);
  // Each variant changes exactly one of the five inputs, so an input dropped from the hash would
  // make its variant equal to base.
  for (const std::string& other :
       {connectRequestID(*core::Uuid::Parse(kSource), "dev", "own", "inst", kOrigin),
        connectRequestID(grant, "dev2", "own", "inst", kOrigin),
        connectRequestID(grant, "dev", "own2", "inst", kOrigin),
        connectRequestID(grant, "dev", "own", "inst2", kOrigin),
        connectRequestID(grant, "dev", "own", "inst", "https://other.example")}) {
    EXPECT_NE(other, base);
  }
  EXPECT_NE(revokeRequestID(kSource, true), revokeRequestID(kSource, false));
  // Fixes the hashed name itself: another text would change the ids of stops that are repeated
  // later.
  EXPECT_EQ(revokeRequestID(kSource, false),
            core::NewUuidV5(*core::Uuid::Parse(kSource), "native-stop").String());
}

TEST_F(RegistrationTest, AStopOfASourceNoLongerConnectedSucceedsWithoutACall) {
  // This test never calls start(), which would set the notifier, so the counter is attached by
  // hand.
  connector_.setNotify([this] { ++changed_; });
  {
    core::MutexLock lock(browser_.mu);
    browser_.sources = "[" + sourceJson(kSource, "revoked") + "]";
  }
  EXPECT_FALSE(
      endBrowserSource(services(), core::Context::Background(), {kSource, owner()}, false));
  // The early return for a source that is not connected comes before the event.
  EXPECT_EQ(changed_.load(), 0);
  core::MutexLock lock(browser_.mu);
  EXPECT_TRUE(browser_.revokes.empty());
}

TEST_F(RegistrationTest, AStopOrCloseRevokesTheListedRevision) {
  connector_.setNotify([this] { ++changed_; });
  {
    core::MutexLock lock(browser_.mu);
    // Revision 9 exists only in this list, so finding it in the revoke shows that it was taken
    // from there.
    browser_.sources = "[" + sourceJson(kSource, "connected", 9) + "]";
  }
  EXPECT_FALSE(endBrowserSource(services(), core::Context::Background(), {kSource, owner()}, true));
  EXPECT_EQ(changed_.load(), 1);
  core::MutexLock lock(browser_.mu);
  ASSERT_EQ(browser_.revokes.size(), 1u);
  EXPECT_EQ(browser_.revokes[0].expected_revision(), 9);
  EXPECT_TRUE(browser_.revokes[0].connection_closed());
  EXPECT_EQ(browser_.revokes[0].request_id(), revokeRequestID(kSource, true));
}

// Covers the three cases of a batch: a is listed but already revoked, b is refused by the backend,
// and kSource is not listed.
TEST_F(RegistrationTest, ABrowserWideStopRevokesEveryIdAndReportsTheFailure) {
  connector_.setNotify([this] { ++changed_; });
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  {
    core::MutexLock lock(browser_.mu);
    browser_.sources = "[" + sourceJson(a, "revoked", 4) + "]";
    // The failure sits in the middle, so the test shows both that the loop goes on to the third id
    // and that its success does not hide the error.
    browser_.revokeFailures[b] = grpc::Status(grpc::StatusCode::ABORTED, "revision moved");
  }
  core::Error err =
      revokeStoppedBrowser(services(), core::Context::Background(), owner(), {a, b, kSource});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("revision moved"), std::string::npos);
  // Three revokes, one of them failed, still give a single event.
  EXPECT_EQ(changed_.load(), 1);
  core::MutexLock lock(browser_.mu);
  ASSERT_EQ(browser_.revokes.size(), 3u);
  EXPECT_EQ(browser_.revokes[0].expected_revision(), 4);  // listed, though no longer connected
  EXPECT_EQ(browser_.revokes[1].id(), b);
  EXPECT_EQ(browser_.revokes[2].id(), kSource);
  EXPECT_EQ(browser_.revokes[2].expected_revision(), 1);  // not listed
  EXPECT_FALSE(browser_.revokes[2].connection_closed());
}

// Neither path may reach a revoke when the owner differs, and each has its own status code.
TEST_F(RegistrationTest, AnotherOwnersStopsAreRefused) {
  core::Error err =
      endBrowserSource(services(), core::Context::Background(), {kSource, "other"}, false);
  EXPECT_EQ(grpccall::StatusCodeOf(err), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_NE(err.text().find("Browser belongs to another company."), std::string::npos);
  err = revokeStoppedBrowser(services(), core::Context::Background(), "other", {kSource});
  EXPECT_EQ(grpccall::StatusCodeOf(err), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_NE(err.text().find("Browser access was stopped for another company."), std::string::npos);
  core::MutexLock lock(browser_.mu);
  EXPECT_TRUE(browser_.revokes.empty());
}

TEST_F(RegistrationTest, AnUndecodableSourceListIsReportedPlainly) {
  {
    core::MutexLock lock(browser_.mu);
    // An object where a list is expected makes the parse fail although the call succeeded.
    browser_.sources = "{}";
  }
  core::Error err =
      endBrowserSource(services(), core::Context::Background(), {kSource, owner()}, false);
  EXPECT_EQ(err.text(), "Browser sources are unavailable.");
}

// Each operation must finish without a single server call, under the pilot's fixed owner.
TEST_F(RegistrationTest, TheLocalPilotAnswersWithoutTheBackend) {
  connector_.setNotify([this] { ++changed_; });
  Services local = services();
  local.localPilot = [] { return true; };
  Grant g{kGrant, kBrowser, kOrigin, 7, "", kSource, "", 1};
  auto reg = registerBrowser(local, core::Context::Background(), g);
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->SourceID, kSource);
  EXPECT_EQ(reg->OwnerScope, "local-pilot-owner");
  // With no source given, the id is random, so only its form can be checked.
  g.SourceID.clear();
  g.OwnerScope = "local-pilot-owner";
  reg = registerBrowser(local, core::Context::Background(), g);
  ASSERT_TRUE(reg.ok());
  EXPECT_TRUE(core::Uuid::Parse(reg->SourceID).ok());
  // The signed-in owner is a foreign one to the pilot, so this grant is refused and emits nothing.
  g.OwnerScope = owner();
  EXPECT_TRUE(
      core::Is(registerBrowser(local, core::Context::Background(), g).error(), ErrCompanyChanged));
  EXPECT_FALSE(endBrowserSource(local, core::Context::Background(), *reg, true));
  // The pilot does not compare the owner of a browser-wide stop, so "any" is accepted.
  EXPECT_FALSE(revokeStoppedBrowser(local, core::Context::Background(), "any", {kSource}));
  EXPECT_EQ(*browserControlOwner(local, core::Context::Background()), "local-pilot-owner");
  // Two accepted registrations, one close and one browser-wide stop make four; the refused grant
  // and the owner query add none.
  EXPECT_EQ(changed_.load(), 4);
  EXPECT_TRUE(server_.calls().empty());
}

}  // namespace
}  // namespace tessaron::browserconnector
