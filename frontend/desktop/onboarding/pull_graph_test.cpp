#include "frontend/desktop/onboarding/pull_graph.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "testing/fake_services/graph.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using core::Json;

Json message(std::string subject, Json body, std::string preview = "",
             std::string sent = "2026-03-05T10:20:30Z") {
  return {{"id", "AAMk" + subject},
          {"subject", subject},
          {"sentDateTime", sent},
          {"from", {{"emailAddress", {{"name", "Ana Lopez"}, {"address", "ana@acme.com"}}}}},
          {"toRecipients",
           Json::array({{{"emailAddress", {{"name", "Bo Chen"}, {"address", "bo@client.com"}}}}})},
          {"body", body},
          {"bodyPreview", preview}};
}

Json textBody(std::string content) { return {{"contentType", "text"}, {"content", content}}; }

class GraphPull : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(fake.Start()); }
  void TearDown() override {
    fake.Stop();
    auto rejected = fake.server().rejections();
    EXPECT_TRUE(rejected.empty()) << rejected.front();
  }
  std::vector<localengine::EmailSignal> pull(std::string_view base) {
    return fetchM365SentEmailSignals(core::Context::Background(), curlHTTPClient(kM365APITimeout),
                                     base, " graph-token ", fallback);
  }

  const core::Time fallback = core::FromUnixSeconds(1'800'000'000);
  testing::FakeGraph fake{"graph-token"};
};

TEST(M365Token, TheFirstVariableThatIsSet) {
  struct Case {
    const char* m365;
    const char* outlook;
    const char* want;
  };
  const Case cases[] = {
      {"m-token", "o-token", "m-token"},
      {nullptr, " o-token ", "o-token"},
      {"   ", "o-token", "o-token"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv m("M365_ACCESS_TOKEN", c.m365);
    testing::ScopedEnv o("OUTLOOK_ACCESS_TOKEN", c.outlook);
    EXPECT_EQ(m365AccessToken(), c.want) << (c.m365 ? c.m365 : "unset");
  }
}

TEST(M365Pull, TestBuildAsksNothing) {
  testing::ScopedEnv m("M365_ACCESS_TOKEN", "m-token");
  EXPECT_TRUE(fetchM365APISentMessages(core::Context::Background(), true).empty());
}

TEST_F(GraphPull, OneRequestWithItsAddressAndHeadersWhateverTheBaseEnding) {
  fake.SetMessages(Json::array({message("Plan", textBody("Here is the plan for the launch."))}));
  for (std::string base :
       {fake.url(), fake.url() + "/", fake.url() + "/v1.0/", fake.url() + "/v1.0"}) {
    auto got = pull(base);
    ASSERT_EQ(got.size(), 1u) << base;
  }
  auto requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.target, testing::kGraphSentItemsTarget);

  auto got = pull(fake.url());
  ASSERT_EQ(got.size(), 1u);
  const auto& e = got[0];
  EXPECT_EQ(e.Provider, "outlook");
  EXPECT_EQ(e.Subject, "Plan");
  EXPECT_EQ(e.Sender, "Ana Lopez <ana@acme.com>");
  EXPECT_EQ(e.Recipients, (std::vector<std::string>{"Bo Chen <bo@client.com>"}));
  EXPECT_EQ(e.SentBody, "Here is the plan for the launch.");
  EXPECT_EQ(e.Snippet, "Here is the plan for the launch.");
  EXPECT_EQ(core::FormatRFC3339(e.ReceivedAt), "2026-03-05T10:20:30Z");
  EXPECT_EQ(e.OriginURL, kOutlookWebOrigin);
  EXPECT_TRUE(e.IsSent);
  EXPECT_FALSE(e.IsUnreplied);
  EXPECT_EQ(kOutlookWebOrigin.substr(0, 8), "https://");
  EXPECT_EQ(kDefaultGraphAPIBase.substr(0, 8), "https://");
}

