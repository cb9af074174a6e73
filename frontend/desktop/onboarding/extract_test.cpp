#include "frontend/desktop/onboarding/extract.h"

#include <gtest/gtest.h>

#include <future>

#include "frontend/desktop/onboarding/extension_fixture.h"

namespace tessaron::onboarding {
namespace {

using namespace std::chrono_literals;
using browserconnector::kSiteOrigin;
using browserconnector::kSourceID;
using browserconnector::SiteObservation;
using browserconnector::SiteRecord;

TEST(ExtractSpec, SelectorTable) {
  auto gmail = structuredExtractSpecForSite("gmail");
  ASSERT_TRUE(gmail);
  EXPECT_EQ(core::WriteJsonOrNull(*gmail), R"({"rows":"tr.zA","limit":40,"fields":{)"
                                           R"("sender":{"selector":".yW","value":"text"},)"
                                           R"("subject":{"selector":".bog, .bqe","value":"text"},)"
                                           R"("snippet":{"selector":".y2","value":"text"},)"
                                           R"("time":{"selector":".xW","value":"text"},)"
                                           R"("unread":{"selector":".zF","value":"text"}}})");
  for (std::string_view key : {" GMAIL ", "Gmail", "\tgmail\n"}) {
    EXPECT_EQ(structuredExtractSpecForSite(key), gmail) << key;
  }

  auto teams = structuredExtractSpecForSite(" Teams");
  ASSERT_TRUE(teams);
  EXPECT_EQ(core::WriteJsonOrNull(*teams, {.escape_html = false}),
            R"({"rows":"[data-tid=\"chat-pane-item\"], [role=\"listitem\"]","limit":40,)"
            R"("fields":{"text":{"selector":"","value":"text"}}})");
  const std::string recordings =
      R"(article, [role="listitem"], [role="row"], tr, [class*="recording"], [class*="meeting"])";
  for (std::string_view key : {"loom", "gmeet", "grain", "READAI"}) {
    auto spec = structuredExtractSpecForSite(key);
    ASSERT_TRUE(spec) << key;
    EXPECT_EQ((*spec)["rows"], recordings) << key;
  }
  struct Case {
    std::string_view key;
    std::string rows;
  } cases[] = {
      {"outlook", R"([role="option"], [data-convid])"},
      {"slack", R"([role="listitem"], .c-virtual_list__item)"},
      {"fireflies",
       R"([data-testid*="meeting"], [class*="meeting"], tr, [role="listitem"], a[href*="/view/"])"},
      {"fathom", R"([data-testid*="call"], [class*="call"], [role="listitem"], article, tr)"},
      {"gong", R"(tr, [role="row"], [role="listitem"], [class*="call"])"},
      {"zoom", R"(tr, [role="row"], [role="listitem"], [class*="recording"])"},
      {"otter",
       R"([data-testid*="conversation"], [role="listitem"], article, [class*="conversation"])"},
      {"notion", R"([data-block-id], [role="listitem"], [role="row"], .notion-selectable)"},
  };
  for (const Case& c : cases) {
    auto spec = structuredExtractSpecForSite(c.key);
    ASSERT_TRUE(spec) << c.key;
    EXPECT_EQ((*spec)["rows"], c.rows) << c.key;
    EXPECT_EQ((*spec)["fields"], teams->at("fields")) << c.key;
  }
  for (std::string_view key : {"google_chat", "", "  ", "web", "gmail2"}) {
    EXPECT_FALSE(structuredExtractSpecForSite(key)) << key;
  }
}

TEST(ExtractSpec, CallTimeout) {
  EXPECT_EQ(observeCallTimeout(0ms), 8s);
  EXPECT_EQ(observeCallTimeout(-5ms), 8s);
  EXPECT_EQ(observeCallTimeout(9s), 9s);
  EXPECT_EQ(observeCallTimeout(1ms), 1ms);
}

TEST(ExtractAnswer, Decoding) {
  auto full = decodeObserveResponse(
      R"({"state":"ready","title":"T","at_end":true,"url":"x","truncated":false,"rows":[)"
      R"({"text":"a","href":null,"sender":"s","subject":"b","snippet":"c","time":"d",)"
      R"("unread":"u","id":7},null]})");
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full->state, "ready");
  EXPECT_EQ(full->title, "T");
  EXPECT_TRUE(full->atEnd);
  ASSERT_EQ(full->rows.size(), 2u);
  EXPECT_EQ(full->rows[0].Text, "a");
  EXPECT_EQ(full->rows[0].Href, "");
  EXPECT_EQ(full->rows[0].Unread, "u");
  EXPECT_EQ(full->rows[1].Text, "");

