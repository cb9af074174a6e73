// The local-file operations as the page calls them: App bound to the headless shell, signed in
// against a loopback identity provider and backend where a case needs a session, with real
// folders, policy files and spreadsheets under a temporary home, a recording stand-in for local
// search, and a stand-in for xdg-open on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localpreview/localpreview.h"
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

// Tenant and subject together pick the policy file, so PolicyPath, the person served by authSvc_
// and the identity given to local search must all use this pair. If one differs, the tests read a
// policy other than the one the app saves.
const char kTenant[] = "tenant-T";
const char kSubject[] = "subject-S";

// Whether an answer is the refusal whose text begins so.
::testing::AssertionResult Refused(const core::Json& answer, const std::string& prefix) {
  // rfind with start position 0 can match at the beginning alone, which makes it a prefix test.
  // The is_string check comes first because get would throw on an object or null answer, and a
  // test should fail with the answer printed instead.
  if (answer.is_string() && answer.get<std::string>().rfind("error: " + prefix, 0) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << answer << " is not the refusal " << prefix;
}

// Local search as far as local files reach it: what it was asked, in order.
class RecordingSearch final : public localsearch::FolderIndex {
 public:
  // The report and the progress callback are left untouched, so a caller sees a run that succeeds
  // at once. Roots are joined with commas: {"/a", "/b"} is kept as "IndexRoots /a,/b".
  core::Error IndexRoots(const core::Context&, std::string_view, std::string_view, std::string_view,
                         const std::vector<std::string>& roots, localsearch::IndexReport*,
                         const localsearch::IndexProgressFn&) override {
    add("IndexRoots " + join(roots));
    return {};
  }
  // Single-file indexing succeeds without a record, so an expectation on the recorded calls cannot
  // tell whether it happened.
  core::Error IndexFile(const core::Context&, std::string_view, std::string_view, std::string_view,
                        std::string_view) override {
    return {};
  }
  core::Result<int64_t> TombstonePaths(const core::Context&,
                                       const std::vector<std::string>& paths) override {
    // This entry and the one of TombstoneAllLocalFiles both begin with "Tombstone", so
    // Calls("Tombstone") returns the two kinds together in call order. The disconnect cases rely
    // on that.
    add("TombstonePaths " + join(paths));
    return int64_t{0};
  }
  core::Result<int64_t> TombstoneAllLocalFiles(const core::Context&) override {
    add("TombstoneAllLocalFiles");
    return int64_t{0};
  }
  core::Error TombstoneFile(const core::Context&, std::string_view) override { return {}; }
  bool IsOpen() override { return true; }
  core::Error Close() override { return {}; }
  // An empty wipeErr means success. A test that sets it makes the erase step of reset fail with
  // that text.
  core::Error WipeOnSignOut() override { return wipeErr; }

  // Filters by prefix and keeps the recorded order, so a test can compare the exact sequence of
  // one family of calls without seeing the others.
  std::vector<std::string> Calls(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls.All()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  void Clear() { calls.Clear(); }
  core::Error wipeErr;
  // Public so that MutationTable can wait on the record itself: index runs reach it from a
  // background task, some time after the page's call has returned.
  testing::Record<std::string> calls;

 private:
  static std::string join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
  }
  void add(std::string s) { calls.Add(std::move(s)); }
};

// Runs a whole App with its page: operations are registered as bindings, a headless shell runs
// them on its own thread, and the tests call them by name through CallFromPage. The app starts
// signed out. Tests that need a session call SignIn, and the others show what local files do
// without one.
class LocalFSOpsTest : public ::testing::Test {
 protected:
  // The order matters. The identity provider and backend are up before the sign-in parts are wired
  // to them, the bridges and seams are set before the page can call anything, and the bindings are
  // filled before the window options are made from them.
  void SetUp() override {
    idp_ = std::make_unique<testing::FakeIdp>("client-localfs-ops");
    ASSERT_FALSE(idp_->Start());
    server_.AddService(&authSvc_);
    ASSERT_FALSE(server_.Start());
    browser_ = std::make_unique<testing::TestBrowser>(true);
    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
    // This wires the sign-in parts and leaves the app signed out, which the preview test relies on
    // when it first expects a refusal. The clock is handed over by address, so it has to outlive
    // the app.
    ASSERT_FALSE(testing::SignInThrough(
        *peer_, *idp_, "client-localfs-ops",
        [this](const std::string& url) { browser_->Opener()(url); }, server_,
        testing::InMemory(&clock_)));
    testing::ClearAuthorizationOnRevocation(*peer_);
    search_ = std::make_shared<RecordingSearch>();
    // Just local search gets a fake here. The other two bridges are null, so these tests cover
    // local files with neither of them present.
    peer_->SetLocalFSBridges(search_, nullptr, nullptr);
    // Replaces the readiness check of local search. It still refuses without a session, as
    // background indexing is tied to an identity, and otherwise names the same tenant and subject
    // as the policy file.
    peer_->localfsSeams().ensureLocalSearchReady =
        [this](const core::Context&) -> core::Result<identity::Identity> {
      if (!peer_->auth()->SignedIn()) return core::Error::New("localsearch: permission denied");
      return identity::Identity{kTenant, kSubject, "1"};
    };

    // The tree holds two files, Q3/budget.csv and notes.txt, and one subfolder. Expected totals
    // such as total_files == 2 are counted from here, so a file added here changes several tests.
    root_ = (home_.work() / "Reports").string();
    fs::create_directories(root_ + "/Q3");
    std::ofstream(root_ + "/Q3/budget.csv") << "month,total\nJan,10\nFeb,12\n";
    std::ofstream(root_ + "/notes.txt") << "notes\n";

    registerOperations(*app_, bindings_);
    auto wo = desktopWindowOptions(*app_, bindings_, assets_,
                                   singleInstanceID("test", "localfs-ops"), {});
    shell_ = std::make_unique<window::Shell>(std::move(wo), window::Shell::Kind::kHeadless);
    // Run keeps its thread until the shell is closed, so it gets one of its own and the test
    // thread stays free to make calls as the page.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    // The tests speak for the page, so none of them starts before it has loaded.
    ASSERT_TRUE(shell_->WaitPageLoaded(5s));
  }
  // The hook goes first because it may hold references to locals of a test body that has already
  // returned. Closing the shell then lets Run end so the thread can be joined, since destroying a
  // joinable std::thread terminates the program. Background tasks are stopped last, when no page
  // call can start new ones.
  void TearDown() override {
    peer_->localfsSeams().at = nullptr;
    shell_->Close();
    if (runner_.joinable()) runner_.join();
    peer_->stopLocalFSTasks();
  }

  core::Result<core::Json> Call(const std::string& name, core::Json args = core::Json::array()) {
    return shell_->CallFromPage(name, args);
  }
  // The call's answer, or its error's text as a string.
  core::Json Answer(const std::string& name, core::Json args = core::Json::array()) {
    // Folding errors into strings lets one EXPECT_EQ cover success and failure. The "error: "
    // prefix keeps them apart from answers that are strings themselves, such as a chosen folder.
    // An operation without a result answers null, which the tests compare with nullptr.
    auto r = Call(name, std::move(args));
    return r.ok() ? *r : core::Json("error: " + r.error().text());
  }
  // The sign-in returns before the saved local-file state is loaded. Waiting for the hydrated key
  // keeps that background load from overlapping with the test's own changes.
  void SignIn() {
    AuthResult in = app_->SignIn(ctx_);
    ASSERT_FALSE(in.err) << in.err.text();
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !peer_->localfsHydratedKey().empty(); }, 10s, "hydration"));
  }
  std::string PolicyPath() {
    auto p = localfs::PrefsPathForIdentity("", kTenant, kSubject);
    return p.ok() ? *p : "";
  }
  // The saved policy's roots, paused and excluded paths; empty lists when there is no file.
  localfs::PersistedPrefs Policy() {
    // A missing file and a policy with empty lists look the same through this helper. A test that
    // must know the file was written has to check for it separately, as "refresh without roots"
    // does.
    auto loaded = localfs::LoadPrefs(PolicyPath());
    return loaded.ok() ? loaded->Prefs : localfs::PersistedPrefs{};
  }
  int Events(const std::string& name) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise. Events accumulate for the shell's
    // lifetime, so tests compare against a count taken earlier.
    for (const auto& e : shell_->Events()) n += e.name == name;
    return n;
  }
  // These are the grants held in memory, while Policy reads what was saved. Granting through the
  // folder dialog changes the first without the second.
  std::vector<std::string> Roots() { return peer_->localfsService()->AuthorizedRoots(); }
  // The operation takes one argument, the request object, so the object is wrapped in a
  // one-element array of arguments.
  core::Json Mutate(core::Json request) {
    return Answer("LocalFSMutateData", core::Json::array({request}));
  }

  // Members are destroyed in reverse order, so the shell and the app go before the servers, the
  // clock and the temporary home they use. Moving home_ down would remove the folders while the
  // app still exists.
  testing::TempHome home_;
  core::ManualClock clock_;
  std::unique_ptr<testing::FakeIdp> idp_;
  testing::FakeIdentity authSvc_{testing::Person(kSubject, kTenant)};
  testing::FakeBackend server_;
  std::unique_ptr<testing::TestBrowser> browser_;
  core::Context ctx_;
  std::shared_ptr<RecordingSearch> search_;
  std::string root_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(LocalFSOpsTest, SelectingAFolderGrantsItAndACancelledChoiceChangesNothing) {
  // The shell's own folder dialog.
  shell_->SetDialogAnswer("");
  EXPECT_EQ(Answer("LocalFSSelectFolder"), "");
  EXPECT_TRUE(Roots().empty());
  // The chosen path goes into Q3 and out again. The answer is plain root_, so the grant holds the
  // normalised path and not the text of the dialog.
  shell_->SetDialogAnswer(root_ + "/Q3/..");
  EXPECT_EQ(Answer("LocalFSSelectFolder"), root_);
  EXPECT_EQ(Roots(), std::vector<std::string>{root_});
  // Granting neither scans, nor saves, nor watches.
  EXPECT_EQ(peer_->localfsService()->LastCheckedAt(), core::Time{});
  EXPECT_EQ(peer_->localfsFolderWatch(), nullptr);

  // The picker hook: blanks are a cancelled choice, its error passes on.
  std::string answer = " \t";
  // The hook reads `answer` by reference, so assigning to that variable between calls changes what
  // the next pick returns. The value "fail" makes it return an error instead.
  peer_->SetLocalFSPickDialog([&](const core::Context&) -> core::Result<std::string> {
    if (answer == "fail") return core::Error::New("picker: broken");
    return answer;
  });
  EXPECT_EQ(Answer("LocalFSSelectFolder"), "");
  answer = "fail";
  EXPECT_EQ(Answer("LocalFSSelectFolder"), "error: picker: broken");
  // The folder is really created, so the refusal comes from its name on the denylist and not from
  // a path that does not exist.
  answer = home_.root().string() + "/.ssh";
  fs::create_directories(answer);
  EXPECT_TRUE(Refused(Answer("LocalFSSelectFolder"), "localfs: path matched hard secret denylist"));
  // Neither the cancelled, the failed nor the refused choice has touched the earlier grant.
  EXPECT_EQ(Roots(), std::vector<std::string>{root_});

  // Without a window and without a hook there is nothing to ask with.
  App bare;
  core::Error err = bare.LocalFSSelectFolder(ctx_).error();
  EXPECT_TRUE(core::Is(err, localdata::ErrNoDesktopWindow)) << err.text();
  EXPECT_EQ(err.text(), "open the desktop application to select a local folder");
}

