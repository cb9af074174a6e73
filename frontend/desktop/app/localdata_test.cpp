// App's local-file state per identity against a loopback identity provider and backend, real
// policy files under a temporary home, real inotify and in-process stand-ins of the subsystems
// that consume local files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/clock.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "platform/credstore/credstore.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The organisation differs from the tenant on purpose. Policy files go by tenant and subject, and
// with equal values a mix-up of the two would not show.
const char kTenant[] = "tenant-T";
const char kSubject[] = "subject-S";
const char kOrg[] = "org-O";

// Whether a call begins with `prefix`.
auto StartsWith(std::string prefix) {
  // The prefix is moved into the lambda, so the predicate stays valid after this function has
  // returned.
  return [prefix = std::move(prefix)](const std::string& c) { return c.rfind(prefix, 0) == 0; };
}

// Everything the stand-ins see, in order.
class CallLog {
 public:
  // One log takes the entries of every fake, seam and emitted event, so the order between
  // subsystems can be compared and not just the order within one.
  void Add(std::string s) { record_.Add(std::move(s)); }
  std::vector<std::string> Calls() { return record_.All(); }
  // Counts by prefix. "search.IndexRoots" therefore takes in the start and the end line of a run,
  // and "emit" takes in events of every name.
  int Count(const std::string& prefix) { return int(record_.Count(StartsWith(prefix))); }
  ::testing::AssertionResult WaitFor(const std::string& prefix, int n = 1) {
    return record_.WaitCount(size_t(n), StartsWith(prefix), 10s,
                             std::to_string(n) + " x " + prefix);
  }
  void Clear() { record_.Clear(); }

 private:
  testing::Record<std::string> record_;
};

// Shares the test's log by reference, so the log has to outlive it. Besides recording, it can hold
// an index run open and make the wipe fail.
class FakeSearch final : public localsearch::FolderIndex {
 public:
  explicit FakeSearch(CallLog& log) : log_(log) {}
  core::Error IndexRoots(const core::Context& ctx, std::string_view tenant,
                         std::string_view subject, std::string_view,
                         const std::vector<std::string>& roots, localsearch::IndexReport*,
                         const localsearch::IndexProgressFn&) override {
    // Runs are numbered from 1 and leave two lines, such as "search.IndexRoots 1
    // tenant-T/subject-S /x/Reports" and "search.IndexRoots end 1". The number lets a test follow
    // one run while another overlaps it.
    int n = ++runs_;
    log_.Add("search.IndexRoots " + std::to_string(n) + " " + std::string(tenant) + "/" +
             std::string(subject) + " " + (roots.empty() ? "" : roots[0]));
    // A held run ends when its context is cancelled, or after ten seconds. The line below then
    // adds " cancelled", which is how a test tells a replaced run from one that finished.
    if (blockIndex) (void)ctx.WaitFor(10s);
    log_.Add("search.IndexRoots end " + std::to_string(n) + (ctx.Done() ? " cancelled" : ""));
    return {};
  }
  core::Error IndexFile(const core::Context&, std::string_view, std::string_view, std::string_view,
                        std::string_view path) override {
    // Logs the file name alone, because the folder in front of it changes with the temporary home.
    log_.Add("search.IndexFile " + fs::path(path).filename().string());
    return {};
  }
  core::Result<int64_t> TombstonePaths(const core::Context&,
                                       const std::vector<std::string>&) override {
    // Nothing is logged for whole paths. The tests in this fixture look at the tombstone of a
    // single file.
    return int64_t{0};
  }
  core::Result<int64_t> TombstoneAllLocalFiles(const core::Context&) override { return int64_t{0}; }
  core::Error TombstoneFile(const core::Context&, std::string_view path) override {
    log_.Add("search.TombstoneFile " + fs::path(path).filename().string());
    return {};
  }
  bool IsOpen() override { return true; }
  core::Error Close() override {
    log_.Add("search.Close");
    return {};
  }
  core::Error WipeOnSignOut() override {
    // Logged before the error is returned, so a failed wipe still appears in the order of steps.
    log_.Add("search.WipeOnSignOut");
    return wipeErr;
  }
  // Atomic because the test thread sets it while index runs read it on threads of their own.
  std::atomic<bool> blockIndex{false};
  core::Error wipeErr;

