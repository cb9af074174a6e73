// A person's main path in a real Chromium window: the extension copy that Install writes, the
// host it finds, the toolbar popup's Connect current site with the browser's permission prompt
// allowed, commands from the backend run in the research window (a read of the connected page,
// a scroll of the page already shown, refused addresses, a picture, typing into the search
// field, a page that never loads), and Stop browser access. The desktop side (connector,
// broker, registration and runner against the loopback backend) runs here;
// extension/window/driver.mjs works the window and tells each step on its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/crypto.h"
#include "frontend/desktop/browserconnector/connector_fixture.h"
#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "testing/required.h"
#include "testing/wait.h"

extern char** environ;

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

// The driver as a child in its own process group, with its input and output on pipes and its
// errors in a file.
class Driver {
 public:
  Driver(const std::vector<std::string>& args, const std::filesystem::path& errors) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Driver() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      // Closed input ends the driver and its browser; a driver that does not end is killed
      // with its whole group.
      bool ended = testing::WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                      15s, "the window driver to end");
      if (!ended) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(out_);
  }
  void say(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size()));
  }
  // The next line that starts with one of the words or with "error"; empty when the output
  // ends or the bound passes.
  std::string next(const std::vector<std::string>& words, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      size_t eol;
      while ((eol = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (line.rfind("error", 0) == 0) return line;
        for (const std::string& w : words) {
          if (line.rfind(w + " ", 0) == 0) return line;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return "";
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class ExtensionWindowTest : public ConnectorFixture {};

TEST_F(ExtensionWindowTest, APersonConnectsASiteCommandsRunAndThePersonStopsIt) {
  if (std::getenv("DISPLAY") == nullptr) TESSARON_SKIP_UNLESS_CI("no X display");
  for (const char* tool : {"chromium", "xdotool", "import", "node"}) {
    if (!onPath(tool)) TESSARON_SKIP_UNLESS_CI(std::string(tool) + " is not installed");
  }
  auto dist = browserDistribution();
  ASSERT_TRUE(dist.ok()) << dist.error().text();
  if (dist->ChromeID != kSelfInstallExtensionID) {
    TESSARON_SKIP_UNLESS_CI("this build's Chrome identity is not the self-install copy's");
  }
  auto folder = DirectoryFor(TESSARON_PROGRAM_PATH);
  ASSERT_TRUE(folder.ok());
  folder_ = *folder;
  auto copy = InstallFor(core::Context::Background(), folder_, *dist, TESSARON_PROGRAM_PATH);
  ASSERT_TRUE(copy.ok()) << copy.error().text();
  ASSERT_FALSE(copy->empty());
  start();

  // Chromium's own profile folder, where Install put the host manifest.
  const std::filesystem::path profile = home_.config() / "chromium";
  ASSERT_TRUE(std::filesystem::exists(profile / "NativeMessagingHosts" /
                                      (std::string(kHostName) + ".json")));
  const char* shotsEnv = std::getenv("TESSARON_SCREENSHOTS");
  std::filesystem::path shots =
      shotsEnv && *shotsEnv ? std::filesystem::path(shotsEnv)
                            : std::filesystem::temp_directory_path() / "tessaron-extension-window";
  const std::filesystem::path errors = home_.work() / "driver.log";
  auto log = [&] {
    auto text = core::ReadFile(errors);
    return text.ok() ? *text : std::string();
  };

  Driver driver(
      {"node", "--experimental-websocket", EXTENSION_WINDOW_DRIVER, "--id", dist->ChromeID,
       "--extension", copy->string(), "--profile", profile.string(), "--shots", shots.string()},
      errors);
  std::string site = driver.next({"site"}, 20s);
  ASSERT_EQ(site.rfind("site ", 0), 0u) << site << log();
  const std::string origin = site.substr(5);

  std::string connected = driver.next({"connected"}, 120s);
  ASSERT_EQ(connected, "connected " + origin) << log();
  std::string grant;
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.connects.size(), 1u);
    EXPECT_EQ(browser_.connects[0].origin(), origin);
    grant = browser_.connects[0].grant_id();
  }
  auto active = connector_.broker()->Active(owner());
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].grant.Origin, origin);
  EXPECT_EQ(active[0].registration.SourceID, kSource);

  // The backend's next command reads the connected page.
  {
    browser::v1::NextCommandResponse c;
    c.set_command_id("cmd-observe");
    c.set_fence("fence-1");
    core::Json body = {{"op", "observe"},
                       {"origin", origin},
                       {"grant_id", grant},
                       {"url", origin + "/orders"},
                       {"extract", {{"mode", "snapshot"}}}};
    c.set_command_json(core::WriteJsonOrNull(body));
    core::MutexLock lock(browser_.mu);
    browser_.commands.push_back(c);
  }
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        core::MutexLock lock(browser_.mu);
        return !browser_.completions.empty();
      },
      60s, "the observe's completion"))
      << log();
  std::string resultText;
  {
    core::MutexLock lock(browser_.mu);
    EXPECT_EQ(browser_.completions[0].command_id(), "cmd-observe");
    resultText = browser_.completions[0].result_json();
  }
  auto result = core::ParseJson(resultText);
  ASSERT_TRUE(result.ok()) << resultText;
  EXPECT_EQ((*result)["state"], "ready") << resultText;
  std::string rows = (*result).contains("rows") ? (*result)["rows"].dump() : resultText;
  EXPECT_NE(rows.find("Order 1001 for Ada Lovelace"), std::string::npos) << resultText;
  EXPECT_NE(rows.find("Shipping notes are kept here for the team."), std::string::npos)
      << resultText;

  // More commands of the backend on the same connection, each answered in turn.
  int asked = 1;
  auto run = [&](core::Json body) -> core::Json {
    body["origin"] = origin;
    body["grant_id"] = grant;
    browser::v1::NextCommandResponse c;
    c.set_command_id("cmd-" + std::to_string(++asked));
    c.set_fence("fence-1");
    c.set_command_json(core::WriteJsonOrNull(body));
    {
      core::MutexLock lock(browser_.mu);
      browser_.commands.push_back(c);
    }
    std::string text;
    bool done = testing::WaitUntil(
        [&] {
          core::MutexLock lock(browser_.mu);
          if (browser_.completions.size() < size_t(asked)) return false;
          text = browser_.completions[size_t(asked) - 1].result_json();
          return true;
        },
        60s, "the command's completion");
    auto parsed = core::ParseJson(text);
    return done && parsed.ok() ? *parsed : core::Json();
  };
  auto requests = [&](const std::string& path) {
    driver.say("count " + path);
    std::string line = driver.next({"count"}, 10s);
    size_t space = line.rfind(' ');
    return space == std::string::npos ? -1 : std::atoi(line.c_str() + space + 1);
  };
  const int shown = requests("/orders");
  EXPECT_GE(shown, 2);  // the person's tab and the research window's
  core::Json scrolled = run({{"op", "observe"},
                             {"url", origin + "/orders"},
                             {"extract", {{"mode", "snapshot"}, {"scroll", 1}}}});
  EXPECT_EQ(scrolled["state"], "ready") << scrolled.dump();
  for (const std::string& refused :
       {origin + "/orders#part", origin + "/orders?access_token=1", origin + "/orders?code=2"}) {
    core::Json answer =
        run({{"op", "observe"}, {"url", refused}, {"extract", {{"mode", "snapshot"}}}});
    EXPECT_EQ(answer["state"], "site_denied") << refused;
  }
  // Neither the scroll of the page already shown nor a refused address loaded anything.
  EXPECT_EQ(requests("/orders"), shown);

  // A picture of the page, its form values masked, within 64 KiB.
  core::Json pictured = run({{"op", "observe"},
                             {"url", origin + "/orders"},
                             {"extract", {{"mode", "snapshot"}}},
                             {"screenshot", true}});
  ASSERT_EQ(pictured["state"], "ready") << pictured.dump().substr(0, 400);
  ASSERT_TRUE(pictured.contains("screenshot") && pictured["screenshot"].is_string());
  const std::string picture = pictured["screenshot"].get<std::string>();
  EXPECT_EQ(picture.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_LE(picture.size(), 65536u);
  EXPECT_EQ(pictured.dump().find("typed private note"), std::string::npos);
  auto jpeg = core::Base64Decode(picture.substr(picture.find(',') + 1));
  if (jpeg.ok()) (void)core::WriteFileAtomic(shots / "research-picture.jpg", *jpeg);

  // Typing into the page's search field, once per action id. The desktop gives the command its
  // answer_by.
  core::Json typing = {{"op", "type"},   {"site", origin},           {"url", origin + "/orders"},
                       {"field", "f0"},  {"label", "Search orders"}, {"text", "Ada"},
                       {"submit", true}, {"action_id", "act-1"}};
  core::Json typed = run(typing);
  EXPECT_EQ(typed["state"], "ready") << typed.dump().substr(0, 400);
  EXPECT_EQ(typed["typed"], core::Json({{"submitted", true}, {"field", "Search orders"}}));
  EXPECT_EQ(typed["url"], origin + "/results?q=Ada");
  const int searched = requests("/results");
  EXPECT_EQ(searched, 1);
  EXPECT_EQ(run(typing)["state"], "outcome_unknown");
  EXPECT_EQ(requests("/results"), searched);

  // A page that never answers: a snapshot waits for its load and answers "page_not_loaded"; a
  // plain observe answers "page_unavailable".
  core::Json never =
      run({{"op", "observe"}, {"url", origin + "/never"}, {"extract", {{"mode", "snapshot"}}}});
  EXPECT_EQ(never["state"], "page_not_loaded") << never.dump();
  core::Json plain = run({{"op", "observe"}, {"url", origin + "/never"}});
  EXPECT_EQ(plain["state"], "page_unavailable") << plain.dump();
  EXPECT_GE(requests("/never"), 1);

  // A Stop the desktop confirms as "revoked" leaves nothing owed: the popup shows plain
  // "Disconnected", not the owed Stop's state.
  driver.say("stop");
  std::string stopped = driver.next({"stopped"}, 60s);
  EXPECT_EQ(stopped, "stopped disconnected Disconnected") << log();
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.revokes.size(), 1u);
    EXPECT_EQ(browser_.revokes[0].id(), kSource);
  }
  EXPECT_TRUE(connector_.broker()->Active(owner()).empty());
}

}  // namespace
}  // namespace tessaron::browserconnector
