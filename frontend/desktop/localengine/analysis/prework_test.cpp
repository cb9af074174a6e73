// The work done from a scan's lists while the scan commits: an analysis that takes it gives the
// brief it would have made alone, and it is taken only for its own scan, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localengine/analysis/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;

class PreworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localengine-prework-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
    // A tracker worth reading, a weekly series of reports, and files saved around them.
    Write("Vendors/Vendor tracker.csv",
          "PO,Vendor,Status,Amount,Due\n"
          "PO-4401,Acme,Overdue,1200.50,2024-06-03\n"
          "PO-4402,Globex,Open,830,2024-06-10\n"
          "PO-4403,Initech,Blocked,4100,2024-06-12\n");
    for (int w = 1; w <= 6; ++w) {
      Write(core::Format("Reports/Weekly report wk%d.csv", w), "Week,Orders\n1,20\n2,31\n");
      Write(core::Format("Reports/exports/export_%d.csv", w), "a,b\n1,2\n");
    }
    Write("Notes/standup.txt", "notes");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& body) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
  }

  // A scan of the tree, with the prework started from its lists as a discovery run starts it.
  localfs::ScanResult Scan(std::shared_ptr<ScanPrework>* prework, const std::string& email) {
    localfs::ScanResult r;
    EXPECT_FALSE(svc_.ScanRoots(core::Context(), {root_}, {}, &r, nullptr,
                                localfs::ScanCommitMode::kReplace, [&](localfs::ScanResult lists) {
                                  *prework = std::make_shared<ScanPrework>(core::Context(),
                                                                           std::move(lists), email);
                                }));
    return r;
  }

  // The same signals for every analysis of a test, dated just now.
  static BrowserSignals Signals() {
    static const core::Time now = core::SystemClock().Now();
    BrowserSignals s;
    EmailSignal out;
    out.Provider = "gmail";
    out.Sender = "Me <me@corp.example>";
    out.Recipients = {"dana@acme.example"};
    out.Subject = "Vendor tracker: PO-4401 overdue";
    out.Snippet = "Attached the vendor tracker; PO-4401 is overdue.";
    out.IsSent = true;
    out.ReceivedAt = now;
    s.Emails.push_back(out);
    MeetingSignal m;
    m.Provider = "zoom";
    m.Title = "Vendor sync";
    m.Transcript = "Dana: PO-4401 ships Thursday.";
    m.Participants = {"Dana Ortiz", "Me"};
    m.RecordedAt = now;
    s.Meetings.push_back(m);
    return s;
  }

  static AnalyzeOptions Options() {
    AnalyzeOptions o;
    o.UserEmail = "me@corp.example";
    o.HomeDir = "/nonexistent-home";
    o.LLMDisableEnv = true;
    return o;
  }

  // The whole brief, the tour and the scan included, without what differs between two runs.
  static std::string Whole(const DiscoveryBrief& brief) {
    core::Json j = ToJson(brief);
    for (const char* key : {"run_id", "elapsed_ms", "ready_at"}) j.erase(key);
    for (const char* part : {"profile", "company_harness", "user_harness"}) {
      if (j.contains(part)) j[part].erase("generated_at");
    }
    return core::WriteJsonOrNull(j);
  }

  // Where two long texts part, rather than both in full.
  static void ExpectSame(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    if (at == got.size() && at == want.size()) return;
    const size_t from = at < 120 ? 0 : at - 120;
    ADD_FAILURE() << "differs at " << at << "\n got: " << got.substr(from, 300)
                  << "\nwant: " << want.substr(from, 300);
  }

  std::string root_;
  localfs::Service svc_;
};

TEST_F(PreworkTest, TheBriefIsTheOneMadeWithoutIt) {
  // The address as the user typed it: the run trims it, and so does the prework.
  for (const std::string email : {"  me@corp.example ", "someone.else@corp.example"}) {
    SCOPED_TRACE(email);
    std::shared_ptr<ScanPrework> prework;
    localfs::ScanResult scan = Scan(&prework, email);
    ASSERT_NE(prework, nullptr);
    AnalyzeOptions options = Options();
    auto alone = AnalyzeWithOptions(core::Context(), "eng_1_1", scan, Signals(), options, nullptr);
    ASSERT_TRUE(alone.ok());
    ASSERT_FALSE(alone->Proposals.empty());
    ASSERT_TRUE(alone->Tour.has_value());
    options.Prework = prework;
    auto early = AnalyzeWithOptions(core::Context(), "eng_1_1", scan, Signals(), options, nullptr);
    ASSERT_TRUE(early.ok());
    ExpectSame(Whole(*early), Whole(*alone));
    // Handed over once.
    EXPECT_FALSE(prework->Take(scan).has_value());
  }
}

TEST_F(PreworkTest, TakenOnlyForItsOwnScan) {
  std::shared_ptr<ScanPrework> first;
  Scan(&first, "me@corp.example");
  ASSERT_NE(first, nullptr);
  std::shared_ptr<ScanPrework> second;
  localfs::ScanResult again = Scan(&second, "me@corp.example");
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(first->Take(again).has_value());

  localfs::ScanResult shorter = again;
  shorter.Spreadsheets.pop_back();
  EXPECT_FALSE(second->Take(shorter).has_value());
  auto taken = second->Take(again);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->scan.ScanID, again.ScanID);
  EXPECT_EQ(taken->scan.CompletedAt, again.CompletedAt);
  EXPECT_EQ(taken->scan.Spreadsheets.size(), sanitizeScanForEngine(again).Spreadsheets.size());
  EXPECT_TRUE(taken->sheetsRead);
  EXPECT_FALSE(taken->sheets.empty());
  EXPECT_FALSE(taken->fileEvents.empty());
  EXPECT_EQ(taken->userEmail, "me@corp.example");

  // Another scan's prework given to an analysis is passed over.
  AnalyzeOptions options = Options();
  auto alone = AnalyzeWithOptions(core::Context(), "eng_1_1", again, Signals(), options, nullptr);
  options.Prework = first;
  auto other = AnalyzeWithOptions(core::Context(), "eng_1_1", again, Signals(), options, nullptr);
  ASSERT_TRUE(alone.ok() && other.ok());
  ExpectSame(Whole(*other), Whole(*alone));
}

