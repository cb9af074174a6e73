// The local engine's operations through App, as NewApp builds it: the neighbours' seams faked,
// the runner real (over the local file service, or over a scanner the test holds).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;
namespace le = localengine;
using namespace std::chrono_literals;
using tessaron::testing::kWaitBound;
using tessaron::testing::Record;

// Holds every scan until released, so a test can act while a run is in its scan.
class HeldScanner final : public le::RunScanner {
 public:
  core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                        const localfs::ScanOptions&, localfs::ScanResult* result,
                        const localfs::ProgressFunc&) override {
    calls.Add(roots);
    core::MutexLock lock(mu_);
    while (!released_ && !ctx.Done()) (void)cv_.WaitFor(mu_, 5ms);
    result->Roots = roots;
    return ctx.Err();
  }
  void Release() {
    {
      core::MutexLock lock(mu_);
      released_ = true;
    }
    cv_.NotifyAll();
  }
  Record<std::vector<std::string>> calls;

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  bool released_ TESSARON_GUARDED_BY(mu_) = false;
};

std::string Id(const core::Json& report) { return report.value("run_id", ""); }

struct Event {
  std::string name;
  core::Json payload;
};

class LocalEngineOperations : public testing::BoundAppTest {
 protected:
  void SetUp() override {
    BoundAppTest::SetUp();
    peer_->SetLocalFSHomeDir(home_.home().string());
    peer_->SetLocalFSEmit([this](std::string_view name, const core::Json& payload) {
      if (name.rfind("localfs:engine-", 0) == 0) events_.Add({std::string(name), payload});
    });
    auto& seams = peer_->localfsSeams();
    peer_->setSignedInIdentity({"org_1", "ana@acme.example", "Ana"});
    seams.syncDiscoveryBriefIntoBackend =
        [this](const window::WindowContext&, const core::Context&, const std::string& org,
               const le::DiscoveryBrief& b) { pushes_.Add(org + " " + b.RunID); };
    seams.refreshToolRadarAndHarness = [this](const core::Context&, le::DiscoveryBrief* b) {
      refreshes_.Add(b->RunID);
    };
    seams.indexSignalsIntoLocalSearchAndRadar = [this](const core::Context&, std::string_view label,
                                                       std::string_view,
                                                       const le::BrowserSignals&) -> int64_t {
      indexed_.Add(std::string(label));
      return 1;
    };
  }

  // The runner over a held scanner in place of the local file service.
  void HoldScans() {
    peer_->SetLocalFSEngineFactory([this](std::shared_ptr<localfs::Service>) {
      return le::NewRunner(std::shared_ptr<le::RunScanner>(scanner_));
    });
  }

  core::Json Start(const core::Json& signals = core::Json::object()) {
    auto r = call("LocalFSStartEngineDiscovery", core::Json::array({signals}));
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : core::Json();
  }

  // Waits for the run's ready event and returns its brief.
  core::Json Ready(const std::string& runID) {
    auto isReady = [&](const Event& e) {
      return e.name == "localfs:engine-ready" && e.payload.value("run_id", "") == runID;
    };
    EXPECT_TRUE(events_.WaitCount(1, isReady, kWaitBound, "the ready event"));
    for (const auto& e : events_.All()) {
      if (isReady(e)) return e.payload;
    }
    return {};
  }

  fs::path Folder(const std::string& rel) {
    fs::path p = home_.home() / rel;
    fs::create_directories(p);
    return p;
  }

  std::shared_ptr<HeldScanner> scanner_ = std::make_shared<HeldScanner>();
  Record<Event> events_;
  Record<std::string> pushes_;
  Record<std::string> refreshes_;
  Record<std::string> indexed_;
};

TEST_F(LocalEngineOperations, TheBriefBeforeAnyRunIsEmpty) {
  auto r = call("LocalFSGetDiscoveryBrief", core::Json::array());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ((*r)["run_id"], "");
  EXPECT_EQ((*r)["proposals"], core::Json::array());
  EXPECT_EQ((*r)["profile"]["top_tools"], core::Json::array());
}

