#include "frontend/desktop/onboarding/pull_fireflies.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "frontend/desktop/onboarding/batch.h"
#include "testing/fake_services/fireflies.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using core::Json;

struct ScopedSettings {
  explicit ScopedSettings(Settings s) { setSettings(std::move(s)); }
  ~ScopedSettings() { setSettings(Settings{}); }
};

class FirefliesPull : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(fake.Start()); }
  void TearDown() override {
    fake.Stop();
    if (!wrongKeyExpected) {
      auto rejected = fake.server().rejections();
      EXPECT_TRUE(rejected.empty()) << rejected.front();
    }
  }
  // The fake's address and key in the settings.
  Settings pointed(std::string key = "ff-key") {
    Settings s;
    s.firefliesAPIURL = fake.url();
    s.firefliesAPIKey = std::move(key);
    return s;
  }

  bool wrongKeyExpected = false;
  testing::ScopedEnv noEnvKey{"FIREFLIES_API_KEY", nullptr};
  testing::FakeFireflies fake{"ff-key"};
};

Json transcript(std::string id, std::string title, Json summary, std::string date = "") {
  return {{"id", id},
          {"title", title},
          {"dateString", date},
          {"organizer_email", ""},
          {"participants", Json::array()},
          {"summary", summary}};
}

TEST_F(FirefliesPull, KeyFromTheEnvironment) {
  fake.SetTranscripts(Json::array({transcript("a", "Standup", {{"overview", "Notes."}})}));
  testing::ScopedEnv key("FIREFLIES_API_KEY", " ff-key ");
  ScopedSettings scoped(pointed(""));
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->size(), 1u);
}

TEST_F(FirefliesPull, WithoutAKeyNothingIsSent) {
  ScopedSettings scoped(pointed(""));
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(fake.server().requestCount(), 0u);
}

TEST_F(FirefliesPull, TestBuildWithoutAnAddressFetchesNothingEvenWithAKey) {
  Settings s;
  s.firefliesAPIKey = "ff-key";
  ScopedSettings scoped(s);
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "", "", true);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  // With an address override a test build does pull.
  ScopedSettings pointedToo(pointed());
  got = fetchFirefliesAPIMeetings(core::Context::Background(), "", "", true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(fake.listRequests(), 1u);
}

TEST_F(FirefliesPull, RefusedKeyIsTheStatusError) {
  wrongKeyExpected = true;
  ScopedSettings scoped(pointed("wrong"));
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "fireflies api http 401");
}

TEST(FirefliesPullBase, KeyNeverSentOverPlainHTTPToAnotherHost) {
  int calls = 0;
  Settings s;
  s.firefliesAPIURL = "http://fireflies.example.com/graphql";
  s.firefliesAPIKey = "ff-key";
  s.firefliesHTTPClient = [&](const core::Context&,
                              const HTTPRequest&) -> core::Result<HTTPAnswer> {
    ++calls;
    return HTTPAnswer{200, "{}", false};
  };
  ScopedSettings scoped(s);
  EXPECT_FALSE(fetchFirefliesAPIMeetings(core::Context::Background(), "").ok());
  EXPECT_EQ(calls, 0);
}

TEST_F(FirefliesPull, UndecodableListIsAnError) {
  fake.SetTranscripts("not a list");
  ScopedSettings scoped(pointed());
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "");
  EXPECT_FALSE(got.ok());
}

