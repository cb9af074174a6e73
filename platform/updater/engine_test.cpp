// The updater's checks and installs against a loopback HTTPS feed, with a window that answers
// as told and callbacks that record what they were called for.
#include "platform/updater/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "platform/updater/test_feed.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::updater {
namespace {

namespace fs = std::filesystem;
using testing::FeedItem;
using testing::Member;

// One counter per Engine::Event, indexed by the event's numeric value. They are globals because
// the callbacks take no argument that could carry a fixture, so SetUp has to clear them before
// each test.
std::atomic<int> g_calls[6];
std::atomic<intptr_t> g_can_shutdown{1};

// Each N gives a separate plain function, so the function itself knows its counter. N has to equal
// the numeric value of the event it is registered for; otherwise calls() reads another event's
// count.
template <int N>
intptr_t record() {
  g_calls[N]++;
  return N == static_cast<int>(Engine::Event::kCanShutdown) ? g_can_shutdown.load() : 0;
}

int calls(Engine::Event e) { return g_calls[static_cast<int>(e)].load(); }

template <typename Pred>
::testing::AssertionResult waitFor(Pred&& pred) {
  return ::tessaron::testing::WaitUntil(std::forward<Pred>(pred), ::tessaron::testing::kWaitBound,
                                        "the updater's callback");
}

// The engine owns the window and may drop it before the test is done, so all that a test reads
// lives in Seen, shared with the fixture. Windows made for later checks in the same test add to
// the same counts.
struct FakeWindow : UpdateWindow {
  struct Seen {
    std::atomic<int> offers{0}, up_to_date{0}, failures{0}, closes{0};
    std::atomic<bool> installable{false};
    std::string version;
    std::mutex mu;
    std::vector<std::thread> answers;
    bool close_during_download = false;
    bool hold_answers = false;  // keep the answers for the test instead of pressing one
    UpdateWindow::Actions held;
    std::function<void()> abort;
    // Destroying a joinable std::thread ends the process, so the answering threads are joined
    // before their vector goes.
    ~Seen() {
      for (auto& t : answers) t.join();
    }
  };
  std::shared_ptr<Seen> seen;
  bool press_install;
  explicit FakeWindow(std::shared_ptr<Seen> s, bool install)
      : seen(std::move(s)), press_install(install) {}
  void showUpdate(const AppcastItem& item, bool installable, Actions actions) override {
    seen->installable = installable;
    seen->version = item.version;
    seen->offers++;
    // Copied before actions is moved from below, so showProgress still has an abort to call.
    seen->abort = actions.abort;
    // The user answers from the window's own thread.
    std::lock_guard<std::mutex> l(seen->mu);
    if (seen->hold_answers) {
      seen->held = std::move(actions);
      return;
    }
    // The thread takes the actions and the flag by value and touches neither the window nor Seen,
    // so it works even when the window is already gone.
    seen->answers.emplace_back([a = std::move(actions), install = press_install] {
      if (install) {
        a.install();
      } else {
        a.dismissed();
      }
    });
  }
  void showUpToDate(const std::string&) override { seen->up_to_date++; }
  void showProgress(uint64_t, uint64_t) override {
    // Aborts from inside a progress report, and again at each further one, so abort has to bear
    // repeated calls.
    if (seen->close_during_download && seen->abort) seen->abort();
  }
  void showFailure(const std::string&) override { seen->failures++; }
  void close() override { seen->closes++; }
};

class MapPreferences : public Preferences {
 public:
  std::optional<uint64_t> get(const std::string& n) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = values.find(n);
    return it == values.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
  void set(const std::string& n, uint64_t v) override {
    std::lock_guard<std::mutex> l(mu);
    values[n] = v;
  }
  std::mutex mu;
  std::map<std::string, uint64_t> values;
};

// Members are built in this order and destroyed in reverse: the server and the paths take their
// folder from home, so home has to come first and go last. Each build has its own versioned folder
// under root, and the link root/current names the running one.
struct UpdaterEngine : ::testing::Test {
  ::tessaron::testing::TempHome home;
  testing::FeedServer server{home.root()};
  testing::SigningKey key = testing::SigningKey::Generate();
  fs::path root = home.root() / "opt" / "tessaron";
  fs::path old_dir = root / "tessaron-0.1.830";
  std::shared_ptr<FakeWindow::Seen> seen = std::make_shared<FakeWindow::Seen>();
  bool press_install = true;
  std::string archive = testing::MakeTarGz({{Member::kFile, "Tessaron", "new", 0755}});

