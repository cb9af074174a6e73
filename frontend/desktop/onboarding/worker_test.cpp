#include "frontend/desktop/onboarding/worker.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "frontend/desktop/onboarding/extension_fixture.h"

namespace tessaron::onboarding {
namespace {

using namespace std::chrono_literals;
using browserconnector::kSiteOrigin;
using localengine::ChatSignal;
using localengine::EmailSignal;
using localengine::MeetingSignal;

// A loopback backend that takes site batches.
class UploadServer {
 public:
  UploadServer() {
    server_.Post(std::string(kSiteBatchesPath),
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard<std::mutex> lock(mu_);
                   bodies_.push_back(req.body);
                   res.status = 201;
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~UploadServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t uploads() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

// One worker run on the test's thread against the scripted extension, with the engine, the
// index and the pulls as recording fakes and the batch folder in the temporary home.
class WorkerTest : public ScriptedExtension {
 public:
  void SetUp() override {
    ScriptedExtension::SetUp();
    Settings s;
    s.cacheDir = home_.cache().string();
    s.httpBase = upload_.base();
    s.token = [](const core::Context&) -> core::Result<std::string> { return std::string("tok"); };
    setSettings(s);
  }
  void TearDown() override {
    setSettings(Settings{});
    ScriptedExtension::TearDown();
  }

  SiteSyncDeps deps() {
    SiteSyncDeps d;
    d.setBrowserNeedsLogin = [this](std::string_view origin, bool flag) {
      needsLogin_.push_back(std::string(origin) + (flag ? " true" : " false"));
    };
    d.ensureLocalFSEngine = [this] { ++engines_; };
    d.LocalFSStartEngineDiscovery = [this](const core::Context&,
                                           const localengine::BrowserSignals& signals)
        -> core::Result<localengine::EngineProgress> {
      discovered_ = signals;
      return localengine::EngineProgress{};
    };
    d.waitEngineDiscovery =
        [this](const core::Context&) -> std::optional<localengine::DiscoveryBrief> {
      localengine::DiscoveryBrief brief;
      brief.Proposals.resize(proposals_);
      return brief;
    };
    d.batch.indexSignals = [this](const core::Context&, std::string_view, std::string_view,
                                  const localengine::BrowserSignals&) -> int64_t {
      ++indexed_;
      return 0;
    };
    d.batch.updateAndEmit = [this](std::string_view, const SiteSyncStatus& s) {
      records_.push_back(s);
    };
    return d;
  }

  struct Site {
    std::string kind, provider, display, siteID;
    bool broker = true;
    std::optional<browserconnector::SiteSyncSeed> seed;
  };
  void run(const Site& s, const SiteSyncDeps& d) {
    SiteSyncSite site{s.kind, s.provider, s.display, s.siteID, s.broker ? broker_ : nullptr,
                      kOwner, s.seed};
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), siteSyncLimit());
    auto began = std::chrono::steady_clock::now();
    runSiteSyncWorker(
        ctx, d, [this](std::string_view, const SiteSyncStatus& r) { records_.push_back(r); },
        siteSyncKey(kSiteOrigin), kSiteOrigin, "work.example", site);
    cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - began, siteSyncLimit());
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const SiteSyncStatus& r : records_) out.push_back(r.Stage);
    return out;
  }
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const SiteSyncStatus& r : records_) out.push_back(r.Detail);
    return out;
  }
  const SiteSyncStatus& last() const { return records_.back(); }
  SiteSyncBatch savedBatch() {
    auto text = core::ReadFile(last().LocalFile);
    EXPECT_TRUE(text.ok());
    auto batch = decodeSiteSyncBatch(text.ok() ? *text : "");
    EXPECT_TRUE(batch.ok());
    return batch.ok() ? *batch : SiteSyncBatch{};
  }

  UploadServer upload_;
  std::vector<SiteSyncStatus> records_;
  std::vector<std::string> needsLogin_;
  localengine::BrowserSignals discovered_;
  int proposals_ = 0;
  int engines_ = 0;
  int indexed_ = 0;
};

const WorkerTest::Site kSlack{"chat", "slack", "Slack", "slack"};
const WorkerTest::Site kGmail{"email", "gmail", "Gmail", "gmail"};