 private:
  CallLog& log_;
  std::atomic<int> runs_{0};
};

// The radar hears of a scan after the index run has finished, so its entry shows whether a run
// went on past the index. A cancelled run must leave none.
class FakeRadar final : public localdata::ToolRadarBridge {
 public:
  explicit FakeRadar(CallLog& log) : log_(log) {}
  core::Error IngestSignals(const std::vector<std::string>&, const core::Json&,
                            const localfs::ScanResult&) override {
    log_.Add("radar.IngestSignals");
    return {};
  }
  core::Error WipeOnSignOut() override {
    log_.Add("radar.WipeOnSignOut");
    return {};
  }

 private:
  CallLog& log_;
};

// Its single entry marks the last step of an erase in the tests below.
class FakeDojo final : public searchtools::SearchDojoBridge {
 public:
  explicit FakeDojo(CallLog& log) : log_(log) {}
  void Reset() override { log_.Add("searchDojo.Reset"); }

 private:
  CallLog& log_;
};

// The fixture's factory makes this in place of the real engine, so a reset shows up in the log and
// nothing is computed.
class FakeEngine final : public localdata::EngineRunner {
 public:
  explicit FakeEngine(CallLog& log) : log_(log) {}
  void Reset() override { log_.Add("engine.Reset"); }

 private:
  CallLog& log_;
};

