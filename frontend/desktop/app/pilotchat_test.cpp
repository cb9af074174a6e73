// The signed-in identity of the pilot's signed calls, against the loopback backend's WhoAmI and
// the loopback identity provider's user information.
#include <gtest/gtest.h>

#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"

namespace tessaron::desktop {
namespace {

using pilotchat::SignedInIdentity;

// Each test seeds the stored identity through the peer, resolves it against the loopback servers,
// then checks the returned value, the stored one or the number of backend calls. The fixture signs
// in anew for every test, so no identity or call count carries over.
class SignedInIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(signedIn_.Start()); }
  AppTestPeer& peer() { return *signedIn_.peer; }

  // Declared before the app so that the temporary home is in place when the app is built and is
  // removed only after the app is gone.
  testing::TempHome home_;
  testing::SignedInApp signedIn_{"client-pilotchat"};
};

TEST_F(SignedInIdentityTest, AllThreeKnownAsksNobody) {
  // These values differ from the servers' org_1 and Ada Lovelace, so an overwrite would show.
  SignedInIdentity known{"org_7", "grace@example.com", "Grace"};
  peer().setSignedInIdentity(known);
  // Counted after SetUp, so calls made while signing in do not matter.
  int before = signedIn_.authSvc.Calls();
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()), known);
  EXPECT_EQ(signedIn_.authSvc.Calls(), before);
}

TEST_F(SignedInIdentityTest, FillsTheGapsFromWhoAmIAndUserInfoAndStoresThem) {
  peer().setSignedInIdentity({});
  SignedInIdentity want{"org_1", "ada@example.com", "Ada Lovelace"};
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()), want);
  EXPECT_EQ(peer().signedInIdentity(), want);
}

TEST_F(SignedInIdentityTest, AGenerationRaisedMeanwhileStoresNothing) {
  peer().setSignedInIdentity({});
  const int before = signedIn_.authSvc.Calls();
  // Held before the thread starts, so the lookup cannot finish before the identity is cleared.
  signedIn_.authSvc.hold.Enable();
  SignedInIdentity got;
  std::thread t([&] { got = peer().resolveSignedInIdentity(core::Context::Background()); });
  ASSERT_TRUE(signedIn_.authSvc.hold.WaitArrived(before + 1));
  peer().clearIdentity();
  signedIn_.authSvc.hold.Release();
  t.join();
  // The caller still gets what the lookup found; only the store stays empty, so a late answer
  // cannot bring back a cleared identity.
  EXPECT_EQ(got, (SignedInIdentity{"org_1", "ada@example.com", "Ada Lovelace"}));
  EXPECT_EQ(peer().signedInIdentity(), SignedInIdentity{});
}

TEST_F(SignedInIdentityTest, FailedLookupsLeaveTheValuesEmpty) {
  // With only the name known, the failed lookups must neither fill the two gaps nor erase the
  // name.
  peer().setSignedInIdentity({"", "", "Known"});
  signedIn_.authSvc.SetStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  signedIn_.idp.SetUserInfoStatus(500);
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()),
            (SignedInIdentity{"", "", "Known"}));
  EXPECT_EQ(peer().signedInIdentity(), (SignedInIdentity{"", "", "Known"}));
}

}  // namespace
}  // namespace tessaron::desktop
