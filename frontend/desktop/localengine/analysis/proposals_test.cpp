#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localengine/analysis/internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localengine {
namespace {

using Texts = std::vector<std::string>;

localwatch::KPICard Card(std::string label, std::string value) {
  localwatch::KPICard c;
  c.Label = std::move(label);
  c.Value = std::move(value);
  return c;
}

ExceptionRow Row(int64_t index, std::string id, std::string entity, std::string status,
                 std::string amount, std::string summary) {
  ExceptionRow r;
  r.RowIndex = index;
  r.ID = std::move(id);
  r.Entity = std::move(entity);
  r.Status = std::move(status);
  r.Amount = std::move(amount);
  r.Summary = std::move(summary);
  return r;
}

// The evidence of one run, kept in place so that sheets, rows and messages can be pointed at.
struct World {
  std::deque<SheetIntel> sheetStore;
  std::deque<EmailSignal> emails;
  std::deque<ChatSignal> chats;
  std::vector<const SheetIntel*> sheets;
  std::vector<ThreadMatch> matches;
  std::optional<CompanyHarness> company;
  std::optional<UserHarness> user;
  localfs::ScanResult scan;
  BrowserSignals signals;
  std::vector<ExtractedSignal> behavioural;

  // Room for every match a test adds, so references to earlier ones stay valid.
  World() { matches.reserve(16); }

  SheetIntel& AddSheet(std::string path, int rows, std::vector<localwatch::KPICard> kpis = {}) {
    SheetIntel& s = sheetStore.emplace_back();
    s.FilePath = path;
    s.FileName = pathBaseName(path);
    s.Snapshot.RowCount = rows;
    s.Snapshot.ColCount = 6;
    s.Snapshot.SheetName = "Sheet1";
    s.Snapshot.KPIs = std::move(kpis);
    sheets.push_back(&s);
    return s;
  }

  ThreadMatch& AddEmailMatch(std::string sender, std::string subject, double score) {
    EmailSignal& e = emails.emplace_back();
    e.Provider = "gmail";
    e.Sender = std::move(sender);
    e.Subject = std::move(subject);
    ThreadMatch& m = matches.emplace_back();
    m.Kind = "email";
    m.Email = &e;
    m.Score = score;
    m.ProviderLabel = "Gmail";
    m.DisplayTitle = e.Subject;
    m.DisplayLoc = e.Sender.empty() ? "Gmail" : "Gmail · " + e.Sender;
    m.DisplaySnippet = "Can you check this today?";
    return m;
  }

  ThreadMatch& AddChatMatch(std::string provider, std::string channel, std::string sender,
                            double score) {
    ChatSignal& c = chats.emplace_back();
    c.Provider = provider;
    c.Channel = std::move(channel);
    c.Sender = std::move(sender);
    ThreadMatch& m = matches.emplace_back();
    m.Kind = "chat";
    m.Chat = &c;
    m.Score = score;
    m.ProviderLabel = provider;
    m.DisplayTitle = c.Channel.empty() ? provider : c.Channel;
    m.DisplayLoc = provider + " · " + (c.Channel.empty() ? provider : c.Channel);
    m.DisplaySnippet = "any update?";
    return m;
  }

  void Builder(std::string archetype = "engineering_builder") {
    user.emplace();
    user->RoleArchetype = std::move(archetype);
  }

  std::vector<WorkProposal> Run() const {
    auto out = synthesizeProposals(sheets, matches, company ? &*company : nullptr,
                                   user ? &*user : nullptr, scan, signals, behavioural);
    CheckInvariants(out);
    return out;
  }