  void SetUp() override {
    for (auto& c : g_calls) c = 0;
    g_can_shutdown = 1;
    fs::create_directories(old_dir);
    fs::permissions(root, fs::perms::owner_all);
    std::ofstream(old_dir / "Tessaron") << "old";
    fs::permissions(old_dir / "Tessaron", fs::perms::owner_all);
    fs::create_directory_symlink("tessaron-0.1.830", root / "current");
    server.Serve("/a.tar.gz", archive);
  }

  // Signature and length are the caller's, so a feed can announce something other than what the
  // server holds. Build 900 is above the 830 set in make(), which is what makes it an update.
  void serveFeed(std::string signature, uint64_t length) {
    server.Serve("/linux/appcast.xml",
                 testing::MakeAppcast({{900, "0.1.900", server.Url("/a.tar.gz"), signature, "linux",
                                        "Fixes.", length}}));
  }

  std::unique_ptr<Engine> make(fs::path exe = {}) {
    EngineDeps d;
    // Runs when the engine makes a window, so press_install counts as it stands then, not as it
    // stood in make().
    d.make_window = [this] { return std::make_unique<FakeWindow>(seen, press_install); };
    d.open_preferences = [](const std::string&) { return std::make_unique<MapPreferences>(); };
    d.executable = exe.empty() ? fs::canonical(root / "current" / "Tessaron") : exe;
    d.cache_dir = home.cache() / "Tessaron" / "updates";
    d.fetch.ca_file = server.ca_file();
    auto e = std::make_unique<Engine>(std::move(d));
    e->setFeed(server.Url("/linux/appcast.xml"));
    EXPECT_TRUE(e->setPublicKey(key.public_b64));
    e->setDetails("Tessaron", "Tessaron", "0.1.830");
    e->setBuild("830");
    e->setRegistryPath("Software\\Tessaron\\Updates\\production");
    e->setCallback(Engine::Event::kError, record<0>);
    e->setCallback(Engine::Event::kCanShutdown, record<1>);
    e->setCallback(Engine::Event::kShutdownRequest, record<2>);
    e->setCallback(Engine::Event::kFound, record<3>);
    e->setCallback(Engine::Event::kNotFound, record<4>);
    e->setCallback(Engine::Event::kCancelled, record<5>);
    return e;
  }

  fs::path current() { return fs::canonical(root / "current"); }
  // Counts every entry in root, the link included: after SetUp that is 2, the old build and
  // current. A staged build left behind would make it 3.
  size_t folders() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++n;
    return n;
  }
};

TEST_F(UpdaterEngine, InstallVerifiesUnpacksAndSwitchesAtCleanup) {
  serveFeed(key.Sign(archive), archive.size());
  auto e = make();
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kShutdownRequest) == 1; }));
  EXPECT_EQ(calls(Engine::Event::kFound), 1);
  EXPECT_EQ(calls(Engine::Event::kCanShutdown), 1);
  EXPECT_EQ(calls(Engine::Event::kError), 0);
  EXPECT_TRUE(seen->installable);
  // The running build stays current until the program has shut down.
  EXPECT_EQ(current(), fs::canonical(old_dir));
  // The link moves only in cleanup(), which returns the new build's program for the caller to
  // start and leaves the old folder as it was.
  auto next = e->cleanup();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(current(), fs::canonical(root / "tessaron-0.1.900"));
  EXPECT_EQ(*core::ReadFile(*next), "new");
  EXPECT_EQ(*core::ReadFile(old_dir / "Tessaron"), "old");
  EXPECT_GT(e->lastCheckTime(), 0);
}