TEST_F(FirefliesPull, TranscriptsBecomeMeetings) {
  fake.SetTranscripts(Json::array({
      // The short summary stands in for a missing overview; a bare date is midnight UTC.
      {{"id", "a"},
       {"title", "Sprint planning"},
       {"dateString", "2026-03-05"},
       {"organizer_email", "Ana@acme.com"},
       {"participants", {"ana@acme.com", "Bo Chen", "", "bo chen"}},
       {"summary", {{"overview", ""}, {"short_summary", "We agreed the release scope."}}}},
      transcript("b", "Dashboard", {{"overview", "The list of meetings"}}),
      transcript("c", "dAsHbOaRd", {{"overview", "The list of meetings"}}),
      // Untitled and without summaries: skipped even with action items.
      transcript("d", "", {{"overview", ""}, {"action_items", "- Send the deck to the client"}}),
      // No summary: the action items are the transcript; an unreadable date is the pull's time.
      transcript("e", "Budget review",
                 {{"action_items",
                   "- Send the invoice to the client\n- send the invoice to the client\r\n"
                   "1. Update the budget spreadsheet"}},
                 "sometime in March"),
      transcript("f", "Retro", {{"overview", "What went well."}}, "2026-03-05T10:20:30.123Z"),
  }));
  ScopedSettings scoped(pointed());
  core::Time before = core::SystemClock().Now();
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "https://acme.fireflies.ai");
  core::Time after = core::SystemClock().Now();
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->size(), 3u);

  const auto& a = (*got)[0];
  EXPECT_EQ(a.Provider, "fireflies");
  EXPECT_EQ(a.Title, "Sprint planning");
  EXPECT_EQ(a.Transcript, "We agreed the release scope.");
  EXPECT_EQ(a.Participants, (std::vector<std::string>{"Ana@acme.com", "Bo Chen"}));
  EXPECT_EQ(core::FormatRFC3339(a.RecordedAt), "2026-03-05T00:00:00Z");
  EXPECT_EQ(a.OriginURL, "https://acme.fireflies.ai");

  const auto& e = (*got)[1];
  EXPECT_EQ(e.Title, "Budget review");
  EXPECT_EQ(e.ActionItems, (std::vector<std::string>{"Send the invoice to the client",
                                                     "Update the budget spreadsheet"}));
  EXPECT_EQ(e.Transcript, "Send the invoice to the client; Update the budget spreadsheet");
  EXPECT_GE(e.RecordedAt, before);
  EXPECT_LE(e.RecordedAt, after);

  EXPECT_EQ(core::FormatRFC3339Nano((*got)[2].RecordedAt), "2026-03-05T10:20:30.123Z");
  // One list request and a quote request for each kept meeting with an id.
  EXPECT_EQ(fake.listRequests(), 1u);
  EXPECT_EQ(fake.sentenceIDs(), (std::vector<std::string>{"a", "e", "f"}));
}

TEST_F(FirefliesPull, BlankOriginIsTheWebApp) {
  fake.SetTranscripts(Json::array({transcript("a", "Standup", {{"overview", "Notes."}})}));
  ScopedSettings scoped(pointed());
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "  ");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].OriginURL, kFirefliesWebOrigin);
  EXPECT_EQ(kFirefliesWebOrigin.substr(0, 8), "https://");
  EXPECT_EQ(kFirefliesAPIURL.substr(0, 8), "https://");
}

TEST_F(FirefliesPull, QuotesForSixMeetingsTheUsersFirst) {
  Json list = Json::array();
  for (int i = 1; i <= 8; ++i) {
    Json t = transcript("m" + std::to_string(i), "Meeting " + std::to_string(i),
                        {{"overview", "Summary " + std::to_string(i) + "."}});
    if (i >= 7) t["participants"] = {"Someone", "Me@Acme.com"};
    list.push_back(t);
    fake.SetSentences("m" + std::to_string(i),
                      Json::array({{{"speaker_name", "Ana"},
                                    {"text", "We need to deploy the staging build today."}},
                                   {{"speaker_name", "Bo"}, {"text", "ok"}}}));
  }
  fake.SetTranscripts(list);
  ScopedSettings scoped(pointed());
  auto got = fetchFirefliesAPIMeetings(core::Context::Background(), "", " me@acme.com ");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 8u);
  EXPECT_EQ(fake.sentenceIDs(), (std::vector<std::string>{"m7", "m8", "m1", "m2", "m3", "m4"}));
  EXPECT_EQ((*got)[0].Transcript,
            "Summary 1. || Spoken quotes: Ana: We need to deploy the staging build today.");
  EXPECT_EQ((*got)[4].Transcript, "Summary 5.");
  EXPECT_EQ(fake.server().maxInFlight(), 1);
}

TEST_F(FirefliesPull, LimitEndingAfterTheListReturnsMeetingsWithoutQuotes) {
  Json list = Json::array();
  for (int i = 1; i <= 5; ++i) {
    std::string id = "m" + std::to_string(i);
    list.push_back(transcript(id, "Meeting " + std::to_string(i), {{"overview", "Notes."}}));
    fake.SetSentences(id, Json::array({{{"text", "We need to fix the broken staging build."}}}));
  }
  fake.SetTranscripts(list);
  fake.SetSentencesDelay(std::chrono::seconds(5));
  ScopedSettings scoped(pointed());
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(500));
  auto got = fetchFirefliesAPIMeetings(ctx, "");
  cancel();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 5u);
  for (const auto& m : *got) EXPECT_EQ(m.Transcript, "Notes.");
  // The first quote request outlives the limit; asking stops there (a client that gives up a
  // moment early may still start one more).
  EXPECT_GE(fake.sentenceRequests(), 1u);
  EXPECT_LE(fake.sentenceRequests(), 2u);
}