  for (std::string_view empty : {"", " \n", "null", "{}", R"({"state":null,"rows":null})"}) {
    auto got = decodeObserveResponse(empty);
    ASSERT_TRUE(got.ok()) << empty;
    EXPECT_TRUE(got->state.empty() && got->rows.empty()) << empty;
  }
  for (std::string_view bad : {"[]", "\"ready\"", "{", R"({"state":1})", R"({"at_end":"yes"})",
                               R"({"rows":{}})", R"({"rows":[1]})", R"({"rows":[{"text":2}]})"}) {
    EXPECT_FALSE(decodeObserveResponse(bad).ok()) << bad;
  }
  std::string many = R"({"rows":[)";
  for (int i = 0; i < 45; ++i) many += std::string(i ? "," : "") + R"({"text":"r"})";
  auto capped = decodeObserveResponse(many + "]}");
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->rows.size(), 40u);
}

// The scripted extension, with the first-page read run on a task of its own.
class ExtractTest : public ScriptedExtension {
 public:
  // The extraction each command asked for: "structured" or "snapshot".
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const core::Json& c : commands()) {
      out.push_back(c["extract"].value("mode", "") == "snapshot" ? "snapshot" : "structured");
    }
    return out;
  }

  std::future<core::Error> observe(const SiteRecord& target, SiteObservation* out,
                                   const core::Context& ctx = core::Context::Background()) {
    return std::async(std::launch::async, [this, target, out, ctx] {
      return observeSiteStructuredFirst(ctx, *broker_, kSourceID, "owner-a", kSiteOrigin, target,
                                        out, pauses_);
    });
  }
  static core::Error finish(std::future<core::Error>& f) {
    if (f.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "observation hangs";
    return f.get();
  }

  core::ManualClock pauses_;
};

SiteRecord site(std::string kind, std::string provider, std::string label) {
  return {.Host = "work.example",
          .Kind = std::move(kind),
          .Provider = std::move(provider),
          .DisplayName = std::move(label),
          .BrowserName = "Chrome"};
}

const std::string kGmailRows =
    R"([{"sender":"Ana Lopez Ana Lopez","subject":"Q3 budget","snippet":"Can you send the )"
    R"(numbers?","time":"Dec 30","unread":"Unread"},null])";
const std::string kMeetingRows =
    R"([{"text":"Budget sync | Yesterday | Ana walked through the forecast."}])";
const std::string kLoadingRows = R"([{"text":"Loading things up | please hold on"}])";

void expectEmpty(const SiteObservation& o) {
  EXPECT_TRUE(o.Title.empty());
  EXPECT_FALSE(o.AtEnd);
  EXPECT_FALSE(o.Structured);
  EXPECT_TRUE(o.Meetings.empty());
  EXPECT_TRUE(o.Emails.empty());
  EXPECT_TRUE(o.Chats.empty());
}

TEST_F(ExtractTest, SitesWithoutSelectorsGoStraightToTheSnapshot) {
  for (const SiteRecord& target :
       {site("chat", "google_chat", "Google Chat"), site("web", "", "")}) {
    SCOPED_TRACE(target.Kind);
    script({R"({"state":"ready","title":"  Inbox  ","at_end":true,"extra":[1],)"
            R"("rows":[{"text":"Ana Lopez: can we ship today?"}]})"});
    size_t before = commands().size();
    SiteObservation got;
    auto f = observe(target, &got);
    ASSERT_FALSE(finish(f));
    std::vector<core::Json> sent = commands();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["op"], "observe");
    EXPECT_EQ(sent.back()["url"], kSiteOrigin + "/");
    EXPECT_EQ(sent.back()["extract"], core::Json::parse(R"({"mode":"snapshot","offset":0})"));
    EXPECT_EQ(got.State, "ready");
    EXPECT_EQ(got.Title, "Inbox");
    EXPECT_TRUE(got.AtEnd);
    EXPECT_FALSE(got.Structured);
    EXPECT_EQ(got.Chats.size(), target.Kind == "chat" ? 1u : 0u);
  }
}