  // What holds for every result, whatever the evidence.
  static void CheckInvariants(const std::vector<WorkProposal>& list) {
    EXPECT_LE(list.size(), 6u);
    for (const auto& p : list) {
      SCOPED_TRACE(p.ID);
      core::Json j = ToJson(p);
      EXPECT_TRUE(j["receipts"].is_array());
      ASSERT_TRUE(p.Spec.has_value());
      EXPECT_EQ(j["spec"]["schema_version"], 1);
      EXPECT_FALSE(p.SignalBreakdown.empty());
      if (!p.DraftPreview.empty()) {
        size_t lastLine = p.DraftPreview.rfind('\n');
        std::string closing =
            p.DraftPreview.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        EXPECT_TRUE(closing.starts_with("[") && closing.ends_with("]")) << p.DraftPreview;
      }
      for (const std::string* text : {&p.Title, &p.Summary, &p.WhySpotted, &p.ActionPrompt,
                                      &p.DraftPreview, &p.SourceLabel}) {
        EXPECT_FALSE(claimsAutoSend(*text)) << *text;
      }
      for (const auto& r : p.Receipts) EXPECT_FALSE(claimsAutoSend(r.Detail)) << r.Detail;
    }
  }
};

// The proposal as the interface shows it, without the specification (checked on its own).
std::string Shown(const WorkProposal& p) {
  core::Json j = ToJson(p);
  j.erase("spec");
  j.erase("signal_breakdown");
  if (getenv("DUMPG")) fprintf(stderr, "=====\n%s\n", j.dump(2).c_str());
  return j.dump(2);
}

// An unreadable golden fails the comparison rather than throwing.
std::string Golden(std::string_view text) {
  auto j = core::Json::parse(text, nullptr, false);
  return j.is_discarded() ? std::string(text) : j.dump(2);
}

const WorkProposal* Find(const std::vector<WorkProposal>& list, std::string_view titlePrefix) {
  for (const auto& p : list) {
    if (p.Title.starts_with(titlePrefix)) return &p;
  }
  return nullptr;
}

Texts Titles(const std::vector<WorkProposal>& list) {
  Texts out;
  for (const auto& p : list) out.push_back(p.Title);
  return out;
}

localfs::DashboardCandidate Suggestion(std::string title, std::string path, double confidence,
                                       std::string cadence = "weekly") {
  localfs::DashboardCandidate c;
  c.Title = std::move(title);
  c.PrimaryFile = std::move(path);
  c.Confidence = confidence;
  c.Cadence = std::move(cadence);
  return c;
}

// ---- The frame --------------------------------------------------------------------------

WorkProposal Stub(std::string id, double score) {
  WorkProposal p;
  p.ID = std::move(id);
  p.Score = score;
  return p;
}

TEST(ProposalFrameTest, InterleaveOrders) {
  auto ids = [](std::vector<WorkProposal> list) {
    Texts out;
    for (const auto& p : list) out.push_back(p.ID);
    return out;
  };
  auto many = [](std::string prefix, int n) {
    std::vector<WorkProposal> out;
    for (int i = 1; i <= n; ++i) out.push_back(Stub(prefix + std::to_string(i), 0));
    return out;
  };
  struct Case {
    int dashboards, others;
    bool builder;
    Texts want;
  } cases[] = {
      {3, 5, false, {"d1", "o1", "d2", "o2", "d3", "o3"}},
      {3, 5, true, {"o1", "d1", "o2", "d2", "o3", "d3"}},
      {0, 8, false, {"o1", "o2", "o3", "o4", "o5", "o6"}},
      {2, 1, false, {"d1", "o1", "d2"}},
      {0, 0, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(interleaveProposals(many("d", c.dashboards), many("o", c.others), c.builder)),
              c.want);
  }
}

TEST(ProposalFrameTest, SortByScoreThenIdentifier) {
  std::vector<WorkProposal> list = {Stub("prop_b", 80), Stub("prop_c", 90), Stub("prop_a", 80)};
  sortProposals(&list);
  EXPECT_EQ(list[0].ID, "prop_c");
  EXPECT_EQ(list[1].ID, "prop_a");
  EXPECT_EQ(list[2].ID, "prop_b");
}

TEST(ProposalFrameTest, NothingGivesAnEmptyList) {
  World w;
  EXPECT_TRUE(w.Run().empty());
}

TEST(ProposalFrameTest, ThreadScoreArithmetic) {
  struct Case {
    double matchScore, followUp, replyWatch;
  } cases[] = {{150, 108, 96}, {50, 98, 87.5}};
  for (const auto& c : cases) {
    World w;
    SheetIntel& s = w.AddSheet("/w/Orders.xlsx", 10);
    s.Exceptions = {Row(4, "PO-9", "Acme", "Late", "", "PO-9 Acme Late")};
    ThreadMatch& m = w.AddEmailMatch("Dana <dana@acme.io>", "PO-9 status", c.matchScore);
    m.MatchedSheet = &s;
    m.MatchedRow = &s.Exceptions[0];
    m.Urgent = true;
    auto out = w.Run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Kind, "recurring_task");
    EXPECT_DOUBLE_EQ(out[0].Score, c.followUp);
    EXPECT_EQ(out[1].Kind, "reply_watch");
    EXPECT_DOUBLE_EQ(out[1].Score, c.replyWatch);
  }
}

TEST(ProposalFrameTest, DashboardConfidenceClampsAndBaseScore) {
  struct Case {
    double suggestion, confidence, score;
  } cases[] = {{0.3, 0.5, 77.5}, {0.97, 0.99, 94.25}, {0.8, 0.04 + 0.8, 90}};
  for (const auto& c : cases) {
    World w;
    w.scan.Suggestions = {Suggestion("Budget", "/w/Budget.xlsx", c.suggestion)};
    auto out = w.Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Confidence, c.confidence);  // exactly, as a double
    EXPECT_DOUBLE_EQ(out[0].Score, c.score);
  }
}