TEST_F(UpdaterEngine, BadDownloadsAreErrorsAndUnpackNothing) {
  auto other = testing::SigningKey::Generate();
  std::string flipped = archive;
  // One bit differs in the middle. The server still sends the intact archive; only the signature
  // is made over the flipped copy, so it doesn't fit the bytes received.
  flipped[flipped.size() / 2] ^= 1;
  // The two length cases fail on size alone: one byte less announced makes the last byte too many,
  // one byte more leaves the download short. The fourth signature is genuine but made with a key
  // the engine wasn't given.
  struct Case {
    const char* what;
    std::string signature;
    uint64_t length;
  } cases[] = {
      {"flipped byte", key.Sign(flipped), archive.size()},
      {"short length", key.Sign(archive), archive.size() - 1},
      {"long length", key.Sign(archive), archive.size() + 1},
      {"another key", other.Sign(archive), archive.size()},
  };
  size_t before = folders();
  for (const Case& c : cases) {
    // Each case has a fresh engine and starts from zero, so its wait can't be met by the error of
    // the case before.
    for (auto& n : g_calls) n = 0;
    serveFeed(c.signature, c.length);
    auto e = make();
    e->checkWithWindow();
    ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kError) == 1; })) << c.what;
    EXPECT_EQ(calls(Engine::Event::kCanShutdown), 0) << c.what;
    EXPECT_FALSE(e->cleanup().has_value()) << c.what;
    EXPECT_EQ(folders(), before) << c.what;
    EXPECT_EQ(current(), fs::canonical(old_dir)) << c.what;
  }
  // Nothing is left in the cache either.
  EXPECT_TRUE(fs::is_empty(home.cache() / "Tessaron" / "updates"));
}

TEST_F(UpdaterEngine, RefusedShutdownRemovesTheStagedBuild) {
  serveFeed(key.Sign(archive), archive.size());
  // The download and its signature are good here, so the refusal alone ends the install, and it is
  // reported as an error.
  g_can_shutdown = 0;
  size_t before = folders();
  auto e = make();
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kError) == 1; }));
  EXPECT_EQ(calls(Engine::Event::kShutdownRequest), 0);
  EXPECT_FALSE(e->cleanup().has_value());
  EXPECT_EQ(folders(), before);
}

TEST_F(UpdaterEngine, ClosingTheWindowDuringTheDownloadCancelsIt) {
  // Random bytes don't compress, so the archive stays above 4 MiB. With the transfer's 256 KiB
  // buffer it arrives in at least 16 pieces, and the abort at the first report comes long before
  // the end.
  std::string big = testing::MakeTarGz({{Member::kFile, "Tessaron", "new", 0755},
                                        {Member::kFile, "data", core::RandomBytes(4 << 20)}});
  server.Serve("/a.tar.gz", big);
  serveFeed(key.Sign(big), big.size());
  seen->close_during_download = true;
  size_t before = folders();
  auto e = make();
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kCancelled) == 1; }));
  EXPECT_EQ(calls(Engine::Event::kError), 0);
  EXPECT_EQ(calls(Engine::Event::kCanShutdown), 0);
  EXPECT_FALSE(e->cleanup().has_value());
  EXPECT_EQ(folders(), before);
  EXPECT_TRUE(fs::is_empty(home.cache() / "Tessaron" / "updates"));
}