TEST(SpokenSentences, ShortOnesAreNeverQuotedAndOthersFillAfterWorkTalk) {
  std::vector<SpokenSentence> s = {
      {"Ana", "Fix the bug now please."},  // 23 bytes: too short even with work words
      {"Bo", "I had a lovely weekend at the lake house."},
      {"", "Can you send the invoice to the customer today?"},
      {"Cy", "The weather was surprisingly warm this morning."},
      {"Bo", "i had a LOVELY weekend at the lake house."},  // the same text in other case
      {"Di", "Lunch was at the new place around the corner."},
      {"Ed", "We should ship the release branch on Friday."},
      {"Fa", "My cat knocked over a plant again yesterday."},
      {"Gu", "The kids are starting school again next month."},
      {"Ha", "Nothing much else happened on the trip at all."},
  };
  EXPECT_EQ(selectHighSignalSpokenSentences(s, 6),
            (std::vector<std::string>{
                "Can you send the invoice to the customer today?",
                "Ed: We should ship the release branch on Friday.",
                "Bo: I had a lovely weekend at the lake house.",
                "Cy: The weather was surprisingly warm this morning.",
                "Di: Lunch was at the new place around the corner.",
                "Fa: My cat knocked over a plant again yesterday.",
            }));
  EXPECT_TRUE(selectHighSignalSpokenSentences(s, 0).empty());
}

TEST(SpokenSentences, StopsOnceTheWorkLinesAreFull) {
  std::vector<SpokenSentence> s;
  for (int i = 0; i < 10; ++i) {
    s.push_back({"Ana", "We need to deploy build number " + std::to_string(i) + " today."});
  }
  auto got = selectHighSignalSpokenSentences(s, 6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got.back(), "Ana: We need to deploy build number 5 today.");
}

TEST(FirefliesActionItems, LinesWithoutMarkersAtMostEightEachOnce) {
  struct Case {
    const char* name;
    Json value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"list of numbered and bulleted lines",
       Json::array({"1. Send the agenda\n2) Book the room", "- Review the PR", 42,
                    "* • Update the tracker", "- send THE agenda"}),
       {"Send the agenda", "Book the room", "Review the PR", "Update the tracker"}},
      {"speaker headers, headings and short lines",
       "**Ana Lopez:**\n## Draft the budget\n- ok\n\n   \nAna Lopez **\r\n- Call the vendor",
       {"Draft the budget", "Call the vendor"}},
      {"at most eight",
       "Item number 1\nItem number 2\nItem number 3\nItem number 4\nItem number 5\n"
       "Item number 6\nItem number 7\nItem number 8\nItem number 9",
       {"Item number 1", "Item number 2", "Item number 3", "Item number 4", "Item number 5",
        "Item number 6", "Item number 7", "Item number 8"}},
      {"neither a string nor a list", Json{{"text", "Send the agenda"}}, {}},
      {"null", Json(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFirefliesActionItems(c.value), c.want) << c.name;
  }
}

TEST(FirefliesDates, TheFormsInOrder) {
  const core::Time now = core::FromUnixSeconds(1'800'000'000);
  struct Case {
    const char* text;
    const char* want;  // nullptr: now
  };
  const Case cases[] = {
      {"2026-03-05T10:20:30Z", "2026-03-05T10:20:30Z"},
      {"2026-03-05T10:20:30+02:00", "2026-03-05T08:20:30Z"},
      {"2026-03-05T10:20:30.250Z", "2026-03-05T10:20:30.25Z"},
      {" 2024-02-29 ", "2024-02-29T00:00:00Z"},
      {"2023-02-29", nullptr},
      {"2026-3-5", nullptr},
      {"March 5", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    core::Time got = parseFirefliesDate(c.text, now);
    if (c.want) {
      EXPECT_EQ(core::FormatRFC3339Nano(got), c.want) << c.text;
    } else {
      EXPECT_EQ(got, now) << c.text;
    }
  }
}

}  // namespace
}  // namespace tessaron::onboarding