TEST(ProposalFrameTest, FirstOfOneIdentifierWins) {
  World w;
  ThreadMatch& a = w.AddEmailMatch("Dana", "First subject", 40);
  ThreadMatch& b = w.AddEmailMatch("Dana", "Second subject", 40);
  a.Urgent = b.Urgent = true;
  b.DisplayTitle = a.DisplayTitle = "Contract renewal";
  b.DisplayLoc = "GMAIL · dana";  // differs only in letter case
  a.DisplayLoc = "Gmail · Dana";
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Title, "Draft reply: First subject");
  EXPECT_TRUE(out[0].Spec.has_value());
}

TEST(ProposalFrameTest, BuilderFlagNeedsTheExactArchetype) {
  for (std::string archetype : {"engineering_builder", "Engineering_Builder"}) {
    World w;
    w.Builder(archetype);
    w.company.emplace();
    w.company->LocalRepos.push_back({});
    w.company->LocalRepos[0].Name = "api";
    w.behavioural.push_back({});
    w.behavioural[0].ID = "sig_1";
    w.scan.Suggestions = {Suggestion("Budget", "/w/Budget.xlsx", 0.9)};
    auto out = w.Run();
    bool builder = archetype == "engineering_builder";
    ASSERT_EQ(out.size(), builder ? 2u : 1u) << archetype;
    EXPECT_EQ(out[0].Kind, builder ? "recurring_task" : "live_dashboard");
  }
}

// ---- Live dashboards --------------------------------------------------------------------

TEST(DashboardProposalsTest, SuggestionWithSheetAndThread) {
  World w;
  w.scan.Roots = {"/w"};
  localfs::DashboardCandidate s = Suggestion("Q3 Budget", "/w/Finance/Q3_Budget.xlsx", 0.8);
  s.Reasons = {"Saved 6 times this week", "second reason"};
  w.scan.Suggestions = {s};
  SheetIntel& sheet = w.AddSheet("/W/finance/q3_budget.xlsx", 48,
                                 {Card("Revenue", "12,400"), Card("Margin", "31%"),
                                  Card("Headcount", "12"), Card("Column 4", "7")});
  ThreadMatch& m = w.AddChatMatch("Slack", "#ops", "sam", 30);
  m.MatchedSheet = &sheet;
  auto out = w.Run();
  const WorkProposal* p = Find(out, "Keep Q3 Budget");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Shown(*p), Golden(R"JSON(
{
  "id": "prop_live_dashboard_feeca77618c5",
  "kind": "live_dashboard",
  "title": "Keep Q3 Budget live on every save",
  "summary": "Keep Q3 Budget live as you edit in Excel, tracking Revenue (12,400) and Margin (31%) automatically on every save.",
  "why_spotted": "Saved 6 times this week · also discussed in Slack · #ops",
  "cadence": "weekly",
  "action_prompt": "Open live dashboard for Q3 Budget and watch for saves",
  "primary_file": "/w/Finance/Q3_Budget.xlsx",
  "source_label": "Q3 Budget · 48 rows",
  "metrics": [
    {"label": "Revenue", "value": "12,400"},
    {"label": "Margin", "value": "31%"},
    {"label": "Headcount", "value": "12"}
  ],
  "receipts": [
    {"kind": "file", "title": "Q3 Budget", "location": "/w/Finance/Q3_Budget.xlsx", "detail": "48 rows · 6 cols · Revenue: 12,400"},
    {"kind": "chat", "title": "#ops", "location": "Slack · #ops", "detail": "any update?"}
  ],
  "score": 108.0,
  "confidence": 0.8400000000000001
})JSON"));
}

TEST(DashboardProposalsTest, WhyLineFallbackAndRowsMetric) {
  World w;
  w.scan.Suggestions = {Suggestion("", "C:\\Data\\Finance\\Plan.xlsx", 0.5, "weekly"),
                        Suggestion("Costs", "/w/Finance/Costs.xlsx", 0.5, " ")};
  w.AddSheet("/w/Finance/Costs.xlsx", 20);
  auto out = w.Run();
  ASSERT_EQ(out.size(), 2u);
  const WorkProposal* plan = Find(out, "Keep Plan");
  const WorkProposal* costs = Find(out, "Keep Costs");
  ASSERT_TRUE(plan && costs);
  EXPECT_EQ(plan->WhySpotted, "Active weekly workbook in Finance");
  EXPECT_TRUE(plan->Metrics.empty());
  EXPECT_EQ(costs->WhySpotted, "Active live workbook in Finance");
  EXPECT_EQ(costs->Cadence, "live");
  ASSERT_EQ(costs->Metrics.size(), 1u);
  EXPECT_EQ(costs->Metrics[0].Label, "Rows");
  EXPECT_EQ(costs->Metrics[0].Value, "20");
  EXPECT_EQ(costs->SourceLabel, "Costs · 20 rows");
}

