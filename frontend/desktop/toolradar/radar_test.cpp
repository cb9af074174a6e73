/*
 * Checks how the radar turns raw sightings into scored tool candidates. Each test feeds signals,
 * app snapshots, visits or user actions into a Radar that has no state store, then reads the
 * result back through Candidates. Time comes from a manual clock the fixture owns, so a snooze
 * ends when a test advances it. Counters and statuses build up inside one Radar, so the order of
 * calls within a test matters, while a new fixture gives each test an empty one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/clock.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {
namespace {

namespace le = localengine;
using std::chrono::hours;

class RadarTest : public ::testing::Test {
 protected:
  // The radar reads the time through a lambda holding this, so it must not outlive the fixture.
  // Members are destroyed in reverse order, which lets radar_ go before clock_; keep clock_
  // declared first.
  void SetUp() override {
    auto r = New(
        nullptr, nullptr, false, [this] { return clock_.Now(); }, 0);
    ASSERT_TRUE(r.ok());
    radar_ = *r;
  }
  // Returns a copy, not a pointer into the list, because callers pass the temporary that
  // Candidates returns and use the result after it is gone. An unknown id gives nullopt, so check
  // before dereferencing unless the record must be there.
  std::optional<ToolCandidate> find(const std::vector<ToolCandidate>& list, const std::string& id) {
    for (const auto& c : list) {
      if (c.ToolID == id) return c;
    }
    return std::nullopt;
  }
  core::ManualClock clock_;
  std::shared_ptr<Radar> radar_;
};

// Each entry names the term once, so the arguments are also the mention counts the radar should
// reach: 2 meetings and 3 chats give five mentions.
le::BrowserSignals meetingsAndChats(const std::string& term, int meetings, int chats) {
  le::BrowserSignals s;
  for (int i = 0; i < meetings; i++) {
    le::MeetingSignal m;
    m.Transcript = "we opened " + term + " again";
    s.Meetings.push_back(m);
  }
  for (int i = 0; i < chats; i++) {
    le::ChatSignal c;
    c.Text = term + " is down";
    s.Chats.push_back(c);
  }
  return s;
}

TEST_F(RadarTest, MeetingAndChatMentionsScoreAndSummarise) {
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means the call succeeded.
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("Asana", 2, 3), {}, {}));
  auto list = radar_->Candidates(false);
  ASSERT_EQ(list.size(), 1u);
  const ToolCandidate& c = list[0];
  EXPECT_EQ(c.ToolID, "asana");
  EXPECT_DOUBLE_EQ(c.Confidence, 0.56);
  ASSERT_EQ(c.Signals.size(), 2u);
  EXPECT_EQ(c.Signals[0].Kind, "meeting_mention");
  EXPECT_EQ(c.Signals[1].Kind, "chat_mention");
  EXPECT_EQ(c.EvidenceSummary, "mentioned in 2 meetings \u00b7 mentioned in 3 chats");
  EXPECT_EQ(c.Status, "candidate");
  EXPECT_EQ(c.MentionCount, 5);
  // The trailing comma is part of the check: it proves the number ends at 0.56, with no rounding
  // digits such as 0.5600000000000001 written out.
  EXPECT_NE(core::WriteJsonOrNull(ToJson(c)).find("\"confidence\":0.56,"), std::string::npos);
}

TEST_F(RadarTest, ConnectedAloneAndTheCap) {
  ASSERT_FALSE(radar_->MarkConnected("Notion"));
  auto c = radar_->Candidates(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_DOUBLE_EQ(c[0].Confidence, 0.95);
  EXPECT_EQ(c[0].Status, "connected");
  EXPECT_TRUE(c[0].Signals.empty());
  EXPECT_EQ(c[0].EvidenceSummary, "Connected in Tessaron");

  // Full mention evidence sums to only 0.60, so the score must stay at the 0.95 that being
  // connected gives, not drop to the sum.
  le::BrowserSignals s = meetingsAndChats("notion", 5, 5);
  s.ConnectedTools = {"notion"};
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(s, {}, {}));
  EXPECT_DOUBLE_EQ(radar_->Candidates(false)[0].Confidence, 0.95);  // 0.35 + 0.25 -> held up
  // A running process and a matching file name add evidence on top of the connection, which lifts
  // the score above 0.95 but stops at 0.99, short of certainty.
  OSAppSnapshot apps;
  apps.RunningProcesses = {"notion"};
  ASSERT_FALSE(radar_->RecordOSAppSnapshot(apps));
  localfs::ScanResult scan;
  localfs::FileEntry f;
  f.Name = "notion export.md";
  scan.Spreadsheets.push_back(f);
  ASSERT_FALSE(radar_->IngestCrossSourceSignals({}, scan, {}));
  EXPECT_DOUBLE_EQ(radar_->Candidates(false)[0].Confidence, 0.99);
}

TEST_F(RadarTest, ProcessSightingsAreHeldAtTheirMaximum) {
  OSAppSnapshot apps;
  apps.RunningProcesses = {"Figma", "figma.exe", "Figma Agent"};  // one per snapshot
  apps.InstalledApps = {"Figma"};
  // Three process names match Figma in each snapshot, yet twelve snapshots must give 12 opens, not
  // 36.
  for (int i = 0; i < 12; i++) ASSERT_FALSE(radar_->RecordOSAppSnapshot(apps));
  auto c = radar_->Candidates(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].OpenCount, 12);
  ASSERT_EQ(c[0].Signals.size(), 1u);  // the process, not the installed program
  EXPECT_EQ(c[0].Signals[0].Kind, "os_process");
  EXPECT_EQ(c[0].Signals[0].Detail, "Opened 12\u00d7 this week");
  EXPECT_DOUBLE_EQ(c[0].Confidence, 0.45);
}

TEST_F(RadarTest, SenderHitsShowOverMentionsButBothCount) {
  le::BrowserSignals s;
  le::EmailSignal e;
  // One email is evidence twice: its sender domain and its subject both point to GitHub.
  // MentionCount is therefore 2, while the signal list shows the sender hit alone.
  e.Sender = "notifications@github.com";
  e.Subject = "GitHub: new review";
  s.Emails.push_back(e);
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(s, {}, {}));
  auto c = radar_->Candidates(false);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(c[0].Signals.size(), 1u);
  EXPECT_EQ(c[0].Signals[0].Kind, "email_sender");
  EXPECT_EQ(c[0].Signals[0].Detail, "1 email from GitHub");
  EXPECT_EQ(c[0].MentionCount, 2);
  EXPECT_DOUBLE_EQ(c[0].Confidence, 0.24);
}

TEST_F(RadarTest, BatchesRaiseCountersAndNeverAdd) {
  // A batch is a full recount, so each counter keeps the highest value seen. Sending 2 meetings
  // and 1 chat twice stays at 3 rather than 6, and the smaller third batch does not lower it.
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("jira", 2, 1), {}, {}));
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("jira", 2, 1), {}, {}));
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("jira", 1, 0), {}, {}));
  auto c = radar_->Candidates(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].MentionCount, 3);
}

TEST_F(RadarTest, ActionsFiltersAndOrder) {
  // Equal evidence: ordered by name without regard to case.
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("gong", 1, 0), {}, {}));
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("github", 1, 0), {}, {}));
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("slack", 3, 0), {}, {}));
  ASSERT_FALSE(radar_->MarkConnected("figma"));
  // Slack leads on its three meetings, and github and gong tie at one each. Figma has the high
  // score of a connected tool but still sorts last, since status outranks confidence.
  auto list = radar_->Candidates(false);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].ToolID, "slack");
  EXPECT_EQ(list[1].ToolID, "github");
  EXPECT_EQ(list[2].ToolID, "gong");
  EXPECT_EQ(list[3].ToolID, "figma");  // not a candidate: after them all

  ASSERT_FALSE(radar_->Ignore("slack", true));
  ASSERT_FALSE(radar_->Snooze("GitHub", clock_.Now() + hours(1)));
  ASSERT_FALSE(radar_->Ignore("gong", false));
  // Slack is ignored, github snoozed and gong ignored, so only the connected figma is left.
  // Passing true brings the hidden three back.
  EXPECT_EQ(radar_->Candidates(false).size(), 1u);
  auto all = radar_->Candidates(true);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(find(all, "github")->Status, "snoozed");
  EXPECT_TRUE(find(all, "slack")->NeverAsk);

  ASSERT_FALSE(radar_->Ignore("slack", false));  // a plain ignore clears never ask
  EXPECT_FALSE(find(radar_->Candidates(true), "slack")->NeverAsk);

  clock_.Advance(hours(2));  // the snooze has ended: a candidate again, its instant kept
  auto gh = find(radar_->Candidates(false), "github");
  ASSERT_TRUE(gh);
  EXPECT_EQ(gh->Status, "candidate");
  EXPECT_TRUE(gh->SnoozedUntil);

  // Unknown and denied ids change nothing and are no error.
  EXPECT_FALSE(radar_->Ignore("nosuchtool", false));
  EXPECT_FALSE(radar_->MarkConnected("1password"));
  EXPECT_EQ(radar_->Candidates(true).size(), 4u);
}

TEST_F(RadarTest, HarnessToolsAndWipe) {
  ASSERT_FALSE(radar_->MarkConnected("slack"));
  ASSERT_FALSE(radar_->MarkConnected("asana"));
  ASSERT_FALSE(radar_->IngestCrossSourceSignals(meetingsAndChats("jira", 1, 0), {}, {}));
  le::CompanyHarness company;
  // Covers the cleaning rules in one list: names are trimmed, denied and blank ones dropped, and
  // repeats differing only in case reduced to the first spelling. Asana is then appended, while
  // Slack is already present as "slack". Jira is a mere candidate and stays out.
  company.ActiveTools = {" slack ", "LastPass", "Excel", "excel", ""};
  le::UserHarness user;
  radar_->RefreshHarnessTools(&company, &user);
  EXPECT_EQ(company.ActiveTools, (std::vector<std::string>{"slack", "Excel", "Asana"}));
  // Slack was connected first, yet Asana leads: added tools do not follow the order of connection.
  EXPECT_EQ(user.ActiveTools, (std::vector<std::string>{"Asana", "Slack"}));
  EXPECT_EQ(company.GeneratedAt, clock_.Now());
  radar_->RefreshHarnessTools(nullptr, nullptr);

  ASSERT_FALSE(radar_->WipeOnSignOut());
  EXPECT_TRUE(radar_->Candidates(true).empty());
  EXPECT_EQ(core::WriteJsonOrNull(core::Json::array()), "[]");
}

TEST_F(RadarTest, BrowserVisitsOnlyWhenAllowed) {
  // Without permission a visit is not counted either, which is why the count at the end is 1 after
  // two visits to the same address.
  EXPECT_FALSE(radar_->ObserveBrowserURL("https://acme.atlassian.net/x").matched);
  ASSERT_FALSE(radar_->SetAllowBrowserDomainRadar(true));
  auto o = radar_->ObserveBrowserURL("https://acme.atlassian.net/x");
  EXPECT_TRUE(o.matched);
  EXPECT_EQ(o.bareDomain, "atlassian.net");
  // An unknown site still reports its bare domain but creates no candidate, and the denied bank
  // domain does not match, so one candidate remains.
  auto other = radar_->ObserveBrowserURL("https://example.com/");
  EXPECT_FALSE(other.matched);
  EXPECT_EQ(other.bareDomain, "example.com");
  EXPECT_FALSE(radar_->ObserveBrowserURL("https://www.chase.com/").matched);
  auto c = radar_->Candidates(false);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].DomainVisitCount, 1);
  EXPECT_EQ(c[0].Signals[0].Detail, "visited 1\u00d7");
}

}  // namespace
}  // namespace tessaron::toolradar