TEST_F(LocalFSOpsTest, ANewScanCancelsTheRunningOneAndTheRegistrationEndsClear) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  // The hook runs inside the scan, with the scan's own context. It returns at once for other
  // points, so just the start of a scan is counted and held.
  peer_->localfsSeams().at = [&](std::string_view point, const core::Context& ctx) {
    if (point != "scan-started") return;
    int n = 0;
    {
      // The lock covers the counter alone and is released before the wait below. Held any longer,
      // it would stop the second scan in this same hook, and the first would never be cancelled.
      std::lock_guard<std::mutex> l(mu);
      n = ++started;
      cv.notify_all();
    }
    // The first scan is held until the second one has cancelled it.
    if (n == 1) {
      // WaitFor gives true when the context is cancelled within the time. The first scan gets n ==
      // 1 and waits here, the second gets n == 2 and goes straight on.
      EXPECT_TRUE(ctx.WaitFor(10s)) << "the second scan never cancelled the first";
    }
  };
  // Starts as an error with a text of its own, so a call that never ran cannot pass for the
  // expected "context canceled".
  core::Result<core::Json> first = core::Error::New("not run");
  // The first call stays blocked in the hook until it is cancelled, so it needs a thread apart
  // from the one that makes the second call.
  std::thread t([&] {
    first = Call("LocalFSStartScan", {core::Json::array({root_}), core::Json::object()});
  });
  {
    std::unique_lock<std::mutex> l(mu);
    // Waiting for started == 1 fixes which scan is the first. Without it the second call could
    // reach the hook earlier and be the one that is held.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return started == 1; })) << "the first scan never ran";
  }
  auto second = Call("LocalFSStartScan", {core::Json::array({root_}), core::Json::object()});
  // Joining before `first` is read makes the other thread's write to it visible and complete.
  t.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(), "context canceled");
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ((*second)["roots"], core::Json::array({root_}));
  // Two scans shared the registration and one of them ended by cancellation. Once both are over,
  // no entry may remain, whichever of them finished last.
  EXPECT_FALSE(peer_->localfsScanRegistered());
  // The scan that ran reported its end.
  bool finished = false;
  for (const auto& e : shell_->Events()) {
    // Progress events come from both scans, so the loop looks for one that is done and has counted
    // the two files of the fixture.
    finished = finished || (e.name == "localfs:scan-progress" && e.payload["done"] == true &&
                            e.payload["scanned_files"] == 2);
  }
  EXPECT_TRUE(finished);

  // Cancelling with no scan running is no error.
  EXPECT_EQ(Answer("LocalFSCancelScan"), nullptr);
}