// A snapshot answer with one chat line per text.
std::string chatPage(std::vector<std::string> lines, bool atEnd = false) {
  core::Json rows = core::Json::array();
  for (const std::string& l : lines) rows.push_back({{"text", "Ana Lopez: " + l}});
  core::Json page = {{"state", "ready"}, {"title", "general"}, {"at_end", atEnd}, {"rows", rows}};
  return core::WriteJsonOrNull(page);
}
// A Gmail structured answer with one row per subject.
std::string gmailPage(int from, int count, std::string subject = "Budget item") {
  core::Json rows = core::Json::array();
  for (int i = from; i < from + count; ++i) {
    rows.push_back({{"sender", "Ana Lopez"},
                    {"subject", subject + " " + std::to_string(i)},
                    {"snippet", "Numbers for " + std::to_string(i) + " please"},
                    {"time", "Dec 30"},
                    {"unread", "Unread"}});
  }
  return core::WriteJsonOrNull(core::Json{{"state", "ready"}, {"rows", rows}});
}
std::string ask(int n) { return "can we ship build " + std::to_string(n) + " today?"; }
const std::string kStructuredRefused = R"({"state":"page_unavailable"})";

TEST_F(WorkerTest, SnapshotPagesEndToEnd) {
  proposals_ = 2;
  script({kStructuredRefused, chatPage({"can we ship release 1 today?"}),
          chatPage({"can we ship release 2 today?", "who owns the launch notes?"}),
          chatPage({"can we ship release 2 today?"})});
  run(kSlack, deps());

  std::vector<core::Json> sent = commands();
  ASSERT_EQ(sent.size(), 4u) << "structured, snapshot, pages 2 and 3";
  core::Json page2 = sent[2];
  EXPECT_EQ(page2["grant_id"], browserconnector::kGrantID);
  page2.erase("grant_id");
  EXPECT_EQ(core::WriteJsonOrNull(page2),
            R"({"extract":{"from":1,"mode":"snapshot","offset":0,"scroll":2},)"
            R"("op":"observe","origin":"https://work.example","url":"https://work.example/"})");
  EXPECT_EQ(sent[3]["extract"]["scroll"], 3);
  EXPECT_EQ(sent[3]["extract"]["from"], 2);

  EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "downloading", "downloading",
                                                "saved", "uploading", "analyzing", "ready"}));
  EXPECT_EQ(
      details(),
      (std::vector<std::string>{
          "Downloaded 1 messages from Slack…", "Downloaded 3 messages across 2 page(s) from Slack…",
          "Downloaded 3 messages across 3 page(s) from Slack…", "Saved 3 Slack messages locally.",
          "Uploading 3 Slack items for analysis…",
          "Analyzing 3 Slack messages with your local files…",
          "Ready — analyzed 3 Slack messages (2 workflow proposals ready)."}));
  const SiteSyncStatus& ready = last();
  EXPECT_EQ(ready.PagesScanned, 3);
  EXPECT_EQ(ready.ItemsDownloaded, 3);
  EXPECT_EQ(ready.AnalyzedCount, 3);
  EXPECT_TRUE(ready.Uploaded);
  EXPECT_EQ(ready.UploadMode, "backend");
  EXPECT_EQ(upload_.uploads(), 1u);
  EXPECT_EQ(indexed_, 1);
  EXPECT_EQ(engines_, 1);
  EXPECT_EQ(discovered_.Chats.size(), 3u);
  EXPECT_EQ(discovered_.ConnectedTools, std::vector<std::string>{"Slack"});

  SiteSyncBatch batch = savedBatch();
  EXPECT_EQ(batch.SchemaVersion, "onboarding.sync.v1");
  EXPECT_EQ(batch.BatchID.size(), 36u);
  EXPECT_EQ(batch.PagesScanned, 3);
  EXPECT_EQ(batch.Chats.size(), 3u);
  EXPECT_EQ(std::filesystem::path(ready.LocalFile).parent_path(),
            home_.cache() / "Tessaron" / "onboarding-sync");
}

TEST_F(WorkerTest, WhereScrollingStops) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // the snapshot pages from page 1 on
    int64_t pagesScanned;
    size_t commands;
  } cases[] = {
      {"page 2 adds nothing", {chatPage({ask(1)}), chatPage({ask(1)})}, 2, 3},
      {"at its end", {chatPage({ask(1)}), chatPage({ask(2)}, true)}, 2, 3},
      {"page 6 is the last",
       {chatPage({ask(1)}), chatPage({ask(2)}), chatPage({ask(3)}), chatPage({ask(4)}),
        chatPage({ask(5)}), chatPage({ask(6)}), chatPage({ask(7)})},
       6,
       7},
      {"needs_login later keeps what was read",
       {chatPage({ask(1)}), R"({"state":"needs_login"})"},
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = commands().size();
    records_.clear();
    std::vector<std::string> answers{kStructuredRefused};
    answers.insert(answers.end(), c.pages.begin(), c.pages.end());
    script(answers);
    run(kSlack, deps());
    EXPECT_EQ(commands().size() - before, c.commands);
    EXPECT_EQ(last().Stage, "ready");
    EXPECT_EQ(last().PagesScanned, c.pagesScanned);
  }
  EXPECT_EQ(needsLogin_, std::vector<std::string>{kSiteOrigin + " true"});
}

