#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

TEST(PersonIdentityTest, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
    std::string display, email, name, first;
  } cases[] = {
      {"x", false, "", "", "", ""},
      {std::string(97, 'a'), false, "", "", "", ""},
      {std::string(53, 'a') + "@example.com", false, "", "", "", ""},  // 65 bytes, bare
      {std::string(52, 'a') + "@example.com", true, "", std::string(52, 'a') + "@example.com", "",
       std::string(52, 'a')},
      {"J <j@corp.io>", false, "", "", "", ""},
      {"Google Chrome (Work)", false, "", "", "", ""},
      {"  Ann  Lee <Ann.Lee@Corp.IO> ", true, "Ann Lee", "ann.lee@corp.io", "ann lee", "ann"},
      {"\"Bob\" (bob@corp.io)", true, "Bob", "bob@corp.io", "bob", "bob"},
      {"ann.lee+x@corp.io", true, "", "ann.lee+x@corp.io", "", "ann"},
      {"j.doe@corp.io", true, "", "j.doe@corp.io", "", ""},
      {"Priya", true, "Priya", "", "priya", "priya"},
  };
  for (const auto& c : cases) {
    auto p = parsePersonIdentity(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!p) continue;
    EXPECT_EQ(p->display, c.display) << c.text;
    EXPECT_EQ(p->email, c.email) << c.text;
    EXPECT_EQ(p->name, c.name) << c.text;
    EXPECT_EQ(p->first, c.first) << c.text;
  }
}

TEST(PersonIdentityTest, SelfRules) {
  struct Case {
    std::string userName, userEmail, person;
    bool self;
  } cases[] = {
      {"", "Me@Corp.io", "ME@corp.IO", true},
      {"", "me@corp.io", "Ann <ann@corp.io>", false},
      {"Dana Ray", "dana@corp.io", "Dana Ray", true},
      {"Dana Ray", "", "Dana Ray <dana@other.io>", true},
      {"Dana Ray", "dana@corp.io", "Dana Ray <dana.r@other.io>", false},
      {"Dana", "dana@corp.io", "Dana Ray", true},
      {"Dana", "dana@corp.io", "Danae Ray", false},
      {"dana", "", "dana@corp.io", true},
      {"dana", "me@corp.io", "dana@corp.io", false},
  };
  for (const auto& c : cases) {
    auto p = parsePersonIdentity(c.person);
    ASSERT_TRUE(p) << c.person;
    EXPECT_EQ(isSelfIdentity(c.userName, c.userEmail, *p), c.self) << c.userName << "/" << c.person;
  }
}

TEST(PersonIdentityTest, MeetingTitles) {
  EXPECT_TRUE(isInternalMeetingTitle("Weekly sync"));
  EXPECT_FALSE(isExternalMeetingTitle("Weekly sync"));
  EXPECT_TRUE(isExternalMeetingTitle("Client weekly sync"));
  EXPECT_FALSE(isInternalMeetingTitle("Client weekly sync"));
  EXPECT_TRUE(isExternalMeetingTitle("Sprint planning with vendor"));
  EXPECT_FALSE(isInternalMeetingTitle("  "));
}

MeetingSignal Meeting(std::string title, std::vector<std::string> people) {
  MeetingSignal m;
  m.Title = std::move(title);
  m.Participants = std::move(people);
  return m;
}
EmailSignal Email(std::string sender, std::string subject,
                  std::vector<std::string> recipients = {}) {
  EmailSignal e;
  e.Sender = std::move(sender);
  e.Subject = std::move(subject);
  e.Recipients = std::move(recipients);
  return e;
}
ChatSignal Chat(std::string sender, std::string channel, std::string text = "hi") {
  ChatSignal c;
  c.Sender = std::move(sender);
  c.Channel = std::move(channel);
  c.Text = std::move(text);
  return c;
}
const TeamRoleHint* Find(const std::vector<TeamRoleHint>& hints, std::string_view person) {
  for (const auto& h : hints) {
    if (h.Person == person) return &h;
  }
  return nullptr;
}

