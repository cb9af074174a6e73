#include "frontend/desktop/browserconnector/worksites.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "frontend/desktop/browserconnector/broker_fixture.h"

namespace tessaron::browserconnector {
namespace {

TEST(WorkSites, Classification) {
  struct Case {
    std::string origin;
    bool ok;
    std::string kind, provider, display, classified;
  } cases[] = {
      {"https://app.fireflies.ai", true, "meeting", "fireflies", "Fireflies", ""},
      {"https://fathom.video", true, "meeting", "fathom", "Fathom", ""},
      {"https://us02web.zoom.us", true, "meeting", "zoom", "Zoom", ""},
      {"https://zoom.us", true, "meeting", "zoom", "Zoom", ""},
      {"https://otter.ai", true, "meeting", "otter", "Otter", ""},
      {"https://app.gong.io", true, "meeting", "gong", "Gong", ""},
      {"https://us-1234.app.gong.io", true, "meeting", "gong", "Gong", ""},
      {"https://gong.io", true, "web", "", "", ""},
      {"https://www.notion.so", true, "meeting", "notion", "Notion", ""},
      {"https://app.grain.com", true, "meeting", "grain", "Grain", ""},
      {"https://app.read.ai", true, "meeting", "readai", "Read AI", ""},
      {"https://www.loom.com", true, "meeting", "loom", "Loom", ""},
      {"https://meet.google.com", true, "meeting", "gmeet", "Google Meet", ""},
      {"https://outlook.office365.com", true, "email", "outlook", "Outlook", ""},
      {"https://outlook.live.com", true, "email", "outlook", "Outlook", ""},
      {"https://mail.google.com", true, "email", "gmail", "Gmail", ""},
      {"https://teams.microsoft.com", true, "chat", "teams", "Microsoft Teams", ""},
      {"https://acme.slack.com", true, "chat", "slack", "Slack", ""},
      {"https://app.slack.com", true, "chat", "slack", "Slack", ""},
      {"https://slack.com", true, "web", "", "", ""},
      {"https://chat.google.com", true, "chat", "google_chat", "Google Chat", ""},
      // Look-alikes are ordinary websites.
      {"https://notzoom.us", true, "web", "", "", ""},
      {"https://mail.google.com.evil.example", true, "web", "", "", ""},
      {"https://www.fireflies.ai", true, "web", "", "", ""},
      // Capitals: the host classifies in lower case and is kept as written.
      {"HTTPS://App.Slack.COM", true, "chat", "slack", "Slack", "https://App.Slack.COM"},
      {"  https://mail.google.com/mail/u/0  ", true, "email", "gmail", "Gmail",
       "https://mail.google.com"},
      {"http://127.0.0.1:8080", true, "web", "", "", "http://127.0.0.1:8080"},
      {"https://work.example:8443/x", true, "web", "", "", "https://work.example:8443"},
      {"http://localhost:8080", false, "", "", "", ""},
      {"http://mail.google.com", false, "", "", "", ""},
      {"https://user@mail.google.com", false, "", "", "", ""},
      {"https://user:pw@work.example", false, "", "", "", ""},
      {"ftp://work.example", false, "", "", "", ""},
      {"https://", false, "", "", "", ""},
      {"mail.google.com", false, "", "", "", ""},
      {"", false, "", "", "", ""},
      // What no browser has as an origin; a final dot names the same site.
      {"https://app.slack.com.", true, "chat", "slack", "Slack", "https://app.slack.com."},
      {"https://work.example:443", true, "web", "", "", "https://work.example:443"},
      {"https://work.example:65535", true, "web", "", "", ""},
      {"https://work.example:0", false, "", "", "", ""},
      {"https://work.example:99999", false, "", "", "", ""},
      {"https://work.example:08080", false, "", "", "", ""},
      {"https://work.example:", false, "", "", "", ""},
      {"https://app..slack.com", false, "", "", "", ""},
      {"https://.slack.com", false, "", "", "", ""},
      {"https://app.slack.com..", false, "", "", "", ""},
      {"https://%61pp.slack.com", false, "", "", "", ""},
      {"https://app.slack%2ecom", false, "", "", "", ""},
      {"https://[::1]:8443", true, "web", "", "", "https://[::1]:8443"},
      {"https://[::1", false, "", "", "", ""},
      {"http://0x7f.0.0.1:8080", false, "", "", "", ""},
  };
  for (const Case& k : cases) {
    WorkSite s = classifyWorkSiteOrigin(k.origin);
    EXPECT_EQ(s.ok, k.ok) << k.origin;
    EXPECT_EQ(s.Kind, k.kind) << k.origin;
    EXPECT_EQ(s.Provider, k.provider) << k.origin;
    EXPECT_EQ(s.DisplayName, k.display) << k.origin;
    if (!k.classified.empty()) {
      EXPECT_EQ(s.Origin, k.classified) << k.origin;
    }
    if (!k.ok) {
      EXPECT_EQ(s.Origin, "") << k.origin;
    }
  }
  EXPECT_EQ(classifyWorkSiteOrigin("HTTPS://App.Slack.COM").Host, "app.slack.com");
}

TEST(WorkSites, BrowserNames) {
  std::pair<std::string, std::string> cases[] = {
      {"Edge", "Microsoft Edge"},
      {"  Microsoft Edge ", "Microsoft Edge"},
      {"", "Chrome"},
      {"Google Chrome", "Chrome"},
      {" Chrome", "Chrome"},
      {"edge", "edge"},
      {" Brave Browser ", "Brave Browser"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeConnectedBrowserName(in), want) << in;
}

TEST(WorkSites, SanitizeObservedText) {
  std::string twoHundred;
  for (int i = 0; i < 200; ++i) twoHundred += static_cast<char>('a' + i % 26);
  std::string clipped = sanitizeObservedText(twoHundred, 140);
  EXPECT_EQ(core::RuneCount(clipped), 140u);
  EXPECT_EQ(clipped, twoHundred.substr(0, 139) + "…");
  // Code points, not bytes, are counted; a clip that ends on a blank drops it.
  EXPECT_EQ(sanitizeObservedText("ééééé", 3), "éé…");
  EXPECT_EQ(sanitizeObservedText("ab cd", 4), "ab…");
  struct Case {
    std::string in;
    int n;
    std::string want;
  } cases[] = {
      {"  weekly\tsync \n notes  ", 0, "weekly sync notes"},
      {"a\x01"
       "b\x7f"
       "c",
       0, "a b c"},
      {"   \t\n ", 10, ""},
      {"exactly", 7, "exactly"},
      {"abc", 1, "abc"},
      {"Reset your password: hunter2 today", 0, ""},
      {"PASSWORD = x", 0, ""},
      {"the passwords are fine", 0, "the passwords are fine"},
  };
  for (const Case& k : cases) EXPECT_EQ(sanitizeObservedText(k.in, k.n), k.want) << k.in;
  EXPECT_EQ(sanitizeObservedText(std::string("ok\xff") + "x", 0), "ok\xEF\xBF\xBDx");
}

// A discovery run's placeholders and a first harvest, over a real broker whose sessions are
// opened by posted hellos.
class HarvestTest : public BrokerFixture {
 public:
  class FakeOnboarding : public SiteOnboarding {
   public:
    core::Result<SiteObservation> observeFirstPage(const core::Context&, Broker&,
                                                   const std::string& sourceID,
                                                   const std::string& owner, const WorkSite& site,
                                                   const SiteRecord& record) override {
      observed.push_back(sourceID + " " + owner + " " + site.Origin + " " + record.BrowserName);
      timeout = record.ObservationTimeout;
      return answer;
    }
    std::optional<SiteSyncStatus> startSiteSync(const WorkSite& site, const std::string&,
                                                const SiteSyncSeed& s) override {
      seed = s;
      SiteSyncStatus status;
      status.Origin = site.Origin;
      status.Stage = "starting";
      return status;
    }
    core::Result<SiteObservation> answer = core::Error::New("no page");
    std::vector<std::string> observed;
    std::chrono::milliseconds timeout{0};
    std::optional<SiteSyncSeed> seed;
  };

  void SetUp() override {
    BrokerFixture::SetUp();
    start();
    host_.connector = &connector_;
    host_.onboarding = &onboarding_;
    host_.clock = &clock_;
    host_.feed = [this](const localengine::BrowserSignals& s) { fed_.push_back(s); };
  }

  // A live site session of origin, registered as source.
  void open(const std::string& origin, const std::string& source,
            const std::string& browser = "Edge") {
    {
      core::MutexLock lock(mu_);
      registration_ = {source, "owner-a"};
    }
    std::string g = "\"grant\":{\"id\":\"" + core::NewUuidV4().String() + "\",\"instance\":\"" +
                    kInstance + "\",\"origin\":\"" + origin +
                    "\",\"tabID\":7,\"owner_scope\":\"\",\"browser_name\":\"" + browser + "\"}";
    HttpReply r = post(envelope("hello", newConnection(), g));
    ASSERT_EQ(r.type(), "connected") << r.body;
  }

  Connector connector_;
  FakeOnboarding onboarding_;
  HarvestHost host_;
  std::vector<localengine::BrowserSignals> fed_;
};

TEST_F(HarvestTest, LiveSignalsGiveOnePlaceholderPerProvider) {
  open("https://acme.slack.com", core::NewUuidV4().String());
  open("https://other.slack.com", core::NewUuidV4().String());
  open("https://mail.google.com", core::NewUuidV4().String());
  open("https://work.example", core::NewUuidV4().String());
  open("https://app.fireflies.ai", core::NewUuidV4().String());
  localengine::BrowserSignals known;
  known.Meetings.push_back({.Provider = " Fireflies "});
  connector_.setNeedsLogin(" HTTPS://MAIL.GOOGLE.COM ", true);

  localengine::BrowserSignals got = liveBrowserSignals(host_, broker_.get(), "owner-a", known);
  ASSERT_EQ(got.Chats.size(), 1u);
  EXPECT_EQ(got.Chats[0].Provider, "slack");
  EXPECT_EQ(got.Chats[0].Channel, "Slack");
  EXPECT_EQ(got.Chats[0].Text, "Connected Slack workspace");
  EXPECT_EQ(got.Chats[0].SentAt, clock_.Now());
  EXPECT_TRUE(got.Chats[0].OriginURL.ends_with(".slack.com"));
  EXPECT_TRUE(got.Emails.empty());    // flagged as needing sign-in
  EXPECT_TRUE(got.Meetings.empty());  // the known signals have it
  std::multiset<std::string> tools(got.ConnectedTools.begin(), got.ConnectedTools.end());
  EXPECT_EQ(tools, (std::multiset<std::string>{"Fireflies", "Slack", "Slack"}));

  EXPECT_TRUE(liveBrowserSignals(host_, broker_.get(), "owner-b", {}).ConnectedTools.empty());
  EXPECT_TRUE(liveBrowserSignals(host_, nullptr, "owner-a", {}).ConnectedTools.empty());
  connector_.clearNeedsLogin();
  EXPECT_EQ(liveBrowserSignals(host_, broker_.get(), "owner-a", {}).Emails.size(), 1u);
}

TEST_F(HarvestTest, HarvestOutcomes) {
  const std::string source = core::NewUuidV4().String();
  open("https://acme.slack.com", source);
  open("https://work.example", core::NewUuidV4().String(), "");

  // Not connected, not an origin, no owner: nothing.
  for (auto [origin, owner] :
       {std::pair{"https://mail.google.com", "owner-a"},
        std::pair{"http://acme.slack.com", "owner-a"}, std::pair{"https://acme.slack.com", ""}}) {
    HarvestResult r =
        harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(), owner, origin);
    EXPECT_FALSE(r.check) << origin;
    EXPECT_FALSE(r.sync) << origin;
  }

  // An ordinary website: connected, nothing observed, fed or synced.
  HarvestResult web = harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(),
                                               "owner-a", "https://work.example");
  ASSERT_TRUE(web.check);
  EXPECT_EQ(web.check->ToJson().dump(),
            R"({"origin":"https://work.example","kind":"web","browser_name":"Chrome",)"
            R"("state":"connected","signed_in":true,"signal_fed":false})");
  EXPECT_FALSE(web.sync);
  EXPECT_TRUE(onboarding_.observed.empty());