// Drives an App through its test peer, with no window: the tests start hydration, teardown, folder
// batches and index runs themselves and read the outcome from one log. Background threads write to
// that log and to the events, so a test waits for an entry before it compares and clears the log
// to set a new starting point.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idp_ = std::make_unique<testing::FakeIdp>("client-localfs");
    ASSERT_FALSE(idp_->Start());
    server_.AddService(&authSvc_);
    ASSERT_FALSE(server_.Start());
    browser_ = std::make_unique<testing::TestBrowser>(true);

    // As NewApp builds it: the sign-in manager, the backend connection, the service.
    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
    ASSERT_FALSE(testing::SignInThrough(
        *peer_, *idp_, "client-localfs",
        [this](const std::string& url) { browser_->Opener()(url); }, server_,
        testing::InMemory(&clock_)));
    testing::ClearAuthorizationOnRevocation(*peer_);
    (void)peer_->localfsService();
    search_ = std::make_shared<FakeSearch>(log_);
    peer_->SetLocalFSBridges(search_, std::make_shared<FakeRadar>(log_),
                             std::make_shared<FakeDojo>(log_));
    // Connector ingest's own bridge, as NewApp makes it.
    peer_->buildIngestStatus();
    peer_->SetLocalFSEngineFactory(
        [this](std::shared_ptr<localfs::Service>) { return std::make_shared<FakeEngine>(log_); });
    auto& seams = peer_->localfsSeams();
    // From here on each seam logs its name in place of the subsystem's work. The names appear word
    // for word in the expected order of the erase test, so a renamed entry has to change in both
    // places.
    seams.recordLocalFSEventToChatDojo = [this](std::string_view name, const core::Json&) {
      log_.Add("chatDojo.record " + std::string(name));
    };
    seams.resetChatDojo = [this] { log_.Add("resetChatDojo"); };
    seams.eraseChatDojoTraces = [this] { log_.Add("eraseChatDojoTraces"); };
    seams.resetProductionDojoState = [this] { log_.Add("resetProductionDojoState"); };
    seams.wipeApprovedDraftsDir = [this] { log_.Add("wipeApprovedDraftsDir"); };
    seams.clearBrowserNeedsLogin = [this] { log_.Add("clearBrowserNeedsLogin"); };
    seams.clearPilotDashboards = [this] { log_.Add("clearPilotDashboards"); };
    seams.resetOnboardingSync = [this] { log_.Add("resetOnboardingSync"); };
    // Index runs need a session here as well. The check asks the real sign-in manager, so signing
    // out during a test closes the way to the index.
    seams.ensureLocalSearchReady =
        [this](const core::Context&) -> core::Result<identity::Identity> {
      if (!peer_->auth()->SignedIn()) return core::Error::New("localsearch: permission denied");
      return identity::Identity{kTenant, kSubject, "1"};
    };
    peer_->SetLocalFSEmit([this](std::string_view name, const core::Json& payload) {
      // Events may come from several threads, hence the lock. The payload is stored before the log
      // line, so a test woken by WaitFor on "emit ..." finds that payload with LastEvent.
      std::lock_guard<std::mutex> l(eventsMu_);
      events_.emplace_back(std::string(name), payload);
      log_.Add("emit " + std::string(name));
    });

    // Two files and one subfolder. The folder-watch tests count directories from here: Reports and
    // Q3 make two.
    rootA_ = (home_.work() / "Reports").string();
    fs::create_directories(rootA_ + "/Q3");
    std::ofstream(rootA_ + "/Q3/budget.csv") << "month,total\nJan,1\n";
    std::ofstream(rootA_ + "/notes.txt") << "notes\n";
  }
  void TearDown() override {
    // The hook may refer to locals of the finished test, so it is removed before the teardown can
    // call it. Tasks are stopped while the log and the event list still exist.
    peer_->localfsSeams().at = nullptr;
    (void)peer_->teardownLocalFS(false);
    peer_->stopLocalFSTasks();
  }

  std::string PolicyPath(const std::string& tenant, const std::string& subject) {
    auto p = localfs::PrefsPathForIdentity("", tenant, subject);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : "";
  }
  // Writes the file without going through the app, as an earlier run would have left it. The lists
  // are stored as given, so a test can put in duplicates or paths outside the roots.
  void WritePolicy(const std::string& tenant, const std::string& subject,
                   std::vector<std::string> roots, std::vector<std::string> paused = {},
                   std::vector<std::string> excluded = {}) {
    localfs::PersistedPrefs p;
    p.Version = 1;
    p.Roots = std::move(roots);
    p.PausedPaths = std::move(paused);
    p.ExcludedPaths = std::move(excluded);
    ASSERT_FALSE(localfs::SavePrefsAtomic(PolicyPath(tenant, subject), p));
  }
  // Signs in; the identity lookup starts the hydration, which ends with the key set.
  // With a policy, it waits for the hydration's inventory as well, the hydration's last step.
  void SignInAndHydrate(bool withPolicy = true) {
    AuthResult in = app_->SignIn(ctx_);
    ASSERT_FALSE(in.err) << in.err.text();
    // The key is set late in the hydration but not at its very end, so a test with a policy waits
    // for the inventory event too. Without a policy no such event comes, and waiting for it would
    // time out.
    ASSERT_TRUE(WaitKey(Key(kTenant, kSubject)));
    if (withPolicy) {
      ASSERT_TRUE(log_.WaitFor("emit localfs:inventory-changed"));
    }
  }
  // The separator is a char and not a string literal: appending "\0" as a C string would add
  // nothing and run the two parts together.
  static std::string Key(const std::string& t, const std::string& s) { return t + '\0' + s; }
  ::testing::AssertionResult WaitKey(const std::string& key) {
    return testing::WaitUntil([&] { return peer_->localfsHydratedKey() == key; }, 10s,
                              "the hydrated key");
  }
  int Events(const std::string& name) {
    std::lock_guard<std::mutex> l(eventsMu_);
    return int(std::count_if(events_.begin(), events_.end(),
                             [&](const auto& e) { return e.first == name; }));
  }
  // Searches from the newest entry back, and gives null when the event has not come.
  core::Json LastEvent(const std::string& name) {
    std::lock_guard<std::mutex> l(eventsMu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return nullptr;
  }
  std::vector<std::string> Roots() { return peer_->localfsService()->AuthorizedRoots(); }

  // Declared first and so destroyed last. The app at the end of the list goes before the log, the
  // events and the folders that its work may still touch.
  testing::TempHome home_;
  core::ManualClock clock_;
  std::unique_ptr<testing::FakeIdp> idp_;
  testing::FakeIdentity authSvc_{testing::Person(kSubject, kTenant, kOrg)};
  testing::FakeBackend server_;
  std::unique_ptr<testing::TestBrowser> browser_;
  core::Context ctx_;
  CallLog log_;
  std::shared_ptr<FakeSearch> search_;
  std::mutex eventsMu_;
  std::vector<std::pair<std::string, core::Json>> events_;
  std::string rootA_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
};

