#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/networkcapture/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::networkcapture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartupOutputTest, PhaseLines) {
  std::vector<std::string> phases;
  StartupOutput out([&](const std::string& p) { phases.push_back(p); });
  const std::string phase = "TESSARON_CAPTURE_PHASE=helper_ready";
  EXPECT_EQ(out.Write(std::string(60, 'x') + phase + "\n"), 96u);  // 96 bytes, no phase
  EXPECT_EQ(out.Write(std::string(61, 'x') + phase + "\n"), 97u);  // 97 bytes, thrown away
  out.Write(std::string(200, 'y'));                                // long, no line feed yet
  out.Write(phase + "\n");                                         // still the long line
  out.Write(phase + "\r\n");                                       // carriage return
  out.Write("TESSARON_CAPTURE_PHASE=unknown\n");
  EXPECT_TRUE(phases.empty());
  out.Write("TESSARON_CAPTURE_PHASE=native_");
  out.Write("engine\nTESSARON_CAPTURE_PHASE=helper_ready");
  EXPECT_EQ(phases, std::vector<std::string>{"native_engine"});
  out.Write("\n");
  EXPECT_EQ(phases, (std::vector<std::string>{"native_engine", "helper_ready"}));
}

constexpr const char* kFakeEngine = R"PY(#!/usr/bin/env python3
import json, os, signal, subprocess, sys, time, urllib.error, urllib.request
MODE = "@MODE@"
OUT = "@OUT@"
endpoint = os.environ["TESSARON_CAPTURE_ENDPOINT"]
token = os.environ["TESSARON_CAPTURE_TOKEN"]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

def post(body):
    req = urllib.request.Request(endpoint, data=body.encode(), method="POST",
                                 headers={"Authorization": "Bearer " + token})
    try:
        with opener.open(req, timeout=5) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, b""

info = {"argv": sys.argv[1:], "pid": os.getpid(), "pgid": os.getpgid(0),
        "native": os.environ.get("TESSARON_CAPTURE_NATIVE"),
        "policy": os.environ.get("TESSARON_CAPTURE_POLICY"),
        "probe": len(os.environ.get("TESSARON_CAPTURE_PROBE", "")), "token": len(token),
        "leak": os.environ.get("TESSARON_INFERENCE_TOKEN")}
if MODE == "ignore_term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    info["child"] = subprocess.Popen(["sleep", "600"]).pid
with open(OUT + "/engine.tmp", "w") as f:
    json.dump(info, f)
os.rename(OUT + "/engine.tmp", OUT + "/engine.json")
if MODE == "exit":
    sys.exit(3)
err = sys.stderr
err.write("x" * 97 + "\n"); err.flush()
err.write("TESSARON_CAPTURE_PHASE=native_"); err.flush()
time.sleep(0.05)
err.write("engine\n"); err.flush()
err.write("TESSARON_CAPTURE_PHASE=helper_ready\r\n"); err.flush()
if MODE == "never":
    time.sleep(600)
post(json.dumps({"ready": True, "proxy_address": "127.0.0.1:8080"}))
post(json.dumps({"id": "ex1", "revision": 0, "policy_version": 1,
                 "started_at": "2023-11-14T22:13:20Z", "method": "GET",
                 "url": "https://api.example.com/", "protocol": "HTTP/1.1", "status": 200,
                 "duration_ms": 1, "request_headers": {}, "response_headers": {},
                 "request_truncated": False, "response_truncated": False, "complete": True}))
if MODE == "ignore_term":
    time.sleep(600)
while True:
    status, body = post('{"dropped":2}')
    if status == 200 and json.loads(body).get("stop"):
        post('{"stopped":true}')
        sys.exit(0)
    time.sleep(0.05)
)PY";

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