TEST_F(LocalFSOpsTest, ScansMergeTheGrantedRootsAndTheDefaultFoldersThatCanBeRead) {
  ASSERT_TRUE(peer_->localfsService()->AddRoot(root_).ok());
  // A granted folder asked for again, with blanks, is scanned once.
  core::Json scan = Answer("LocalFSStartScan",
                           {core::Json::array({" " + root_ + " ", root_}), core::Json::object()});
  ASSERT_TRUE(scan.is_object()) << scan;
  EXPECT_EQ(scan["roots"], core::Json::array({root_}));
  EXPECT_EQ(scan["total_files"], 2);
  // An empty list falls back on the granted roots. With nothing granted either, the same call is
  // an error, as the next test shows.
  EXPECT_EQ(Answer("LocalFSStartScan", {core::Json::array(), core::Json::object()})["roots"],
            core::Json::array({root_}));

  // No default folder: empty lists, no scan, and the grant stays.
  fs::path home = home_.root() / "otherhome";
  fs::create_directories(home);
  // Points the search for default folders at an empty home, so that the outcome does not depend on
  // what the temporary home happens to contain.
  peer_->SetLocalFSHomeDir(home.string());
  core::Json none = Answer("LocalFSAutoScan", {core::Json::object()});
  // The page walks these as lists. A key that is missing reads as null here and fails the
  // comparison just as an explicit null would.
  for (const char* list : {"roots", "spreadsheets", "clusters", "suggestions"}) {
    EXPECT_EQ(none[list], core::Json::array()) << list;
  }
  EXPECT_EQ(Roots(), std::vector<std::string>{root_});
  EXPECT_EQ(Answer("LocalFSDefaultRoots"), core::Json::array({root_}));

  // An empty default folder is scanned with the granted roots.
  fs::create_directories(home / "Documents");
  core::Json autoScan = Answer("LocalFSAutoScan", {core::Json::object()});
  ASSERT_TRUE(autoScan.is_object()) << autoScan;
  // Granted roots come first and default folders after them, so this comparison also fixes the
  // order.
  EXPECT_EQ(autoScan["roots"], core::Json::array({root_, (home / "Documents").string()}));
}