TEST_F(LocalFilesTest, HydrationRestoresThePolicyAndKeepsAnUnavailableRoot) {
  // This folder is not created, so its grant is unavailable. `outside` does exist but is not
  // granted, which gives its pause a different reason to be dropped.
  std::string unplugged = (home_.work() / "Unplugged").string();
  std::string outside = (home_.work() / "Elsewhere").string();
  fs::create_directories(outside);
  // rootA_ is listed twice to show that a repeated grant is restored once. The pauses cover a
  // granted root, a folder outside the roots and an unavailable root.
  WritePolicy(kTenant, kSubject, {rootA_, unplugged, rootA_},
              {rootA_ + "/Q3", outside, unplugged + "/Old"}, {unplugged + "/Private"});
  SignInAndHydrate();

  EXPECT_EQ(Roots(), std::vector<std::string>{rootA_});
  localfs::ExportedPrefs prefs = peer_->localfsService()->ExportPrefs();
  EXPECT_EQ(prefs.PausedPaths, std::vector<std::string>{rootA_ + "/Q3"})
      << "a paused path outside the roots is dropped";
  // The unplugged folder is missing from the active roots but is remembered separately, so it can
  // be shown to the user and saved again.
  EXPECT_EQ(peer_->localfsUnavailableRoots(), std::vector<std::string>{unplugged});
  ASSERT_TRUE(log_.WaitFor("emit localfs:inventory-changed"));
  core::Json inv = LastEvent("localfs:inventory-changed");
  EXPECT_EQ(inv["unavailable_roots"], core::Json::array({unplugged}));
  EXPECT_EQ(inv["roots"], core::Json::array({rootA_}));
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 1"));
  EXPECT_EQ(log_.Count("search.IndexRoots 1 tenant-T/subject-S " + rootA_), 1);
  EXPECT_NE(peer_->localfsFolderWatch(), nullptr) << "the granted root is watched";

  // The next save keeps the unavailable grant with its paths.
  ASSERT_FALSE(peer_->persistLocalFSPrefs(kTenant, kSubject));
  auto saved = localfs::LoadPrefs(PolicyPath(kTenant, kSubject));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Prefs.Roots, (std::vector<std::string>{rootA_, unplugged}));
  EXPECT_EQ(saved->Prefs.PausedPaths,
            (std::vector<std::string>{rootA_ + "/Q3", unplugged + "/Old"}));
  EXPECT_EQ(saved->Prefs.ExcludedPaths, std::vector<std::string>{unplugged + "/Private"});

  // Disconnected by the user, it leaves the policy.
  EXPECT_TRUE(peer_->forgetUnavailableLocalFSRoot(unplugged));
  ASSERT_FALSE(peer_->persistLocalFSPrefs(kTenant, kSubject));
  saved = localfs::LoadPrefs(PolicyPath(kTenant, kSubject));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Prefs.Roots, std::vector<std::string>{rootA_});
  EXPECT_EQ(saved->Prefs.ExcludedPaths, std::vector<std::string>{});
  // Put back by hand so that the return to this identity further down finds an unplugged root once
  // more.
  WritePolicy(kTenant, kSubject, {rootA_, unplugged}, {rootA_ + "/Q3", unplugged + "/Old"});

  // Twice for the same identity: nothing happens.
  log_.Clear();
  // The hydrated key already names this identity, so the call ends before any scan, event or index
  // run. The empty log below shows that.
  peer_->hydrateLocalFSForIdentity(kTenant, kSubject, peer_->identityGen(), true);
  EXPECT_EQ(log_.Calls(), std::vector<std::string>{});

  // Another identity: its roots and paths replace these.
  std::string rootB = (home_.work() / "Other").string();
  fs::create_directories(rootB);
  WritePolicy(kTenant, "subject-2", {rootB});
  // The session still belongs to the first subject. With the last argument false the hydration
  // goes ahead all the same, so a change of identity can be tested without a second sign-in.
  peer_->hydrateLocalFSForIdentity(kTenant, "subject-2", 0, false);
  EXPECT_EQ(Roots(), std::vector<std::string>{rootB});
  EXPECT_EQ(peer_->localfsService()->ExportPrefs().PausedPaths, std::vector<std::string>{});
  EXPECT_EQ(peer_->localfsUnavailableRoots(), std::vector<std::string>{});
  EXPECT_EQ(peer_->localfsHydratedKey(), Key(kTenant, "subject-2"));

  // The unplugged drive comes back: the next batch of the folder watcher scans it again.
  peer_->hydrateLocalFSForIdentity(kTenant, kSubject, 0, false);
  EXPECT_EQ(peer_->localfsUnavailableRoots(), std::vector<std::string>{unplugged});
  // Creating the folder stands for plugging the drive in again. The batch that follows names no
  // files and asks for a rescan, which is enough to try the unavailable roots.
  fs::create_directories(unplugged + "/Old");
  peer_->handleFolderWatchBatch({}, true);
  EXPECT_EQ(Roots(), (std::vector<std::string>{rootA_, unplugged}));
  EXPECT_EQ(peer_->localfsUnavailableRoots(), std::vector<std::string>{});
  // The pause was kept with the unavailable grant and applies again as soon as the root is back.
  EXPECT_TRUE(peer_->localfsService()->IsPaused(unplugged + "/Old"));
}