bool goneWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !alive(pid);
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "capture";
    fs::create_directories(dir_ / "queue");
    remote_ = std::make_shared<RecordingRemote>();
  }
  std::string engine(const std::string& mode) {
    std::string text = kFakeEngine;
    text.replace(text.find("@MODE@"), 6, mode);
    text.replace(text.find("@OUT@"), 5, dir_.string());
    fs::path path = dir_ / ("engine-" + mode);
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  Config config(const std::string& mode, core::Clock* clock = nullptr) {
    Config cfg;
    cfg.Directory = dir_.string();
    cfg.Certificates = (dir_ / "certs").string();
    cfg.Engine = engine(mode);
    cfg.Key = "key";
    cfg.Source = testSource();
    cfg.Remote = remote_;
    cfg.Mode = "regular";
    cfg.Launcher = CAPTURE_LAUNCHER;
    cfg.Clock = clock;
    return cfg;
  }
  core::Json engineInfo() {
    for (int i = 0; i < 500 && !fs::exists(dir_ / "engine.json"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return core::ParseJson(core::ReadFile(dir_ / "engine.json").value()).value();
  }
  template <typename F>
  bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TempHome home_;
  fs::path dir_;
  std::shared_ptr<RecordingRemote> remote_;
};

TEST_F(ManagerTest, ReadyRunAndStopHandshake) {
  home_.Set("TESSARON_INFERENCE_TOKEN", "program-secret");
  Manager m(config("ready"), nullptr, nullptr, nullptr);
  ASSERT_FALSE(m.Start(core::Context::Background()));
  auto s = m.State();
  EXPECT_TRUE(s.Running);
  EXPECT_FALSE(s.Starting);
  EXPECT_EQ(s.Setup, "");
  EXPECT_EQ(s.ProxyAddress, "127.0.0.1:8080");
  EXPECT_FALSE(m.Start(core::Context::Background()));  // already running: nothing changes

  core::Json info = engineInfo();
  std::vector<std::string> argv = info["argv"];
  ASSERT_GE(argv.size(), 17u);
  EXPECT_EQ(argv[0], "--quiet");
  EXPECT_EQ(argv[2], "regular");
  EXPECT_EQ(argv[4], "confdir=" + (dir_ / "certs").string());
  EXPECT_EQ(argv[16], (dir_ / "addon.py").string());
  EXPECT_EQ(info["native"], "0");
  EXPECT_EQ(info["token"], 64);
  EXPECT_EQ(info["probe"], 64);
  EXPECT_EQ(info["leak"], nullptr);  // the program's own credentials stay with it
  pid_t pid = info["pid"];
  EXPECT_NE(info["pgid"].get<int>(), ::getpgid(0));

  EXPECT_TRUE(eventually([&] { return m.State().Recorded == 1 && m.State().Dropped == 2; }));
  EXPECT_EQ(m.State().StartupPhase, "native_engine");
  m.Stop();
  s = m.State();
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.StopConfirmed);
  EXPECT_FALSE(s.Stopping);
  EXPECT_EQ(s.Setup, "");
  EXPECT_EQ(s.LastError, "Some observations could not reach the upload queue.");  // dropped 2
  EXPECT_TRUE(goneWithin(pid, 2s));
}

TEST_F(ManagerTest, NeverReadyTimesOutOnTheTicker) {
  core::ManualClock clock;
  core::Error result;
  std::atomic<bool> done{false};
  Manager timed(config("never", &clock), nullptr, nullptr, nullptr);
  std::thread start([&] {
    result = timed.Start(core::Context::Background());
    done = true;
  });
  (void)engineInfo();
  for (int i = 0; i < 200 && !done; ++i) {
    clock.WaitForSleepers(1, 1s);
    clock.Advance(2s);
    std::this_thread::sleep_for(5ms);
  }
  start.join();
  EXPECT_TRUE(core::HasPrefix(result.text(), "Network capture setup timed out"));
  EXPECT_NE(result.text().find("operating system approval prompt"), std::string::npos);
  EXPECT_EQ(timed.State().LastError, result.text());
  EXPECT_FALSE(timed.State().Starting);
  EXPECT_EQ(timed.State().StartupPhase, "native_engine");
}

TEST_F(ManagerTest, EngineExitWhileStarting) {
  Manager m(config("exit"), nullptr, nullptr, nullptr);
  core::Error err = m.Start(core::Context::Background());
  EXPECT_EQ(err.text(),
            "Network capture engine exited; check installation and network extension permissions.");
  EXPECT_EQ(m.State().LastError, err.text());
  EXPECT_FALSE(m.State().Running);
}

TEST_F(ManagerTest, EngineIgnoringTermIsKilledWithItsGroup) {
  Manager m(config("ignore_term"), nullptr, nullptr, nullptr);
  ASSERT_FALSE(m.Start(core::Context::Background()));
  core::Json info = engineInfo();
  pid_t pid = info["pid"], child = info["child"];
  ASSERT_TRUE(alive(child));
  auto before = std::chrono::steady_clock::now();
  m.Stop();  // no acknowledgement: the 5 s wait, then the group is killed
  EXPECT_GE(std::chrono::steady_clock::now() - before, 4900ms);
  EXPECT_TRUE(goneWithin(pid, 2s));
  EXPECT_TRUE(goneWithin(child, 2s));
}

class FakeNative : public NativeLifecycle {
 public:
  core::Error Connected(const core::Context&) override { return core::Error(); }
  core::Error Prepare(const core::Context&) override { return core::Error(); }
  core::Error Stop(const core::Context&) override { return core::Error(); }
};

// In local mode a stop the engine never acknowledges is unconfirmed until a check decides.
TEST_F(ManagerTest, LocalModeUnacknowledgedStopWaitsForTheCheck) {
  std::atomic<bool> clean{true};
  Config cfg = config("ignore_term");
  cfg.Mode = "local";
  Manager m(
      cfg, [&](const core::Context&) { return clean ? core::Error() : ErrNativeCheck; },
      std::make_shared<FakeNative>(),
      [](const core::Context&, const std::string&) { return core::Error(); });
  ASSERT_FALSE(m.Start(core::Context::Background()));
  EXPECT_EQ(engineInfo()["native"], "1");
  m.Stop();
  auto s = m.State();
  EXPECT_EQ(s.Setup, "");  // the check passed and cleared the unconfirmed stop
  EXPECT_EQ(s.LastError, "");
  EXPECT_TRUE(s.StopConfirmed);

  fs::remove(dir_ / "engine.json");
  ASSERT_FALSE(m.Start(core::Context::Background()));
  clean = false;
  m.Stop();
  s = m.State();
  EXPECT_EQ(s.Setup, "stop_unverified");
  EXPECT_EQ(s.LastError,
            "The network extension is still active or could not be inspected. Capture is blocked "
            "until shutdown is verified.");
  EXPECT_EQ(m.Start(core::Context::Background()).text(),
            "Verify interception cleanup before starting capture again.");
  EXPECT_EQ(m.Configure(core::Context::Background(), Policy{true, true, {}, {}}).text(),
            "Verify interception cleanup before changing capture settings.");
}

TEST_F(ManagerTest, StartNeedsAnEnabledSavedPolicy) {
  for (auto change :
       {+[](Source& s) { s.Policy.Enabled = false; }, +[](Source& s) { s.Version = 0; }}) {
    Config cfg = config("ready");
    change(cfg.Source);
    Manager m(cfg, nullptr, nullptr, nullptr);
    EXPECT_EQ(m.Start(core::Context::Background()).text(),
              "enable and save a site policy before starting capture");
  }
}

TEST_F(ManagerTest, ConfigureAndRefreshWriteThePolicyWhole) {
  Manager m(config("ready"), nullptr, nullptr, nullptr);
  EXPECT_TRUE(core::Is(m.Configure(core::Context::Background(), Policy{true, false, {"a:1"}, {}}),
                       capturepolicy::ErrInvalidData));
  EXPECT_EQ(remote_->configured(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "policy.json"));

  ASSERT_FALSE(m.Configure(core::Context::Background(), Policy{true, false, {" A.com. "}, {}}));
  auto written = core::ParseJson(core::ReadFile(dir_ / "policy.json").value()).value();
  EXPECT_EQ(core::WriteJson(written).value(),
            R"({"enabled":true,"all_hosts":false,"include":["a.com"],"exclude":null,)"
            R"("version":2,"protected_hosts":null})");
  EXPECT_EQ(m.State().Version, 2);
  EXPECT_EQ(m.State().DatasetID, "dataset-1");

  // A lower version from the remote is refused and the file stays as it was.
  Source lower = testSource();
  lower.Version = 1;
  remote_->setCurrent(lower);
  std::string before = core::ReadFile(dir_ / "policy.json").value();
  EXPECT_EQ(m.Refresh(core::Context::Background()).text(),
            "capture settings could not be reconciled");
  EXPECT_EQ(core::ReadFile(dir_ / "policy.json").value(), before);

  // A write that fails leaves the earlier file and no temporary file.
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(m.Configure(core::Context::Background(), Policy{true, true, {}, {}}));
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(core::ReadFile(dir_ / "policy.json").value(), before);
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_FALSE(core::HasPrefix(e.path().filename().string(), ".capture-"));
    }
  }
}

// The program dies without a word: the launcher sees its pipe close and ends the engine's group.
TEST_F(ManagerTest, ProgramKilledTakesTheEngineGroupWithIt) {
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    Manager m(config("ready"), nullptr, nullptr, nullptr);
    if (m.Start(core::Context::Background())) ::_exit(1);
    std::ofstream(dir_ / "started") << "1";
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "started"); }));
  core::Json info = engineInfo();
  pid_t pid = info["pid"];
  ASSERT_TRUE(alive(pid));
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  EXPECT_TRUE(goneWithin(pid, 2s));
}

TEST_F(ManagerTest, AddonIsWritten) {
  Manager m(config("ready"), nullptr, nullptr, nullptr);
  ASSERT_FALSE(m.writeAddon());
  std::string text = core::ReadFile(dir_ / "addon.py").value();
  EXPECT_NE(text.find("TESSARON_CAPTURE_POLICY"), std::string::npos);
  EXPECT_NE(text.find("TESSARON_CAPTURE_PHASE="), std::string::npos);
  EXPECT_NE(text.find(R"({"stopped":true})"), std::string::npos);
}

}  // namespace
}  // namespace tessaron::networkcapture