  // A failed observation: the placeholder is fed and the sync starts all the same.
  HarvestResult failed = harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(),
                                                  "owner-a", "https://ACME.slack.com");
  ASSERT_TRUE(failed.check);
  EXPECT_EQ(failed.check->State, "connected");
  EXPECT_TRUE(failed.check->SignalFed);
  EXPECT_EQ(failed.check->BrowserName, "Microsoft Edge");
  ASSERT_EQ(onboarding_.observed.size(), 1u);
  EXPECT_EQ(onboarding_.observed[0], source + " owner-a https://ACME.slack.com Microsoft Edge");
  EXPECT_EQ(onboarding_.timeout, std::chrono::seconds(9));
  ASSERT_EQ(fed_.size(), 1u);
  ASSERT_EQ(fed_[0].Chats.size(), 1u);
  EXPECT_EQ(fed_[0].Chats[0].Channel, "Slack");
  EXPECT_EQ(fed_[0].ConnectedTools, std::vector<std::string>{"Slack"});
  ASSERT_TRUE(failed.sync);
  EXPECT_EQ(failed.sync->Stage, "starting");
  ASSERT_TRUE(onboarding_.seed);
  EXPECT_EQ(onboarding_.seed->SourceID, source);
  EXPECT_FALSE(onboarding_.seed->Page1Done);