TEST(M365Pull, TokenNeverSentOverPlainHTTPToAnotherHost) {
  int calls = 0;
  HTTPClient counting = [&](const core::Context&, const HTTPRequest&) -> core::Result<HTTPAnswer> {
    ++calls;
    return HTTPAnswer{200, "{\"value\": []}", false};
  };
  EXPECT_TRUE(fetchM365SentEmailSignals(core::Context::Background(), counting,
                                        "http://graph.example.com", "token", {})
                  .empty());
  EXPECT_EQ(calls, 0);
  (void)fetchM365SentEmailSignals(core::Context::Background(), counting, "", "token", {});
  EXPECT_EQ(calls, 1);  // Graph's own https base
}

TEST_F(GraphPull, FailuresGiveNothing) {
  fake.SetMessages(Json::array({message("Plan", textBody("Here is the plan for the launch."))}));
  EXPECT_TRUE(
      fetchM365SentEmailSignals(core::Context::Background(), nullptr, fake.url(), "  ", fallback)
          .empty());
  EXPECT_EQ(fake.server().requestCount(), 0u);
  fake.SetStatus(503);
  EXPECT_TRUE(pull(fake.url()).empty());
  fake.SetStatus(0);
  fake.SetRawBody("{\"value\": [");
  EXPECT_TRUE(pull(fake.url()).empty());
  fake.SetRawBody("{\"value\": []}");
  EXPECT_TRUE(pull(fake.url()).empty());
  fake.SetRawBody("{\"value\": {\"subject\": \"x\"}}");
  EXPECT_TRUE(pull(fake.url()).empty());
}

TEST_F(GraphPull, MessagesFilteredAndRead) {
  Json from = {{"emailAddress", {{"name", "ANA@acme.com"}, {"address", "ana@acme.com"}}}};
  Json nameOnly = {{"emailAddress", {{"name", "Ana Lopez"}, {"address", ""}}}};
  Json seven = Json::array();
  for (int i = 1; i <= 7; ++i) {
    seven.push_back(
        {{"emailAddress", {{"name", ""}, {"address", "p" + std::to_string(i) + "@x.com"}}}});
  }
  Json list = Json::array({
      message("RE: Fwd: plan", textBody("Forwarded plan for the launch.")),
      message("Automatic reply: Budget", textBody("Thanks for the budget note.")),
      message("Budget", textBody("I am currently out of the office until Monday.")),
      message("Nothing", {{"contentType", "text"}, {"content", "  "}}, " "),
      message("Html", {{"contentType", "text/html; charset=utf-8"},
                       {"content", "<p>Please review the <b>contract</b> draft.</p>"}}),
      message("Upper", {{"contentType", "HTML"}, {"content", "<div>Send the numbers.</div>"}}),
      message("Text", textBody("Use <b> for bold in the template.")),
      message("Preview only", {{"contentType", "text"}, {"content", ""}},
              "Preview text of the update.", "2026-03-05T10:20:30.1234567Z"),
      message("Plan (fwd: notes)", textBody("Notes on the plan for the team."), "", "yesterday"),
  });
  list[6]["from"] = from;
  list[7]["from"] = nameOnly;
  list[8]["toRecipients"] = seven;
  fake.SetMessages(list);
  auto got = pull(fake.url());
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].Subject, "Html");
  EXPECT_EQ(got[0].SentBody, "Please review the contract draft.");
  EXPECT_EQ(got[1].SentBody, "Send the numbers.");
  EXPECT_EQ(got[2].SentBody, "Use <b> for bold in the template.");
  EXPECT_EQ(got[2].Sender, "ana@acme.com");
  EXPECT_EQ(got[3].SentBody, "Preview text of the update.");
  EXPECT_EQ(got[3].Sender, "Ana Lopez");
  EXPECT_EQ(core::FormatRFC3339Nano(got[3].ReceivedAt), "2026-03-05T10:20:30.1234567Z");
  EXPECT_EQ(got[4].Subject, "Plan (fwd: notes)");
  EXPECT_EQ(got[4].ReceivedAt, fallback);
  EXPECT_EQ(got[4].Recipients,
            (std::vector<std::string>{"p1@x.com", "p2@x.com", "p3@x.com", "p4@x.com", "p5@x.com"}));
}