TEST_F(LocalEngineOperations, AFolderBothGrantedAndDefaultIsScannedOnce) {
  fs::path docs = Folder("Documents");
  std::ofstream(docs / "tracker.csv") << "PO,Vendor,Status\n4417,Acme,Overdue\n";
  ASSERT_TRUE(peer_->localfsService()->AddRoot(docs.string()).ok());
  fs::path other = Folder("elsewhere/Work");
  ASSERT_TRUE(peer_->localfsService()->AddRoot(other.string() + "/").ok());
  core::Json start = Start();
  EXPECT_EQ(start["stage"], "files");
  EXPECT_EQ(start["done"], false);
  core::Json brief = Ready(Id(start));
  auto roots = brief["scan"]["roots"].get<std::vector<std::string>>();
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{fs::canonical(docs).string(),
                                             fs::canonical(other).string()}));
  // The start report went out as an event too, first.
  EXPECT_EQ(events_.All().front().name, "localfs:engine-progress");
  EXPECT_EQ(events_.All().front().payload, start);
  // The run keeps the grants it covered (and those it did not).
  EXPECT_EQ(peer_->localfsService()->AuthorizedRoots().size(), 2u);
  EXPECT_EQ(refreshes_.All(), std::vector<std::string>{Id(start)});
  EXPECT_EQ(pushes_.All(), std::vector<std::string>{"org_1 " + Id(start)});
  auto latest = call("LocalFSGetDiscoveryBrief", core::Json::array());
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ((*latest)["run_id"], start["run_id"]);
}

TEST_F(LocalEngineOperations, AnUnreadableGrantedFolderStaysGranted) {
  fs::path shared = Folder("Shared");
  auto root = peer_->localfsService()->AddRoot(shared.string());
  ASSERT_TRUE(root.ok());
  fs::path inside = shared / "drafts";
  fs::create_directories(inside);
  ASSERT_FALSE(peer_->localfsService()->PausePaths({inside.string()}));
  fs::permissions(shared, fs::perms::none);
  Folder("Documents");
  core::Json start = Start();
  (void)Ready(Id(start));
  fs::permissions(shared, fs::perms::owner_all);
  auto granted = peer_->localfsService()->AuthorizedRoots();
  EXPECT_NE(std::find(granted.begin(), granted.end(), *root), granted.end());
  EXPECT_TRUE(peer_->localfsService()->IsPaused(inside.string()));
}

TEST_F(LocalEngineOperations, PainGoalPrecedence) {
  struct Case {
    const char* name;
    std::string fed, live, given, want;
  };
  const Case cases[] = {
      {"the given goal wins", "accumulated goal", "live goal", "given goal", "given goal"},
      {"then the live one", "accumulated goal", "live goal", "  ", "live goal"},
      {"then the accumulated one", "accumulated goal", "", "", "accumulated goal"},
  };
  HoldScans();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->localEngine()->Reset();
    peer_->localfsSeams().collectLiveBrowserSignals = [&](const le::BrowserSignals&) {
      le::BrowserSignals s;
      s.UserPainGoal = c.live;
      return s;
    };
    ASSERT_TRUE(call("LocalFSFeedBrowserSignals",
                     core::Json::array({core::Json{{"user_pain_goal", c.fed}}}))
                    .ok());
    Start(core::Json{{"user_pain_goal", c.given}});
    EXPECT_EQ(peer_->localEngine()->SignalsSnapshot().UserPainGoal, c.want);
  }
  scanner_->Release();
}

TEST_F(LocalEngineOperations, CollectorsAreNotToldOfCalendarVisitsOrDownloads) {
  HoldScans();
  Record<size_t> toldMeetings;
  auto& seams = peer_->localfsSeams();
  seams.collectLiveBrowserSignals = [&](const le::BrowserSignals& known) {
    EXPECT_TRUE(known.CalendarEvents.empty() && known.BrowserVisits.empty() &&
                known.BrowserDownloads.empty());
    toldMeetings.Add(known.Meetings.size());
    return le::BrowserSignals{};
  };
  seams.collectEnvAPISignals = [&](const core::Context&, const le::BrowserSignals& known) {
    EXPECT_TRUE(known.CalendarEvents.empty());
    le::BrowserSignals pulled;
    pulled.Emails.push_back({"gmail", "Pulled", "lee@acme.example"});
    pulled.ConnectedTools = {"Gmail"};
    return pulled;
  };
  core::Json given = {
      {"meetings", {{{"provider", "zoom"}, {"title", "Ops"}}}},
      {"calendar_events", {{{"series_id", "s"}, {"title", "Sync"}}}},
      {"chrome_visits", {{{"url", "https://acme.example/po"}}}},
  };
  core::Json start = Start(given);
  EXPECT_EQ(toldMeetings.All(), std::vector<size_t>{1});
  le::BrowserSignals s = peer_->localEngine()->SignalsSnapshot();
  EXPECT_EQ(s.CalendarEvents.size(), 1u);
  EXPECT_EQ(s.BrowserVisits.size(), 1u);
  EXPECT_EQ(s.Emails.size(), 1u);
  EXPECT_EQ(s.ConnectedTools, std::vector<std::string>{"Gmail"});
  EXPECT_EQ(start["threads_analyzed"], 2);
  scanner_->Release();
}