TEST_F(LocalFilesTest, HydrationWithoutAPolicyFileOnlySetsTheKey) {
  SignInAndHydrate(false);
  EXPECT_EQ(Roots(), std::vector<std::string>{});
  EXPECT_EQ(peer_->localfsFolderWatch(), nullptr);
  // No grants means no index run, and the sequence number shows that none was even launched.
  EXPECT_EQ(peer_->localSearchBgSeq(), 0u);
  EXPECT_EQ(Events("localfs:inventory-changed"), 0);
  // Signing in does not create a policy. A file appears once there is something to save.
  EXPECT_FALSE(fs::exists(PolicyPath(kTenant, kSubject)));
}

TEST_F(LocalFilesTest, SignOutDuringTheRescanLeavesNothingOfTheIdentity) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  // Clears the hydrated key but keeps the policy file. Otherwise the hydration below would stop at
  // once, taking the identity for one already loaded.
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  log_.Clear();
  peer_->localfsSeams().at = [this](std::string_view point, const core::Context&) {
    // Signs out from inside the hydration, after the scan and before its results are put to use.
    // The identity has changed by then, so the rest must not go ahead.
    if (point == "rescanned") (void)app_->SignOut(ctx_);
  };
  peer_->hydrateLocalFSForIdentity(kTenant, kSubject, peer_->identityGen(), true);
  // The roots were restored before the scan and have to be taken back as well, not just left
  // without a key.
  EXPECT_EQ(Roots(), std::vector<std::string>{});
  EXPECT_EQ(peer_->localfsHydratedKey(), "");
  EXPECT_EQ(log_.Count("search.IndexRoots"), 0);
  EXPECT_EQ(log_.Count("emit localfs:inventory-changed"), 0);
}

TEST_F(LocalFilesTest, ATeardownAfterTheLastIdentityCheckIsNotUndone) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  // As in the test before, the key has to be cleared so that the hydration really runs.
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  log_.Clear();
  // The identity fields stay as they are, so only the teardown count can tell.
  peer_->localfsSeams().at = [this](std::string_view point, const core::Context&) {
    if (point == "checked") {
      // Erases in the gap between the last look at the identity and the final step. The session
      // goes on, so a comparison of identities would notice nothing here.
      EXPECT_FALSE(peer_->eraseLocalData());
    }
  };
  peer_->hydrateLocalFSForIdentity(kTenant, kSubject, peer_->identityGen(), true);
  EXPECT_EQ(peer_->localfsHydratedKey(), "") << "the key of the identity torn down came back";
  EXPECT_EQ(Roots(), std::vector<std::string>{});
  EXPECT_EQ(peer_->localSearchBgSeq(), 1u) << "only the sign-in's own hydration ran an index run";
  EXPECT_EQ(log_.Count("search.IndexRoots"), 0) << "the erased index was reopened";
  EXPECT_EQ(log_.Count("emit localfs:inventory-changed"), 0);
  // The erase ran once, inside the hook, and the log shows no index run after it, so the wiped
  // index has not been filled again.
  EXPECT_EQ(log_.Count("search.WipeOnSignOut"), 1);
  EXPECT_FALSE(fs::exists(PolicyPath(kTenant, kSubject)));
}