TEST_F(LocalFSOpsTest, ListsAreEmptyNotNullAndErrorsKeepTheirTexts) {
  EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());
  EXPECT_EQ(Answer("LocalFSDefaultRoots"), core::Json::array());
  // Nothing has been scanned or granted, so the search has no files to look in. It still answers
  // with a list.
  EXPECT_EQ(Answer("LocalFSSearch", {"budget", 10}), core::Json::array());
  EXPECT_EQ(Answer("LocalFSStartScan", {core::Json::array(), core::Json::object()}),
            "error: localfs: no root directories provided");
  // A path of blanks is rejected as invalid, while the next call, with a well-formed path that
  // nobody watches, succeeds without doing anything.
  EXPECT_EQ(Answer("LocalFSUnwatchFile", {"  "}), "error: localfs: invalid file path");
  EXPECT_EQ(Answer("LocalFSUnwatchFile", {"/nowhere/x.csv"}), nullptr);  // no watcher yet
  core::Json access = Answer("LocalFSCheckDiskAccess");
  // The whole object is compared, so an added or renamed field fails here too.
  EXPECT_EQ(access, (core::Json{{"granted", true},
                                {"platform", "linux"},
                                {"needs_system_settings", false},
                                {"detail",
                                 "Linux gives Tessaron access to the work folders in your home "
                                 "folder."}}));
  EXPECT_EQ(Answer("LocalFSOpenDiskAccessSettings"), nullptr);
}

TEST_F(LocalFSOpsTest, APausedWorkbookIsParsedOnceButNotWatched) {
  ASSERT_TRUE(peer_->localfsService()->AddRoot(root_).ok());
  // The pause covers the folder, and the workbook inside it is affected through its parent.
  ASSERT_FALSE(peer_->localfsService()->PausePaths({root_ + "/Q3"}));
  const std::string file = root_ + "/Q3/budget.csv";
  EXPECT_EQ(Answer("LocalFSWatchFile", {file}), "error: localfs: path is paused by user");
  // A snapshot reads the file once and is allowed while paused. The header line is not counted, so
  // the rows are Jan and Feb and row_count is 2.
  core::Json snap = Answer("LocalFSGetSnapshot", {file});
  ASSERT_TRUE(snap.is_object()) << snap;
  EXPECT_EQ(snap["file_path"], file);
  EXPECT_EQ(snap["row_count"], 2);
  // Taking the snapshot must not have started a watch as a side effect, or a pause could be got
  // round by opening the file.
  EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());

  ASSERT_FALSE(peer_->localfsService()->ResumePaths({root_ + "/Q3"}));
  ASSERT_TRUE(Answer("LocalFSWatchFile", {file}).is_object());
  EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array({file}));
  EXPECT_EQ(Answer("LocalFSGetSnapshot", {file})["version"], 1);  // the watched one's own
  // notes.txt lies inside the granted root, so the refusal is about its format and not its place.
  EXPECT_TRUE(Refused(Answer("LocalFSWatchFile", {root_ + "/notes.txt"}),
                      "localwatch: unsupported file format"));
  // Blanks around the path are trimmed here as well. Otherwise the path would match no watched
  // file, and the list below would still hold the workbook.
  EXPECT_EQ(Answer("LocalFSUnwatchFile", {" " + file + " "}), nullptr);
  EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());
}

