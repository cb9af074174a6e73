// The updater binding against stand-in libraries, the required update with a clock the test
// moves, and the install gate with the page's answers played by the test.
#include "frontend/desktop/updates/updates.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/format.h"
#include "testing/fake_backend/update_required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::updates {
namespace {

namespace fs = std::filesystem;

const std::string kBase = "https://downloads.tessaron.app/";
// 32 bytes encode to 44 characters ending in one "=", so cutting the text to 43 in the table below
// removes just the padding.
const std::string kKey = core::Base64Encode(std::string(32, 'k'));

// Passes validUpdateConfig for "production" and "stage". For "beta" the address still matches the
// channel, so the channel alone makes it invalid.
UpdateConfig config(std::string channel = "production") {
  UpdateConfig c;
  c.channel = channel;
  c.appcast = kBase + channel + "/linux/appcast.xml";
  c.publicKey = kKey;
  c.build = "830";
  c.version = "0.1.830";
  c.downloadBase = kBase;
  return c;
}

// Each refused row breaks one rule and keeps the rest valid. 4294967296 is 2^32, one above the
// largest build number allowed, and the 31-byte key is well-formed Base64 of the wrong length.
TEST(UpdateConfigCheck, Table) {
  struct Case {
    const char* what;
    std::string channel, appcast, key, build;
    bool valid;
  } cases[] = {
      {"production", "production", kBase + "production/linux/appcast.xml", kKey, "830", true},
      {"stage", "stage", kBase + "stage/linux/appcast.xml", kKey, "830", true},
      {"beta", "beta", kBase + "beta/linux/appcast.xml", kKey, "830", false},
      {"another platform's path", "production", kBase + "production/windows/appcast.xml", kKey,
       "830", false},
      {"leading zero", "production", kBase + "production/linux/appcast.xml", kKey, "0830", false},
      {"zero", "production", kBase + "production/linux/appcast.xml", kKey, "0", false},
      {"above 32 bits", "production", kBase + "production/linux/appcast.xml", kKey, "4294967296",
       false},
      {"43-character key", "production", kBase + "production/linux/appcast.xml", kKey.substr(0, 43),
       "830", false},
      {"31-byte key", "production", kBase + "production/linux/appcast.xml",
       core::Base64Encode(std::string(31, 'k')), "830", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUpdateConfig(c.channel, c.appcast, c.key, c.build, kBase), c.valid) << c.what;
  }
}

// RTLD_NOLOAD gives a handle only if the library is already in the process. The log is thus read
// from the very instance the updater uses, and "<not loaded>" shows that the updater has let it
// go.
std::string fakeLog(const fs::path& lib) {
  void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return "<not loaded>";
  auto fn = reinterpret_cast<const char* (*)()>(::dlsym(h, "fake_log"));
  // Copied before the handle is closed, since the text lives in the library. Closing gives back
  // only the reference taken here, so reading the log does not keep the library loaded.
  std::string out = fn();
  ::dlclose(h);
  return out;
}

intptr_t fakeFire(const fs::path& lib, int which) {
  void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto fn = reinterpret_cast<intptr_t (*)(int)>(::dlsym(h, "fake_fire"));
  intptr_t r = fn(which);
  ::dlclose(h);
  return r;
}

fs::path fakeDir(const char* variant) { return fs::path(FAKE_UPDATER_DIR) / variant; }

// The gate is a member of the fixture, so it outlives the updaters the tests make as locals, which
// hold it by reference.
struct Binding : ::testing::Test {
  ::tessaron::testing::TempHome home;
  InstallGate gate;
  std::vector<std::string> configuredAsked;