TEST(DashboardProposalsTest, ADelimitedTextFileNamesNoProgram) {
  World w;
  w.scan.Suggestions = {Suggestion("Readings", "/w/Field/readings.CSV", 0.6),
                        Suggestion("Shifts", "/w/Field/shifts.tsv", 0.6),
                        Suggestion("Plan", "/w/csv.d/Plan.xlsx", 0.6)};
  w.AddSheet("/w/Field/readings.CSV", 25, {Card("Output", "1,608")});
  auto out = w.Run();
  const WorkProposal* readings = Find(out, "Keep Readings");
  const WorkProposal* shifts = Find(out, "Keep Shifts");
  const WorkProposal* plan = Find(out, "Keep Plan");
  ASSERT_TRUE(readings && shifts && plan);
  EXPECT_EQ(readings->Summary,
            "Keep Readings live as you edit it, tracking Output (1,608) automatically on every "
            "save.");
  EXPECT_EQ(
      shifts->Summary,
      "Refresh Shifts automatically every time you save it \u2014 no rebuilding weekly recaps.");
  EXPECT_EQ(plan->Summary,
            "Refresh Plan automatically every time you save in Excel \u2014 no rebuilding weekly "
            "recaps.");
}

TEST(DashboardProposalsTest, FiveSuggestionsGiveThreeAndNoFallback) {
  World w;
  for (int i = 1; i <= 5; ++i) {
    w.scan.Suggestions.push_back(Suggestion("Book " + std::to_string(i),
                                            "/w/b" + std::to_string(i) + ".xlsx", 0.9 - i / 10.0));
  }
  localfs::FileEntry f;
  f.Path = "/w/other.xlsx";
  w.scan.Spreadsheets = {f};
  auto out = w.Run();
  EXPECT_EQ(Titles(out), (Texts{"Keep Book 1 live on every save", "Keep Book 2 live on every save",
                                "Keep Book 3 live on every save"}));
}

TEST(DashboardProposalsTest, SuggestionResolvedInsideTheRoots) {
  testing::TempHome home;
  std::filesystem::path root = home.home() / "work";
  std::filesystem::create_directories(root / "Finance");
  std::ofstream(root / "Finance" / "Plan.xlsx") << "x";
  World w;
  w.scan.Roots = {root.string()};
  // Written with a detour through the folder: only resolving it finds the read workbook.
  w.scan.Suggestions = {
      Suggestion("Plan", (root / "Finance" / ".." / "Finance" / "Plan.xlsx").string(), 0.6)};
  w.AddSheet((root / "Finance" / "Plan.xlsx").string(), 12, {Card("Total", "$900")});
  // Outside every root: no workbook, no error.
  w.scan.Suggestions.push_back(Suggestion("Elsewhere", "/nonexistent/Elsewhere.xlsx", 0.6));
  auto out = w.Run();
  const WorkProposal* plan = Find(out, "Keep Plan");
  const WorkProposal* elsewhere = Find(out, "Keep Elsewhere");
  ASSERT_TRUE(plan && elsewhere);
  ASSERT_EQ(plan->Metrics.size(), 1u);
  EXPECT_EQ(plan->Metrics[0].Value, "$900");
  EXPECT_EQ(plan->Receipts[0].Detail, "12 rows · 6 cols · Total: $900");
  EXPECT_TRUE(elsewhere->Metrics.empty());
  EXPECT_EQ(elsewhere->Receipts[0].Detail, "weekly cadence");
}

TEST(DashboardProposalsTest, FallbackSkipsCloudOnlyFile) {
  World w;
  localfs::FileEntry cloud, vendors, pipeline, fourth;
  cloud.Path = "/w/Ops/Cloud.xlsx";
  cloud.CloudOnly = true;
  vendors.Path = "/w/Ops/Vendor_List.xlsx";
  vendors.DirCluster = "Ops";
  pipeline.Path = "/w/Sales/Pipeline.csv";
  fourth.Path = "/w/Sales/Fourth.csv";
  w.scan.Spreadsheets = {cloud, vendors, pipeline, fourth};
  w.AddSheet("/w/Ops/Vendor_List.xlsx", 30, {Card("Vendors", "42")});
  auto out = w.Run();
  ASSERT_EQ(Titles(out),
            (Texts{"Keep Vendor List live on every save", "Keep Pipeline live on every save"}));
  EXPECT_EQ(out[1].WhySpotted, "Active local spreadsheet in Sales");
  // A CSV is saved from whatever edits it: its summary names no program.
  EXPECT_EQ(out[1].Summary,
            "Refresh Pipeline automatically whenever you save it \u2014 zero copy-pasting.");
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_live_dashboard_43d92e26f48e",
  "kind": "live_dashboard",
  "title": "Keep Vendor List live on every save",
  "summary": "Refresh Vendor List automatically whenever you save in Excel — zero copy-pasting.",
  "why_spotted": "Active local spreadsheet in Ops",
  "cadence": "live",
  "action_prompt": "Open live dashboard for Vendor List and watch for saves",
  "primary_file": "/w/Ops/Vendor_List.xlsx",
  "source_label": "Vendor List · 30 rows",
  "metrics": [
    {"label": "Vendors", "value": "42"}
  ],
  "receipts": [
    {"kind": "file", "title": "Vendor List", "location": "/w/Ops/Vendor_List.xlsx", "detail": "30 rows · 6 cols · Vendors: 42"}
  ],
  "score": 74.0,
  "confidence": 0.82
})JSON"));
}

