#include "frontend/desktop/onboarding/pull_slack.h"

#include <gtest/gtest.h>

#include "core/query.h"
#include "core/time.h"
#include "frontend/desktop/onboarding/batch.h"
#include "testing/fake_services/slack.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using core::Json;

struct ScopedSettings {
  explicit ScopedSettings(Settings s) { setSettings(std::move(s)); }
  ~ScopedSettings() { setSettings(Settings{}); }
};

Json msg(std::string user, std::string text, std::string ts = "1712345678.000200") {
  return {{"type", "message"}, {"user", user}, {"text", text}, {"ts", ts}};
}

Json channel(std::string id, std::string name, bool member) {
  return {{"id", id}, {"name", name}, {"is_member", member}, {"is_archived", false}};
}

// Five distinct work messages of one channel.
Json fiveMessages(const std::string& tag) {
  Json list = Json::array();
  for (int i = 0; i < 5; ++i) {
    list.push_back(msg("U1", "Status of task " + std::to_string(i) + " in " + tag));
  }
  return list;
}

class SlackPull : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fake.Start());
    fake.SetMembers(Json::array({
        {{"id", "U1"},
         {"name", "ana"},
         {"real_name", "Ana Lopez"},
         {"profile", {{"real_name", ""}}}},
        {{"id", "U2"},
         {"name", "bob"},
         {"real_name", "Robert"},
         {"profile", {{"real_name", "Bob Stone"}, {"display_name", "bobby"}}}},
        {{"id", "U3"}, {"name", "cy"}, {"profile", {{"display_name", "Cy"}}}},
    }));
  }
  void TearDown() override {
    fake.Stop();
    auto rejected = fake.server().rejections();
    EXPECT_TRUE(rejected.empty()) << rejected.front();
  }
  std::vector<localengine::ChatSignal> pull() {
    Settings s;
    s.slackAPIURL = fake.url() + "/";
    s.slackBotToken = " xoxb-test ";
    ScopedSettings scoped(s);
    return fetchSlackAPIMessages(core::Context::Background());
  }
  std::vector<std::string> historyChannels() {
    std::vector<std::string> out;
    for (const auto& [id, limit] : fake.historyRequests()) out.push_back(id);
    return out;
  }

  testing::ScopedEnv noToken{"SLACK_BOT_TOKEN", nullptr};
  testing::ScopedEnv noChannels{"SLACK_CHANNEL_ID", nullptr};
  testing::FakeSlack fake{"xoxb-test"};
};

TEST_F(SlackPull, WithoutATokenOrInATestBuildNothingIsAsked) {
  Settings s;
  s.slackAPIURL = fake.url();
  {
    ScopedSettings scoped(s);
    EXPECT_TRUE(fetchSlackAPIMessages(core::Context::Background()).empty());
  }
  s.slackAPIURL = "";
  s.slackBotToken = "xoxb-test";
  {
    ScopedSettings scoped(s);
    EXPECT_TRUE(fetchSlackAPIMessages(core::Context::Background(), true).empty());
  }
  EXPECT_EQ(fake.server().requestCount(), 0u);
}

TEST(SlackPullBase, TokenNeverSentOverPlainHTTPToAnotherHost) {
  int calls = 0;
  Settings s;
  s.slackAPIURL = "http://slack.example.com/api";
  s.slackBotToken = "xoxb-test";
  s.slackHTTPClient = [&](const core::Context&, const HTTPRequest&) -> core::Result<HTTPAnswer> {
    ++calls;
    return HTTPAnswer{200, "{\"ok\": false}", false};
  };
  ScopedSettings scoped(s);
  EXPECT_TRUE(fetchSlackAPIMessages(core::Context::Background()).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(SlackPull, TokenFromTheEnvironment) {
  fake.SetChannels(Json::array({channel("C1", "general", true)}));
  fake.SetHistory("C1", fiveMessages("general"));
  testing::ScopedEnv token("SLACK_BOT_TOKEN", "xoxb-test");
  Settings s;
  s.slackAPIURL = fake.url();
  ScopedSettings scoped(s);
  EXPECT_EQ(fetchSlackAPIMessages(core::Context::Background()).size(), 5u);
}

TEST_F(SlackPull, WithoutMembershipTheFirstTwelveChannels) {
  Json channels = Json::array();
  for (int i = 1; i <= 15; ++i) {
    std::string id = "C" + std::to_string(i);
    channels.push_back(channel(id, i == 2 ? "" : "chan" + std::to_string(i), false));
    fake.SetHistory(id, fiveMessages(id));
  }
  fake.SetChannels(channels);
  auto got = pull();
  ASSERT_EQ(got.size(), 60u);
  auto asked = fake.historyRequests();
  ASSERT_EQ(asked.size(), 12u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].first, "C" + std::to_string(i + 1));
    EXPECT_EQ(asked[i].second, 30);
  }
  EXPECT_EQ(got[0].Channel, "#chan1");
  EXPECT_EQ(got[5].Channel, "#C2");
  EXPECT_EQ(fake.server().maxInFlight(), 1);
}