TEST_F(LocalEngineOperations, SignalsFedWhileSignedOutAreStoredNotIndexed) {
  core::Json signals = {{"emails", {{{"provider", "gmail"}, {"subject", "PO 4417"}}}}};
  auto r = call("LocalFSFeedBrowserSignals", core::Json::array({signals}));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(peer_->localEngine()->SignalsSnapshot().Emails.size(), 1u);
  EXPECT_EQ(indexed_.Size(), 0u);
  // A record the engine cannot read is refused whole, and nothing is stored.
  auto bad =
      call("LocalFSFeedBrowserSignals", core::Json::array({core::Json{{"emails", "not a list"}}}));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(peer_->localEngine()->SignalsSnapshot().Emails.size(), 1u);
}

TEST_F(LocalEngineOperations, AFencePausedAtTheStartMeansNoPush) {
  ASSERT_NE(peer_->backend(), nullptr);
  peer_->backend()->scope->pause();
  core::Json start = Start();
  (void)Ready(Id(start));
  peer_->backend()->scope->resume();
  EXPECT_EQ(pushes_.Size(), 0u) << "the brief was pushed into the organisation after the switch";
  EXPECT_EQ(refreshes_.All(), std::vector<std::string>{Id(start)});
}

TEST_F(LocalEngineOperations, AFenceEndedDuringTheRunMeansNoRefreshNoPushButTheBriefIsAnnounced) {
  ASSERT_NE(peer_->backend(), nullptr);
  HoldScans();
  Folder("Documents");
  core::Json start = Start();
  ASSERT_TRUE(scanner_->calls.WaitCount(1, kWaitBound, "the run's scan"));
  peer_->backend()->scope->pause();
  scanner_->Release();
  (void)Ready(Id(start));
  peer_->backend()->scope->resume();
  EXPECT_EQ(pushes_.Size(), 0u);
  EXPECT_EQ(refreshes_.Size(), 0u);
  EXPECT_TRUE(peer_->localEngine()->Latest().second);
}

TEST_F(LocalEngineOperations, ASecondStartOvertakesTheFirstWhoseBriefIsNeverAnnounced) {
  HoldScans();
  Folder("Documents");
  core::Json first = Start();
  ASSERT_TRUE(scanner_->calls.WaitCount(1, kWaitBound, "the first scan"));
  core::Json second = Start();
  ASSERT_TRUE(scanner_->calls.WaitCount(2, kWaitBound, "the second scan"));
  scanner_->Release();
  (void)Ready(Id(second));
  ASSERT_TRUE(peer_->localEngine()->Wait({}).found);
  EXPECT_EQ(events_.Count([](const Event& e) { return e.name == "localfs:engine-ready"; }), 1u);
}

// Nobody was signed in, so a refused call had no session to lose: nothing is torn down, and the
// brief and the stored folder policy stay.
TEST_F(LocalEngineOperations, ARefusedCallWithNobodySignedInKeepsTheBrief) {
  std::vector<std::string> steps;
  core::Mutex mu;
  peer_->SetTrace([&](std::string_view step) {
    core::MutexLock lock(mu);
    steps.emplace_back(step);
  });
  fs::path docs = Folder("Documents");
  ASSERT_TRUE(peer_->localfsService()->AddRoot(docs.string()).ok());
  ASSERT_FALSE(peer_->persistLocalFSPrefs("t-1", "s-1"));
  std::vector<fs::path> policyFiles;
  for (const auto& e : fs::recursive_directory_iterator(home_.config())) {
    if (e.is_regular_file()) policyFiles.push_back(e.path());
  }
  ASSERT_FALSE(policyFiles.empty());
  core::Json start = Start();
  (void)Ready(Id(start));

  peer_->notifyAuthLost();
  {
    core::MutexLock lock(mu);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "teardownLocalFS"), 0);
  }
  EXPECT_TRUE(peer_->localEngine()->Latest().second);
  for (const auto& f : policyFiles) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(MergeEngineRoots, TrimsDropsBlanksAndKeepsCaseDistinctFolders) {
  EXPECT_EQ(mergeEngineRoots({" /home/a/Documents ", "", "/home/a/Work"},
                             {"/home/a/Documents", "/home/a/work", "  "}),
            (std::vector<std::string>{"/home/a/Documents", "/home/a/Work", "/home/a/work"}));
}

}  // namespace
}  // namespace tessaron::desktop