// ---- Meetings ---------------------------------------------------------------------------

MeetingSignal Meeting(std::string provider, std::string title, Texts actions, Texts people,
                      std::string transcript = "") {
  MeetingSignal m;
  m.Provider = std::move(provider);
  m.Title = std::move(title);
  m.ActionItems = std::move(actions);
  m.Participants = std::move(people);
  m.Transcript = std::move(transcript);
  return m;
}

TEST(MeetingProposalsTest, ThreeMeetingsGiveTwoFollowUps) {
  World w;
  w.signals.Meetings = {
      Meeting(
          "zoom", "Vendor sync",
          {"Send revised quote to Acme", "Book freight", "Update tracker", "Call Lee", "Close PO"},
          {"Dana", "Sam", "Lee", "Kim"}),
      Meeting("teams", " ", {}, {"Dana"}, "We agreed to move the launch to Friday."),
      Meeting("meet", "Third", {"x"}, {})};
  w.signals.Meetings[1].OriginURL = "/home/u/Notes/standup-2024-05-01.vtt";
  auto out = w.Run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Score, 93);  // 89 and 4 for its action items
  EXPECT_EQ(out[1].Score, 87);
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_recurring_task_b5d10c67316d",
  "kind": "recurring_task",
  "title": "Track follow-ups from Vendor sync",
  "summary": "Tracks 5 commitment(s) from Vendor sync (starting with \"Send revised quote to Acme\") and drafts follow-ups automatically.",
  "why_spotted": "Captured in Zoom meeting notes (Vendor sync)",
  "cadence": "on_meeting_end",
  "action_prompt": "Turn Vendor sync meeting notes into tracked follow-ups and draft replies",
  "draft_preview": "Draft recap from Vendor sync (Zoom):\nHi Dana, Sam, Lee — following up on our Vendor sync call:\n- Send revised quote to Acme\n- Book freight\n- Update tracker\n[Draft only — Tessaron never sends without your approval]",
  "source_label": "Zoom · Vendor sync",
  "metrics": [
    {"label": "Action items", "value": "5"},
    {"label": "Participants", "value": "4"}
  ],
  "receipts": [
    {"kind": "meeting", "title": "Vendor sync", "location": "Zoom", "detail": "Send revised quote to Acme"}
  ],
  "score": 93.0,
  "confidence": 0.93
})JSON"));
  const WorkProposal& second = out[1];
  EXPECT_EQ(second.Title, "Track follow-ups from Microsoft Teams meeting");
  EXPECT_EQ(second.Receipts[0].Location, "standup-2024-05-01.vtt");
  ASSERT_EQ(second.Metrics.size(), 1u);
  EXPECT_EQ(second.Metrics[0].Label, "Meetings");
  EXPECT_EQ(second.Metrics[0].Value, "3");
  EXPECT_EQ(second.DraftPreview,
            "Draft recap from Microsoft Teams meeting (Microsoft Teams):\nHi Dana — following up "
            "on our Microsoft Teams meeting call:\n- We agreed to move the launch to Friday.\n"
            "[Draft only — Tessaron never sends without your approval]");
}