  // A page that asks for sign-in: flagged, nothing fed, no sync.
  onboarding_.answer = SiteObservation{.State = "needs_login"};
  onboarding_.seed.reset();
  HarvestResult login = harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(),
                                                 "owner-a", "https://acme.slack.com");
  ASSERT_TRUE(login.check);
  EXPECT_EQ(login.check->State, "needs_login");
  EXPECT_FALSE(login.check->SignedIn);
  EXPECT_FALSE(login.check->SignalFed);
  EXPECT_FALSE(login.sync);
  EXPECT_FALSE(onboarding_.seed);
  EXPECT_EQ(fed_.size(), 1u);
  EXPECT_TRUE(connector_.needsLogin("https://acme.slack.com"));

  // Ready with a title and no items: the placeholder carries the title; the flag clears.
  SiteObservation ready{.State = "ready", .Title = "#general", .AtEnd = true};
  onboarding_.answer = ready;
  HarvestResult titled = harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(),
                                                  "owner-a", "https://acme.slack.com");
  EXPECT_EQ(titled.check->State, "ready");
  EXPECT_EQ(titled.check->Title, "#general");
  EXPECT_FALSE(connector_.needsLogin("https://acme.slack.com"));
  ASSERT_EQ(fed_.size(), 2u);
  EXPECT_EQ(fed_[1].Chats[0].Channel, "#general");
  EXPECT_TRUE(onboarding_.seed->Page1Done);
  EXPECT_TRUE(onboarding_.seed->Page1AtEnd);

  // Ready with items: exactly those are fed.
  ready.Chats = {{.Provider = "slack", .Channel = "#eng", .Text = "ship it"},
                 {.Provider = "slack", .Channel = "#eng", .Text = "done"}};
  onboarding_.answer = ready;
  (void)harvestBrowserSiteSignal(host_, core::Context::Background(), broker_.get(), "owner-a",
                                 "https://acme.slack.com");
  ASSERT_EQ(fed_.size(), 3u);
  ASSERT_EQ(fed_[2].Chats.size(), 2u);
  EXPECT_EQ(fed_[2].Chats[1].Text, "done");
  EXPECT_EQ(onboarding_.seed->Chats.size(), 2u);
}

TEST(WorkSites, NeedsLoginFlags) {
  Connector c;
  c.setNeedsLogin("   ", true);
  EXPECT_FALSE(c.needsLogin(""));
  c.setNeedsLogin(" https://Mail.Google.com ", true);
  EXPECT_TRUE(c.needsLogin("https://mail.google.com"));
  c.setNeedsLogin("https://mail.google.com", false);
  EXPECT_FALSE(c.needsLogin("https://mail.google.com"));
  c.setNeedsLogin("https://app.slack.com", true);
  c.setNeedsLogin("https://app.zoom.us", true);
  c.clearNeedsLogin();
  EXPECT_FALSE(c.needsLogin("https://app.slack.com"));
  EXPECT_FALSE(c.needsLogin("https://app.zoom.us"));
}

}  // namespace
}  // namespace tessaron::browserconnector
