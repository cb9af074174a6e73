// One analysis of a fixed workspace, held byte for byte: the brief's profile, signals and
// proposals, and the tasks of the onboarding run beneath them. Work on the speed of the analysis
// must leave both exactly as they are; a changed digest prints the new text to compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "backend/platform/discovery/synthetic_events.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {
namespace {

constexpr int64_t kDay = 86'400;
const int64_t kStart = 1'717'398'000;  // 2024-06-03T07:00:00Z, a Monday

core::Time At(int64_t seconds) { return core::FromUnixSeconds(kStart + seconds); }

localfs::FileEntry Sheet(const std::string& folder, const std::string& name, core::Time t) {
  localfs::FileEntry f;
  f.RootPath = "/fixture/Work";
  f.Path = f.RootPath + "/" + folder + "/" + name;
  f.RelPath = folder + "/" + name;
  f.Name = name;
  f.Ext = name.substr(name.rfind('.'));
  f.DirCluster = folder;
  f.Size = 2048;
  f.ModTime = t;
  f.IsSpreadsheet = true;
  f.RecencyScore = 0.5;
  return f;
}

// A weekly tracker and its mail, a monthly invoice run, a standing meeting, exports fetched
// from a portal, and two bursts of saved files (names repeating and all distinct) that the
// onboarding run folds into single episodes.
void Fixture(localfs::ScanResult* scan, BrowserSignals* signals, bool weeklyBursts) {
  scan->ScanID = "scan_fixture";
  scan->Roots = {"/fixture/Work"};
  for (int w = 0; w < 12; ++w) {
    scan->Spreadsheets.push_back(Sheet("Vendors", core::Format("Vendor tracker wk%d.xlsx", w + 1),
                                       At(w * 7 * kDay + 2 * 3600)));
    // The files saved in the minutes before the tracker, some names coming back every week.
    for (int k = 1; weeklyBursts && k <= 30; ++k) {
      std::string name = k % 3 == 0 ? core::Format("Orders %d.csv", k % 5)
                                    : core::Format("export_w%d_%d.csv", w + 1, k);
      scan->Spreadsheets.push_back(
          Sheet("Vendors/exports", name, At(w * 7 * kDay + 2 * 3600 - 20 * k)));
    }
    EmailSignal out;
    out.Provider = "gmail";
    out.Sender = "Me <me@corp.example>";
    out.Recipients = {"dana@acme.example", "lee@acme.example"};
    out.Subject = core::Format("Weekly vendor report wk%d", w + 1);
    out.Snippet = core::Format("Attached the vendor tracker; PO-%d is overdue.", 4400 + w);
    out.SentBody = out.Snippet + " Please confirm the delivery dates.";
    out.IsSent = true;
    out.ReceivedAt = At(w * 7 * kDay + 2 * 3600 + 600);
    signals->Emails.push_back(out);
    EmailSignal in;
    in.Provider = "gmail";
    in.Sender = "Dana Ortiz <dana@acme.example>";
    in.Recipients = {"me@corp.example"};
    in.Subject = core::Format("Re: Weekly vendor report wk%d", w + 1);
    in.Snippet = core::Format("PO-%d ships Thursday.", 4400 + w);
    in.ReceivedAt = At(w * 7 * kDay + 5 * 3600);
    in.IsUnreplied = w % 3 == 0;
    signals->Emails.push_back(in);
    CalendarSignal cal;
    cal.Provider = "google";
    cal.SeriesID = "vendor-sync";
    cal.RRule = "WEEKLY";
    cal.Title = "Vendor sync";
    cal.Organizer = "dana@acme.example";
    cal.Attendees = {"me@corp.example", "dana@acme.example", "lee@acme.example"};
    cal.StartAt = At(w * 7 * kDay + kDay + 3600);
    cal.EndAt = At(w * 7 * kDay + kDay + 5400);
    signals->CalendarEvents.push_back(cal);
    BrowserVisitSignal visit;
    visit.URL = core::Format("https://portal.acme.example/orders/PO-%d", 4400 + w);
    visit.Title = core::Format("PO-%d · Acme portal", 4400 + w);
    visit.VisitedAt = At(w * 7 * kDay + 3600);
    signals->BrowserVisits.push_back(visit);
    BrowserDownloadSignal download;
    download.Filename = core::Format("orders-export-wk%d.csv", w + 1);
    download.SourceURL = "https://portal.acme.example/export?format=csv";
    download.DownloadedAt = At(w * 7 * kDay + 3600 + 120);
    signals->BrowserDownloads.push_back(download);
  }
  for (int m = 0; m < 4; ++m) {
    scan->Spreadsheets.push_back(
        Sheet("Finance", core::Format("Invoice run INV-%d.csv", 1000 + m), At(m * 28 * kDay)));
  }
  for (int n = 0; n < 400; ++n) {
    scan->Spreadsheets.push_back(Sheet(core::Format("Orders/p%d", n / 20),
                                       core::Format("Orders %d.csv", n / 20 % 13),
                                       At(40 * kDay + n % 50)));
    scan->Spreadsheets.push_back(
        Sheet("Exports", core::Format("export_%d.csv", n), At(60 * kDay + n % 90)));
  }
  ChatSignal chat;
  chat.Provider = "slack";
  chat.Channel = "#ops";
  chat.Sender = "Lee";
  chat.Text = "Who owns the vendor tracker update this week?";
  chat.SentAt = At(3 * kDay);
  signals->Chats.push_back(chat);
  scan->TotalFiles = static_cast<int64_t>(scan->Spreadsheets.size());
}

// The brief without what differs between two runs of the same inputs.
std::string StableBrief(const DiscoveryBrief& brief) {
  core::Json j = ToJson(brief);
  j.erase("run_id");
  j.erase("elapsed_ms");
  j.erase("ready_at");
  if (j.contains("profile")) j["profile"].erase("generated_at");
  core::Json kept = core::Json::object();
  for (const char* key : {"profile", "signals", "proposals", "inbox_approval_items"}) {
    if (j.contains(key)) kept[key] = j[key];
  }
  return core::WriteJsonOrNull(kept);
}

struct Digests {
  const char* tasks;
  const char* brief;
};

void ExpectSameRun(bool weeklyBursts, const Digests& want) {
  localfs::ScanResult scan;
  BrowserSignals signals;
  Fixture(&scan, &signals, weeklyBursts);
  AnalyzeOptions options;
  options.UserEmail = "me@corp.example";
  options.HomeDir = "/nonexistent-home";
  options.LLMDisableEnv = true;

  std::vector<discovery::DiscoveredTask> tasks = runHybridOnboardingWithOptions(
      sanitizeScanForEngine(scan), sanitizeSignals(signals), options);
  const std::string tasksText = core::WriteJsonOrNull(discovery::ToJson(tasks));
  EXPECT_EQ(core::Sha256Hex(tasksText), want.tasks) << tasksText;

  auto brief = AnalyzeWithOptions(core::Context(), "eng_1_1", scan, signals, options, nullptr);
  ASSERT_TRUE(brief.ok());
  const std::string briefText = StableBrief(*brief);
  EXPECT_FALSE(brief->Proposals.empty());
  EXPECT_EQ(core::Sha256Hex(briefText), want.brief) << briefText;
}

TEST(AnalysisGolden, AWeeklyTaskFoundInMailAndSheets) {
  ExpectSameRun(false, {"818ce214dca5f1067008e0312694c6c36802729fcddd9ec6336e5bc97616c056",
                        "bae8caa1a0ea7e48a4789c82227519e8b776556e23e36bdb89180fc64e818e51"});
}

TEST(AnalysisGolden, BurstsOfSavedFilesFoldedIntoEpisodes) {
  ExpectSameRun(true, {"4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945",
                       "2a1129897be94f54d8e4f98168bd6518a99bdc5f96d26c15051a23be4f03af97"});
}

// Weekly bursts of thousands of files saved one after another, each in a folder of its own, as
// a large export gives them: episodes and clusters far beyond the few steps of everyday work.
TEST(AnalysisGolden, BurstsOfThousandsOfSavedFiles) {
  localfs::ScanResult scan;
  scan.ScanID = "scan_fixture";
  scan.Roots = {"/fixture/Work"};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 4200; ++k) {
      scan.Spreadsheets.push_back(Sheet(core::Format("Exports/w%d/p%d", w, k),
                                        core::Format("Orders %d.csv", k % 52),
                                        At(w * 7 * kDay + 3600 + k % 900)));
    }
  }
  scan.TotalFiles = static_cast<int64_t>(scan.Spreadsheets.size());
  AnalyzeOptions options;
  options.UserEmail = "me@corp.example";
  const std::string text = core::WriteJsonOrNull(
      discovery::ToJson(runHybridOnboardingWithOptions(sanitizeScanForEngine(scan), {}, options)));
  EXPECT_NE(text, "[]");
  EXPECT_EQ(core::Sha256Hex(text),
            "a541dbcd8d1af7025bcad52b6e84f3e1d7c1658168f0bb2d4573505c00848454")
      << text.substr(0, 600);
}

// A year of everyday activity with recurring tasks woven in, straight into the onboarding run.
TEST(AnalysisGolden, TheOnboardingRunOverAYearOfActivity) {
  discovery::synthetic::Options o;
  o.days = 365;
  o.eventsPerDay = 40;
  std::vector<discovery::RawEvent> events = discovery::synthetic::Generate(o);
  const std::string text = core::WriteJsonOrNull(discovery::ToJson(
      discovery::RunOnboarding(events, discovery::synthetic::kUser, discovery::DefaultPolicy())));
  EXPECT_NE(text, "[]");
  EXPECT_EQ(core::Sha256Hex(text),
            "2ae8246b23e3ca41bb8cc9b837db0f85390b682f3f4910fee5fd5edf8eaa0e9b")
      << text;
}

}  // namespace
}  // namespace tessaron::localengine