TEST(MeetingProposalsTest, CodebaseLoopForBuilder) {
  World w;
  w.Builder();
  w.company.emplace();
  LocalRepoInfo repo;
  repo.Name = "tessaron-api";
  repo.Path = "/src/tessaron-api";
  repo.ActiveBranch = "feature/retry";
  repo.StagingBranch = "staging";
  w.company->LocalRepos = {repo};
  w.signals.Meetings = {
      Meeting("zoom", "Sprint planning", {"Add retry to the upload endpoint"}, {"Dana"}),
      Meeting("zoom", "Retro", {}, {})};
  auto out = w.Run();
  const WorkProposal* p = Find(out, "Turn meetings into");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(&out[0], p);  // the builder sees the other list first, and it scores highest
  EXPECT_EQ(Shown(*p), Golden(R"JSON(
{
  "id": "prop_recurring_task_7e54a1e13368",
  "kind": "recurring_task",
  "title": "Turn meetings into tessaron-api tickets and staging PRs",
  "summary": "After each meeting, extracts concrete codebase tickets for tessaron-api into Inbox; only after you approve does it branch, open a PR, and push to staging.",
  "why_spotted": "Detected local repo tessaron-api + Sprint planning (feature/retry)",
  "cadence": "on_meeting_end",
  "action_prompt": "Propose codebase tickets from my recent meetings for tessaron-api targeting staging",
  "draft_preview": "Proposed codebase ticket loop for tessaron-api (staging: staging):\n- Trigger: When a meeting finishes (starting with Sprint planning)\n- Sample scope spotted: Add retry to the upload endpoint\n- Step 1: Extract concrete tickets with scope & acceptance criteria into Inbox\n- Step 2: Wait for your approval -> create feature branch, open PR, and push to staging (main always protected)\n[Approval-gated — Tessaron never opens a PR or pushes code until you approve]",
  "source_label": "tessaron-api · staging",
  "metrics": [
    {"label": "Target repo", "value": "tessaron-api"},
    {"label": "Staging branch", "value": "staging"},
    {"label": "Meetings", "value": "2"}
  ],
  "receipts": [
    {"kind": "meeting", "title": "Sprint planning", "location": "Zoom", "detail": "Add retry to the upload endpoint"},
    {"kind": "file", "title": "tessaron-api", "location": "/src/tessaron-api", "detail": "Local git repo · active branch feature/retry · staging target staging"}
  ],
  "score": 97.0,
  "confidence": 0.95
})JSON"));
  EXPECT_EQ(p->Spec->Known.OutputArtifact, "codebase_ticket_pr_to_staging");
  EXPECT_EQ(p->Spec->Maturity, "draft");
}

TEST(MeetingProposalsTest, CodebaseLoopWithoutMeetings) {
  World w;
  w.Builder();
  w.company.emplace();
  w.company->LocalRepos.push_back({});
  w.company->LocalRepos[0].Name = "web";
  w.behavioural.push_back({});
  w.behavioural[0].ID = "sig_1";
  w.behavioural[0].SignalKind = "toil_complaint";
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  const WorkProposal& p = out[0];
  EXPECT_EQ(p.DraftPreview,
            "Proposed codebase ticket loop for web (staging: staging):\n- Trigger: When a meeting "
            "finishes (starting with connected meetings)\n- Step 1: Extract concrete tickets with "
            "scope & acceptance criteria into Inbox\n- Step 2: Wait for your approval -> create "
            "feature branch, open PR, and push to staging (main always protected)\n"
            "[Approval-gated — Tessaron never opens a PR or pushes code until you approve]");
  ASSERT_EQ(p.Receipts.size(), 1u);
  EXPECT_EQ(p.Receipts[0].Detail, "Local git repo · active branch main · staging target staging");
  EXPECT_EQ(p.WhySpotted, "Detected local repo web + connected meetings (git)");
  EXPECT_EQ(p.Metrics.size(), 2u);

  w.behavioural.clear();  // neither meetings nor signals: no loop
  EXPECT_TRUE(w.Run().empty());
}

// ---- Spreadsheet follow-ups -------------------------------------------------------------

TEST(SheetFollowUpsTest, ThreadMatchedRow) {
  World w;
  SheetIntel& s = w.AddSheet("/w/Ops/PO_Tracker.xlsx", 40);
  s.Exceptions = {Row(5, "PO-1042", "Acme", "Overdue", "4,200", "PO-1042 Acme Overdue")};
  ThreadMatch& m = w.AddEmailMatch("Dana Reyes <dana@acme.io>", "Where is PO-1042?", 150);
  m.MatchedSheet = &s;
  m.MatchedRow = &s.Exceptions[0];
  m.MatchedIDs = {"PO-1042"};
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_recurring_task_d6a0cf9ce7c9",
  "kind": "recurring_task",
  "title": "Follow up on PO-1042 (Acme — Overdue)",
  "summary": "Watches PO Tracker for overdue items and prepares ready-to-review follow-up drafts (never sends automatically).",
  "why_spotted": "PO-1042 is flagged \"Overdue\" in PO_Tracker.xlsx (row 5) and referenced in Gmail · Dana Reyes <dana@acme.io>",
  "cadence": "on_change",
  "action_prompt": "Watch PO Tracker for overdue/late rows and draft follow-up replies for PO-1042",
  "draft_preview": "Draft reply to Dana Reyes <dana@acme.io> (Re: Where is PO-1042?):\nHi Dana — checked PO_Tracker.xlsx (row 5): PO-1042 is currently listed as Overdue for Acme (4,200). Flagging this now — please confirm the updated delivery date so I can update the tracker.\n[Draft only — Tessaron never sends without your approval]",
  "primary_file": "/w/Ops/PO_Tracker.xlsx",
  "source_label": "PO Tracker + Gmail",
  "metrics": [
    {"label": "Flagged", "value": "PO-1042"},
    {"label": "Value", "value": "4,200"}
  ],
  "receipts": [
    {"kind": "file", "title": "PO_Tracker.xlsx", "location": "/w/Ops/PO_Tracker.xlsx", "detail": "Row 5 (Sheet1): PO-1042 Acme Overdue"},
    {"kind": "email", "title": "Where is PO-1042?", "location": "Gmail · Dana Reyes <dana@acme.io>", "detail": "Can you check this today?"}
  ],
  "score": 108.0,
  "confidence": 0.95
})JSON"));
}

