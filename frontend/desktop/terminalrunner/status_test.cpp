#include "frontend/desktop/terminalrunner/status.h"

#include <gtest/gtest.h>

#include "frontend/desktop/terminalconnector/terminalconnector.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::terminalrunner {
namespace {

namespace tc = terminalconnector;
constexpr char kAccount[] = "account-1";
constexpr char kSource[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

struct Pending : ::testing::Test {
  Pending() : consent(home.path("terminal-consent/ns")) {}
  void store(std::string source, std::string epoch) {
    terminaldevice::Credentials c{.ID = core::NewUuidV4().String(),
                                  .Capability = std::string(64, 'a'),
                                  .SourceID = std::move(source),
                                  .ConsentEpoch = std::move(epoch)};
    ASSERT_FALSE(terminaldevice::Save(credentials, kAccount, c));
  }
  std::function<core::Result<std::string>()> epoch() {
    return [this] { return consent.Current(); };
  }
  testing::TempHome home;
  credstore::MemoryStore credentials;
  terminaldevice::ConsentStore consent;
};

TEST_F(Pending, OutdatedConsentLeavesItsSourcePending) {
  auto none = pendingTerminalSourceID(credentials, kAccount, epoch());
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(*none, "");

  auto current = consent.Rotate();
  ASSERT_TRUE(current.ok()) << current.error().text();
  store(kSource, *current);
  EXPECT_EQ(*pendingTerminalSourceID(credentials, kAccount, epoch()), "");

  ASSERT_TRUE(consent.Rotate().ok());  // the stored epoch is outdated now
  EXPECT_EQ(*pendingTerminalSourceID(credentials, kAccount, epoch()), kSource);

  store("", *current);
  EXPECT_EQ(*pendingTerminalSourceID(credentials, kAccount, epoch()), "");

  store("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", *current);
  auto upper = pendingTerminalSourceID(credentials, kAccount, epoch());
  ASSERT_FALSE(upper.ok());
  EXPECT_TRUE(upper.error().SameAs(tc::ErrAccessDenied));

  ASSERT_FALSE(credentials.Set(terminaldevice::kCredentialService, kAccount, "{not json"));
  auto broken = pendingTerminalSourceID(credentials, kAccount, epoch());
  EXPECT_TRUE(!broken.ok() && broken.error().SameAs(tc::ErrAccessDenied));
}

TEST(LocalStatus, Shapes) {
  LocalStatusDeps off{.pendingRevocation = [] { return core::Result<std::string>(kSource); },
                      .cleanupUnknown = true,
                      .hostName = [] { return std::string("build-box"); }};
  auto got = terminalLocalStatus(off);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(), std::string(R"({"connected":false,"local_cleanup_unknown":true,)") +
                             R"("pending_revoke_source_id":")" + kSource +
                             R"(","host_name":"build-box"})");
  off.pendingRevocation = [] { return core::Result<std::string>(tc::ErrAccessDenied); };
  EXPECT_FALSE(terminalLocalStatus(off).ok());

  ::tessaron::terminal::v1::Source source;
  source.set_id(kSource);
  source.set_state("connected");
  source.set_allow_observation(true);
  source.set_revision(3);
  LocalStatusDeps on{.authorizeList = [](const core::Context&) { return core::Error(); },
                     .source = source,
                     .userName = [] { return std::string("ada"); }};
  got = terminalLocalStatus(on);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(), std::string(R"({"connected":true,"source":{"id":")") + kSource +
                             R"(","state":"connected","allow_observation":true,"revision":3},)" +
                             R"("os_username":"ada"})");
  on.authorizeList = [](const core::Context&) { return tc::ErrAccessDenied; };
  EXPECT_FALSE(terminalLocalStatus(on).ok());
}

}  // namespace
}  // namespace tessaron::terminalrunner