TEST_F(LocalFSOpsTest, OpeningAFileReturnsOnceItsApplicationHasStarted) {
  ASSERT_TRUE(peer_->localfsService()->AddRoot(root_).ok());
  const std::string file = root_ + "/Q3/budget.csv";
  // xdg-open's stand-in notes its pid and argument, then waits until the test lets it go.
  fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  fs::path fifo = bin / "release";
  // Opening a FIFO for reading blocks until a writer opens it. That gives the test a firm hold on
  // the script without a sleep.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script writes "<pid> <argument>" to `started`, waits on the FIFO, then writes `opened`.
  // Which of the two files exists shows how far it has come.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "echo \"$$ $1\" > '" << (bin / "started").string() << "'\n"
                                  << "read line < '" << fifo.string() << "'\n"
                                  << "echo done > '" << (bin / "opened").string() << "'\n";
  // Without the execute permission a PATH search would pass over the script.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = ::getenv("PATH");
  // The script's folder goes in front so that it is found before an installed xdg-open. The old
  // value stays behind it, so other programs can still be found.
  home_.Set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  EXPECT_EQ(Answer("LocalFSOpenFile", {root_ + "/Q3/../Q3/budget.csv"}), nullptr);
  ASSERT_TRUE(
      testing::WaitUntil([&] { return fs::exists(bin / "started"); }, 10s, "xdg-open to start"));
  // The call has returned while the script is still held at the FIFO, so it waited for the program
  // to start and not for it to end.
  EXPECT_FALSE(fs::exists(bin / "opened"));
  auto started = core::ReadFile(bin / "started");
  ASSERT_TRUE(started.ok());
  // With "4242 /x/budget.csv\n" the part after the first blank is the argument and its newline. It
  // has to be the resolved path, without the "..".
  EXPECT_EQ(started->substr(started->find(' ') + 1), file + "\n");
  // stoi stops at the first character that is no digit, so the same text gives 4242.
  pid_t pid = std::stoi(*started);
  std::ofstream(fifo) << "go\n";
  // An ended child keeps its /proc entry as a zombie until its parent waits for it. The entry
  // going away therefore shows that the app collected the process.
  EXPECT_TRUE(testing::WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s,
                                 "the ended xdg-open to be reaped"));

  // With the hook: the resolved path, and the hook's answer as it is.
  std::vector<std::string> opened;
  // The hook takes the place of xdg-open and records what it is given, so `opened` shows which
  // requests got as far as being opened.
  peer_->SetLocalFSOpenFile([&](const std::string& p) {
    opened.push_back(p);
    return core::Error();
  });
  EXPECT_EQ(Answer("LocalFSOpenFile", {root_ + "/./Q3/budget.csv"}), nullptr);
  EXPECT_EQ(Answer("LocalFSOpenFile", {root_ + "/Q3"}),
            "error: localfs: path is not a regular local file");
  EXPECT_TRUE(Refused(Answer("LocalFSOpenFile", {"/etc/hostname"}),
                      "localfs: path is outside authorized roots"));
  // One entry for three requests: the folder and the file outside the granted root were refused
  // before the hook was reached.
  EXPECT_EQ(opened, std::vector<std::string>{file});

  // A program that cannot start.
  peer_->SetLocalFSOpenFile(nullptr);
  // PATH now names a folder that holds no xdg-open, so starting it fails. The system's own reason
  // follows the prefix, which is why just the beginning is compared.
  home_.Set("PATH", (home_.root() / "empty").string());
  EXPECT_TRUE(Refused(Answer("LocalFSOpenFile", {file}),
                      "localfs: failed to open local file: start xdg-open: "));
}

TEST_F(LocalFSOpsTest, ResetReportsWhatItCouldNotErase) {
  ASSERT_TRUE(peer_->localfsService()->AddRoot(root_).ok());
  EXPECT_EQ(Answer("LocalFSReset"), nullptr);
  EXPECT_TRUE(Roots().empty());
  // The second reset has no grant left to drop, yet it still wipes the index and passes the
  // failure on behind its own prefix.
  search_->wipeErr = core::Error::New("localsearch: index files are busy");
  EXPECT_EQ(Answer("LocalFSReset"),
            "error: localfs: local data could not be fully erased: localsearch: index files are "
            "busy");
}