// One engine runs all three checks, so each also shows that the one before left it able to check
// again. The counters aren't reset in between; each wait is for a different event.
TEST_F(UpdaterEngine, NotNowCancelsAndNoUpdateIsNotFound) {
  serveFeed(key.Sign(archive), archive.size());
  press_install = false;
  auto e = make();
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kCancelled) == 1; }));
  server.Serve("/linux/appcast.xml", testing::MakeAppcast({}));
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kNotFound) == 1; }));
  EXPECT_EQ(seen->up_to_date.load(), 1);
  server.Serve("/linux/appcast.xml", "<html>");
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kError) == 1; }));
}

TEST_F(UpdaterEngine, AnswersFromTheWindowAfterTheStopReachNothing) {
  // The window's close runs later on its own thread, so a press can come after the engine
  // has stopped, or after it is gone.
  serveFeed(key.Sign(archive), archive.size());
  seen->hold_answers = true;
  size_t before = folders();
  auto e = make();
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([this] { return seen->offers.load() == 1; }));
  UpdateWindow::Actions held;
  {
    std::lock_guard<std::mutex> l(seen->mu);
    held = seen->held;
  }
  EXPECT_FALSE(e->cleanup().has_value());
  held.install();
  held.abort();
  held.dismissed();
  // The presses above met an engine that had stopped but still existed; those below come after its
  // destruction, so the held actions must not reach into it.
  e.reset();
  held.install();
  held.abort();
  held.dismissed();
  EXPECT_EQ(calls(Engine::Event::kCancelled), 0);
  EXPECT_EQ(calls(Engine::Event::kCanShutdown), 0);
  EXPECT_EQ(folders(), before);
  EXPECT_EQ(current(), fs::canonical(old_dir));
}

TEST_F(UpdaterEngine, ABuildTreeIsOfferedTheDownloadPage) {
  serveFeed(key.Sign(archive), archive.size());
  press_install = false;
  // This program lies outside the versioned folders, so the engine can offer the update but not
  // install it. Dismissing the offer gives the test an event to wait for.
  fs::create_directories(home.root() / "build");
  std::ofstream(home.root() / "build" / "Tessaron") << "x";
  auto e = make(home.root() / "build" / "Tessaron");
  e->checkWithWindow();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kCancelled) == 1; }));
  EXPECT_FALSE(seen->installable);
}

TEST_F(UpdaterEngine, AutomaticChecksAreQuietUnlessTheyFindAnUpdate) {
  server.Serve("/linux/appcast.xml", testing::MakeAppcast({}));
  // Declared before the engine, which is given a pointer to it, so that it is destroyed after.
  core::ManualClock clock;
  EngineDeps d;
  d.make_window = [this] { return std::make_unique<FakeWindow>(seen, false); };
  d.open_preferences = [](const std::string&) { return std::make_unique<MapPreferences>(); };
  d.executable = fs::canonical(root / "current" / "Tessaron");
  d.cache_dir = home.cache();
  d.fetch.ca_file = server.ca_file();
  d.clock = &clock;
  // Built by hand for the sake of the clock. No public key is set: the window dismisses the offer,
  // so no download has to be verified.
  Engine e(std::move(d));
  e.setFeed(server.Url("/linux/appcast.xml"));
  e.setBuild("830");
  e.setRegistryPath("Software\\Tessaron\\Updates\\production");
  e.setCallback(Engine::Event::kNotFound, record<4>);
  e.setCallback(Engine::Event::kFound, record<3>);
  e.setAutomatic(true);
  e.setInterval(3600);
  e.init();
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kNotFound) == 1; }));
  EXPECT_EQ(seen->up_to_date.load(), 0);  // no window for a check that found nothing
  // The feed is changed before the clock moves, since the advance of 3601 s passes the 3600 s
  // interval and sets off the next check.
  serveFeed(key.Sign(archive), archive.size());
  clock.Advance(std::chrono::seconds(3601));
  ASSERT_TRUE(waitFor([] { return calls(Engine::Event::kFound) == 1; }));
  EXPECT_EQ(seen->offers.load(), 1);
}

}  // namespace
}  // namespace tessaron::updater