TEST(SheetFollowUpsTest, TitleForms) {
  World w;
  SheetIntel& s = w.AddSheet("/w/Ops/Accounts.xlsx", 40);
  s.Exceptions = {Row(3, "", "Acme", "Late", "", "Acme Late")};
  ThreadMatch& entity = w.AddEmailMatch("ann", "Acme again", 30);
  entity.MatchedSheet = &s;
  entity.MatchedEntity = "Acme";
  ThreadMatch& id = w.AddEmailMatch("ann", "INV-3 question", 30);
  id.MatchedSheet = &s;
  id.MatchedIDs = {"INV-3"};
  auto out = w.Run();
  // Two follow-ups for one sheet, and that sheet gets no flagged-rows proposal of its own.
  ASSERT_EQ(out.size(), 2u);
  const WorkProposal* e = Find(out, "Track & draft follow-ups for Acme");
  const WorkProposal* r = Find(out, "Reconcile INV-3 between Accounts.xlsx & Gmail");
  ASSERT_TRUE(e && r);
  EXPECT_EQ(e->Receipts[0].Detail, "40 rows in Sheet1");
  EXPECT_TRUE(e->Metrics.empty());
  EXPECT_EQ(e->WhySpotted, "Matched Acme in Accounts.xlsx with Gmail · ann");
  EXPECT_NE(r->Summary.find("for status items"), std::string::npos);
}

TEST(SheetFollowUpsTest, FlaggedRowsOfASheet) {
  World w;
  SheetIntel& s = w.AddSheet("/w/Finance/Invoices_2024.xlsx", 25);
  s.Exceptions = {Row(2, "INV-7", "Acme", "Overdue", "900", "INV-7 Acme 900"),
                  Row(3, "INV-9", "Beta", "Overdue", "", "INV-9 Beta"),
                  Row(6, "INV-11", "Core", "Overdue", "", "INV-11 Core")};
  w.AddSheet("/w/Finance/Clean.xlsx", 25);  // no flagged rows, no proposal
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_recurring_task_bce1b0605ad1",
  "kind": "recurring_task",
  "title": "Chase overdue items in Invoices 2024",
  "summary": "Spots 3 flagged row(s) in Invoices 2024 (INV-7 Acme 900; INV-9 Beta) and drafts status-check follow-ups automatically on every save.",
  "why_spotted": "Found 3 Overdue row(s) in Invoices 2024 (INV-7 Acme 900)",
  "cadence": "on_change",
  "action_prompt": "Monitor Invoices 2024 for overdue items and prepare follow-up drafts",
  "draft_preview": "Draft follow-up (from Invoices 2024):\nHi team — flagging 3 item(s) marked Overdue in Invoices 2024, starting with INV-7 Acme 900. Please reply with an updated ETA so we can clear the tracker.\n[Draft only — requires your approval before sending]",
  "primary_file": "/w/Finance/Invoices_2024.xlsx",
  "source_label": "Invoices 2024 · 25 rows",
  "metrics": [
    {"label": "Overdue items", "value": "3"},
    {"label": "Top item", "value": "INV-7"}
  ],
  "receipts": [
    {"kind": "file", "title": "Invoices_2024.xlsx", "location": "/w/Finance/Invoices_2024.xlsx", "detail": "Row 2 (Sheet1): INV-7 Acme 900"}
  ],
  "score": 84.0,
  "confidence": 0.9
})JSON"));
}

// ---- Reply watches ----------------------------------------------------------------------

TEST(ReplyWatchesTest, UrgentUnmatchedEmail) {
  World w;
  ThreadMatch& m = w.AddEmailMatch("", "Invoice INV-88 overdue", 42);
  m.Urgent = true;
  m.MatchedIDs = {"INV-88"};
  w.emails.back().HasDeadline = true;
  ThreadMatch& calm = w.AddEmailMatch("bo", "FYI", 42);  // not urgent: nothing
  (void)calm;
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_reply_watch_3a1826276440",
  "kind": "reply_watch",
  "title": "Draft reply: Invoice INV-88 overdue",
  "summary": "Prepares a grounded reply draft to sender in Gmail using your latest local workbook numbers (draft only — never auto-sent).",
  "why_spotted": "Unreplied Gmail thread from colleague with an upcoming deadline",
  "cadence": "continuous",
  "action_prompt": "Draft a grounded reply for Invoice INV-88 overdue",
  "draft_preview": "Draft reply to sender (Re: Invoice INV-88 overdue):\nHi team — following up on INV-88 from your note. Pulling the latest status now and will confirm shortly.\n[Draft only — Tessaron never sends without your approval]",
  "source_label": "Gmail",
  "receipts": [
    {"kind": "email", "title": "Invoice INV-88 overdue", "location": "Gmail", "detail": "Can you check this today?"}
  ],
  "score": 86.3,
  "confidence": 0.89
})JSON"));
}

