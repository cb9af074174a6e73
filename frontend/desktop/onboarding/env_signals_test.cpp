#include "frontend/desktop/onboarding/env_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/format.h"
#include "frontend/desktop/onboarding/batch.h"
#include "testing/fake_services/slack.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using localengine::BrowserSignals;
using namespace std::chrono_literals;

struct ScopedSettings {
  explicit ScopedSettings(Settings s) { setSettings(std::move(s)); }
  ~ScopedSettings() { setSettings(Settings{}); }
};

// Every credential the collection looks at, unset for the test.
struct NoCredentials {
  testing::ScopedEnv fireflies{"FIREFLIES_API_KEY", nullptr};
  testing::ScopedEnv gmailA{"GMAIL_ACCESS_TOKEN_A", nullptr};
  testing::ScopedEnv gmailB{"GMAIL_ACCESS_TOKEN_B", nullptr};
  testing::ScopedEnv m365{"M365_ACCESS_TOKEN", nullptr};
  testing::ScopedEnv outlook{"OUTLOOK_ACCESS_TOKEN", nullptr};
  testing::ScopedEnv slack{"SLACK_BOT_TOKEN", nullptr};
};

localengine::EmailSignal mail(const std::string& subject) {
  localengine::EmailSignal e;
  e.Provider = "test";
  e.Subject = subject;
  return e;
}

localengine::ChatSignal chat(const std::string& text) {
  localengine::ChatSignal c;
  c.Provider = "test";
  c.Text = text;
  return c;
}

localengine::MeetingSignal meeting(const std::string& title) {
  localengine::MeetingSignal m;
  m.Provider = "test";
  m.Title = title;
  m.ActionItems = {"send the tracker"};
  return m;
}

// Pulls that record that they ran and give one item each.
struct Recording {
  std::atomic<int> meetings{0}, gmail{0}, graph{0}, slack{0};
  EnvPulls pulls() {
    EnvPulls p;
    p.meetings = [this](const core::Context&, std::string_view origin) {
      ++meetings;
      EXPECT_TRUE(origin.starts_with("https://"));
      return core::Result<std::vector<localengine::MeetingSignal>>(
          std::vector<localengine::MeetingSignal>{meeting("Vendor sync")});
    };
    p.gmail = [this](const core::Context&) {
      ++gmail;
      return std::vector<localengine::EmailSignal>{mail("from gmail"), mail("again")};
    };
    p.graph = [this](const core::Context&) {
      ++graph;
      return std::vector<localengine::EmailSignal>{mail("from graph")};
    };
    p.slack = [this](const core::Context&) {
      ++slack;
      return std::vector<localengine::ChatSignal>{chat("from slack")};
    };
    return p;
  }
};

BrowserSignals held(size_t emails, size_t chats, size_t meetings) {
  BrowserSignals s;
  for (size_t i = 0; i < emails; ++i) s.Emails.push_back(mail("held " + std::to_string(i)));
  for (size_t i = 0; i < chats; ++i) s.Chats.push_back(chat("held " + std::to_string(i)));
  for (size_t i = 0; i < meetings; ++i) s.Meetings.push_back(meeting("Held " + std::to_string(i)));
  return s;
}

TEST(EnvSignals, NothingConfiguredStartsNothing) {
  NoCredentials none;
  Recording r;
  BrowserSignals got =
      collectEnvAPISignals(core::Context::Background(), held(0, 0, 0), r.pulls(), false);
  EXPECT_TRUE(got.Emails.empty() && got.Chats.empty() && got.Meetings.empty());
  EXPECT_TRUE(got.ConnectedTools.empty());
  EXPECT_EQ(r.meetings + r.gmail + r.graph + r.slack, 0);
}