TEST_F(WorkerTest, StructuredFirstPageOfOtherSitesIsTheOnlyPage) {
  script({R"({"state":"ready","rows":[{"text":"Ana Lopez: can we ship today?"}]})"});
  run(kSlack, deps());
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_EQ(last().Stage, "ready");
  EXPECT_EQ(last().PagesScanned, 1);
  EXPECT_EQ(last().ItemsDownloaded, 1);
}

TEST_F(WorkerTest, GmailPagesStopAt160) {
  Site gmail = kGmail;
  gmail.seed.emplace();
  for (int i = 0; i < 100; ++i) {
    EmailSignal e;
    e.Provider = "gmail";
    e.Sender = "Bo";
    e.Subject = "Seeded " + std::to_string(i);
    gmail.seed->Emails.push_back(e);
  }
  script({gmailPage(0, 40), gmailPage(40, 40), gmailPage(80, 40)});
  run(gmail, deps());
  std::vector<core::Json> sent = commands();
  ASSERT_EQ(sent.size(), 2u) << "page 1 and inbox page 2 only";
  EXPECT_EQ(sent[1]["url"], kSiteOrigin + "/mail/u/0/#inbox/p2");
  EXPECT_EQ(records_[1].Detail, "Downloaded 180 emails across 2 Gmail pages…");
  EXPECT_EQ(last().PagesScanned, 2);
  EXPECT_EQ(last().ItemsDownloaded, 180);
}

TEST_F(WorkerTest, InboxMailSeenAgainOnTheSentPage) {
  script(
      {gmailPage(1, 1, "Q3 budget"), gmailPage(1, 1, "Q3 budget"), gmailPage(1, 1, "Q3 budget")});
  SiteSyncDeps d = deps();
  d.fetchGmailAPIMessages = [](const core::Context&) {
    EmailSignal sent;
    sent.Provider = "gmail";
    sent.Sender = "Ana Lopez";
    sent.Subject = "Q3 budget 1";
    sent.SentBody = "Here are the numbers.";
    sent.Recipients = {"bo@example.com"};
    sent.IsSent = true;
    EmailSignal other = sent;
    other.Subject = "Offsite";
    return std::vector<EmailSignal>{sent, other};
  };
  run(kGmail, d);
  std::vector<core::Json> sent = commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["url"], kSiteOrigin + "/mail/u/0/#inbox/p2");
  EXPECT_EQ(sent[2]["url"], kSiteOrigin + "/mail/u/0/#sent");
  EXPECT_EQ(details()[1], "Synced 2 Gmail messages (Inbox + Sent)…");

  SiteSyncBatch batch = savedBatch();
  ASSERT_EQ(batch.Emails.size(), 2u);
  const EmailSignal& merged = batch.Emails[0];
  EXPECT_EQ(merged.Subject, "Q3 budget 1");
  EXPECT_TRUE(merged.IsSent);
  EXPECT_FALSE(merged.IsUnreplied);
  EXPECT_EQ(merged.SentBody, "Here are the numbers.");
  EXPECT_EQ(merged.Recipients, std::vector<std::string>{"bo@example.com"});
  EXPECT_EQ(last().PagesScanned, 1) << "the Sent page added nothing new";
}

TEST_F(WorkerTest, FirefliesRowsGiveWayToAPIMeetings) {
  auto meeting = [](std::string title, std::string transcript) {
    MeetingSignal m;
    m.Provider = "fireflies";
    m.Title = std::move(title);
    m.Transcript = std::move(transcript);
    return m;
  };
  const std::string longText(130, 'x');
  Site fireflies{"meeting", "fireflies", "Fireflies", "fireflies", false, {}};
  fireflies.seed.emplace();
  fireflies.seed->Page1Done = fireflies.seed->Page1AtEnd = true;
  fireflies.seed->Meetings = {meeting("Budget review", longText), meeting("Weekly sync", "short")};

  for (bool token : {true, false}) {
    SCOPED_TRACE(token);
    records_.clear();
    SiteSyncDeps d = deps();
    d.fetchFirefliesAPIMeetings =
        [&](const core::Context&,
            std::string_view origin) -> core::Result<std::vector<MeetingSignal>> {
      EXPECT_EQ(origin, kSiteOrigin);
      if (!token) return std::vector<MeetingSignal>{};
      return std::vector<MeetingSignal>{meeting("Budget review", longText),
                                        meeting("Roadmap", longText)};
    };
    run(fireflies, d);
    SiteSyncBatch batch = savedBatch();
    std::vector<std::string> titles;
    for (const MeetingSignal& m : batch.Meetings) titles.push_back(m.Title);
    if (token) {
      EXPECT_EQ(titles, (std::vector<std::string>{"Budget review", "Roadmap"}));
      EXPECT_EQ(details()[0], "Pulled 2 meeting transcripts from Fireflies API…");
      EXPECT_EQ(details()[3], "Analyzing 2 transcripts from Fireflies with your files…");
    } else {
      EXPECT_EQ(titles, (std::vector<std::string>{"Budget review", "Weekly sync"}));
      EXPECT_EQ(stages()[0], "saved");
    }
  }
}