  Updater::Deps deps(const char* variant, bool configured = false) {
    Updater::Deps d;
    fs::path dir = fakeDir(variant);
    d.executable = [dir] { return dir / "Tessaron"; };
    // By default no preference counts as configured, so the start applies both defaults, automatic
    // checks and the interval.
    d.configured = [this, configured](std::string_view, std::string_view name) {
      configuredAsked.emplace_back(name);
      return configured;
    };
    return d;
  }
};

TEST_F(Binding, StartsTheLibraryInItsStepsAndFeedsTheStatus) {
  Updater u(config(), gate, deps("fake_full"));
  EXPECT_EQ(u.updaterInfo().Status, "disabled");  // not started yet
  u.startUpdater();
  fs::path lib = fakeDir("fake_full") / kUpdateLibraryName;
  // The whole text is compared, so the order of the steps is tested along with their values: key,
  // address and details come before init, which must be last.
  EXPECT_EQ(fakeLog(lib),
            "key=" + kKey + ";url=" + kBase +
                "production/linux/appcast.xml;registry=Software\\Tessaron\\Updates\\production;"
                "details=Tessaron,Tessaron,0.1.830;build=830;automatic=1;interval=3600;init;");
  UpdateInfo info = u.updaterInfo();
  EXPECT_TRUE(info.Enabled);
  EXPECT_TRUE(info.CanCheck);
  EXPECT_TRUE(info.Automatic);
  EXPECT_EQ(info.Status, "unknown");
  EXPECT_EQ(info.FeedURL, kBase + "production/linux/appcast.xml");

  // A second check while the first runs does nothing; a callback's status ends it.
  u.startInteractiveUpdateCheck();
  EXPECT_TRUE(u.updaterInfo().Checking);
  EXPECT_EQ(u.updaterInfo().Status, "checking");
  u.startInteractiveUpdateCheck();
  EXPECT_EQ(fakeFire(lib, 4), 0);  // not found
  EXPECT_EQ(u.updaterInfo().Status, "current");
  EXPECT_FALSE(u.updaterInfo().Checking);
  u.startInteractiveUpdateCheck();
  std::string log = fakeLog(lib);
  size_t checks = 0;
  for (size_t p = log.find("check;"); p != std::string::npos; p = log.find("check;", p + 1))
    ++checks;
  // Three checks were asked for, but the second came while Checking was true and never reached the
  // library, so the log holds two.
  EXPECT_EQ(checks, 2u);
  EXPECT_EQ(fakeFire(lib, 3), 0);
  EXPECT_EQ(u.updaterInfo().Status, "available");

  // Only the first start counts; stop keeps the status and ends checks.
  u.startUpdater();
  u.stopUpdater();
  info = u.updaterInfo();
  EXPECT_FALSE(info.Enabled);
  EXPECT_FALSE(info.CanCheck);
  EXPECT_EQ(info.Status, "available");
  // Stopping unloads the library and clears Enabled, yet updaterStarted stays true, which is why a
  // started updater cannot be told from a running one by this alone.
  EXPECT_TRUE(u.updaterStarted());
  u.startInteractiveUpdateCheck();  // nothing loaded: nothing happens
  EXPECT_EQ(fakeLog(lib), "<not loaded>");
}

// The logged column separates two ways to be unavailable: a library that cannot be loaded leaves a
// message on stderr, a key the library refuses does not. A channel that is not valid ends as
// disabled before any loading.
TEST_F(Binding, UnavailableAndDisabledOutcomes) {
  struct Case {
    const char* what;
    UpdateConfig cfg;
    const char* variant;
    std::string status;
    bool logged;
  } cases[] = {
      {"beta channel", config("beta"), "fake_full", "disabled", false},
      {"no library", config(), "no_such_folder", "unavailable", true},
      {"a missing entry point", config(), "fake_lacking", "unavailable", true},
      {"a refused key", config(), "fake_refusing", "unavailable", false},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Made anew in each round, so one row's updater is destroyed before the next row starts.
    Updater u(c.cfg, gate, deps(c.variant));
    u.startUpdater();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(u.updaterInfo().Status, c.status) << c.what;
    EXPECT_FALSE(u.updaterInfo().Enabled) << c.what;
    EXPECT_EQ(err.find("Windows updater library unavailable") != std::string::npos, c.logged)
        << c.what << ": " << err;
    // A failed start must leave nothing behind, even where the library was opened and then given
    // up for a missing entry point or a refused key.
    EXPECT_EQ(fakeLog(fakeDir(c.variant) / kUpdateLibraryName), "<not loaded>") << c.what;
  }
  // An empty path stands for a program whose own location cannot be resolved, so there is no
  // folder to load from.
  Updater noPath(config(), gate, Updater::Deps{.executable = [] { return fs::path(); }});
  noPath.startUpdater();
  EXPECT_EQ(noPath.updaterInfo().Status, "unavailable");
  // Refused for being relative, although the name is right; the next path is absolute but its last
  // element is not exactly the library's name.
  EXPECT_FALSE(loadUpdateLibrary("libtessaron-updater.so").ok());
  EXPECT_FALSE(loadUpdateLibrary(fakeDir("fake_full") / "libtessaron-updater.so.1").ok());
}

TEST_F(Binding, DefaultsOnlyWhereNothingIsConfigured) {
  std::vector<std::string> calls;
  // Records each call as "name=value" in place of a library, so the tests below see which defaults
  // were applied.
  auto call = [&](std::string_view name, intptr_t v) {
    calls.push_back(core::Format("%s=%d", name, static_cast<int64_t>(v)));
    return intptr_t{0};
  };
  // A configured "CheckForUpdates" holds back both defaults, the interval included.
  applyUpdaterDefaults(
      "p", [](std::string_view, std::string_view n) { return n == "CheckForUpdates"; }, call);
  EXPECT_TRUE(calls.empty());
  // A configured "UpdateInterval" holds back only the interval; automatic checks are still
  // switched on.
  applyUpdaterDefaults(
      "p", [](std::string_view, std::string_view n) { return n == "UpdateInterval"; }, call);
  EXPECT_EQ(calls, std::vector<std::string>{"set_automatic_check_for_updates=1"});

  // Over the real files: the user's, a machine-wide one, and one that cannot be read.
  const std::string path = "Software\\Tessaron\\Updates\\production";
  // Neither settings file has been written yet, so the answer is no.
  EXPECT_FALSE(updatePreferenceConfigured(path, "CheckForUpdates"));
  fs::path machine = home.root() / "xdg";
  fs::create_directories(machine / "Tessaron");
  home.Set("XDG_CONFIG_DIRS", machine.string());
  std::ofstream(machine / "Tessaron" / "settings.json")
      << R"({"Software\\Tessaron\\Updates\\production": {"CheckForUpdates": 0}})";
  // The stored value is 0, yet it counts: what matters is that the name exists, not what it holds.
  EXPECT_TRUE(updatePreferenceConfigured(path, "CheckForUpdates"));
  EXPECT_FALSE(updatePreferenceConfigured(path, "UpdateInterval"));
  fs::create_directories(home.config() / "Tessaron");
  std::ofstream(home.config() / "Tessaron" / "settings.json") << "{not json";
  // The same question was answered no three steps earlier. The user's file now holds broken JSON,
  // and an unreadable file counts as holding every name, so a user's choice is not overridden by a
  // default.
  EXPECT_TRUE(updatePreferenceConfigured(path, "UpdateInterval"));
}

// ---------------------------------------------------------------------------------------------

struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, core::Json>> list;
  InstallGate::Emit emitter() {
    // Holds this by reference, so the recorder must live as long as anything can still send
    // through it.
    return [this](std::string_view e, const core::Json& p) {
      std::lock_guard<std::mutex> l(mu);
      list.emplace_back(std::string(e), p);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (auto& [n, p] : list) out.push_back(n);
    return out;
  }
  // Gives null for an empty list as well as for a null payload, so a test expecting null has to
  // check names() too.
  core::Json last() {
    std::lock_guard<std::mutex> l(mu);
    return list.empty() ? core::Json() : list.back().second;
  }
};

TEST(Gate, UnansweredQuestionIsRefused) {
  InstallGate gate;
  // With no emitter set, prepare returns before it creates a question, so it does not wait the 10
  // ms either.
  EXPECT_FALSE(gate.prepare(std::chrono::milliseconds(10)));  // no page yet: no event
  Events ev;
  gate.configure(ev.emitter(), [] {});
  // Nobody confirms, so the wait runs out after 50 ms and counts as a no.
  EXPECT_FALSE(gate.prepare(std::chrono::milliseconds(50)));
  EXPECT_EQ(ev.names(),
            (std::vector<std::string>{"updates:prepare-install", "updates:install-cancelled"}));
  // The shared id lets the page match the cancellation to the question it is showing.
  EXPECT_EQ(ev.list[0].second["request_id"], ev.list[1].second["request_id"]);
  EXPECT_EQ(ev.list[1].second["forced"], false);
}

TEST(Gate, ConfirmedInstallQuitsOnTheShutdownRequest) {
  InstallGate gate;
  Events ev;
  // Atomic because the quit function runs on the gate's own task while the test reads the count.
  std::atomic<int> quits{0};
  gate.configure(ev.emitter(), [&] { quits++; });
  gate.force();
  // prepare blocks the test's thread until it is answered, so the page's part needs a thread of
  // its own. It waits for the event first, as the id is known only from there.
  std::thread page([&] {
    while (ev.names().empty()) std::this_thread::yield();
    std::string id = ev.last()["request_id"];
    gate.confirm("another", true);  // not the pending question: no effect
    gate.confirm(id, true);
  });
  EXPECT_TRUE(gate.prepare(std::chrono::seconds(5)));
  page.join();
  EXPECT_EQ(ev.last()["forced"], true);
  // A second question while confirmed is refused without an event.
  EXPECT_FALSE(gate.prepare(std::chrono::seconds(5)));
  EXPECT_EQ(ev.names().size(), 1u);
  gate.shutdown();
  // shutdown returns without waiting for the quit function, so the count is polled for up to 1000
  // times 5 ms, about 5 s.
  for (int i = 0; i < 1000 && quits == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(quits.load(), 1);
}

TEST(Gate, ReleaseDuringAQuestionCancelsIt) {
  InstallGate gate;
  Events ev;
  gate.configure(ev.emitter(), [] {});
  std::thread releaser([&] {
    while (ev.names().empty()) std::this_thread::yield();
    gate.release();
  });
  EXPECT_FALSE(gate.prepare(std::chrono::seconds(5)));
  releaser.join();
  // Two cancellations for one question: release sends one, and prepare, woken with a no, sends the
  // other. Their order does not matter, as the names are equal.
  EXPECT_EQ(ev.names(),
            (std::vector<std::string>{"updates:prepare-install", "updates:install-cancelled",
                                      "updates:install-cancelled"}));
  gate.shutdown();  // nothing confirmed: no quit
}

// ---------------------------------------------------------------------------------------------

// A clock whose sleeps pass at once and move it on.
class SteppingClock : public core::Clock {
 public:
  core::Time Now() override {
    std::lock_guard<std::mutex> l(mu_);
    return t_;
  }
  // Moving the time by d lets a wait that is measured against Now run out, so a 30 s wait costs
  // the test no real time.
  core::Error Sleep(const core::Context&, std::chrono::nanoseconds d) override {
    std::lock_guard<std::mutex> l(mu_);
    t_ += std::chrono::duration_cast<core::Time::duration>(d);
    return {};
  }
  void Advance(std::chrono::seconds d) {
    std::lock_guard<std::mutex> l(mu_);
    t_ += d;
  }

 private:
  std::mutex mu_;
  core::Time t_{std::chrono::seconds(1'700'000'000)};
};

// The functions handed to ForcedUpdate read these fields at each call, so a test changes the
// updater's apparent state by assigning to them.
struct Forced : ::testing::Test {
  SteppingClock clock;
  InstallGate gate;
  Events ev;
  bool started = true;
  UpdateInfo info{.Enabled = true, .Status = "current"};
  int checks = 0;
  std::string installer =
      "https://downloads.tessaron.app/downloads/production/linux/Tessaron-linux.tar.gz";
  // Declared last and so destroyed first: its destructor waits for the attempts' tasks, which
  // still use the clock, gate and recorder above.
  std::unique_ptr<ForcedUpdate> f;

  void SetUp() override {
    ForcedUpdate::Deps d;
    d.clock = &clock;
    d.canUpdate = [this] { return info.Enabled; };
    d.started = [this] { return started; };
    d.info = [this] { return info; };
    d.check = [this] { ++checks; };
    d.installerURL = installer;
    d.build = "830";
    d.version = "0.1.830";
    d.channel = "production";
    f = std::make_unique<ForcedUpdate>(gate, d);
    f->setNotifierOnce(ev.emitter());
  }
};

TEST_F(Forced, MinimumOnlyGrowsAndOneAttemptRuns) {
  started = false;  // the attempt then waits out its 30 s and ends quietly
  f->notifyUpdateRequired(900);
  // 850 is below the 900 already demanded, so the minimum stays. The interface is still told
  // again, which makes the two events counted below.
  f->notifyUpdateRequired(850);
  EXPECT_EQ(f->state().first, 900);
  EXPECT_TRUE(gate.forced());
  EXPECT_EQ(ev.names().size(), 2u);
  core::Json r = ev.last();
  EXPECT_EQ(r["minimum_build"], 900);
  EXPECT_EQ(r["current_build"], "830");
  EXPECT_EQ(r["version"], "0.1.830");
  EXPECT_EQ(r["can_update"], true);
  f.reset();  // waits for the attempt
  // Still two: an attempt whose updater never starts is abandoned without an event.
  EXPECT_EQ(ev.names().size(), 2u);
}

TEST_F(Forced, TenMinutesAfterAFailureBeforeTheNextAttempt) {
  ASSERT_TRUE(f->begin(900));
  // run binds fail and current to the attempt that begin opened, so the failure counts for that
  // attempt.
  auto [fail, current] = f->run();
  fail("Install the update from the Tessaron updater window to continue.");
  clock.Advance(std::chrono::minutes(5));
  EXPECT_FALSE(f->begin(900));
  // 5 and 6 minutes make 11 since the failure, past the 10-minute limit that refused the call at
  // 5.
  clock.Advance(std::chrono::minutes(6));
  EXPECT_TRUE(f->begin(900));
}

TEST_F(Forced, TheFourCasesOfTheAttempt) {
  struct Case {
    const char* what;
    bool started;
    UpdateInfo info;
    std::string detail;
    int checks;
  } cases[] = {
      {"never started", false, {.Enabled = true}, "", 0},
      {"window open", true, {.Enabled = true, .Status = "available"}, std::string(kWindowOpen), 0},
      {"enabled", true, {.Enabled = true, .Status = "current"}, std::string(kInstallFromWindow), 1},
      {"not enabled",
       true,
       {.Status = "unavailable"},
       "This version is no longer supported. Download the latest version from " + installer,
       0},
  };
  for (const Case& c : cases) {
    // Forgets the previous row's failure, which would otherwise make begin refuse for ten minutes.
    f->clear();
    // Emptied after clear, so the event count below covers only this row's attempt.
    ev.list.clear();
    started = c.started;
    info = c.info;
    checks = 0;
    ASSERT_TRUE(f->begin(900)) << c.what;
    auto [fail, current] = f->run();
    // Called directly instead of through startAttempt, so the attempt is over when the checks run.
    f->forceUpdateInstall(core::Context(), fail, current);
    EXPECT_EQ(f->state().second, c.detail) << c.what;
    EXPECT_EQ(checks, c.checks) << c.what;
    // An abandoned attempt sends nothing and may start again at once.
    EXPECT_EQ(ev.names().size(), c.detail.empty() ? 0u : 1u) << c.what;
    // A row with a detail ended in a failure and must now wait; the row without one was abandoned
    // and may begin again.
    EXPECT_EQ(f->begin(900), c.detail.empty()) << c.what;
  }
}

TEST_F(Forced, StaleAttemptsChangeNothing) {
  ASSERT_TRUE(f->begin(900));
  auto [fail, current] = f->run();
  // Makes the running attempt stale: its current() turns false and its late failure is dropped,
  // leaving the cleared state as it was.
  f->clear();
  EXPECT_FALSE(current());
  fail("late");
  EXPECT_EQ(f->state(), (std::pair<int64_t, std::string>{0, ""}));
}

TEST_F(Forced, RetryOutcomes) {
  // Builds a probe that fails with the given gRPC status, in the form backend calls return their
  // errors.
  auto status = [](grpc::StatusCode code) {
    return [code] { return grpccall::StatusError(grpc::Status(code, "x")); };
  };
  int starts = 0;
  auto start = [&] { ++starts; };
  // Nothing required: true, nothing sent.
  EXPECT_TRUE(f->retry([] { return core::Error(); }, start));
  EXPECT_TRUE(ev.names().empty());

  struct Case {
    const char* what;
    std::function<core::Error()> probe;
    bool cleared;
  } cases[] = {
      {"unreachable", status(grpc::StatusCode::UNAVAILABLE), false},
      {"deadline", status(grpc::StatusCode::DEADLINE_EXCEEDED), false},
      {"internal", status(grpc::StatusCode::INTERNAL), false},
      {"unknown", status(grpc::StatusCode::UNKNOWN), false},
      {"exhausted", status(grpc::StatusCode::RESOURCE_EXHAUSTED), false},
      {"no status", [] { return core::Error::New("socket closed"); }, false},
      {"unauthenticated", status(grpc::StatusCode::UNAUTHENTICATED), true},
      {"permission denied", status(grpc::StatusCode::PERMISSION_DENIED), true},
      {"accepted", [] { return core::Error(); }, true},
  };
  // Still required: a new attempt starts at once, the 10-minute wait aside.
  ASSERT_TRUE(f->begin(900));
  auto [fail0, current0] = f->run();
  // Puts the attempt into its failed state, where a plain begin would be refused for ten minutes;
  // the retry below must start regardless.
  fail0("earlier");
  EXPECT_FALSE(f->retry(
      [] {
        return grpccall::StatusError(
            ::tessaron::testing::UpdateRequiredStatus(950, "please update"));
      },
      start));
  EXPECT_EQ(starts, 1);
  // The new attempt has wiped the "earlier" detail.
  EXPECT_EQ(f->state().second, "");
  // Set back so that the final check covers the table alone: none of its rows may start an
  // attempt.
  starts = 0;
  for (const Case& c : cases) {
    f->clear();
    // Forced by hand, so that the cleared rows prove that retry lifts it.
    gate.force();
    ASSERT_TRUE(f->begin(900));
    auto [fail, current] = f->run();
    fail("earlier");
    ev.list.clear();
    // A refusal such as UNAUTHENTICATED clears the requirement just as success does. UNAVAILABLE,
    // INTERNAL or an error without a gRPC status proves nothing about the build, so the
    // requirement stays.
    EXPECT_EQ(f->retry(c.probe, start), c.cleared) << c.what;
    if (c.cleared) {
      EXPECT_EQ(ev.names(), std::vector<std::string>{"updates:cleared"}) << c.what;
      EXPECT_TRUE(ev.last().is_null()) << c.what;
      EXPECT_FALSE(gate.forced()) << c.what;
      EXPECT_EQ(f->state().first, 0) << c.what;
    } else {
      EXPECT_EQ(ev.names(), std::vector<std::string>{"updates:required"}) << c.what;
      // The "earlier" detail is replaced by the same sentence in each of these rows, whatever the
      // error was.
      EXPECT_EQ(ev.last()["detail"], std::string(kUnreachable)) << c.what;
      EXPECT_EQ(f->state().first, 900) << c.what;
    }
  }
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace tessaron::updates