TEST(EnvSignals, ThresholdsDecideWhichPullsRun) {
  struct Case {
    const char* name;
    size_t emails, chats, meetings;
    int wantMeetings, wantMail, wantSlack;
  } cases[] = {
      {"thin everywhere", 0, 0, 0, 1, 1, 1},
      {"nine e-mails still pull mail", 9, 0, 0, 1, 1, 1},
      {"ten e-mails suppress both mail pulls", 10, 0, 0, 1, 0, 1},
      {"ten chats suppress Slack", 0, 10, 0, 1, 1, 0},
      {"one substantive meeting is not enough", 0, 0, 1, 1, 1, 1},
      {"two substantive meetings suppress the meeting pull", 0, 0, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoCredentials none;
    testing::ScopedEnv fireflies{"FIREFLIES_API_KEY", "key"};
    testing::ScopedEnv gmail{"GMAIL_ACCESS_TOKEN_B", "token-b"};
    testing::ScopedEnv outlook{"OUTLOOK_ACCESS_TOKEN", "token-o"};
    testing::ScopedEnv slack{"SLACK_BOT_TOKEN", "xoxb"};
    Recording r;
    BrowserSignals got = collectEnvAPISignals(
        core::Context::Background(), held(c.emails, c.chats, c.meetings), r.pulls(), false);
    EXPECT_EQ(r.meetings, c.wantMeetings);
    EXPECT_EQ(r.gmail, c.wantMail);
    EXPECT_EQ(r.graph, c.wantMail);
    EXPECT_EQ(r.slack, c.wantSlack);
    // Only the pulled items come back, each service named once.
    EXPECT_EQ(got.Meetings.size(), static_cast<size_t>(c.wantMeetings));
    EXPECT_EQ(got.Emails.size(), static_cast<size_t>(3 * c.wantMail));
    EXPECT_EQ(got.Chats.size(), static_cast<size_t>(c.wantSlack));
    EXPECT_EQ(got.ConnectedTools.size(),
              static_cast<size_t>(c.wantMeetings + 2 * c.wantMail + c.wantSlack));
    for (const char* name : {"Fireflies", "Gmail", "Outlook", "Slack"}) {
      EXPECT_LE(std::count(got.ConnectedTools.begin(), got.ConnectedTools.end(), name), 1);
    }
  }
}

TEST(EnvSignals, APullThatFindsNothingAddsNoName) {
  NoCredentials none;
  testing::ScopedEnv gmail{"GMAIL_ACCESS_TOKEN_A", "token-a"};
  testing::ScopedEnv fireflies{"FIREFLIES_API_KEY", "key"};
  Recording r;
  EnvPulls p = r.pulls();
  p.gmail = [](const core::Context&) { return std::vector<localengine::EmailSignal>{}; };
  p.meetings = [](const core::Context&, std::string_view) {
    return core::Result<std::vector<localengine::MeetingSignal>>(core::Errorf("http 401"));
  };
  BrowserSignals got = collectEnvAPISignals(core::Context::Background(), held(0, 0, 0), p, false);
  EXPECT_TRUE(got.ConnectedTools.empty());
  EXPECT_TRUE(got.Emails.empty() && got.Meetings.empty());
}

TEST(EnvSignals, ATestBuildPullsOnlyThroughAnOverrideAndNeverThroughGraph) {
  NoCredentials none;
  testing::ScopedEnv gmail{"GMAIL_ACCESS_TOKEN_A", "token-a"};
  testing::ScopedEnv outlook{"M365_ACCESS_TOKEN", "token-m"};
  {
    Recording r;
    BrowserSignals got =
        collectEnvAPISignals(core::Context::Background(), held(0, 0, 0), r.pulls(), true);
    EXPECT_EQ(r.gmail + r.graph, 0);
    EXPECT_TRUE(got.ConnectedTools.empty());
  }
  Settings s;
  s.gmailAPIURL = "http://127.0.0.1:9";
  ScopedSettings scoped(s);
  Recording r;
  BrowserSignals got =
      collectEnvAPISignals(core::Context::Background(), held(0, 0, 0), r.pulls(), true);
  EXPECT_EQ(r.gmail, 1);
  EXPECT_EQ(r.graph, 0);
  EXPECT_EQ(got.ConnectedTools, std::vector<std::string>{"Gmail"});
}

// The real Slack pull against a loopback service that never answers: the collection ends with
// the caller's context, not after the pull's own limit.
TEST(EnvSignals, AServiceThatNeverAnswersEndsWithTheContext) {
  NoCredentials none;
  testing::FakeSlack fake("xoxb-test");
  ASSERT_FALSE(fake.Start());
  fake.server().SetNeverAnswer(true);
  Settings s;
  s.slackAPIURL = fake.url() + "/";
  s.slackBotToken = "xoxb-test";
  ScopedSettings scoped(s);
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 400ms);
  auto t0 = std::chrono::steady_clock::now();
  BrowserSignals got = collectEnvAPISignals(ctx, held(0, 0, 0), defaultEnvPulls(), false);
  auto took = std::chrono::steady_clock::now() - t0;
  cancel();
  fake.Stop();
  EXPECT_TRUE(got.Chats.empty());
  EXPECT_TRUE(got.ConnectedTools.empty());
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace tessaron::onboarding
