// The simulated backend's browser sources over a real broker on loopback.
#include "frontend/desktop/mockpilot/browser.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/browserconnector/broker_fixture.h"

namespace tessaron::mockpilot {
namespace {

using core::Json;
namespace bc = browserconnector;

bc::BrowserSourcesRequest req(std::string action, std::string sourceID = "",
                              std::string origin = "") {
  bc::BrowserSourcesRequest r;
  r.Action = std::move(action);
  r.SourceID = std::move(sourceID);
  r.Origin = std::move(origin);
  return r;
}

// Fixture over the real loopback broker in which every outward effect is replaced: change pushes
// are counted in emitted_, opened pages are collected in opened_, and no browser is started.
class MockBrowserSources : public bc::BrokerFixture {
 protected:
  // The lambdas capture the fixture and broker_ is copied at the time of the call, so a test that
  // needs a live broker calls start() before host().
  BrowserHost host() {
    BrowserHost h;
    h.broker = broker_;
    h.folder = [this] { return core::Result<std::filesystem::path>(folder_); };
    h.distribution = [] { return core::Result<bc::Distribution>(core::Error::New("none")); };
    h.emitChanged = [this] { ++emitted_; };
    h.openBrowser = [this](const std::string& url) { opened_.push_back(url); };
    // Failing the extension route makes open_site fall back to openBrowser, which the tests then
    // read from opened_.
    h.openAllowedSite = [](const core::Context&, bc::Broker*, const std::string&) {
      return core::Error::New("no extension");
    };
    return h;
  }
  // A refused call is recorded as a test failure and then read as JSON null, so the remaining
  // checks still run.
  Json call(const BrowserHost& h, bc::BrowserSourcesRequest r) {
    auto out = mockPilotBrowserSources(h, r);
    EXPECT_TRUE(out.ok()) << out.error().text();
    return core::ParseJson(out.ok() ? *out : "null").value_or(Json());
  }
  int emitted_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(MockBrowserSources, WithoutABroker) {
  BrowserHost h = host();
  Json list = call(h, req("list"));
  EXPECT_EQ(list["helper_ready"], false);
  EXPECT_EQ(list["allow_all"], false);
  EXPECT_EQ(list["sources"], Json::array());
  EXPECT_EQ(list["connected_browsers"], Json::array());
  EXPECT_FALSE(list.contains("site_check"));
  std::vector<std::string> keys;
  for (auto it = list.begin(); it != list.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // Actions match exactly: another case, an unknown word and a leading space are all refused.
  for (const char* bad : {"LIST", "close", " list"}) {
    auto refused = mockPilotBrowserSources(h, req(bad));
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(grpccall::StatusOf(refused.error())->error_message(),
              "Unknown browser source action.");
  }
  EXPECT_EQ(grpccall::StatusOf(mockPilotBrowserSources(h, req("install")).error())->error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);

  // A blank origin opens nothing, a plain site opens without a site_check, and a work site is
  // trimmed, opened and reported as opened externally.
  EXPECT_FALSE(call(h, req("open_site", "", "   ")).contains("site_check"));
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(call(h, req("open_site", "", "https://example.org")).contains("site_check"));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org"});
  Json work = call(h, req("open_site", "", " https://mail.google.com "));
  EXPECT_EQ(work["site_check"]["state"], "opened_externally");
  EXPECT_EQ(work["site_check"]["signed_in"], false);
  EXPECT_EQ(opened_.back(), "https://mail.google.com");
}

TEST_F(MockBrowserSources, LiveSessionsOfTheOwnerOnly) {
  {
    // The registration is set before each connect, so the two sessions get different owners and
    // only the first may be listed.
    core::MutexLock lock(mu_);
    registration_ = {bc::kSourceID, "local-pilot-owner"};
  }
  start();
  connect();
  {
    core::MutexLock lock(mu_);
    registration_ = {"11111111-2222-4333-8444-555555555555", "someone-else"};
  }
  connect("22222222-3333-4444-8555-666666666666");
  BrowserHost h = host();
  Json list = call(h, req(""));
  EXPECT_EQ(list["helper_ready"], true);
  ASSERT_EQ(list["sources"].size(), 1u) << list.dump();
  const Json& s = list["sources"][0];
  EXPECT_EQ(s["id"], bc::kSourceID);
  EXPECT_EQ(s["browser_name"], "Chrome");
  EXPECT_EQ(s["device_id"], "local-pilot-device");
  EXPECT_EQ(s["state"], "connected");
  // Tied to the reported version instead of a fixed value, so the check holds whichever version
  // the fixture announces.
  EXPECT_EQ(s["research_ready"], s["observation_version"] == 2);

  call(h, req("stop", ""));
  EXPECT_EQ(emitted_, 0) << "an empty source id changes nothing";
  // The stop reply already carries the list without the stopped session, and only this real stop
  // pushes a change.
  EXPECT_EQ(call(h, req("stop", bc::kSourceID))["sources"], Json::array());
  EXPECT_EQ(emitted_, 1);
  EXPECT_TRUE(mockPilotRealBrowserSources(nullptr, core::SystemClock().Now()).empty());
}

}  // namespace
}  // namespace tessaron::mockpilot