TEST_F(SlackPull, MemberChannelsOnlyAndAtMost150Kept) {
  Json channels = Json::array();
  for (int i = 1; i <= 8; ++i) {
    std::string id = "C" + std::to_string(i);
    channels.push_back(channel(id, "chan" + std::to_string(i), i != 3));
    Json list = Json::array();
    for (int j = 0; j < 40; ++j) {
      list.push_back(msg("U1", "Update " + std::to_string(j) + " for " + id));
    }
    fake.SetHistory(id, list);
  }
  fake.SetChannels(channels);
  auto got = pull();
  EXPECT_EQ(got.size(), 150u);
  EXPECT_EQ(historyChannels(), (std::vector<std::string>{"C1", "C2", "C4", "C5", "C6"}));
}

TEST_F(SlackPull, OneChannelAsksForSixty) {
  fake.SetChannels(Json::array());
  fake.SetHistory("C9", fiveMessages("C9"));
  testing::ScopedEnv only("SLACK_CHANNEL_ID", " C9 ");
  auto got = pull();
  EXPECT_EQ(got.size(), 5u);
  ASSERT_EQ(fake.historyRequests().size(), 1u);
  EXPECT_EQ(fake.historyRequests()[0].second, 60);
  EXPECT_EQ(got[0].Channel, "#C9");
}

TEST_F(SlackPull, ChannelListedAndNamedIsReadOnce) {
  fake.SetChannels(Json::array({channel("C1", "general", true), channel("C2", "eng", true)}));
  for (const char* id : {"C1", "C2", "C3"}) fake.SetHistory(id, fiveMessages(id));
  testing::ScopedEnv named("SLACK_CHANNEL_ID", "C2, C3,,C3");
  auto got = pull();
  EXPECT_EQ(got.size(), 15u);
  EXPECT_EQ(historyChannels(), (std::vector<std::string>{"C1", "C2", "C3"}));
  for (const auto& [id, limit] : fake.historyRequests()) EXPECT_EQ(limit, 30);
}

TEST_F(SlackPull, MessagesReadAsThePullKeepsThem) {
  fake.SetChannels(Json::array({channel("C1", "eng", true)}));
  Json notice = msg("U1", "Ana Lopez has joined the channel");
  notice["subtype"] = "channel_join";
  Json leave = msg("U1", "Ana Lopez has left the channel");
  leave["subtype"] = "channel_leave";
  Json purpose = msg("U1", "set the channel purpose: shipping");
  purpose["subtype"] = "channel_purpose";
  Json byName = {{"type", "message"},
                 {"username", "Carla Diaz"},
                 {"text", "Deploy went out fine"},
                 {"ts", "1712345000"}};
  fake.SetHistory("C1", Json::array({
                            notice,
                            leave,
                            purpose,
                            msg("U1", "ok!"),
                            msg("U1", "okay"),
                            msg("U2", "<@U1|ana.l> please review the PR", "1712345678.999"),
                            msg("U1", "<@U2> can you check the build", ""),
                            msg("U3", "<@U9> about the release notes", "abc"),
                            byName,
                            msg("U7", "Who owns the staging box", "99999999999999999999999.5"),
                            msg("U1", "okay"),
                            msg("U1", "Shipping on Friday", "0.5"),
                        }));
  core::Time before = core::SystemClock().Now();
  auto got = pull();
  core::Time after = core::SystemClock().Now();
  ASSERT_EQ(got.size(), 7u);
  struct Want {
    const char* sender;
    const char* text;
  };
  const Want want[] = {
      {"Ana Lopez", "okay"},
      {"Bob Stone", "@ana.l please review the PR"},
      {"Ana Lopez", "@Bob Stone can you check the build"},
      {"Cy", "<@U9> about the release notes"},
      {"Carla Diaz", "Deploy went out fine"},
      {"U7", "Who owns the staging box"},
      {"Ana Lopez", "Shipping on Friday"},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Sender, want[i].sender) << i;
    EXPECT_EQ(got[i].Text, want[i].text) << i;
    EXPECT_EQ(got[i].Provider, "slack");
    EXPECT_EQ(got[i].Channel, "#eng");
    EXPECT_EQ(got[i].OriginURL, kSlackWebOrigin);
  }
  EXPECT_EQ(core::FormatRFC3339Nano(got[1].SentAt), "2024-04-05T19:34:38Z");
  EXPECT_EQ(core::FormatRFC3339(got[4].SentAt), "2024-04-05T19:23:20Z");
  for (size_t i : {2, 3, 5, 6}) {
    EXPECT_GE(got[i].SentAt, before) << i;
    EXPECT_LE(got[i].SentAt, after) << i;
  }
  EXPECT_TRUE(got[1].MentionsUser);
  EXPECT_EQ(kSlackWebOrigin.substr(0, 8), "https://");
  EXPECT_EQ(kDefaultSlackAPIBase.substr(0, 8), "https://");
}