TEST(TeamRolesTest, ChatAndDomainMembership) {
  BrowserSignals s;
  s.Chats = {Chat("Priya", "eng", "the deploy broke the api"), Chat("Olu <olu@vendor.io>", "eng")};
  auto noDomain = inferTeamRoles("Me", "me@corp.io", "", s);
  ASSERT_TRUE(Find(noDomain, "Priya"));
  EXPECT_TRUE(Find(noDomain, "Priya")->IsInternal);
  EXPECT_EQ(Find(noDomain, "Priya")->RoleGuess, "Engineering / Technical");
  EXPECT_EQ(Find(noDomain, "Priya")->Evidence, std::vector<std::string>{"eng"});

  auto hints = inferTeamRoles("Me", "me@corp.io", "corp.io", s);
  ASSERT_TRUE(Find(hints, "Olu <olu@vendor.io>"));
  EXPECT_FALSE(Find(hints, "Olu <olu@vendor.io>")->IsInternal);
  EXPECT_TRUE(Find(hints, "Priya")->IsInternal);
}

TEST(TeamRolesTest, FirstNameMerges) {
  BrowserSignals s;
  s.Emails = {Email("Sam Cole <sam@corp.io>", "Budget"), Email("Kim Ode <kim@vendor.io>", "PO")};
  s.Meetings = {Meeting("Review", {"Sam", "Kim"})};
  s.Chats = {Chat("Kim", "general"), Chat("Sam", "general")};
  auto hints = inferTeamRoles("", "me@corp.io", "corp.io", s);
  // From the meeting both names merge with their one address, from a chat only Sam's.
  ASSERT_TRUE(Find(hints, "Sam Cole <sam@corp.io>"));
  EXPECT_EQ(Find(hints, "Sam Cole <sam@corp.io>")->TouchCount, 3);
  EXPECT_TRUE(Find(hints, "Sam Cole <sam@corp.io>")->IsInternal);
  // From the chat the external address is not taken: the chat sender stays its own person.
  ASSERT_TRUE(Find(hints, "Kim Ode <kim@vendor.io>"));
  EXPECT_EQ(Find(hints, "Kim Ode <kim@vendor.io>")->TouchCount, 2);
  ASSERT_TRUE(Find(hints, "Kim"));
  EXPECT_EQ(Find(hints, "Kim")->TouchCount, 1);
  EXPECT_TRUE(Find(hints, "Kim")->IsInternal);
}

TEST(TeamRolesTest, AmbiguousFirstNameMakesMeetingsExternal) {
  BrowserSignals s;
  // "lee" is seen on other domains only; "Lee Park" carries no known address.
  s.Emails = {Email("Lee Wu <lee@vendor.io>", "x"), Email("Lee Ho <lee@other.io>", "y")};
  s.Meetings = {Meeting("Roadmap", {"Lee Park", "Ana"}), Meeting("Design", {"Lee Park", "Ana"})};
  auto hints = inferTeamRoles("", "me@corp.io", "corp.io", s);
  ASSERT_TRUE(Find(hints, "Lee Park"));
  EXPECT_FALSE(Find(hints, "Lee Park")->IsInternal);
  // Ana's two meetings are external because of Lee Park, so she is not promoted.
  ASSERT_TRUE(Find(hints, "Ana"));
  EXPECT_FALSE(Find(hints, "Ana")->IsInternal);
}

TEST(TeamRolesTest, Promotion) {
  BrowserSignals two;
  two.Meetings = {Meeting("Roadmap", {"Ana"}), Meeting("Design", {"Ana", "Ana"})};
  auto hints = inferTeamRoles("", "", "", two);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_TRUE(hints[0].IsInternal);
  EXPECT_EQ(hints[0].TouchCount, 3);

  BrowserSignals one;
  one.Meetings = {Meeting("Roadmap", {"Ana"})};
  EXPECT_FALSE(inferTeamRoles("", "", "", one)[0].IsInternal);
  one.Meetings[0].Title = "Roadmap planning";
  EXPECT_TRUE(inferTeamRoles("", "", "", one)[0].IsInternal);
}

