/*
 * Drives browserSources through its actions (list, check, install, stop, open_site and an unknown
 * one), parses the JSON it answers and compares keys, fields and error sentences. A test scripts
 * the backend's list with setSources and calls start() when it needs a live broker; site and
 * control sessions can be opened only after that. The host is built anew for a run, so it sees the
 * broker as it is at that moment. Refusals are read back as gRPC statuses, and side effects
 * through the recorded backend calls, the change counter and the broker's active sessions.
 */
#include "frontend/desktop/browserconnector/sources.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "frontend/desktop/browserconnector/sites_fixture.h"

namespace tessaron::browserconnector {
namespace {

class SourcesTest : public SitesFixture {
 public:
  // The lambdas keep a pointer to the fixture, so a host must not outlive its test. Before start()
  // the broker it takes is null, which is how the tests get the state without a helper.
  SourcesHost host() {
    SourcesHost h;
    h.services = services();
    h.broker = connector_.broker();
    h.harvest.connector = &connector_;
    h.distribution = [] { return browserDistribution("development", "", ""); };
    h.folder = [this] { return core::Result<std::filesystem::path>(folder()); };
    return h;
  }
  // An error is handed on unchanged, so a test can still read the gRPC status in it.
  core::Result<core::Json> run(const BrowserSourcesRequest& r) {
    auto text = browserSources(host(), r);
    if (!text.ok()) return text.error();
    return core::ParseJson(*text);
  }
  // Matches by suffix because a recorded method carries its service path. Callers pass a leading
  // slash, so "/ListSources" can't also match a longer method name with the same ending.
  size_t backendCalls(std::string_view method) {
    size_t n = 0;
    for (const auto& call : server_.calls()) n += call.method.ends_with(method) ? 1 : 0;
    return n;
  }
};

// Keeps the object's own iteration order, so a comparison checks the order of the keys as well as
// their names.
std::vector<std::string> keysOf(const core::Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(SourcesTest, WithoutABrokerTheListStillComesFromTheBackend) {
  setSources("[" + sourceJson(kSource) + "]");
  auto list = run({.Action = "list"});
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(keysOf(*list),
            (std::vector<std::string>{"allow_all", "connected_browsers", "distribution",
                                      "extension_seen", "helper_ready", "public_hn_workflows",
                                      "research_workflows", "sources"}));
  EXPECT_EQ((*list)["allow_all"], false);
  EXPECT_EQ((*list)["helper_ready"], false);
  EXPECT_EQ((*list)["connected_browsers"], core::Json::array());
  EXPECT_EQ((*list)["research_workflows"], true);
  EXPECT_EQ((*list)["distribution"]["development"], true);
  ASSERT_EQ((*list)["sources"].size(), 1u);
  EXPECT_EQ((*list)["sources"][0]["local"], false);
  EXPECT_EQ(*run({.Action = "check"}), *list);

  // A null list from the backend stays null in the answer and doesn't become an empty array; an
  // object in place of the array is refused.
  setSources("null");
  EXPECT_TRUE((*run({.Action = "list"}))["sources"].is_null());
  setSources("{\"id\":1}");
  auto bad = run({.Action = "list"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(grpccall::StatusOf(bad.error())->error_message(), "Browser sources are unavailable.");
}

TEST_F(SourcesTest, LiveSessionsMarkTheirSources) {
  start();
  // The two sites differ in observation version, 1 and 2, which alone decides research_ready
  // below: both are local, yet just the second is ready.
  std::string v1 = openSite("https://old.example", kBrowser, 1, "Edge");
  std::string v2 = openSite("https://new.example", kBrowser, 2);
  openControl(kOtherBrowser, "Chrome");
  setSources("[" + sourceJson(v1, "connected", 3, kBrowser, v1, "https://old.example") + "," +
             sourceJson(v2, "connected", 3, kBrowser, v2, "https://new.example") + "," +
             sourceJson(kSource) + "]");
  auto list = run({.Action = "list"});
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ((*list)["helper_ready"], true);
  EXPECT_EQ((*list)["allow_all"], true);
  // Two site sessions and one control session give two names, and the short name "Edge" is
  // reported as "Microsoft Edge".
  EXPECT_EQ((*list)["connected_browsers"], core::Json::parse(R"(["Chrome","Microsoft Edge"])"));
  const core::Json& s = (*list)["sources"];
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["local"], true);
  EXPECT_EQ(s[0]["observation_version"], 1);
  EXPECT_EQ(s[0]["research_ready"], false);
  EXPECT_EQ(s[1]["research_ready"], true);
  EXPECT_EQ(s[2]["local"], false);
}

TEST_F(SourcesTest, StopRevokesWithTheGivenRevisionAndEndsTheLocalSession) {
  start();
  std::string id = openSite(kOrigin);
  setSources("[" + sourceJson(id, "connected", 3, kBrowser, id) + "]");
  // Each request lacks one required part: a revision above zero, the source ID, then the request
  // ID.
  for (BrowserSourcesRequest bad :
       {BrowserSourcesRequest{
            .Action = "stop", .SourceID = id, .ExpectedRevision = 0, .RequestID = "r"},
        BrowserSourcesRequest{
            .Action = "stop", .SourceID = "", .ExpectedRevision = 3, .RequestID = "r"},
        BrowserSourcesRequest{.Action = "stop", .SourceID = id, .ExpectedRevision = 3}}) {
    auto refused = run(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(grpccall::StatusOf(refused.error())->error_message(),
              "A browser source and revision are required.");
  }
  // The refusal comes before any backend traffic, so an incomplete stop neither revokes nor lists.
  EXPECT_EQ(backendCalls("/RevokeSource"), 0u);
  EXPECT_EQ(backendCalls("/ListSources"), 0u);

  // Taken after the session is open, so only a change made by the stop itself can raise the
  // counter.
  int before = changed_;
  // The revision 7 differs from the 3 in the scripted list. Finding 7 in the recorded request
  // shows that the caller's number is passed on, not one looked up.
  auto stopped = run({.Action = "stop",
                      .SourceID = id,
                      .ExpectedRevision = 7,
                      .RequestID = "11111111-2222-4333-8444-555555555555"});
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.revokes.size(), 1u);
    EXPECT_EQ(browser_.revokes[0].id(), id);
    EXPECT_EQ(browser_.revokes[0].expected_revision(), 7);
    EXPECT_EQ(browser_.revokes[0].request_id(), "11111111-2222-4333-8444-555555555555");
    EXPECT_FALSE(browser_.revokes[0].connection_closed());
  }
  EXPECT_GT(changed_, before);
  EXPECT_TRUE(connector_.broker()->Active(owner()).empty());
  // The scripted list still calls the source connected. The local flag is false because the broker
  // no longer has its session.
  EXPECT_EQ((*stopped)["sources"][0]["local"], false);
}

TEST_F(SourcesTest, SignedOutCallsFailWithTheSignInSentenceFirst) {
  // With the broker running, a refused install can't be blamed on a missing helper.
  start();
  tokens_->signedIn = false;
  // The made-up action is in the list to show the order of checks: sign-in is tested before the
  // action's name.
  for (const char* action : {"install", "list", "nonsense"}) {
    auto r = run({.Action = action});
    ASSERT_FALSE(r.ok()) << action;
    EXPECT_EQ(grpccall::StatusCodeOf(r.error()), grpc::StatusCode::UNAUTHENTICATED) << action;
  }
  // The refused install stopped before it wrote its folder.
  EXPECT_FALSE(std::filesystem::exists(folder() / "native"));
  tokens_->signedIn = true;
  auto unknown = run({.Action = "nonsense"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(grpccall::StatusOf(unknown.error())->error_message(), "Unknown browser source action.");
}

TEST_F(SourcesTest, InstallNeedsTheHelperAndReportsTheMarker) {
  auto off = run({.Action = "install"});
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(grpccall::StatusOf(off.error())->error_message(),
            "The local browser helper is unavailable.");
  start();
  SourcesHost h = host();
  // Replaces the development distribution set by host(). The broker is up by now, so install
  // passes the helper check and stops at the distribution.
  h.distribution = [] { return StoreDistribution("", ""); };
  auto unconfigured = browserSources(h, {.Action = "install"});
  ASSERT_FALSE(unconfigured.ok());
  EXPECT_EQ(grpccall::StatusOf(unconfigured.error())->error_message(),
            "Browser marketplace installation is not configured for this build.");
  // The marker is read from the same folder that noteExtension writes to, so the answer flips
  // without a new host or a restart.
  EXPECT_FALSE(browserExtensionSeen(h.folder));
  noteExtension(folder());
  EXPECT_TRUE(browserExtensionSeen(h.folder));
  EXPECT_TRUE((*run({.Action = "list"}))["extension_seen"]);
}

TEST_F(SourcesTest, OpenSiteChecksAConnectedWebsite) {
  start();
  std::string control = openControl();
  // Not yet live: opened, but neither key.
  auto ext = answerOpen(control, "connected");
  // The extension accepts the request, but no site session exists yet. The call succeeds and both
  // optional keys are left out, not set to null.
  auto before = run({.Action = "open_site", .Origin = "https://docs.example"});
  EXPECT_FALSE(ext.get().empty());
  ASSERT_TRUE(before.ok()) << before.error().text();
  EXPECT_FALSE(before->contains("site_check"));
  EXPECT_FALSE(before->contains("site_sync"));

  // Now a live session of the site exists, so the same request also yields a site_check built from
  // that session.
  openSite("https://docs.example", kBrowser, 2, "Edge");
  ext = answerOpen(control, "connected");
  auto after = run({.Action = "open_site", .Origin = "https://docs.example"});
  EXPECT_FALSE(ext.get().empty());
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ((*after)["site_check"],
            core::Json::parse(R"({"origin":"https://docs.example","kind":"web",)"
                              R"("browser_name":"Microsoft Edge","state":"connected",)"
                              R"("signed_in":true,"signal_fed":false})"));
  EXPECT_FALSE(after->contains("site_sync"));
  // The keys are in alphabetical order: seven of the usual eight come before "site_check", which
  // gives it index 7, and "sources" moves to 8.
  EXPECT_EQ(keysOf(*after)[7], "site_check");

  // The trailing slash alone makes this more than an origin, so it is refused.
  auto refused = run({.Action = "open_site", .Origin = "https://docs.example/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(grpccall::StatusOf(refused.error())->error_message(), "Choose an HTTPS website.");
}

}  // namespace
}  // namespace tessaron::browserconnector