// Every action of LocalFSMutateData, signed in so that saves and index runs can be seen. Each
// case starts from the same state: Reports granted and scanned, its CSV watched live.
TEST_F(LocalFSOpsTest, MutationTable) {
  // The session is needed twice over: the policy is saved under an identity, and the readiness
  // seam refuses index runs without one.
  SignIn();
  const std::string q3 = root_ + "/Q3", csv = root_ + "/Q3/budget.csv";
  const std::string gone = (home_.work() / "Unplugged").string();
  // A row of the table. `before` changes the common state and runs ahead of the counts being
  // taken, `check` gets the inventory returned by a successful request, and both may be null. A
  // row with an error text skips `check`.
  struct Case {
    std::string name;
    core::Json request;
    std::string error;  // "" for success
    std::function<void()> before;
    std::function<void(const core::Json& inventory)> check;
  };
  // Background runs may not have reached the search yet when the request returns. This waits for n
  // of them by prefix, up to ten seconds, before their arguments are compared.
  auto settledIndexRuns = [&](size_t n) {
    return search_->calls.WaitCount(
        n, [](const std::string& c) { return c.rfind("IndexRoots", 0) == 0; }, 10s,
        std::to_string(n) + " index runs");
  };
  // The checks capture this by reference. The table is built once, but the loop assigns a new
  // value before each request, so every check compares with its own starting count.
  uint64_t runsBefore = 0;
  const std::vector<Case> cases = {
      {"pause",
       {{"action", "pause"}, {"paths", {" " + q3 + " ", ""}}},
       "",
       nullptr,
       [&](const core::Json& inv) {
         // The request held the path with blanks and an empty string. The blanks are trimmed and
         // the empty entry is dropped, which leaves the one path.
         EXPECT_EQ(inv["paused_paths"], core::Json::array({q3}));
         EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());
         EXPECT_EQ(Policy().PausedPaths, std::vector<std::string>{q3});
         // Pausing leaves the indexed documents alone, so no index run is launched.
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore);
       }},
      {"pause needs a path",
       {{"action", "pause"}, {"path", ""}, {"paths", {" ", ""}}},
       "localfs: invalid file path",
       nullptr,
       nullptr},
      {"actions are exact",
       {{"action", "Pause"}, {"path", q3}},
       "localfs: invalid file path: unknown data mutation action \"Pause\"",
       nullptr,
       nullptr},
      {"resume",
       {{"action", "resume"}, {"path", q3}},
       "",
       [&] { ASSERT_FALSE(peer_->localfsService()->PausePaths({q3})); },
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["paused_paths"], core::Json::array());
         // The sequence number goes up when a run is launched, so it can be compared at once. Its
         // call to the search comes later and has to be waited for.
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore + 1);
         EXPECT_TRUE(settledIndexRuns(1));
         // The run covers the whole granted root and not just the folder that was resumed.
         EXPECT_EQ(search_->Calls("IndexRoots"), std::vector<std::string>{"IndexRoots " + root_});
       }},
      {"exclude",
       {{"action", "exclude"}, {"path", q3}},
       "",
       nullptr,
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["excluded_paths"], core::Json::array({q3}));
         EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());
         // Excluding removes the documents under the path from the index, and no new run is needed
         // for that. Pausing, by contrast, keeps them.
         EXPECT_EQ(search_->Calls("Tombstone"), std::vector<std::string>{"TombstonePaths " + q3});
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore);
         EXPECT_EQ(Policy().ExcludedPaths, std::vector<std::string>{q3});
       }},
      {"include",
       {{"action", "include"}, {"paths", {q3}}},
       "",
       [&] { ASSERT_FALSE(peer_->localfsService()->ExcludePaths({q3})); },
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["excluded_paths"], core::Json::array());
         // Exclusion tombstoned the documents, so including the folder again needs a run to bring
         // them back.
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore + 1);
         EXPECT_TRUE(Policy().ExcludedPaths.empty());
       }},
      {"refresh",
       {{"action", "refresh"}},
       "",
       [&] { std::ofstream(root_ + "/Q3/march.csv") << "a\n1\n"; },
       [&](const core::Json& inv) {
         // The two files of the fixture and march.csv, which `before` wrote after the first scan.
         EXPECT_EQ(inv["files"].size(), 3u);
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore + 1);
       }},
      {"refresh without roots",
       {{"action", "refresh"}},
       "",
       [&] { ASSERT_FALSE(peer_->localfsService()->DisconnectRoot(root_)); },
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["roots"], core::Json::array());
         // Policy gives empty lists for a missing file too, so the file itself has to be checked
         // to show that the refresh saved something.
         EXPECT_TRUE(fs::exists(PolicyPath()));
         EXPECT_TRUE(Policy().Roots.empty());
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore);
       }},
      {"add_root",
       {{"action", "add_root"}, {"path", " "}, {"paths", {"", (home_.work() / "New").string()}}},
       "",
       [&] { fs::create_directories(home_.work() / "New"); },
       [&](const core::Json& inv) {
         std::string added = (home_.work() / "New").string();
         // The inventory lists Reports before New, while the saved policy below has New first. The
         // two orders differ, so the lists cannot be compared with each other directly.
         EXPECT_EQ(inv["roots"], core::Json::array({root_, added}));
         EXPECT_NE(inv["last_checked_at"], "");
         EXPECT_EQ(Policy().Roots, (std::vector<std::string>{added, root_}));
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore + 1);
       }},
      {"add_root needs a path",
       {{"action", "add_root"}, {"path", " "}, {"paths", {" ", ""}}},
       "localfs: invalid root directory",
       nullptr,
       nullptr},
      {"disconnecting the last root",
       {{"action", "disconnect_root"}, {"path", root_ + "/"}},
       "",
       nullptr,
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["roots"], core::Json::array());
         EXPECT_EQ(Answer("LocalFSListWatched"), core::Json::array());
         // The request had a trailing slash, and the index is told the path without it. As no
         // grant is left, the documents of the root go first and then all local files.
         EXPECT_EQ(search_->Calls("Tombstone"),
                   (std::vector<std::string>{"TombstonePaths " + root_, "TombstoneAllLocalFiles"}));
         EXPECT_TRUE(Policy().Roots.empty());
         EXPECT_EQ(peer_->localSearchBgSeq(), runsBefore);
       }},
      {"disconnecting an unplugged root",
       {{"action", "disconnect_root"}, {"paths", {gone}}},
       "",
       [&] {
         // The stored grant of a folder that is not there now comes back with the policy.
         localfs::PersistedPrefs p = Policy();
         // Written to the file directly, because a folder that does not exist cannot be granted
         // through the page. The teardown without wipe keeps the file, and the inventory call then
         // shows the root as unavailable, so the policy has been read again.
         p.Roots.push_back(gone);
         ASSERT_FALSE(localfs::SavePrefsAtomic(PolicyPath(), p));
         (void)peer_->teardownLocalFS(false);
         EXPECT_EQ(Answer("LocalFSGetInventory")["unavailable_roots"], core::Json::array({gone}));
       },
       [&](const core::Json& inv) {
         EXPECT_EQ(inv["unavailable_roots"], core::Json::array());
         EXPECT_EQ(inv["roots"], core::Json::array({root_}));
         EXPECT_EQ(Policy().Roots, std::vector<std::string>{root_});
         // A granted root is left, so not every document goes.
         EXPECT_EQ(search_->Calls("Tombstone"), std::vector<std::string>{"TombstonePaths " + gone});
       }},
      {"disconnect needs a path",
       {{"action", "disconnect_root"}, {"paths", {" "}}},
       "localfs: invalid root directory",
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The common state: granted, scanned, saved and watched.
    (void)peer_->teardownLocalFS(false);
    // A teardown without wipe keeps the policy file. Left in place, it would carry pauses,
    // exclusions or extra roots from one case into the next.
    fs::remove(PolicyPath());
    // Left over from the refresh case, this file would raise the file counts of the cases after
    // it.
    fs::remove(root_ + "/Q3/march.csv");
    // One request grants the folder, scans it, saves the policy and launches an index run. Every
    // case starts from this.
    ASSERT_TRUE(Mutate({{"action", "add_root"}, {"path", root_}}).is_object());
    ASSERT_TRUE(Answer("LocalFSWatchFile", {csv}).is_object());
    peer_->stopLocalFSTasks();  // the setup's index run is over before the case begins
    if (c.before) c.before();
    // Cleared after `before` has run, so neither the setup nor the preparation shows up in what
    // the case expects of the search. The sequence number is read here for the same reason.
    search_->Clear();
    runsBefore = peer_->localSearchBgSeq();
    int emitted = Events("localfs:inventory-changed");

    core::Json got = Mutate(c.request);
    if (!c.error.empty()) {
      EXPECT_EQ(got, "error: " + c.error);
      // A refused request must not tell the page that the inventory changed.
      EXPECT_EQ(Events("localfs:inventory-changed"), emitted);
      continue;
    }
    ASSERT_TRUE(got.is_object()) << got;
    // Exactly one event per successful request, also for one that names several paths.
    EXPECT_EQ(Events("localfs:inventory-changed"), emitted + 1);
    if (c.check) c.check(got);
  }
}