TEST_F(WorkerTest, NeedsLoginWithNothingCollected) {
  script({R"({"state":"needs_login"})"});
  run(kSlack, deps());
  EXPECT_EQ(stages(), std::vector<std::string>{"error"});
  EXPECT_EQ(last().Error, "needs_login");
  EXPECT_EQ(last().Detail, "Slack needs you to sign in before Tessaron can sync messages.");
  EXPECT_EQ(needsLogin_, std::vector<std::string>{kSiteOrigin + " true"});
  EXPECT_TRUE(last().LocalFile.empty());

  // A Slack token carries the sync on.
  records_.clear();
  script({R"({"state":"needs_login"})"});
  SiteSyncDeps d = deps();
  d.fetchSlackAPIMessages = [](const core::Context&) {
    ChatSignal c;
    c.Provider = "slack";
    c.Channel = "general";
    c.Text = "ship it";
    return std::vector<ChatSignal>{c, c};
  };
  run(kSlack, d);
  EXPECT_EQ(details()[0], "Pulled 1 Slack messages across workspace channels…");
  EXPECT_EQ(records_[0].PagesScanned, 1);
  EXPECT_EQ(stages()[1], "saved");
  EXPECT_EQ(last().Stage, "ready");
}

TEST_F(WorkerTest, NoSessionAndNoTokenIsReadyWithNothing) {
  Site noBroker = kGmail;
  noBroker.broker = false;
  run(noBroker, deps());
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(stages(), (std::vector<std::string>{"saved", "uploading", "analyzing", "ready"}));
  EXPECT_EQ(last().Detail, "Ready — synced and analyzed 0 Gmail emails.");
  EXPECT_EQ(last().ItemsDownloaded, 0);
  SiteSyncBatch batch = savedBatch();
  EXPECT_TRUE(batch.Emails.empty());
  EXPECT_EQ(upload_.uploads(), 1u);

  // Proposals found in local files still count.
  records_.clear();
  proposals_ = 1;
  run(noBroker, deps());
  EXPECT_EQ(last().Detail, "Ready — analyzed 0 Gmail emails (1 workflow proposals ready).");
}

TEST_F(WorkerTest, OutlookTopUpCountsOnlyNewMail) {
  SiteSyncDeps d = deps();
  d.fetchM365APISentMessages = [](const core::Context&) {
    EmailSignal e;
    e.Provider = "outlook";
    e.Sender = "Ana Lopez";
    e.Subject = "Contract";
    e.IsSent = true;
    return std::vector<EmailSignal>{e, e};
  };
  for (std::string provider : {"outlook", "M365"}) {
    SCOPED_TRACE(provider);
    records_.clear();
    run({"email", provider, "Outlook", "outlook", false, {}}, d);
    EXPECT_EQ(details()[0], "Synced 1 Outlook messages (Inbox + Sent)…");
    EXPECT_EQ(records_[0].PagesScanned, 1);
    EXPECT_EQ(last().Detail, "Ready — synced and analyzed 1 Outlook emails.");
  }
}

TEST_F(WorkerTest, AnEndedContextSavesNothing) {
  Site slack = kSlack;
  slack.broker = false;
  SiteSyncDeps d = deps();
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  d.fetchSlackAPIMessages = [cancel = cancel](const core::Context&) {
    cancel();  // the reset comes while the pull runs
    ChatSignal c;
    c.Provider = "slack";
    c.Text = "late";
    return std::vector<ChatSignal>{c};
  };
  SiteSyncSite site{slack.kind, slack.provider, slack.display, slack.siteID, nullptr, "", {}};
  runSiteSyncWorker(
      ctx, d, [this](std::string_view, const SiteSyncStatus& r) { records_.push_back(r); },
      siteSyncKey(kSiteOrigin), kSiteOrigin, "work.example", site);
  EXPECT_EQ(stages(), std::vector<std::string>{"downloading"}) << "no record after the pull's";
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(home_.cache() / "Tessaron" / "onboarding-sync", ec));
}

}  // namespace
}  // namespace tessaron::onboarding
