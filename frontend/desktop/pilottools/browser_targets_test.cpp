#include "frontend/desktop/pilottools/browser_targets.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/utf8.h"
#include "frontend/desktop/browserconnector/tasksites.h"
#include "frontend/desktop/pilottools/browser_fixture.h"

namespace tessaron::pilottools {
namespace {

using namespace std::chrono_literals;

TEST(SensitiveBrowserURL, ListsHoldTheirCounts) {
  EXPECT_EQ(kSensitiveSubstrings.size(), 57u);
  EXPECT_EQ(kSensitiveHostPrefixes.size(), 12u);
  EXPECT_EQ(kSensitivePaths.size(), 11u);
  for (const auto* list : {&kSensitiveSubstrings, &kSensitiveHostPrefixes, &kSensitivePaths}) {
    for (std::string_view e : *list) EXPECT_EQ(core::ToLower(e), e);
  }
}

TEST(SensitiveBrowserURL, Table) {
  struct Case {
    const char* origin;
    const char* url;
    bool blocked;
  };
  const Case cases[] = {
      {"https://search.example", "https://search.example/?q=WellsFargo+rates", true},
      {"https://accounts.example.com", "", true},
      {"https://LOGIN.example.com:8443", "", true},
      {"https://app.example", "https://app.example/login", true},
      {"https://app.example", "https://app.example/login/", true},
      {"https://app.example", "https://app.example/login/sso", true},
      {"https://app.example", "https://app.example/LOGIN?next=/", true},
      {"https://app.example", "https://app.example/loginhelp", false},
      {"https://app.example", "https://app.example/docs/login", false},
      {"https://github.com", "https://github.com/login/oauth", true},
      {"https://github.com", "https://github.com/org/repo/issues", false},
      {"https://mylockbox.example", "", true},
      {"", "", false},
      // Unparseable text still meets the substring list, never the host or path lists.
      {"not a url paypal", "", true},
      {"login.example", "::/login", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBlockedSensitiveBrowserURL(c.origin, c.url), c.blocked)
        << c.origin << " | " << c.url;
  }
}

TEST(EnsureActiveBrowserTab, FindsTheSiteIgnoringCaseAndListsWhatIsConnected) {
  FakeBroker b;
  b.addSite("https://mail.example", "src-mail");
  b.addSite("https://GitHub.com", "src-gh", "owner-a", "Edge");
  b.addSite("https://other.example", "src-other", "owner-b");
  ActiveBrowserTab tab =
      ensureActiveBrowserTab(core::Context::Background(), b, "owner-a", "https://github.com");
  ASSERT_FALSE(tab.error) << tab.error.text();
  EXPECT_EQ(tab.registration.SourceID, "src-gh");
  EXPECT_EQ(tab.grantID, "grant-src-gh");
  EXPECT_EQ(tab.grantOrigin, "https://GitHub.com");
  EXPECT_EQ(tab.browserName, "Microsoft Edge");
  EXPECT_EQ(tab.connectedSites,
            (std::vector<std::string>{"https://mail.example", "https://GitHub.com"}));
  EXPECT_TRUE(b.opened().empty());
}

TEST(EnsureActiveBrowserTab, WithoutControlChannelNamesTheSite) {
  FakeBroker b;
  b.addSite("https://mail.example", "src-mail");
  ActiveBrowserTab tab =
      ensureActiveBrowserTab(core::Context::Background(), b, "owner-a", "https://x.example");
  EXPECT_EQ(tab.error.text(),
            "site https://x.example is not connected in Chrome/Edge yet — open Chrome or Edge "
            "with the Tessaron browser extension installed and signed in, or open "
            "https://x.example in a connected tab");
  EXPECT_EQ(tab.connectedSites, std::vector<std::string>{"https://mail.example"});
  EXPECT_TRUE(b.opened().empty());
}

TEST(EnsureActiveBrowserTab, OpensTheSiteAndWaitsForItsTab) {
  FakeBroker b;
  b.addControl();
  b.addSiteOnOpen("https://x.example", "src-x", 1s);
  auto start = std::chrono::steady_clock::now();
  ActiveBrowserTab tab =
      ensureActiveBrowserTab(core::Context::Background(), b, "owner-a", "https://x.example");
  ASSERT_FALSE(tab.error) << tab.error.text();
  EXPECT_EQ(tab.registration.SourceID, "src-x");
  EXPECT_EQ(tab.browserName, "Chrome");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(b.opened(), std::vector<std::string>{"https://x.example"});
}

TEST(EnsureActiveBrowserTab, GivesUpAfterTheWait) {
  FakeBroker b;
  b.addControl();
  b.addSiteOnOpen("https://x.example", "src-x", 10s);
  auto start = std::chrono::steady_clock::now();
  ActiveBrowserTab tab =
      ensureActiveBrowserTab(core::Context::Background(), b, "owner-a", "https://x.example");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(tab.error.text(), "site https://x.example did not register an active tab in time");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 8s);
}

TEST(EnsureActiveBrowserTab, OpenRefusalAndCancelledCaller) {
  FakeBroker b;
  b.addControl();
  b.setOpenError(browserconnector::browserStatus(grpc::StatusCode::INVALID_ARGUMENT,
                                                 browserconnector::kChooseHTTPSWebsite));
  ActiveBrowserTab refused =
      ensureActiveBrowserTab(core::Context::Background(), b, "owner-a", "https://x.example");
  EXPECT_EQ(browserErrorText(refused.error), "Choose an HTTPS website.");

  FakeBroker waiting;
  waiting.addControl();
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 300ms);
  auto start = std::chrono::steady_clock::now();
  ActiveBrowserTab cancelled = ensureActiveBrowserTab(ctx, waiting, "owner-a", "https://x.example");
  cancel();
  EXPECT_TRUE(cancelled.error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ResolveActiveBrowserOwner, NoBrokerMockModeAndNoSignIn) {
  FakeBroker b;
  BrowserAccess mock;
  mock.services = [] {
    browserconnector::Services s;
    s.localPilot = [] { return true; };
    return s;
  };
  EXPECT_EQ(resolveActiveBrowserOwner(mock, nullptr), "");
  EXPECT_EQ(resolveActiveBrowserOwner(mock, &b), "local-pilot-owner");
  // Not signed in: the identity cannot be asked.
  BrowserAccess signedOut;
  signedOut.services = [] { return browserconnector::Services{}; };
  EXPECT_EQ(resolveActiveBrowserOwner(signedOut, &b), "");
  EXPECT_EQ(resolveActiveBrowserOwner(BrowserAccess{}, &b), "");
}

TEST(BrowserPresence, NamesTheConnectedSitesOfTheOwner) {
  auto b = std::make_shared<FakeBroker>();
  b->addSite("https://mail.example", "src-mail", "local-pilot-owner");
  BrowserAccess access;
  access.broker = [b] { return b; };
  access.services = [] {
    browserconnector::Services s;
    s.localPilot = [] { return true; };
    return s;
  };
  std::shared_ptr<pilotchat::BrowserPresence> p = browserPresence(access);
  std::string owner = p->activeOwner();
  EXPECT_EQ(owner, "local-pilot-owner");
  EXPECT_EQ(p->activeOrigins(owner), std::vector<std::string>{"https://mail.example"});
  EXPECT_FALSE(p->hasLiveControlSession(owner));
  b->addControl("local-pilot-owner");
  EXPECT_TRUE(p->hasLiveControlSession(owner));
  EXPECT_EQ(browserPresence(BrowserAccess{})->activeOwner(), "");
}

}  // namespace
}  // namespace tessaron::pilottools