// "Sign out and erase" leaves nothing of the folder list behind: the preview file with the
// granted folder's file names goes with the index and the policy.
TEST_F(LocalFSOpsTest, SignOutErasesThePreviewFileWithTheFolderList) {
  SignIn();
  const std::string marker = "quarterly-forecast-7f3a.xlsx";
  ASSERT_EQ(Answer("SaveLocalPreview",
                   {"folders", core::Json{{"files", core::Json::array({marker})}}.dump()}),
            nullptr);
  // Reads every regular file under the temporary home as raw bytes, so the name is found whatever
  // the format of the file around it.
  auto holdsMarker = [&] {
    for (const auto& e : fs::recursive_directory_iterator(home_.root())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(marker) != std::string::npos) return true;
    }
    return false;
  };
  // Shows first that the name is on disk and can be found this way. Without it the check after the
  // sign-out would pass even if nothing had been saved.
  ASSERT_TRUE(holdsMarker());
  AuthResult out = app_->SignOut(ctx_);
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_FALSE(holdsMarker()) << "the folder list survived the sign-out";
  EXPECT_EQ(Answer("LoadLocalPreview"), "error: sign in before saving local previews");
}

// The chat dojo traces as a run of the program keeps them, in the per-user cache folder.
class EraseTracesTest : public LocalFSOpsTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which creates the App, so the trace folder is already in place
    // for whatever reads the variable from then on.
    home_.Set("TESSARON_CHAT_DOJO_TRACE_DIR", traces().string());
    LocalFSOpsTest::SetUp();
  }
  fs::path traces() { return home_.cache() / "Tessaron" / "chat-dojo" / "traces"; }
  // A granted file, with a word no other file holds, and the pilot's records of working on it.
  void UseThePilotOnAGrantedFile() {
    // The word stands in the file's content and the marker in its name, so a trace of either can
    // be told apart from other text.
    std::ofstream(root_ + "/" + kFile) << "site,output\n" << kWord << ",1200\n";
    ASSERT_TRUE(Mutate({{"action", "add_root"}, {"path", root_}}).is_object());
    // Makes sure the traces go under the cache folder, which Leftovers searches. If they went
    // elsewhere, the erase tests would find nothing and prove nothing.
    ASSERT_EQ(peer_->ensureChatDojo().TraceDir(), traces().string());
    peer_->recordLocalFSEventToChatDojo("localfs:engine-ready",
                                        {{"proposals",
                                          {{{"id", std::string(kFile)},
                                            {"kind", "live_dashboard"},
                                            {"title", "Watch " + std::string(kFile)}}}}});
    // The prompt pattern carries the word as well as the file name, so the record holds content of
    // the file and not just its name.
    chatdojo::TurnEpisode turn;
    turn.RequestID = "req-1";
    turn.RedactedPromptPattern = "how did " + std::string(kWord) + " do in " + kFile;
    turn.Artifacts = {kFile};
    peer_->ensureChatDojo().RecordTurn(turn);
    ASSERT_FALSE(peer_->ensureChatDojo().WriteDistilledSnapshot("").error);
    // The setup must leave something to erase, or both tests below would pass without an erase.
    ASSERT_FALSE(Leftovers().empty()) << "the pilot kept no record of the file";
  }
  // The files under the cache, data, state and configuration folders that name the granted file
  // or hold its word.
  std::vector<std::string> Leftovers() {
    // The work folder is left out on purpose: the granted file is the user's own and stays there,
    // and erasing concerns the app's records of it.
    std::vector<std::string> found;
    for (const fs::path& dir :
         {home_.cache(), home_.path("data"), home_.path("state"), home_.config()}) {
      // The error_code overloads end the loop for a folder that does not exist or cannot be read,
      // where the plain ones would throw.
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = it->path().filename().string();
        // Compares with the stem and not the full name, so a record that was derived from the file
        // but has another extension is found too, by its content or by its own name.
        if (bytes.find(kWord) != std::string::npos || bytes.find(kStem) != std::string::npos ||
            name.find(kStem) != std::string::npos) {
          found.push_back(it->path().string());
        }
      }
    }
    return found;
  }
  static constexpr const char* kFile = "ridgeline-forecast-7f3a.csv";
  static constexpr const char* kStem = "ridgeline-forecast-7f3a";
  static constexpr const char* kWord = "zephyrquill";
};