TEST_F(LocalFilesTest, TeardownWithWipeErasesTheIdentityInOrder) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  (void)peer_->ensureLocalFSWatcher();
  // The sign-in's index run has to reach its end, or its line could land in the log after the
  // clearing below.
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end"));
  // A teardown without wipe clears the key; the policy file and the index stay.
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  // Policy and index survive a teardown without wipe, and just the state in memory goes. This also
  // sets up the erase below, which has to find its identity with no key present.
  EXPECT_TRUE(fs::exists(PolicyPath(kTenant, kSubject)));
  EXPECT_EQ(log_.Count("search.WipeOnSignOut"), 0);
  // The policy file is (T, S) while the organisation is O: the identity whose policy was loaded
  // last is still named, though a teardown without wipe cleared the key.
  (void)peer_->ensureLocalFSEngine();
  log_.Clear();
  ASSERT_FALSE(peer_->eraseLocalData());
  EXPECT_FALSE(fs::exists(PolicyPath(kTenant, kSubject)));
  // The full list is compared, so a step that is added, dropped or moved fails here. The engine
  // comes first, the other subsystems follow, and the index and the radar are wiped near the end.
  // The index is wiped here and no separate Close is logged.
  EXPECT_EQ(log_.Calls(), (std::vector<std::string>{
                              "engine.Reset", "clearBrowserNeedsLogin", "clearPilotDashboards",
                              "resetOnboardingSync", "resetChatDojo", "resetProductionDojoState",
                              "wipeApprovedDraftsDir", "eraseChatDojoTraces",
                              "search.WipeOnSignOut", "radar.WipeOnSignOut", "searchDojo.Reset"}));
}

TEST_F(LocalFilesTest, TeardownWithoutWipeKeepsThePolicyForTheNextHydration) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end"));
  // The run goes on past the index (its event, the radar) until its entry goes.
  ASSERT_TRUE(testing::WaitUntil([&] { return peer_->localSearchBgSize() == 0; }, 10s,
                                 "the index run to end"));
  (void)peer_->ensureLocalFSEngine();
  // Cleared once the run has gone and the engine exists, so the list below holds the teardown's
  // own steps and nothing late from the hydration.
  log_.Clear();
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  // Local data alone: the other subsystems have their own steps in each table.
  EXPECT_EQ(log_.Calls(), (std::vector<std::string>{"engine.Reset", "search.Close"}));
  EXPECT_EQ(Roots(), std::vector<std::string>{});
  EXPECT_EQ(peer_->localfsHydratedKey(), "");
  EXPECT_TRUE(fs::exists(PolicyPath(kTenant, kSubject)));
  // The key is gone but the file is there, so the same identity hydrates again and gets its root
  // back.
  peer_->hydrateLocalFSForIdentity(kTenant, kSubject, peer_->identityGen(), true);
  EXPECT_EQ(Roots(), std::vector<std::string>{rootA_});
}

TEST_F(LocalFilesTest, AFailedWipeIsReportedAndEveryLaterStepStillRuns) {
  SignInAndHydrate(false);
  // A folder with something in it where the policy file should be cannot be wiped.
  std::string path = PolicyPath(kTenant, kSubject);
  // Removing a folder that is not empty fails, so the policy step of the erase fails whatever
  // rights the test runs with.
  fs::create_directories(path);
  std::ofstream(path + "/keep") << "x";
  // A second failure in a later step, to show that the first one neither stops the erase nor hides
  // what follows.
  search_->wipeErr = core::Error::New("localsearch: database is locked");
  log_.Clear();
  core::Error err = peer_->eraseLocalData();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("localfs: local data could not be fully erased: ", 0), 0u)
      << err.text();
  // The failures are joined with "; ", so finding the index error behind that separator shows that
  // another error stands before it.
  EXPECT_NE(err.text().find("; localsearch: database is locked"), std::string::npos) << err.text();
  auto calls = log_.Calls();
  // Compares the last three entries alone. The steps after the failed policy removal are what
  // matters here, and the full order has a test of its own.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"search.WipeOnSignOut", "radar.WipeOnSignOut",
                                      "searchDojo.Reset"}));
}