TEST(TeamRolesTest, CapKeepsInternalPeople) {
  BrowserSignals s;
  for (int i = 0; i < 8; ++i) {
    for (int t = 0; t <= i + 2; ++t) {
      s.Emails.push_back(Email("p" + std::to_string(i) + "@vendor" + std::to_string(i) + ".io",
                               "s" + std::to_string(t)));
    }
  }
  s.Chats = {Chat("Ina", "ops"), Chat("Ivo", "ops")};
  auto hints = inferTeamRoles("", "me@corp.io", "corp.io", s);
  ASSERT_EQ(hints.size(), 8u);
  EXPECT_EQ(hints[0].Person, "p7@vendor7.io");
  EXPECT_EQ(hints[0].TouchCount, 10);
  EXPECT_EQ(hints[0].Evidence.size(), 2u);
  EXPECT_EQ(hints[5].Person, "p2@vendor2.io");
  EXPECT_EQ(hints[6].Person, "Ina");
  EXPECT_EQ(hints[7].Person, "Ivo");
}

SheetIntel Sheet(std::string file) {
  SheetIntel s;
  s.FileName = file;
  s.FilePath = "/w/" + file;
  return s;
}

TEST(HarnessTest, Archetypes) {
  struct Case {
    std::string name;
    int repos, meetings, spreadsheets;
    std::string text;  // one e-mail's subject, scored with weight 2
    std::string archetype, label;
  } cases[] = {
      {"empty", 0, 0, 0, "", "operations_general", "Business Operations"},
      {"invoice mail", 0, 0, 0, "invoice", "finance_ops", "Finance & FP&A"},
      {"three repos", 3, 0, 1, "", "engineering_builder", "Engineering & Product"},
      {"one repo, sales", 1, 0, 1, "deal", "sales_client_ops", "Sales & Pipeline Operations"},
      {"no repo, engineering", 0, 0, 0, "repo github pr branch staging deploy",
       "engineering_builder", "Engineering & Product"},
      {"builder with sales", 0, 0, 0, "repo github pr branch staging deploy deal quota",
       "engineering_builder", "Technical Founder & Engineering"},
      {"ties favour operations", 0, 0, 0, "vendor invoice deal", "operations_general",
       "Operations & Supply Chain"},
      {"finance over sales", 0, 0, 0, "invoice deal", "finance_ops", "Finance & FP&A"},
  };
  for (const auto& c : cases) {
    std::vector<LocalRepoInfo> repos(c.repos);
    for (int i = 0; i < c.repos; ++i) repos[i].Name = "r" + std::to_string(i);
    localfs::ScanResult scan;
    scan.Spreadsheets.resize(c.spreadsheets);
    BrowserSignals s;
    for (int i = 0; i < c.meetings; ++i) s.Meetings.push_back(Meeting("m", {}));
    if (!c.text.empty()) s.Emails.push_back(Email("", c.text));
    auto h = BuildCompanyAndUserHarness({}, repos, "", scan, s, "", core::Time{});
    EXPECT_EQ(h.user.RoleArchetype, c.archetype) << c.name;
    EXPECT_EQ(h.user.RoleLabel, c.label) << c.name;
  }
}

