#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::localengine {
namespace {

using namespace std::chrono_literals;

const core::Time kT1 = core::Time(1'767'225'600'123ms);
const core::Time kT2 = core::Time(1'767'312'000s);

std::string Write(const core::Json& j) { return core::WriteJsonOrNull(j); }

LocalRepoInfo Repo() {
  return {"ledger",
          "/home/ana/code/ledger",
          "main",
          "staging",
          {"main", "staging"},
          {"a1b2c3d|2026-12-01|Fix totals"},
          {"src/", "README.md"},
          {"PR #4 Totals"}};
}

BrowserSignals FullSignals() {
  BrowserSignals s;
  s.Meetings = {{"zoom",
                 "Weekly ops",
                 {"Ann", "Bo"},
                 "We reviewed PO-1234.",
                 kT1,
                 "https://zoom.us/rec/1",
                 {"Send the tracker"}}};
  s.Emails = {{"gmail",
               "Q3 invoices",
               "Ann <ann@acme.com>",
               {"me@acme.com"},
               "Please confirm",
               "Sent text",
               kT1,
               "https://mail.google.com/x",
               true,
               true,
               true}};
  s.Chats = {
      {"slack", "#ops", "Bo", "Can you check INV-2041?", kT2, "https://app.slack.com/c", true}};
  s.CalendarEvents = {
      {"series-1", "FREQ=WEEKLY", "Ops sync", "Ann", {"Bo", "Cy"}, kT1, kT2, "outlook"}};
  s.BrowserVisits = {{"https://acme.example/pipeline", "Pipeline", kT2}};
  s.BrowserDownloads = {{"q3.xlsx", "https://acme.example/q3.xlsx", kT1}};
  s.ConnectedTools = {"Slack", "Gmail"};
  s.UserPainGoal = "Stop rekeying invoices";
  return s;
}

MendableWorkflowSpec Spec() {
  MendableWorkflowSpec m;
  m.Maturity = "learning";
  m.PrimarySignals = {"social_pressure"};
  m.Known = {"When a real person asks a question or waits on an update",
             {{"email", "Gmail", "Q3 invoices", "sig_1"}},
             {{"verify-facts", "verify", "Check facts", "read_spreadsheet", "sig_1"}},
             "read_and_draft",
             "reply_draft",
             {"ann@acme.com"},
             {"Never send external messages or push code without human approval."}};
  m.OpenSlots = {{"slot-edge-case",
                  "edge_case",
                  "open",
                  true,
                  "What then?",
                  "Leave a [TBD]",
                  "x",
                  {"Leave a [TBD]", "Ask me"},
                  {"sig_1"}}};
  m.SignalReceipts = {{"sig_1", "social_pressure", "email", "Gmail", "Q3 invoices", "Gmail · Ann",
                       "Ann", "2026-01-01T00:00:00Z", "Please confirm", "direct_request_or_eta",
                       "private", 0.92}};
  m.AutonomyWall = "READ+DRAFT";
  m.MendCount = 1;
  m.LastMendNote = "threshold set";
  return m;
}

DiscoveryBrief FullBrief() {
  DiscoveryBrief b;
  b.RunID = "eng_1767225600123_1";
  b.Profile = {"Finance & FP&A", "Reconciles invoices.", {"Excel", "Gmail"}, 3, 4, 2, kT1, true,
               "model-a"};
  CompanyHarness c;
  c.InternalDomain = "acme.com";
  c.ExternalDomains = {"vendor.io"};
  c.LocalRepos = {Repo()};
  c.ActiveTools = {"Slack"};
  c.TeamRoles = {{"Ann <ann@acme.com>", "Finance / Budgeting", 3, {"Q3 invoices"}, true}};
  c.TopicVocabulary = {"invoices"};
  c.GeneratedAt = kT1;
  b.Company = c;
  b.User = UserHarness{"me@acme.com", "Me",      "finance_ops",
                       "Finance Ops", {Repo()},  {"Q3 Sales"},
                       {"Loop"},      {"Slack"}, kT2};
  b.Signals = {{"sig_1f",
                "social_pressure",
                "email",
                "Gmail",
                "Q3 invoices",
                "Gmail · Ann",
                "Ann",
                kT1,
                "Please confirm",
                "direct_request_or_eta",
                "private",
                0.92,
                {"INV-2041"},
                {"invoices"},
                "ledger",
                "/home/ana/q3.xlsx"}};
  localfs::FileEntry f;
  f.Path = "/home/ana/q3.xlsx";
  f.Name = "q3.xlsx";
  f.ModTime = kT1;
  b.Scan.ScanID = "scan_1_1";
  b.Scan.Roots = {"/home/ana"};
  b.Scan.Spreadsheets = {f};
  localfs::RecurringCluster cl;
  cl.LatestFile = f;
  cl.Files = {f};
  cl.Reasons = {"series"};
  b.Scan.Clusters = {cl};
  localfs::DashboardCandidate d;
  d.PrimaryFile = f.Path;
  d.SourceFiles = {f.Path};
  b.Scan.Suggestions = {d};
  b.Scan.CompletedAt = kT2;
  WorkProposal p;
  p.ID = "prop_reply_watch_b9d291b53bbd";
  p.Kind = "reply_watch";
  p.Title = "Watch replies";
  p.Summary = "s";
  p.WhySpotted = "w";
  p.Cadence = "daily";
  p.ActionPrompt = "a";
  p.DraftPreview = "d";
  p.PrimaryFile = f.Path;
  p.SourceLabel = "Gmail";
  p.Metrics = {{"Open", "3"}};
  p.Receipts = {{"email", "Q3 invoices", "Gmail · Ann", "Please confirm"}};
  p.Spec = Spec();
  p.SignalBreakdown = {{"social_pressure", 2}, {"routine_chain", 1}};
  p.Score = 0.5;
  p.Confidence = 0.25;
  b.Proposals = {p};
  b.InboxApprovalItems = {{"inbox_1",
                           "inbound_reply",
                           "Reply to Ann",
                           "ledger",
                           "/home/ana/code",
                           "staging",
                           "Q3 invoices",
                           "Ann",
                           "Please confirm",
                           "Draft [Draft only]",
                           {"Totals match"},
                           "queue"}};
  TourPersonalization t;
  t.Inbox = TourInboxSample{"Ann", "Q3 invoices", {"Other"},      "Hi Ann",    "Hi",
                            "PO",  "Hi Ann, PO",  "Read 2 files", {"q3.xlsx"}, true};
  t.Task = TourTaskSample{"Check invoices",
                          "Invoice check",
                          "q3.xlsx",
                          "Every Monday",
                          {"Looked", "Spotted", "Prepared"},
                          "Done"};
  t.Spreadsheet = TourSpreadsheetSample{
      "Q3",           "q3.xlsx",  {{"Total", "$5"}}, {{"Total", "$6"}},
      {"Jan", "Feb"}, {18, 96.5}, {"PO", "Vendor"},  {{"PO-1", "Acme"}, {"PO-2", "Bo"}},
      "q3.xlsx"};
  t.Huddle = TourHuddleSample{{"Ann"}, "Totals", "Send recap"};
  b.Tour = t;
  b.ElapsedMs = 1234;
  b.ReadyAt = kT2;
  return b;
}

TEST(EngineRecordsJson, GoldenForms) {
  DiscoveryBrief bare;
  std::string text = Write(ToJson(bare));
  EXPECT_NE(text.find(R"("proposals":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("top_tools":[])"), std::string::npos) << text;
  EXPECT_EQ(text.find("company_harness"), std::string::npos);
  EXPECT_EQ(text.find("tour_personalization"), std::string::npos);
  EXPECT_NE(text.find(R"("ready_at":"0001-01-01T00:00:00Z")"), std::string::npos);

  CalendarSignal ev;
  ev.Title = "Ops sync";
  ev.StartAt = kT1;
  EXPECT_EQ(Write(ToJson(ev)), R"({"title":"Ops sync","start_at":"2026-01-01T00:00:00.123Z",)"
                               R"("end_at":"0001-01-01T00:00:00Z"})");

  EXPECT_EQ(Write(ToJson(BrowserSignals{})), "{}");

  EngineProgress progress;
  EXPECT_EQ(Write(ToJson(progress)),
            R"({"run_id":"","stage":"","detail":"","files_scanned":0,"threads_analyzed":0,)"
            R"("proposals_found":0,"elapsed_ms":0,"done":false})");
}

TEST(EngineRecordsJson, PopulatedRecordsRoundTrip) {
  DiscoveryBrief brief = FullBrief();
  std::string text = Write(ToJson(brief));
  auto back = ReadDiscoveryBrief(text, {.strict = true});
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(Write(ToJson(*back)), text);
  ASSERT_TRUE(back->Tour && back->Tour->Spreadsheet);
  EXPECT_EQ(back->Tour->Spreadsheet->SampleRows[1][1], "Bo");

  std::string signals = Write(ToJson(FullSignals()));
  auto s = ReadBrowserSignals(signals, {.strict = true});
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(Write(ToJson(*s)), signals);
  EXPECT_EQ(s->Emails[0].ReceivedAt, kT1);
}

TEST(EngineRecordsJson, ReadersRefuseBadInputAndTakeNullLists) {
  auto nulls = ReadBrowserSignals(R"({"meetings":null,"emails":[{"recipients":null}],
      "calendar_events":[{"end_at":null,"start_at":"2026-01-01T01:00:00+01:00"}]})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().text();
  EXPECT_TRUE(nulls->Meetings.empty());
  ASSERT_EQ(nulls->Emails.size(), 1u);
  EXPECT_EQ(nulls->CalendarEvents[0].StartAt, core::Time(1'767'225'600s));

  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"a time in another form", R"({"chats":[{"text":"hi","sent_at":"yesterday"}]})"},
      {"a time as a number", R"({"chats":[{"sent_at":1767225600}]})"},
      {"a text as a number", R"({"emails":[{"subject":5}]})"},
      {"a list as an object", R"({"connected_tools":{}})"},
      {"a repeated key", R"({"user_pain_goal":"a","user_pain_goal":"b"})"},
      {"trailing data", R"({} {})"},
      {"not an object", R"([1])"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadBrowserSignals(c.text).ok()) << c.name;
  }
  EXPECT_FALSE(ReadDiscoveryBrief(R"({"profile":{"generated_at":"yesterday"}})").ok());
  EXPECT_FALSE(ReadDiscoveryBrief(R"({"scan":{"completed_at":"yesterday"}})").ok());
  // Unknown keys pass unless the reader is strict.
  EXPECT_TRUE(ReadBrowserSignals(R"({"later_field":1})").ok());
  EXPECT_FALSE(ReadBrowserSignals(R"({"later_field":1})", {.strict = true}).ok());
}

// The record-at-a-time reader takes what the whole-document reader takes, in any field order,
// and refuses what it refuses; it hands each record over as it is read.
TEST(EngineRecordsJson, SignalsAreReadARecordAtATime) {
  struct Counting : BrowserSignalsSink {
    std::vector<std::string> seen;
    void Meeting(MeetingSignal&& m) override { seen.push_back("meeting " + m.Title); }
    void Email(EmailSignal&& e) override { seen.push_back("email " + e.Subject); }
    void Chat(ChatSignal&& c) override { seen.push_back("chat " + c.Text); }
    void CalendarEvent(CalendarSignal&& e) override { seen.push_back("event " + e.Title); }
    void BrowserVisit(BrowserVisitSignal&& v) override { seen.push_back("visit " + v.URL); }
    void BrowserDownload(BrowserDownloadSignal&& d) override {
      seen.push_back("download " + d.Filename);
    }
    void ConnectedTools(std::vector<std::string>&& t) override {
      seen.push_back("tools " + std::to_string(t.size()));
    }
    void UserPainGoal(std::string&& g) override { seen.push_back("goal " + g); }
  };
  // Fields out of the record's order, white space, unknown fields of every kind, nulls.
  const std::string text =
      " {\n \"user_pain_goal\" : \"less copying\", \"chats\": [ {\"text\":\"c1\"} , null ],"
      "\"later\": {\"a\": [1, 2.5, \"x]\\\"}\", {\"b\": null}]}, \"emails\":[{\"subject\":\"e1\"},"
      "{\"subject\":\"e\\u00e92\",\"recipients\":null}],\"meetings\":null,\"connected_tools\":"
      "[\"Jira\"], \"chrome_visits\": [] }\n";
  Counting c;
  ASSERT_FALSE(ReadBrowserSignalsInto(text, c)) << text;
  EXPECT_EQ(c.seen, (std::vector<std::string>{"email e1", "email e\u00e92", "chat c1", "chat ",
                                              "tools 1", "goal less copying"}));
  auto whole = core::ParseJson(text);
  ASSERT_TRUE(whole.ok());
  BrowserSignals direct;
  ASSERT_FALSE(FromJson(*whole, &direct));
  auto read = ReadBrowserSignals(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(Write(ToJson(*read)), Write(ToJson(direct)));
  EXPECT_EQ(Write(ToJson(*ReadBrowserSignals(Write(ToJson(FullSignals()))))),
            Write(ToJson(FullSignals())));

  // Records before a fault are handed over; the fault names its record.
  Counting partial;
  core::Error err = ReadBrowserSignalsInto(
      R"({"emails":[{"subject":"a"},{"subject":"b"},{"subject":7}]})", partial);
  EXPECT_TRUE(core::Is(err, core::ErrJsonType)) << err.text();
  EXPECT_NE(err.text().find("emails[2]"), std::string::npos) << err.text();
  EXPECT_EQ(partial.seen, (std::vector<std::string>{"email a", "email b"}));

  const std::string deep = std::string(64, '[') + std::string(64, ']');
  for (const std::string& bad : std::vector<std::string>{
           "", "{", "{}}", "{\"emails\":[{}],}", "{\"emails\":[{} {}]}", "{\"emails\" []}",
           "{\"emails\":[{\"subject\":\"a\"]}", "{\"emails\":[{\"subject\":\"a\\\"}]}",
           "\xEF\xBB\xBF{}", std::string("{\"emails\":[]}\0", 14), "{\"x\":tru}",
           "{\"emails\":[{\"subject\":\"a\",\"subject\":\"b\"}]}", "{\"chats\":[],\"chats\":[]}",
           "{\"chats\":{}}", "{\"x\":" + deep + "}", "{\"emails\":[" + deep + "]}", "[]", "7"}) {
    auto direct2 = core::ParseJson(bad, {.refuse_duplicate_keys = true, .max_depth = 64});
    BrowserSignals s;
    const bool wholeReads = direct2.ok() && !FromJson(*direct2, &s);
    EXPECT_EQ(ReadBrowserSignals(bad).ok(), wholeReads) << bad;
    EXPECT_FALSE(wholeReads) << bad;
  }
  // Nesting up to the limit reads, as the whole document does.
  const std::string fits = std::string(61, '[') + std::string(61, ']');
  EXPECT_TRUE(ReadBrowserSignals("{\"x\":[" + fits + "]}").ok());
  EXPECT_TRUE(
      ReadBrowserSignals("{\"x\":" + std::string(63, '[') + std::string(63, ']') + "}").ok());
  EXPECT_FALSE(ReadBrowserSignals(R"({"later":1})", {.strict = true}).ok());
}

// Touches every list and optional record of the brief.
void ChangeEverything(DiscoveryBrief& b) {
  b.Profile.TopTools.push_back("x");
  b.Company->LocalRepos[0].Branches.push_back("x");
  b.Company->LocalRepos[0].RecentCommits.push_back("x");
  b.Company->LocalRepos[0].TopEntries.push_back("x");
  b.Company->LocalRepos[0].OpenIssues.push_back("x");
  b.Company->ExternalDomains.push_back("x");
  b.Company->ActiveTools.push_back("x");
  b.Company->TopicVocabulary.push_back("x");
  b.Company->TeamRoles[0].Evidence.push_back("x");
  b.User->OwnedRepos[0].Branches.push_back("x");
  b.User->OwnedWorkbooks.push_back("x");
  b.User->PrimaryWorkLoops.push_back("x");
  b.User->ActiveTools.push_back("x");
  b.Signals[0].Entities.push_back("x");
  b.Signals[0].Topics.push_back("x");
  b.Scan.Roots.push_back("x");
  b.Scan.Spreadsheets[0].Name = "x";
  b.Scan.Clusters[0].Files.push_back({});
  b.Scan.Clusters[0].Reasons.push_back("x");
  b.Scan.Suggestions[0].SourceFiles.push_back("x");
  b.Scan.Suggestions[0].Reasons.push_back("x");
  auto& p = b.Proposals[0];
  p.Metrics.push_back({});
  p.Receipts[0].Detail = "x";
  p.SignalBreakdown["spoken_sop"] = 9;
  p.Spec->PrimarySignals.push_back("x");
  p.Spec->Known.Sources.push_back({});
  p.Spec->Known.Steps.push_back({});
  p.Spec->Known.Recipients.push_back("x");
  p.Spec->Known.Rules.push_back("x");
  p.Spec->OpenSlots[0].Options.push_back("x");
  p.Spec->OpenSlots[0].EvidenceIDs.push_back("x");
  p.Spec->SignalReceipts.push_back({});
  b.InboxApprovalItems[0].AcceptanceCriteria.push_back("x");
  b.Tour->AbstentionReason = "x";
  b.Tour->Inbox->NoiseSubjects.push_back("x");
  b.Tour->Inbox->SourceReceipts.push_back("x");
  b.Tour->Task->Steps.push_back("x");
  auto& sheet = *b.Tour->Spreadsheet;
  sheet.KPIs.push_back({});
  sheet.PreviewKPIs.push_back({});
  sheet.ChartLabels.push_back("x");
  sheet.ChartValues.push_back(1);
  sheet.SampleHeaders.push_back("x");
  sheet.SampleRows[0].push_back("x");
  b.Tour->Huddle->Teammates.push_back("x");
  b.Tour->Huddle.reset();
  b.Company.reset();
}

void ChangeEverything(BrowserSignals& s) {
  s.Meetings[0].Participants.push_back("x");
  s.Meetings[0].ActionItems.push_back("x");
  s.Emails[0].Recipients.push_back("x");
  s.CalendarEvents[0].Attendees.push_back("x");
  s.Chats.push_back({});
  s.BrowserVisits.push_back({});
  s.BrowserDownloads.push_back({});
  s.ConnectedTools.push_back("x");
  s.UserPainGoal = "x";
}

TEST(EngineRecordsClone, ClonesShareNothingWithTheirSource) {
  DiscoveryBrief brief = FullBrief();
  std::string before = Write(ToJson(brief));
  DiscoveryBrief clone = CloneBrief(brief);
  ChangeEverything(clone);
  EXPECT_EQ(Write(ToJson(brief)), before);
  DiscoveryBrief other = CloneBrief(brief);
  ChangeEverything(brief);
  EXPECT_EQ(Write(ToJson(other)), before);

  BrowserSignals signals = FullSignals();
  std::string sigBefore = Write(ToJson(signals));
  BrowserSignals sc = CloneSignals(signals);
  ChangeEverything(sc);
  EXPECT_EQ(Write(ToJson(signals)), sigBefore);
  BrowserSignals sc2 = CloneSignals(signals);
  ChangeEverything(signals);
  EXPECT_EQ(Write(ToJson(sc2)), sigBefore);

  EXPECT_FALSE(CloneTourPersonalization(std::nullopt));
  EXPECT_FALSE(CloneMendableWorkflowSpec(std::nullopt));
  TourPersonalization partial;
  partial.Task = TourTaskSample{};
  auto tc = CloneTourPersonalization(partial);
  ASSERT_TRUE(tc);
  EXPECT_TRUE(tc->Task && !tc->Inbox && !tc->Spreadsheet && !tc->Huddle);
}

}  // namespace
}  // namespace tessaron::localengine