TEST(ReplyWatchesTest, UrgentChatWithoutChannel) {
  World w;
  ThreadMatch& m = w.AddChatMatch("Slack", "", "", 20);
  m.Urgent = true;
  auto out = w.Run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Title, "Watch & draft replies in Slack");
  EXPECT_EQ(out[0].WhySpotted, "Direct ask from teammate in Slack · Slack");
}

TEST(ReplyWatchesTest, ConnectedToolsWithoutWorkbook) {
  World w;
  w.signals.ConnectedTools = {"slack", "gmail", "outlook", "zoom"};
  auto out = w.Run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Score, 78);
  EXPECT_EQ(out[1].Score, 77);
  EXPECT_EQ(out[1].Title, "Watch Gmail inbox & draft replies");
  EXPECT_EQ(out[1].ID, stableProposalID("reply_watch", "connected-tool|gmail|"));
  EXPECT_EQ(Shown(out[0]), Golden(R"JSON(
{
  "id": "prop_reply_watch_3c618545e53f",
  "kind": "reply_watch",
  "title": "Watch Slack asks & draft replies",
  "summary": "Monitors your connected Slack workspace for questions mentioning you and drafts concise replies for approval.",
  "why_spotted": "Connected Slack workspace verified",
  "cadence": "continuous",
  "action_prompt": "Watch my connected Slack messages and draft replies for my approval",
  "draft_preview": "Draft Slack reply:\nOn it — pulling the current status now and will confirm shortly.\n[Draft only — Tessaron never sends without your approval]",
  "source_label": "Slack",
  "receipts": [
    {"kind": "chat", "title": "Slack", "location": "Slack", "detail": "Connected Slack account verified during setup"}
  ],
  "score": 78.0,
  "confidence": 0.85
})JSON"));
}

TEST(ReplyWatchesTest, ConnectedToolsWithWorkbook) {
  World w;
  w.AddSheet("/w/Sales/Pipeline_Q3.xlsx", 80, {Card("Open deals", "18")});
  w.signals.Emails.push_back({});
  w.signals.Emails[0].Provider = "outlook";
  w.signals.Emails[0].Subject = "Renewal terms";
  w.signals.Emails[0].Sender = "Lee";
  auto out = w.Run();
  const WorkProposal* p = Find(out, "Draft Outlook follow-ups");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Shown(*p), Golden(R"JSON(
{
  "id": "prop_reply_watch_2c634e196bbc",
  "kind": "reply_watch",
  "title": "Draft Outlook follow-ups from Pipeline Q3",
  "summary": "Watches connected Outlook threads alongside Pipeline Q3 and prepares ready-to-review follow-up drafts (read & draft only — never sends automatically).",
  "why_spotted": "Connected Outlook + Pipeline Q3",
  "cadence": "continuous",
  "action_prompt": "Watch Outlook threads against Pipeline Q3 and draft follow-ups for my approval",
  "draft_preview": "Draft Outlook follow-up (grounded in Pipeline Q3): Latest figure from Pipeline Q3: Open deals is 18.\nHi team — sharing the current update from Pipeline Q3 so open items stay on schedule.\n[Draft only — Tessaron never sends without your approval]",
  "primary_file": "/w/Sales/Pipeline_Q3.xlsx",
  "source_label": "Outlook + Pipeline Q3",
  "metrics": [
    {"label": "Open deals", "value": "18"}
  ],
  "receipts": [
    {"kind": "email", "title": "Renewal terms", "location": "Outlook · Lee", "detail": "Connected Outlook tab"},
    {"kind": "file", "title": "Pipeline Q3", "location": "/w/Sales/Pipeline_Q3.xlsx", "detail": "80 rows · 6 cols · Open deals: 18"}
  ],
  "score": 78.0,
  "confidence": 0.85
})JSON"));
}

TEST(ReplyWatchesTest, ReceiptsCoverTools) {
  World w;
  ThreadMatch& teams = w.AddChatMatch("Teams", "#finance", "Ann", 20);
  teams.Urgent = true;
  ThreadMatch& gmail = w.AddEmailMatch("bo", "Numbers?", 20);
  gmail.Urgent = true;
  w.signals.ConnectedTools = {"Microsoft Teams", "gmail", "slack"};
  auto out = w.Run();
  Texts tools;
  for (const auto& p : out) {
    if (p.Title.starts_with("Watch Slack") || p.Title.starts_with("Watch Gmail") ||
        p.Title.starts_with("Watch Microsoft Teams")) {
      tools.push_back(p.Title);
    }
  }
  EXPECT_EQ(tools, Texts{"Watch Slack asks & draft replies"});
}

}  // namespace
}  // namespace tessaron::localengine