TEST_F(ExtractTest, MeetingSiteIsAskedThreeTimesTwoSecondsApart) {
  script({R"({"state":"ready","rows":)" + kLoadingRows + "}", R"({"state":"ready","rows":[]})",
          R"({"state":"ready","rows":)" + kLoadingRows + "}",
          R"({"state":"ready","title":"Recordings","at_end":false,"rows":)" + kMeetingRows + "}"});
  SiteObservation got;
  auto f = observe(site("meeting", "fireflies", "Fireflies"), &got);
  for (int pause = 1; pause <= 2; ++pause) {
    ASSERT_TRUE(pauses_.WaitForSleeps(pause));
    ASSERT_TRUE(pauses_.WaitForSleepers(1));
    EXPECT_EQ(commands().size(), size_t(pause));
    pauses_.Advance(1999ms);
    EXPECT_EQ(pauses_.Sleepers(), 1) << "woke before 2 s";
    pauses_.Advance(1ms);
  }
  ASSERT_FALSE(finish(f));
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"structured", "structured", "structured", "snapshot"}));
  EXPECT_EQ(got.State, "ready");
  EXPECT_FALSE(got.Structured);
  EXPECT_FALSE(got.AtEnd);
  ASSERT_EQ(got.Meetings.size(), 1u);
  EXPECT_EQ(got.Meetings[0].Title, "Budget sync");
  EXPECT_EQ(got.Meetings[0].RecordedAt, pauses_.Now() - 4s - 24h) << "now is taken once";
}

TEST_F(ExtractTest, EmailSiteWhoseRowsParseToNothingIsAskedOnce) {
  script({R"({"state":"ready","rows":[{"text":"x"}]})", R"({"state":"ready","rows":[]})"});
  SiteObservation got;
  auto f = observe(site("email", "outlook", "Outlook"), &got);
  ASSERT_FALSE(finish(f));
  EXPECT_EQ(asked(), (std::vector<std::string>{"structured", "snapshot"}));
  EXPECT_EQ(pauses_.Sleepers(), 0);
  EXPECT_EQ(got.State, "ready");
  EXPECT_TRUE(got.Emails.empty());
}

TEST_F(ExtractTest, StructuredRowsAreAtTheirEnd) {
  // An empty first try waits 1.5 s; the second one's rows are the answer, whatever "at_end" says.
  script({R"({"state":"ready"})", R"({"state":"ready","title":"Inbox, 3 new","at_end":false,)"
                                  R"("rows":)" +
                                      kGmailRows + "}"});
  SiteObservation got;
  auto f = observe(site("email", "gmail", "Gmail"), &got);
  ASSERT_TRUE(pauses_.WaitForSleepers(1));
  pauses_.Advance(1499ms);
  EXPECT_EQ(pauses_.Sleepers(), 1);
  pauses_.Advance(1ms);
  ASSERT_FALSE(finish(f));
  EXPECT_EQ(asked(), (std::vector<std::string>{"structured", "structured"}));
  // The selectors' request as it is, without a mode: the form the extension's declarative read
  // takes.
  EXPECT_EQ(commands()[0]["extract"], *structuredExtractSpecForSite("gmail"));
  EXPECT_EQ(got.State, "ready");
  EXPECT_EQ(got.Title, "Inbox, 3 new");
  EXPECT_TRUE(got.AtEnd);
  EXPECT_TRUE(got.Structured);
  ASSERT_EQ(got.Emails.size(), 1u);
  EXPECT_EQ(got.Emails[0].Sender, "Ana Lopez");
  EXPECT_TRUE(got.Emails[0].IsUnreplied);
}

TEST_F(ExtractTest, NeedsLoginAsksForNoSnapshot) {
  script({R"({"state":"needs_login","title":"Sign in","rows":)" + kGmailRows + "}"});
  SiteObservation got;
  auto f = observe(site("email", "gmail", "Gmail"), &got);
  ASSERT_FALSE(finish(f));
  EXPECT_EQ(asked(), std::vector<std::string>{"structured"});
  EXPECT_EQ(got.State, "needs_login");
  expectEmpty(got);
}