TEST_F(SlackPull, AnEndedContextKeepsWhatWasRead) {
  fake.SetChannels(
      Json::array({channel("C1", "a", true), channel("C2", "b", true), channel("C3", "c", true)}));
  for (const char* id : {"C1", "C2", "C3"}) fake.SetHistory(id, fiveMessages(id));
  // The users, the channels and the first history are answered; the second never is.
  fake.server().HoldAfter(3);
  Settings s;
  s.slackAPIURL = fake.url();
  s.slackBotToken = "xoxb-test";
  ScopedSettings scoped(s);
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(500));
  auto got = fetchSlackAPIMessages(ctx);
  cancel();
  EXPECT_EQ(got.size(), 5u);
  auto requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 4u);  // no third channel was asked for
  EXPECT_EQ(requests[3].param("channel"), "C2");
}

TEST_F(SlackPull, FailedUserListStillReadsTheChannels) {
  fake.SetStatus("users.list", 500);
  fake.SetChannels(Json::array({channel("C1", "eng", true)}));
  fake.SetHistory("C1", Json::array({msg("U2", "<@U1> can you check the build")}));
  auto got = pull();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Sender, "U2");
  EXPECT_EQ(got[0].Text, "<@U1> can you check the build");
}

TEST_F(SlackPull, FailedChannelListReadsOnlyTheNamedOnes) {
  fake.SetStatus("conversations.list", 502);
  fake.SetHistory("C5", fiveMessages("C5"));
  EXPECT_TRUE(pull().empty());
  testing::ScopedEnv named("SLACK_CHANNEL_ID", "C5,C6");
  auto got = pull();
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(historyChannels(), (std::vector<std::string>{"C5", "C6"}));
}

TEST(SlackTimestamps, WholeSecondsOrTheFallback) {
  const core::Time fallback = core::FromUnixSeconds(1'800'000'000);
  const std::pair<const char*, int64_t> cases[] = {
      {"1712345678.000200", 1712345678},
      {" 1712345678 ", 1712345678},
      {"", -1},
      {"0.5", -1},
      {"-5.1", -1},
      {".5", -1},
      {"12a.5", -1},
      {"18446744073709551616.1", -1},  // past 64 bits
      {"9999999999999.0", -1},         // further than a time reaches
  };
  for (const auto& [ts, want] : cases) {
    core::Time got = parseSlackTimestamp(ts, fallback);
    if (want < 0) {
      EXPECT_EQ(got, fallback) << ts;
    } else {
      EXPECT_EQ(core::UnixSeconds(got), want) << ts;
    }
  }
}

TEST(SlackQuery, ChannelIdsEscaped) {
  EXPECT_EQ(core::QueryEscape("C01AB-_.~"), "C01AB-_.~");
  EXPECT_EQ(core::QueryEscape("C1&limit=999 x"), "C1%26limit%3D999+x");
}

}  // namespace
}  // namespace tessaron::onboarding