TEST(HarnessTest, LoopsAndInstant) {
  BrowserSignals s;
  s.Emails.push_back(Email("", "invoice"));
  core::Time at = core::Time(std::chrono::seconds(1'800'000'000));
  auto h = BuildCompanyAndUserHarness({}, {}, " me@corp.io ", {}, s, " Me ", at);
  EXPECT_EQ(
      h.user.PrimaryWorkLoops,
      std::vector<std::string>{"Inbound finance/billing question -> Grounded draft response"});
  EXPECT_EQ(h.user.UserEmail, "me@corp.io");
  EXPECT_EQ(h.user.UserName, "Me");
  EXPECT_EQ(h.company.GeneratedAt, at);
  EXPECT_EQ(h.user.GeneratedAt, at);
  auto empty = BuildCompanyAndUserHarness({}, {}, "", {}, {}, "", core::Time{});
  EXPECT_EQ(empty.user.PrimaryWorkLoops,
            std::vector<std::string>{
                "Inbound question from a person -> Grounded draft reply for approval"});
  EXPECT_NE(empty.company.GeneratedAt, core::Time{});
}

TEST(HarnessTest, Domains) {
  BrowserSignals s;
  s.Emails = {Email("a@zeta.io, b@beta.io", "x", {"c@alpha.io", "d@gmail.com"}),
              Email("e@zeta.io", "y")};
  s.Chats = {Chat("f@alpha.io", "c")};
  auto freeMail = BuildCompanyAndUserHarness({}, {}, "me@gmail.com", {}, s, "", {});
  // alpha.io and zeta.io are seen twice each: the smaller in byte order wins.
  EXPECT_EQ(freeMail.company.InternalDomain, "alpha.io");
  EXPECT_EQ(freeMail.company.ExternalDomains, (std::vector<std::string>{"beta.io", "zeta.io"}));

  auto company = BuildCompanyAndUserHarness({}, {}, "Me@Corp.IO", {}, s, "", {});
  EXPECT_EQ(company.company.InternalDomain, "corp.io");
  EXPECT_EQ(company.company.ExternalDomains,
            (std::vector<std::string>{"alpha.io", "beta.io", "zeta.io"}));

  BrowserSignals many;
  for (char c = 'l'; c >= 'a'; --c)
    many.Emails.push_back(Email(std::string(1, c) + "@" + c + ".io", ""));
  auto cut = BuildCompanyAndUserHarness({}, {}, "me@corp.io", {}, many, "", {});
  EXPECT_EQ(
      cut.company.ExternalDomains,
      (std::vector<std::string>{"a.io", "b.io", "c.io", "d.io", "e.io", "f.io", "g.io", "h.io"}));
}

TEST(HarnessTest, ToolsVocabularyAndCopies) {
  BrowserSignals s;
  s.Meetings = {Meeting("Vendor review", {})};
  s.Meetings[0].Provider = "zoom";
  s.Emails = {Email("", "Vendor invoice")};
  s.Emails[0].Provider = "gmail";
  s.ConnectedTools = {"Zoom"};
  localfs::ScanResult scan;
  scan.Spreadsheets.resize(2);
  scan.Spreadsheets[0].Ext = ".XLSX";
  scan.Spreadsheets[1].Ext = ".csv";
  std::vector<LocalRepoInfo> repos(1);
  repos[0].Name = "vendor-portal";
  auto tools = collectDiscoveredTools(repos, scan, s);
  ASSERT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools[0], formatProviderName("zoom", "meeting"));
  EXPECT_EQ(tools[1], "Git");
  EXPECT_EQ(tools[2], "Excel");
  EXPECT_EQ(tools[3], "CSV Trackers");
  EXPECT_EQ(tools[4], formatProviderName("gmail", "email"));
  EXPECT_TRUE(hasToolNamed(tools, {"GMAIL"}));

  auto vocab = collectTopicVocabulary({}, repos, scan, s);
  ASSERT_FALSE(vocab.empty());
  EXPECT_EQ(vocab[0], "vendor");  // 3 + 3 + 2

  auto h = BuildCompanyAndUserHarness({}, repos, "", scan, s, "", {});
  h.company.LocalRepos[0].Name = "changed";
  h.company.ActiveTools.clear();
  EXPECT_EQ(h.user.OwnedRepos[0].Name, "vendor-portal");
  EXPECT_EQ(h.user.ActiveTools.size(), 5u);
}

TEST(HarnessTest, WholePhraseScoring) {
  EXPECT_EQ(countRolePhrases("open pr review")[kRoleEngineering], 1);
  EXPECT_EQ(countRolePhrases("approve")[kRoleEngineering], 0);
  EXPECT_EQ(countRolePhrases("map")[kRoleFinance], 0);
  SheetIntel sheet = Sheet("Q3_budget.xlsx");
  sheet.HeaderPreview = {"Vendor", "Budget"};
  localwatch::KPICard k;
  k.Label = "Margin";
  sheet.Snapshot.KPIs = std::vector<localwatch::KPICard>{k};
  RoleCounts c = scoreRoleDimensions({&sheet}, {}, {}, {});
  EXPECT_EQ(c[kRoleFinance], 3);
  EXPECT_EQ(c[kRoleOperations], 2);
}

}  // namespace
}  // namespace tessaron::localengine