TEST_F(GraphPull, AnUnansweredRequestEndsWithTheContext) {
  fake.SetMessages(Json::array({message("Plan", textBody("Here is the plan for the launch."))}));
  fake.server().SetNeverAnswer(true);
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  auto got = fetchM365SentEmailSignals(ctx, nullptr, fake.url(), "graph-token", fallback);
  cancel();
  EXPECT_TRUE(got.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(fake.server().requestCount(), 1u);
}

TEST_F(GraphPull, SixtyMessagesGiveForty) {
  Json list = Json::array();
  for (int i = 0; i < 60; ++i) {
    list.push_back(message("Update " + std::to_string(i),
                           textBody("Status of workstream " + std::to_string(i) + " attached.")));
  }
  fake.SetRawBody(core::WriteJsonOrNull({{"value", list}}));
  auto got = pull(fake.url());
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.back().Subject, "Update 39");
}

TEST(M365Subjects, Forwards) {
  const std::pair<const char*, bool> cases[] = {
      {"RE: Fwd: plan", true},      {"re: re: FW: notes", true},
      {"Fwd: deck", true},          {"  fw:x", true},
      {"Plan (fwd: notes)", false}, {"RE: plan", false},
      {"Forward plan", false},      {"", false},
  };
  for (const auto& [subject, want] : cases)
    EXPECT_EQ(isM365ForwardSubject(subject), want) << subject;
}

TEST(M365Subjects, AutoReplies) {
  struct Case {
    const char* subject;
    const char* body;
    bool want;
  };
  const Case cases[] = {
      {"Automatic reply: Budget", "Thanks.", true},
      {"OUT OF OFFICE", "", true},
      {"ooo: back Monday", "", true},
      {"Budget", "I am currently OUT of the office until Monday", true},
      {"Budget", "This is an automated response.", true},
      {"Budget", "Do not reply to this email.", true},
      {"Budget", "I have limited access to email this week.", true},
      {"Office move", "We move to the new office on Monday.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isM365AutoReply(c.subject, c.body), c.want) << c.subject;
}

TEST(M365Recipients, Formats) {
  struct Case {
    const char* name;
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      {" Ana Lopez ", " ana@acme.com ", "Ana Lopez <ana@acme.com>"},
      {"ANA@ACME.COM", "ana@acme.com", "ana@acme.com"},
      {"", "ana@acme.com", "ana@acme.com"},
      {"Ana Lopez", "", "Ana Lopez"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatM365Recipient(c.name, c.address), c.want);
}

TEST(M365SentTimes, TheFormsInOrder) {
  const core::Time fallback = core::FromUnixSeconds(1'800'000'000);
  struct Case {
    const char* text;
    const char* want;  // nullptr: the fallback
  };
  const Case cases[] = {
      {"2026-03-05T10:20:30.5Z", "2026-03-05T10:20:30.5Z"},
      {"2026-03-05T10:20:30+01:00", "2026-03-05T09:20:30Z"},
      {"Thu, 05 Mar 2026 10:20:30 -0700", "2026-03-05T17:20:30Z"},
      {"Thu, 05 Mar 2026 10:20:30 GMT", "2026-03-05T10:20:30Z"},
      {"Thu, 5 Mar 2026 10:20:30 GMT", nullptr},
      {"2026-03-05", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    core::Time got = parseM365SentTime(c.text, fallback);
    if (c.want) {
      EXPECT_EQ(core::FormatRFC3339Nano(got), c.want) << c.text;
    } else {
      EXPECT_EQ(got, fallback) << c.text;
    }
  }
}

TEST(M365Bodies, QuotedHistoryAndTheByteLimit) {
  EXPECT_EQ(extractM365PlainTextBody("text", "Sounds good.\r\n\r\nOn Mon, Ana wrote:\r\n> old"),
            "Sounds good.");
  EXPECT_EQ(extractM365PlainTextBody("text", "   "), "");
  std::string longBody(4095, 'a');
  longBody += "é and more";
  std::string got = extractM365PlainTextBody("text", longBody);
  EXPECT_EQ(got, std::string(4095, 'a'));
}

}  // namespace
}  // namespace tessaron::onboarding
