#include "frontend/desktop/browserconnector/callcontext.h"

#include <gtest/gtest.h>

#include <future>

#include "frontend/desktop/browserconnector/connector_fixture.h"
#include "platform/credstore/test_keyring.h"
#include "testing/wait.h"

namespace tessaron::browserconnector {
namespace {

class CallContextTest : public ConnectorFixture {};

TEST_F(CallContextTest, APausedFenceMakesNoCall) {
  backend_->scope->pause();
  auto scope = browserContext(services(), core::Context::Background(), std::chrono::seconds(5));
  ASSERT_FALSE(scope.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(scope.error()), grpc::StatusCode::CANCELLED);
  EXPECT_NE(scope.error().text().find("Company switching is in progress."), std::string::npos);
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(CallContextTest, SignedOutOrNoBackendAsksToSignIn) {
  tokens_->signedIn = false;
  auto scope = browserContext(services(), core::Context::Background(), std::chrono::seconds(5));
  ASSERT_FALSE(scope.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(scope.error()), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_NE(scope.error().text().find("Open Tessaron and sign in to your company."),
            std::string::npos);
  Services none = services();
  none.backend.reset();
  EXPECT_FALSE(browserContext(none, core::Context::Background(), std::chrono::seconds(5)).ok());
}

TEST_F(CallContextTest, ASwitchDuringACallCancelsIt) {
  identity_.hold.Enable();
  auto scope = browserContext(services(), core::Context::Background(), std::chrono::seconds(20));
  ASSERT_TRUE(scope.ok());
  auto owner =
      std::async(std::launch::async, [&] { return browserOwner(services(), (*scope)->ctx()); });
  ASSERT_TRUE(
      testing::WaitUntil([&] { return identity_.Calls() >= 1; }, testing::kWaitBound, "WhoAmI"));
  backend_->scope->pause();
  ASSERT_EQ(owner.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto got = owner.get();
  identity_.hold.Release();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE((*scope)->ctx().Done());
}

TEST_F(CallContextTest, TheTokenIsPinnedForTheCalls) {
  auto scope = browserContext(services(), core::Context::Background(), std::chrono::seconds(5));
  ASSERT_TRUE(scope.ok());
  ASSERT_TRUE(browserOwner(services(), (*scope)->ctx()).ok());
  auto calls = server_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Meta("authorization"), "Bearer token-1");
}

TEST(OwnerScopeTest, IsTheDigestOfTheEscapedCompactArray) {
  EXPECT_EQ(ownerScopeOf("a<b>&", "t", "o", "s"),
            core::Sha256Hex("[\"a\\u003cb\\u003e\\u0026\",\"t\",\"o\",\"s\"]"));
  EXPECT_NE(ownerScopeOf("x", "t", "o", "s"), ownerScopeOf("x", "t", "o2", "s"));
}

TEST_F(CallContextTest, AnIdentityWithoutACompanyHasNoOwnerScope) {
  identity_.SetPerson(testing::Person("user_1", "tenant_1"));
  auto got = browserOwner(services(), core::Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(got.error()), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_NE(got.error().text().find("Choose an active company to connect your browser."),
            std::string::npos);
}

// The device credential in a real Secret Service.
class DeviceTest : public ConnectorFixture {
 public:
  void SetUp() override {
    ConnectorFixture::SetUp();
    ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
    keyring_ = credstore::NewSecretServiceStore();
    (void)keyring_->Delete(kDeviceService, core::Sha256Hex(server_.address()));
  }
  Services fresh(Connector& c) {
    Services s = services();
    s.store = keyring_;
    s.connector = &c;
    return s;
  }
  std::shared_ptr<credstore::Store> keyring_;
};

TEST_F(DeviceTest, IsCreatedOnceAndReused) {
  Connector first, second;
  auto a = browserDevice(fresh(first));
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->Authorization.size(), 64u);
  EXPECT_EQ(core::Uuid::Parse(a->DeviceID)->Version(), 4);
  auto b = browserDevice(fresh(second));  // no cache: read back from the store
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->DeviceID, a->DeviceID);
  EXPECT_EQ(b->Authorization, a->Authorization);
  auto stored = keyring_->Get(kDeviceService, core::Sha256Hex(server_.address()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, "{\"version\":1,\"device_id\":\"" + a->DeviceID +
                         "\",\"runner_authorization\":\"" + a->Authorization + "\"}");
}

TEST_F(DeviceTest, AMalformedEntryIsRefusedAndLeftAsItWas) {
  const std::string account = core::Sha256Hex(server_.address());
  const std::string id = "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
  for (const std::string& entry :
       {"{\"version\":2,\"device_id\":\"" + id + "\",\"runner_authorization\":\"" +
            std::string(64, 'a') + "\"}",
        "{\"version\":1,\"device_id\":\"" + id + "\",\"runner_authorization\":\"" +
            std::string(63, 'a') + "\"}",
        std::string("not json")}) {
    SCOPED_TRACE(entry);
    ASSERT_FALSE(keyring_->Set(kDeviceService, account, entry));
    Connector c;
    for (int i = 0; i < 2; ++i) {
      auto got = browserDevice(fresh(c));
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), "Browser device authorization needs to be reset.");
    }
    EXPECT_EQ(*keyring_->Get(kDeviceService, account), entry);
  }
}

TEST_F(DeviceTest, TwoCompaniesShareTheDeviceButNotTheOwnerScope) {
  Connector c;
  auto device = browserDevice(fresh(c));
  ASSERT_TRUE(device.ok());
  auto first = browserOwner(fresh(c), core::Context::Background());
  identity_.SetPerson(testing::Person("user_9", "tenant_2", "org_2"));
  auto second = browserOwner(fresh(c), core::Context::Background());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  Connector other;
  EXPECT_EQ(browserDevice(fresh(other))->DeviceID, device->DeviceID);
}

TEST_F(DeviceTest, TwoBackendTargetsGetTwoCredentials) {
  std::vector<std::string> ids;
  for (const char* target : {"backend-a.example:443", "backend-b.example:443"}) {
    testing::ScopedEnv env("TESSARON_API_ADDR", std::string(" ") + target + " ");
    (void)keyring_->Delete(kDeviceService, core::Sha256Hex(target));
    Connector c;
    Services s = fresh(c);
    s.backend.reset();
    EXPECT_EQ(backendTarget(s), target);
    auto got = browserDevice(s);
    ASSERT_TRUE(got.ok());
    ids.push_back(got->DeviceID);
    EXPECT_TRUE(keyring_->Get(kDeviceService, core::Sha256Hex(target)).ok());
  }
  EXPECT_NE(ids[0], ids[1]);
}

}  // namespace
}  // namespace tessaron::browserconnector