TEST_F(LocalFilesTest, ANewIndexRunCancelsThePreviousAndTeardownWaitsForBoth) {
  SignInAndHydrate(false);
  // Held runs end by cancellation, which keeps the first one alive long enough for the second to
  // replace it.
  search_->blockIndex = true;
  peer_->launchIndexLocalRootsIntoSearch({rootA_}, {});
  // The prefix matches the start line of run 1 and not its end line, which reads "end 1". Waiting
  // for it makes sure the first run is inside the index before it is replaced.
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots 1"));
  peer_->launchIndexLocalRootsIntoSearch({rootA_}, {});
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 1 cancelled"));
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots 2"));
  // The first run's entry goes when it ends; the second's is still there.
  EXPECT_TRUE(testing::WaitUntil([&] { return peer_->localSearchBgSize() == 1; }, 10s,
                                 "the first run's entry to go"));
  EXPECT_EQ(peer_->localSearchBgSize(), 1u);
  // The sequence number counts launches and does not fall when a run ends, while the size counts
  // entries still present: two launched, one left.
  EXPECT_EQ(peer_->localSearchBgSeq(), 2u);
  peer_->launchIndexLocalRootsIntoSearch({rootA_}, {});
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 2 cancelled"));
  // Nothing has ended the third run, which is still held. The teardown has to cancel it and wait,
  // or its end line would be missing from the log below.
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  // Teardown returned only after every run had ended.
  EXPECT_EQ(log_.Count("search.IndexRoots end 3"), 1);
  EXPECT_EQ(peer_->localSearchBgSize(), 0u);
  EXPECT_EQ(log_.Count("radar.IngestSignals"), 0) << "a cancelled run goes no further";
}

TEST_F(LocalFilesTest, ADeletedWatchedWorkbookIsUnwatchedAndTombstoned) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  auto sheets = peer_->ensureLocalFSWatcher();
  ASSERT_TRUE(sheets.ok());
  std::string book = rootA_ + "/Q3/budget.csv";
  ASSERT_TRUE((*sheets)->WatchFile(ctx_, book).ok());
  log_.Clear();
  // A real deletion, reported by inotify, and not a call to the handler. This covers the way from
  // the file system to the index.
  ASSERT_EQ(::unlink(book.c_str()), 0);
  ASSERT_TRUE(log_.WaitFor("emit localfs:inventory-changed"));
  auto calls = log_.Calls();
  // Gives the position of the first equal entry, or the end when there is none.
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c); };
  EXPECT_NE(at("search.TombstoneFile budget.csv"), calls.end());
  // Order is compared by position. The inventory event is the signal to read again, so the index
  // must have dropped the file by then. The event is known to be in the log from the wait above.
  EXPECT_LT(at("search.TombstoneFile budget.csv"), at("emit localfs:inventory-changed"));
  EXPECT_EQ((*sheets)->WatchedFiles(), std::vector<std::string>{});
}

TEST_F(LocalFilesTest, AFolderChangeRescansResyncsIndexesAndEmits) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 1"));
  fs::create_directories(rootA_ + "/Q4");
  // The content is no workbook, which does not matter here: the inventory has to list the file,
  // not read it.
  std::ofstream(rootA_ + "/Q4/forecast.xlsx") << "not really a workbook";
  log_.Clear();
  // An empty batch with the rescan flag set makes the app look at the roots again without being
  // told what changed.
  peer_->handleFolderWatchBatch({}, true);
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 2"));
  EXPECT_EQ(log_.Count("emit localfs:inventory-changed"), 1);
  core::Json inv = LastEvent("localfs:inventory-changed");
  bool listed = false;
  for (const auto& f : inv["files"]) listed |= f["name"] == "forecast.xlsx";
  EXPECT_TRUE(listed) << "the rescan did not find the new file";
  // Reports, Q3 and the new Q4 make three. The folder watcher has to be brought in line with the
  // tree after a rescan, or changes in Q4 would go unnoticed.
  EXPECT_GE(peer_->localfsFolderWatch()->WatchedDirCount(), 3) << "Q4 is not watched";
}