// The onboarding run made early, from the signals held when the lists came, stands in for the
// analysis's own only when those are its signals: the runner confirmed them, the scan added no
// meeting transcripts, and the address and policy are the analysis's. Otherwise the analysis
// runs it and the early run's tasks are left. Either way the brief is the one made without it.
TEST_F(PreworkTest, TheEarlyOnboardingRunIsTakenOnlyForTheSameSignals) {
  // A tracker saved and mailed week after week, with its standing meeting and the portal its
  // numbers come from: a recurring task for the onboarding run to find.
  constexpr int64_t kWeek = 7 * 86'400;
  const int64_t start = 1'717'398'000;  // a Monday morning
  const auto at = [&](int64_t seconds) { return core::FromUnixSeconds(start + seconds); };
  BrowserSignals weekly;
  for (int w = 0; w < 12; ++w) {
    const std::string name = core::Format("Vendors/Vendor tracker wk%d.csv", w + 1);
    Write(name, "PO,Vendor,Status\nPO-4401,Acme,Overdue\n");
    const struct timespec times[2] = {{start + w * kWeek + 7200, 0}, {start + w * kWeek + 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + name).c_str(), times, 0), 0);
    EmailSignal out;
    out.Provider = "gmail";
    out.Sender = "Me <me@corp.example>";
    out.Recipients = {"dana@acme.example", "lee@acme.example"};
    out.Subject = core::Format("Weekly vendor report wk%d", w + 1);
    out.Snippet = core::Format("Attached the vendor tracker; PO-%d is overdue.", 4400 + w);
    out.IsSent = true;
    out.ReceivedAt = at(w * kWeek + 7800);
    weekly.Emails.push_back(out);
    CalendarSignal cal;
    cal.Provider = "google";
    cal.SeriesID = "vendor-sync";
    cal.RRule = "WEEKLY";
    cal.Title = "Vendor sync";
    cal.Organizer = "dana@acme.example";
    cal.Attendees = {"me@corp.example", "dana@acme.example", "lee@acme.example"};
    cal.StartAt = at(w * kWeek + 86'400 + 3600);
    cal.EndAt = at(w * kWeek + 86'400 + 5400);
    weekly.CalendarEvents.push_back(cal);
    BrowserVisitSignal visit;
    visit.URL = core::Format("https://portal.acme.example/orders/PO-%d", 4400 + w);
    visit.Title = core::Format("PO-%d · Acme portal", 4400 + w);
    visit.VisitedAt = at(w * kWeek + 3600);
    weekly.BrowserVisits.push_back(visit);
    BrowserDownloadSignal download;
    download.Filename = core::Format("orders-export-wk%d.csv", w + 1);
    download.SourceURL = "https://portal.acme.example/export?format=csv";
    download.DownloadedAt = at(w * kWeek + 3720);
    weekly.BrowserDownloads.push_back(download);
  }
  discovery::Policy stricter = discovery::DefaultPolicy();
  stricter.Version = "2.0.1";
  struct Case {
    const char* name;
    bool transcript;  // a meeting note in the tree
    bool confirmed;
    std::optional<discovery::Policy> analysisPolicy;
    bool taken;
  };
  const Case cases[] = {
      {"the same signals", false, true, std::nullopt, true},
      {"signals fed since", false, false, std::nullopt, false},
      {"a transcript found by the scan", true, true, std::nullopt, false},
      {"another policy", false, true, stricter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.transcript) fs::remove(fs::path(root_) / "Notes/standup.txt");
    if (c.transcript) Write("Notes/standup.txt", "notes");
    std::shared_ptr<ScanPrework> prework;
    localfs::ScanResult r;
    ASSERT_FALSE(svc_.ScanRoots(core::Context(), {root_}, {}, &r, nullptr,
                                localfs::ScanCommitMode::kReplace, [&](localfs::ScanResult lists) {
                                  prework = std::make_shared<ScanPrework>(
                                      core::Context(), std::move(lists), "me@corp.example",
                                      ScanPrework::Onboarding{weekly, std::nullopt});
                                }));
    ASSERT_NE(prework, nullptr);
    if (c.confirmed) prework->ConfirmSignals();
    AnalyzeOptions options = Options();
    options.DiscoveryPolicy = c.analysisPolicy;
    auto alone = AnalyzeWithOptions(core::Context(), "eng_1_1", r, weekly, options, nullptr);
    ASSERT_TRUE(alone.ok());
    options.Prework = prework;
    auto early = AnalyzeWithOptions(core::Context(), "eng_1_1", r, weekly, options, nullptr);
    ASSERT_TRUE(early.ok());
    ExpectSame(Whole(*early), Whole(*alone));
    // What the analysis left is still there; what it took, gone.
    const std::vector<discovery::DiscoveredTask> left = prework->JoinOnboarding(nullptr);
    EXPECT_EQ(left.empty(), c.taken);
  }
}

}  // namespace
}  // namespace tessaron::localengine