TEST_F(EraseTracesTest, SignOutAndEraseLeavesNothingOfAGrantedFile) {
  SignIn();
  UseThePilotOnAGrantedFile();
  AuthResult out = app_->SignOut(ctx_);
  ASSERT_FALSE(out.err) << out.err.text();
  // Comparing lists instead of counting makes a failure print the paths that were left.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(EraseTracesTest, TheUsersResetLeavesNothingOfAGrantedFile) {
  SignIn();
  UseThePilotOnAGrantedFile();
  // The reset has to clear the same records while the session goes on, so erasing them cannot
  // depend on the sign-out steps.
  EXPECT_EQ(Answer("LocalFSReset"), nullptr);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(LocalFSOpsTest, PreviewsAreKeptPerIdentityAndADamagedFileIsNeverReplaced) {
  const std::string signedOut = "error: sign in before saving local previews";
  EXPECT_EQ(Answer("LoadLocalPreview"), signedOut);
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", "{}"}), signedOut);

  // The length is given because the text contains a NUL, at which a constructor from a plain C
  // string would stop. It is 9 for the subject, 1 for the NUL and 5 for the organisation.
  std::string identity("subject-S\0org-1", 15);
  peer_->SetPreviewSubject(identity);
  EXPECT_EQ(Answer("LoadLocalPreview"), core::Json::object());
  // Collection names are matched exactly, so a capital letter makes an unknown one.
  EXPECT_EQ(Answer("SaveLocalPreview", {"Folders", "{}"}),
            "error: unknown local preview collection");
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", "{"}), "error: invalid local preview data");
  // The two quotes make up for the 2 taken off, so the value is exactly kMaxPreviewBytes long and
  // valid JSON. One more blank is refused below, and the exact length is accepted.
  const std::string full = "\"" + std::string(localpreview::kMaxPreviewBytes - 2, 'a') + "\"";
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", full + " "}),
            "error: invalid local preview data");
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", full}), nullptr);
  EXPECT_EQ(Answer("SaveLocalPreview", {"views", "[1]"}), nullptr);
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", "{\"pins\":[]}"}), nullptr);
  // The large value of folders has been replaced by the later save, and views is untouched by it.
  // Collections come back as the saved text, not as parsed JSON.
  EXPECT_EQ(Answer("LoadLocalPreview"),
            (core::Json{{"folders", "{\"pins\":[]}"}, {"views", "[1]"}}));

  // The whole file past its limit: refused, and the file stays as it was.
  auto path = localpreview::previewPath(identity);
  ASSERT_TRUE(path.ok());
  // This value is 3 MiB and 4 bytes long and fits on its own. It fills the file far enough for the
  // next save to go past the total.
  EXPECT_EQ(Answer("SaveLocalPreview", {"work", "[\"" + std::string(3 * 1024 * 1024, 'w') + "\"]"}),
            nullptr);
  auto before = core::ReadFile(*path);
  ASSERT_TRUE(before.ok());
  // 2 MiB of blanks, 1 MiB of text and 4 characters around it: the same length as the value just
  // accepted. So the refusal is about the file as a whole and not about this one value.
  EXPECT_EQ(Answer("SaveLocalPreview", {"folders", std::string(2 * 1024 * 1024, ' ') + "[\"" +
                                                       std::string(1024 * 1024, '<') + "\"]"}),
            "error: local previews exceed the storage limit");
  auto unchanged = core::ReadFile(*path);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(*unchanged, *before);

  // Another organisation of the subject has a file of its own.
  peer_->SetPreviewSubject(std::string("subject-S\0org-2", 15));
  EXPECT_EQ(Answer("LoadLocalPreview"), core::Json::object());

  // A damaged file makes both fail and is never overwritten.
  peer_->SetPreviewSubject(identity);
  // The text is valid JSON of the wrong shape, so the damage is found by checking for an object
  // and not just by parsing.
  std::ofstream(*path, std::ios::trunc) << "[\"not an object\"]";
  EXPECT_EQ(Answer("LoadLocalPreview"), "error: local previews could not be read");
  // A save has to keep the other collections, so it reads the file first and fails with the
  // reading error. Starting afresh would destroy what might still be recovered.
  EXPECT_EQ(Answer("SaveLocalPreview", {"views", "[]"}), "error: local previews could not be read");
  auto after = core::ReadFile(*path);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, "[\"not an object\"]");
}

}  // namespace
}  // namespace tessaron::desktop