TEST_F(ExtractTest, SnapshotPhaseOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the structured try, then the snapshot
    std::string state;
    bool error;
  } cases[] = {
      {"empty answer", {R"({"state":"page_unavailable"})", "{}"}, "", false},
      {"other state",
       {R"({"state":"ready","rows":[{"text":"x"}]})", R"({"state":"site_denied",)"
                                                      R"("title":"t","at_end":true,"rows":)" +
                                                          kMeetingRows + "}"},
       "site_denied",
       false},
      {"unreadable structured answer, then needs_login",
       {R"({"state":5})", R"({"state":"needs_login"})"},
       "needs_login",
       false},
      {"unreadable snapshot", {R"({"state":"page_unavailable"})", R"({"rows":{}})"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = commands().size();
    script(c.answers);
    SiteObservation got;
    got.State = "stale";
    got.Title = "stale";
    auto f = observe(site("chat", "slack", "Slack"), &got);
    core::Error err = finish(f);
    EXPECT_EQ(bool(err), c.error);
    EXPECT_EQ(commands().size(), before + 2);
    EXPECT_EQ(got.State, c.state);
    expectEmpty(got);
  }
}

TEST_F(ExtractTest, CallLimitEndsEachCall) {
  // A structured call left unanswered moves on to the snapshot; a snapshot call left
  // unanswered is the error.
  SiteRecord target = site("chat", "slack", "Slack");
  target.ObservationTimeout = 300ms;
  script({kHold, R"({"state":"ready","rows":[{"text":"Ana Lopez: can we ship today?"}]})"});
  SiteObservation got;
  auto f = observe(target, &got);
  ASSERT_FALSE(finish(f));
  EXPECT_EQ(got.State, "ready");
  EXPECT_EQ(got.Chats.size(), 1u);

  script({kHold, kHold});
  SiteObservation failed;
  auto g = observe(target, &failed);
  core::Error err = finish(g);
  EXPECT_TRUE(err);
  EXPECT_TRUE(failed.State.empty());
  expectEmpty(failed);
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"structured", "snapshot", "structured", "snapshot"}));
}

TEST_F(ExtractTest, ContextEndedDuringAPause) {
  script({R"({"state":"ready","rows":[]})"});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  SiteObservation got;
  auto f = observe(site("meeting", "zoom", "Zoom"), &got, ctx);
  ASSERT_TRUE(pauses_.WaitForSleepers(1));
  cancel();
  core::Error err = finish(f);
  EXPECT_TRUE(core::Is(err, core::ErrCanceled)) << err.text();
  EXPECT_TRUE(got.State.empty());
  expectEmpty(got);
  EXPECT_EQ(asked(), std::vector<std::string>{"structured"});
}

TEST_F(ExtractTest, GmailPages) {
  const std::string page = kSiteOrigin + "/mail/u/0/#sent";
  auto read = [&](std::string answer, bool sent, std::chrono::milliseconds limit = 0ms) {
    script({std::move(answer)});
    return observeGmailStructuredPage(core::Context::Background(), *broker_, kSourceID, "owner-a",
                                      kSiteOrigin, page, sent, limit, pauses_);
  };
  const std::string ready = R"({"state":"ready","rows":)" + kGmailRows + "}";

  GmailStructuredPage sentPage = read(ready, true);
  ASSERT_TRUE(sentPage.ok);
  EXPECT_EQ(sentPage.State, "ready");
  ASSERT_EQ(sentPage.Emails.size(), 1u);
  EXPECT_TRUE(sentPage.Emails[0].IsSent);
  EXPECT_FALSE(sentPage.Emails[0].IsUnreplied);
  EXPECT_EQ(sentPage.Emails[0].Provider, "gmail");
  EXPECT_EQ(commands().back()["url"], page);
  EXPECT_EQ(commands().back()["extract"]["rows"], "tr.zA");

  GmailStructuredPage inbox = read(ready, false);
  ASSERT_EQ(inbox.Emails.size(), 1u);
  EXPECT_FALSE(inbox.Emails[0].IsSent);
  EXPECT_TRUE(inbox.Emails[0].IsUnreplied);

  struct Case {
    const char* name;
    std::string answer;
    std::string state;
    bool ok;
  } cases[] = {
      {"needs_login", R"({"state":"needs_login","rows":)" + kGmailRows + "}", "needs_login", false},
      {"empty answer", "{}", "", false},
      {"unreadable", R"({"state":"ready","rows":[7]})", "", false},
      {"no rows", R"({"state":"ready","rows":[]})", "ready", true},
      {"blank cells", R"({"state":"ready","rows":[{"sender":" ","text":"x"}]})", "ready", false},
      {"unanswered", kHold, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GmailStructuredPage got = read(c.answer, true, 300ms);
    EXPECT_EQ(got.State, c.state);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_TRUE(got.Emails.empty());
  }
}

}  // namespace
}  // namespace tessaron::onboarding
