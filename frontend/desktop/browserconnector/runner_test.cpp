#include "frontend/desktop/browserconnector/runner.h"

#include <gtest/gtest.h>

#include "frontend/desktop/browserconnector/connector_fixture.h"
#include "testing/wait.h"

namespace tessaron::browserconnector {
namespace {

class RunnerTest : public ConnectorFixture {
 public:
  void queue(const std::string& id, const std::string& fence) {
    browser::v1::NextCommandResponse c;
    c.set_command_id(id);
    c.set_fence(fence);
    c.set_command_json("{\"op\":\"observe\",\"origin\":\"" + kOrigin + "\"}");
    core::MutexLock lock(browser_.mu);
    browser_.commands.push_back(c);
  }
  CommandTarget target() {
    auto device = browserDevice(services());
    EXPECT_TRUE(device.ok());
    return {kSource, device->DeviceID, device->Authorization,
            Grant{kGrant, kBrowser, kOrigin, 7, owner(), kSource, "", 1}};
  }
  size_t completions() {
    core::MutexLock lock(browser_.mu);
    return browser_.completions.size();
  }
};

TEST_F(RunnerTest, NoCommandOrAFailedCallCompletesNothing) {
  int calls = 0;
  CommandCaller failing = [&](const core::Context&, const std::string&, const std::string&,
                              std::string_view) -> core::Result<std::string> {
    ++calls;
    return ErrUnavailable;
  };
  auto* client = backend_->client<browser::v1::BrowserService>();
  runBrowserCommand(core::Context::Background(), client, failing, owner(), target());
  EXPECT_EQ(calls, 0);  // nothing pending
  queue("", "");
  runBrowserCommand(core::Context::Background(), client, failing, owner(), target());
  EXPECT_EQ(calls, 0);  // an empty command id
  queue("cmd-1", "fence-1");
  runBrowserCommand(core::Context::Background(), client, failing, owner(), target());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(completions(), 0u);
}

TEST_F(RunnerTest, ASuccessfulCallIsCompletedWithTheCommandsIdFenceAndResult) {
  queue("cmd-7", "fence-\"7\"");
  std::string seen;
  CommandCaller ok = [&](const core::Context&, const std::string& source, const std::string& scope,
                         std::string_view command) -> core::Result<std::string> {
    EXPECT_EQ(source, kSource);
    EXPECT_EQ(scope, owner());
    seen = std::string(command);
    return std::string("{ \"state\" : \"ok\", \"n\": 1.50 }");
  };
  CommandTarget t = target();
  runBrowserCommand(core::Context::Background(), backend_->client<browser::v1::BrowserService>(),
                    ok, owner(), t);
  EXPECT_NE(seen.find("observe"), std::string::npos);
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.completions.size(), 1u);
    const auto& done = browser_.completions[0];
    EXPECT_EQ(done.command_id(), "cmd-7");
    EXPECT_EQ(done.fence(), "fence-\"7\"");
    EXPECT_EQ(done.result_json(), "{ \"state\" : \"ok\", \"n\": 1.50 }");
    EXPECT_EQ(done.source_id(), kSource);
    EXPECT_EQ(done.device_id(), t.DeviceID);
    EXPECT_EQ(done.browser_instance_id(), kBrowser);
    EXPECT_EQ(done.grant_id(), kGrant);
  }
  int withHeader = 0;
  for (const auto& call : server_.calls()) {
    if (call.method.ends_with("/NextCommand") || call.method.ends_with("/CompleteCommand")) {
      EXPECT_EQ(call.Meta("x-tessaron-browser-authorization"), t.DeviceAuthorization);
      ++withHeader;
    }
  }
  EXPECT_EQ(withHeader, 2);
}

TEST_F(RunnerTest, NoLiveSessionMeansNoBackendCall) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(RunnerTest, TwoSessionsOfOneSourceGetOneTask) {
  browser_.holdNext.Enable();
  start();
  ASSERT_EQ(post(hello(core::NewUuidV4().String())).first, 200);
  ASSERT_EQ(post(hello(core::NewUuidV4().String(), core::NewUuidV4().String())).first, 200);
  ASSERT_EQ(connector_.broker()->Active(owner()).size(), 2u);
  ASSERT_TRUE(testing::WaitUntil([&] { return browser_.holdNext.Arrived() >= 1; },
                                 testing::kWaitBound, "a command fetch"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // three more steps
  EXPECT_EQ(browser_.holdNext.Arrived(), 1);
  browser_.holdNext.Release();
}

TEST_F(RunnerTest, ShuttingDownWhileTheExtensionIsAskedCompletesNothing) {
  {
    core::MutexLock lock(browser_.mu);
    browser_.connectAnswer = sourceJson(kSource);
  }
  queue("cmd-1", "fence-1");
  start();
  ASSERT_EQ(post(hello(core::NewUuidV4().String())).first, 200);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        core::MutexLock lock(browser_.mu);
        return !browser_.fetches.empty() && browser_.commands.empty();
      },
      testing::kWaitBound, "the command handed out"));
  auto began = std::chrono::steady_clock::now();
  stopBrowserConnector(connector_);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(7));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(completions(), 0u);
  EXPECT_FALSE(connector_.broker());
}

}  // namespace
}  // namespace tessaron::browserconnector