TEST_F(LocalFilesTest, TeardownDuringABatchsLongRescanEndsItAndNothingFollows) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 1"));
  // Atomic because the folder watcher's thread sets it and the test thread reads it.
  std::atomic<bool> cancelled{false};
  peer_->localfsSeams().at = [&](std::string_view point, const core::Context& ctx) {
    if (point != "batch-rescan") return;
    // Logged before the wait, so the test knows that the batch is inside its rescan when it calls
    // for the teardown.
    log_.Add("batch rescanning");
    // A rescan that would take long; it ends when its context does.
    cancelled = ctx.WaitFor(30s);
  };
  log_.Clear();
  std::ofstream(rootA_ + "/fresh.txt") << "new";  // inotify delivers a batch
  ASSERT_TRUE(log_.WaitFor("batch rescanning"));
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(peer_->teardownLocalFS(false));
  // The hook would wait for 30 seconds by itself. Ending well below that shows that the teardown
  // cancelled the rescan and did not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(cancelled);
  // Any event counts here, as the prefix covers every name. The cancelled batch must neither
  // report to the page nor index the new file.
  EXPECT_EQ(log_.Count("emit"), 0);
  EXPECT_EQ(log_.Count("search.IndexFile"), 0);
}

TEST_F(LocalFilesTest, TheEventRoad) {
  // No window and no injected emitter: dropped, but the chat dojo still gets its copy.
  peer_->SetLocalFSEmit(nullptr);
  peer_->emitLocalFSEvent("localfs:watch-error", core::Json::object());
  EXPECT_EQ(log_.Calls(), std::vector<std::string>{"chatDojo.record localfs:watch-error"});
  log_.Clear();
  peer_->SetLocalFSEmit(
      [this](std::string_view name, const core::Json&) { log_.Add("emit " + std::string(name)); });
  // Each event goes to the chat dojo first and to the page after it. The expected list below fixes
  // that order for two events in a row.
  peer_->emitLocalFSEvent("localfs:dashboard-updated", core::Json::object());
  peer_->emitLocalFSEvent("localfs:engine-ready", core::Json::object());
  EXPECT_EQ(log_.Calls(),
            (std::vector<std::string>{
                "chatDojo.record localfs:dashboard-updated", "emit localfs:dashboard-updated",
                "chatDojo.record localfs:engine-ready", "emit localfs:engine-ready"}));
}

// One save of a pinned workbook: the page has its dashboard event before the index sees the file,
// and the file is indexed once, though the folder watcher reports the same save.
TEST_F(LocalFilesTest, APinnedWorkbooksSaveIsIndexedOnceAfterItsEvent) {
  WritePolicy(kTenant, kSubject, {rootA_});
  SignInAndHydrate();
  ASSERT_TRUE(log_.WaitFor("search.IndexRoots end 1"));
  const std::string book = rootA_ + "/Q3/budget.csv";
  auto sheets = peer_->ensureLocalFSWatcher();
  ASSERT_TRUE(sheets.ok());
  // The workbook is now seen twice: by the sheet watcher because it is pinned, and by the folder
  // watcher because it lies under a granted root.
  ASSERT_TRUE((*sheets)->WatchFile(ctx_, book).ok());
  log_.Clear();
  // One append makes one save, which both watchers report on their own.
  std::ofstream(book, std::ios::app) << "Feb,2\n";
  ASSERT_TRUE(log_.WaitFor("search.IndexFile budget.csv"));
  // Both watchers have had their say: the folder watcher's batch ends with its inventory.
  ASSERT_TRUE(log_.WaitFor("emit localfs:inventory-changed"));
  auto calls = log_.Calls();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c); };
  // Checked first so that the comparison below works on a real entry and a missing event is named
  // as such.
  ASSERT_NE(at("emit localfs:dashboard-updated"), calls.end());
  EXPECT_LT(at("emit localfs:dashboard-updated"), at("search.IndexFile budget.csv"));
  // The second report of the same save must be recognised. Two entries here would mean that both
  // ways had indexed the file.
  EXPECT_EQ(log_.Count("search.IndexFile budget.csv"), 1);
  // An event for the same unchanged file indexes nothing again.
  peer_->emitLocalFSEvent("localfs:dashboard-updated", core::Json{{"file_path", book}});
  // Ends the background work that the extra event may have started, so the count below is final
  // and not just early.
  peer_->stopLocalFSTasks();
  EXPECT_EQ(log_.Count("search.IndexFile budget.csv"), 1);
}

}  // namespace
}  // namespace tessaron::desktop
