// The built program as the browser starts it: a native-messaging host in a child process, with a
// scripted extension on its pipes and a real broker behind it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "frontend/desktop/browserconnector/broker_fixture.h"
#include "frontend/desktop/browserconnector/connector_fixture.h"
#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "testing/required.h"
#include "testing/wait.h"

extern char** environ;

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

// Compared with the whole of standard error, so one extra line there fails a test.
const char kHelperLine[] = "Tessaron browser helper unavailable. Open Tessaron and reconnect.\n";

// Puts the length before the text as four bytes, lowest first: 262,145 is 0x00040001 and goes out
// as 01 00 04 00.
std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
}

// A header with no body, for lengths that a real text would not give.
std::string lengthOnly(uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out;
}

// Reads exactly n bytes from fd within the bound; fewer when it ends.
std::string readExactly(int fd, size_t n, std::chrono::milliseconds bound = 10s) {
  std::string out;
  // The deadline is set once and each poll gets what is left of it, so a slow trickle of bytes
  // cannot stretch the bound.
  auto until = std::chrono::steady_clock::now() + bound;
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both end the read, so a short result does not say which of them,
    // or the end of the output, came first.
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    char buf[65536];
    // Asks for no more than is still missing, so the start of a following frame stays in the pipe
    // for the next receive.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

// A program started with pipes on its three standard descriptors. The read end of its input
// stays open here too, so what it left unread can be read back.
class Process {
 public:
  // quiet sends its output and errors to /dev/null, for a program that writes much.
  Process(const std::string& program, const std::vector<std::string>& args, bool quiet = false) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, with which it
    // would not see the input end after closeInput. The copies that dup2 makes for 0, 1 and 2 do
    // not carry the flag.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // Output pipes that nobody reads would fill up and block a talkative child.
    if (quiet) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
      posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    }
    // The array points into program and args, which outlive the spawn call, and must end with a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // Holding the read end means that a write to a host that has already exited does not raise
    // SIGPIPE in the test. The write ends of out and err are closed above, so reads from them end
    // once the child is gone.
    inRead_ = in[0];
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    // Once wait has collected the child, its pid may belong to another process, so it must not be
    // signalled again.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {inRead_, in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Expects the pipe to take the bytes in one go. A pipe holds 64 KiB by default on Linux, so the
  // constructor raises it to 1 MiB, room for the largest frame sent here even if the child reads
  // nothing.
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(in_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void send(std::string_view text) { write(frame(text)); }
  void closeInput() {
    ::close(in_);
    // Keeps the destructor from closing the number again, when it may already stand for another
    // descriptor.
    in_ = -1;
  }
  // The next frame's text; empty when the output ends first.
  std::string receive() {
    std::string len = readExactly(out_, 4);
    if (len.size() != 4) return "";
    // Goes through unsigned char, because a byte from 0x80 up would otherwise be sign-extended and
    // spoil the upper bits of the length.
    auto b = [&](int i) { return uint32_t(static_cast<unsigned char>(len[i])); };
    return readExactly(out_, b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
  // The exit status, once it has exited (killed when it has not within the bound).
  int wait(std::chrono::milliseconds bound = 20s) {
    int status = 0;
    // WNOHANG makes each check return at once, so the bound holds even if the child hangs.
    bool exited = testing::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                     bound, "the program to exit");
    if (!exited) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIZE_MAX is not a length to reach: the read goes on until the output ends or two seconds pass.
  // After wait the end normally comes at once.
  std::string rest() { return readExactly(out_, SIZE_MAX, 2s); }
  std::string err() { return readExactly(err_, SIZE_MAX, 2s); }
  // What it left unread of its input.
  std::string unread() {
    ::fcntl(inRead_, F_SETFL, O_NONBLOCK);
    // Without the non-blocking flag set above, the last read would hang while in_ is still open.
    // The flag belongs to the open pipe end, which the child's standard input shares, so call this
    // after the child has exited.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(inRead_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int inRead_ = -1, in_ = -1, out_ = -1, err_ = -1;
};

class HostProcessTest : public BrokerFixture {
 public:
  // Does not start the broker: tests call start themselves, as some need to act first or run
  // another broker. The folder is worked out from the program's path, so tests and program meet at
  // the same transport file.
  void SetUp() override {
    auto folder = DirectoryFor(TESSARON_PROGRAM_PATH);
    ASSERT_TRUE(folder.ok());
    folder_ = *folder;
    auto dist = browserDistribution();
    ASSERT_TRUE(dist.ok());
    // Passed as the program's argument. It comes from the build's own list, so hosts get past the
    // origin check.
    origin_ = dist->origins().at(0);
  }
  std::unique_ptr<Process> host() {
    return std::make_unique<Process>(TESSARON_PROGRAM_PATH, std::vector<std::string>{origin_});
  }
  // Runs a host on input (closed after), expecting exit 1 with the helper line.
  void expectHelperLine(const std::string& name, const std::string& input) {
    auto h = host();
    h->write(input);
    // With the input closed, a host that wrongly took the frame can still come to an end, and the
    // case then fails on its exit status.
    h->closeInput();
    EXPECT_EQ(h->wait(), 1) << name;
    EXPECT_EQ(h->err(), kHelperLine) << name;
  }
  std::string origin_;
};

TEST_F(HostProcessTest, RelaysASiteSessionUntilItsStop) {
  start();
  auto h = host();
  // The host gives every frame its own connection id: the extension's is dropped.
  std::string helloFrame = "{\"type\":\"hello\"," + grant() + "}";
  h->send(helloFrame);
  auto connected = core::ParseJson(h->receive());
  ASSERT_TRUE(connected.ok());
  EXPECT_EQ((*connected)["type"], "connected");
  EXPECT_EQ((*connected)["body"]["source_id"], kSourceID);

  // Call does not return before the extension has answered, so it needs a thread of its own. The
  // async policy matters: a deferred call would not start until get, after the poll that should
  // fetch its command.
  auto call = std::async(std::launch::async, [&] {
    return broker_->Call(core::Context::Background(), kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  });
  h->send(R"({"type":"poll"})");
  auto command = core::ParseJson(h->receive());
  ASSERT_TRUE(command.ok());
  ASSERT_EQ((*command)["type"], "command");
  EXPECT_EQ((*command)["body"]["grant_id"], kGrantID);
  // The result repeats the command's id, which ties it to the waiting Call; its body comes back to
  // the caller unchanged.
  h->send(R"({"type":"result","id":")" + (*command)["id"].get<std::string>() +
          R"(","body":{"state":"ready"}})");
  // On a site connection the idle answer to a result is passed on, unlike on a control connection.
  EXPECT_EQ(h->receive(), R"({"type":"idle"})");
  auto result = call.get();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(*result, R"({"state":"ready"})");

  h->send(R"({"type":"stop"})");
  EXPECT_EQ(h->receive(), R"({"type":"revoked"})");
  // The input is still open here: the terminal reply alone ends the host, and without an error.
  EXPECT_EQ(h->wait(), 0);
  EXPECT_EQ(h->err(), "");
  EXPECT_EQ(calls(), std::vector<std::string>{"revoke " + kSourceID});
}

TEST_F(HostProcessTest, FrameLengthsAndTheEndOfInput) {
  start();
  expectHelperLine("length 0", lengthOnly(0));
  // The announced bytes really follow, so the host is not failing on input that was cut short.
  expectHelperLine("length 262,145", lengthOnly(262145) + std::string(262145, ' '));

  // The largest frame is read: white space pads it, and the host relays it compacted.
  std::string stop = R"({"type":"stop_browser","body":{"owner_scope":"owner-a","source_ids":[")" +
                     kSourceID + R"("]})";
  // stop lacks its outer closing brace, so the spaces fall inside the object: stop.size() bytes,
  // then kMaxFrame - stop.size() - 1 spaces, then one brace make kMaxFrame. Adding the connection
  // id would pass the limit, which sends requestBody down its encoding path.
  std::string padded = stop + std::string(kMaxFrame - stop.size() - 1, ' ') + "}";
  ASSERT_EQ(padded.size(), kMaxFrame);
  auto h = host();
  h->send(padded);
  EXPECT_EQ(h->receive(), R"({"type":"revoked"})");
  EXPECT_EQ(h->wait(), 0);

  // An input that ends before the first frame is a normal close: exit 0 and nothing on either
  // output.
  auto quiet = host();
  quiet->closeInput();
  EXPECT_EQ(quiet->wait(), 0);
  EXPECT_EQ(quiet->err(), "");
  EXPECT_EQ(quiet->rest(), "");
}

TEST_F(HostProcessTest, BadFramesAndRefusingBrokersEndTheHost) {
  start();
  // The broker is running, so these hosts start normally and fail on the frame itself. The last
  // case is well formed but may not come first.
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"unknown key", frame(R"({"type":"hello","extra":1})")},
      {"unknown grant key",
       frame("{\"type\":\"hello\"," + grant(kGrantID, ",\"colour\":\"red\"") + "}")},
      {"two values", frame(R"({"type":"stop_browser"}{"type":"stop_browser"})")},
      {"out of sequence", frame(R"({"type":"poll"})")},
  };
  for (const Case& k : cases) expectHelperLine(k.name, k.input);
  {
    // The lock is held just for the change and let go before the next host runs, whose
    // registration meets this error.
    core::MutexLock lock(mu_);
    registerError_ = core::Errorf("signed out");
  }
  expectHelperLine("broker answers 403", frame("{\"type\":\"hello\"," + grant() + "}"));
  {
    core::MutexLock lock(mu_);
    // Lets the hellos below register again.
    registerError_ = {};
  }
  // A second hello for the grant replaces the first host's session: its poll gets 503.
  auto first = host();
  first->send("{\"type\":\"hello\"," + grant() + "}");
  ASSERT_NE(first->receive(), "");
  // Moves the fixture's clock, so the 30 seconds cost no real time.
  clock_.Advance(30s);
  first->send(R"({"type":"poll"})");
  // The first host's poll has to be at the broker before the second hello, since the test is about
  // a session replaced while its poll waits.
  ASSERT_TRUE(testing::WaitUntil([&] { return broker_->HasActive(); }, testing::kWaitBound,
                                 "the first host's poll"));
  auto second = host();
  second->send("{\"type\":\"hello\"," + grant() + "}");
  ASSERT_NE(second->receive(), "");
  // The 503 is not an accepted reply, so the exchange gives ErrUnavailable and the host fails
  // rather than closing quietly.
  EXPECT_EQ(first->wait(), 1);
  EXPECT_EQ(first->err(), kHelperLine);
}

TEST_F(HostProcessTest, ControlResultIdlesAreNotWritten) {
  start(200ms);
  auto h = host();
  h->send(R"({"type":"control","body":{"instance":")" + kInstance +
          R"(","browser_name":"Chrome"}})");
  EXPECT_EQ(h->receive(), R"({"type":"connected","body":{"owner_scope":"owner-a"}})");
  // The broker's idle answer to this frame must be swallowed; the one received below belongs to
  // the poll that follows.
  h->send(R"({"type":"control_result","id":")" + kGrantID + R"(","body":{"state":"connected"}})");
  h->send(R"({"type":"control_poll"})");
  EXPECT_EQ(h->receive(), R"({"type":"idle"})");
  h->closeInput();
  EXPECT_EQ(h->wait(), 0);
  // One idle by itself would not show which request it answers. That no second one follows is the
  // proof that the result's answer was dropped.
  EXPECT_EQ(h->rest(), "") << "the idle answer to the result was passed on";
}

TEST_F(HostProcessTest, BadTransportFilesFailBeforeAnyFrameIsRead) {
  start();
  // Kept for the cases about the file itself, so that their contents are valid and just the mode,
  // owner, link or access list is at fault.
  std::string good = *core::ReadFile(folder_ / "transport.json");
  auto text = [](const std::string& url, const std::string& token) {
    return "{\"url\":\"" + url + "\",\"token\":\"" + token + "\"}";
  };
  const std::filesystem::path file = folder_ / "transport.json";
  auto writeFile = [&](const std::string& body) {
    // Removing the file first clears away the previous case's mode, owner, access list or link.
    std::filesystem::remove(file);
    ASSERT_FALSE(core::WriteFileAtomic(file, body, 0600));
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"port 0", [&] { writeFile(text("http://127.0.0.1:0", token_)); }},
      {"trailing slash", [&] { writeFile(text(broker_->url() + "/", token_)); }},
      {"no port", [&] { writeFile(text("http://127.0.0.1", token_)); }},
      {"63-digit token", [&] { writeFile(text(broker_->url(), token_.substr(1))); }},
      {"mode 0640",
       [&] {
         writeFile(good);
         std::filesystem::permissions(file, std::filesystem::perms(0640));
       }},
      {"symlink",
       [&] {
         std::filesystem::remove(file);
         // The link's target is a good file with mode 0600, so the link is the one thing to
         // refuse.
         ASSERT_FALSE(core::WriteFileAtomic(folder_ / "real.json", good, 0600));
         std::filesystem::create_symlink(folder_ / "real.json", file);
       }},
      {"another owner",
       [&] {
         writeFile(good);
         // Giving a file away needs root or the matching capability, so the test has to run with
         // it.
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
      {"an access-list entry",
       [&] {
         writeFile(good);
         // One named-user entry besides the mode's three, as setfacl -m u:65534:r writes it.
         const unsigned char acl[] = {2,    0, 0, 0,                           // version
                                      1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // user::rw-
                                      2,    0, 4, 0, 0xfe, 0xff, 0,    0,      // user:65534:r--
                                      4,    0, 0, 0, 0xff, 0xff, 0xff, 0xff,   // group::---
                                      0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // mask::r--
                                      0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // other::---
         // Needs a file system with access lists; the error text tells a missing one from other
         // failures. On Linux the mode's group bits then show the mask, so the file's mode reads
         // as 0640.
         ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl, 0), 0)
             << std::strerror(errno);
       }},
  };
  std::string input = frame("{\"type\":\"hello\"," + grant() + "}");
  for (const Case& k : cases) {
    k.prepare();
    auto h = host();
    h->write(input);
    // The input stays open, unlike in expectHelperLine, so the host has to end because of the file
    // and not because its input did.
    EXPECT_EQ(h->wait(), 1) << k.name;
    EXPECT_EQ(h->err(), kHelperLine) << k.name;
    // Finding the same bytes still in the pipe shows that the host read none of the hello.
    EXPECT_EQ(h->unread(), input) << k.name;
  }
  {
    core::MutexLock lock(mu_);
    EXPECT_TRUE(registered_.empty());
  }
}

TEST_F(HostProcessTest, AHostOutlivingAKilledDesktopEndsAndTheNextStartReplacesTheFile) {
  // A separate process, because SIGKILL must take the broker down with no chance to tidy up, and
  // that cannot be done to a broker inside the test.
  auto desktop = std::make_unique<Process>(BROWSER_BROKER_CHILD,
                                           std::vector<std::string>{folder_.string(), kSourceID});
  // The stand-in listens before it writes its transport file.
  ASSERT_TRUE(
      testing::WaitUntil([&] { return std::filesystem::exists(folder_ / "transport.json"); },
                         testing::kWaitBound, "the desktop's transport file"));
  // Read before the kill, to be compared with what the next start writes.
  std::string before = *core::ReadFile(folder_ / "transport.json");
  auto h = host();
  h->send("{\"type\":\"hello\"," + grant() + "}");
  ASSERT_NE(h->receive(), "");
  h->send(R"({"type":"poll"})");
  ::kill(desktop->pid(), SIGKILL);
  // -1 means ended by the signal, not by an exit of its own.
  EXPECT_EQ(desktop->wait(), -1);
  // The kill may find the poll waiting at the broker or not yet sent. A broken connection and a
  // refused one give the same error, so the outcome does not depend on timing.
  EXPECT_EQ(h->wait(), 1);
  EXPECT_EQ(h->err(), kHelperLine);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "transport.json")) << "a killed desktop leaves it";

  // Runs in the same folder, where the dead broker's file still lies and has to be replaced.
  start();  // the next desktop
  std::string after = *core::ReadFile(folder_ / "transport.json");
  EXPECT_NE(after, before);
  // The first host has ended; a new one reads the configuration afresh and so reaches the new
  // broker.
  auto next = host();
  next->send("{\"type\":\"hello\"," + grant() + "}");
  auto connected = core::ParseJson(next->receive());
  ASSERT_TRUE(connected.ok());
  EXPECT_EQ((*connected)["type"], "connected");
}

// Chromium as the browser that finds the host: an unpacked extension with the self-install key
// connects to the host named in the profile's NativeMessagingHosts folder, and a command goes
// from Call through the program and the extension and back.
TEST_F(HostProcessTest, ChromiumStartsTheProgramAsItsNativeHost) {
  auto dist = browserDistribution();
  ASSERT_TRUE(dist.ok());
  // The extension below gets its id from the self-install key. A build that allows a different id
  // would have its host refuse this one.
  if (dist->ChromeID != kSelfInstallExtensionID) {
    TESSARON_SKIP_UNLESS_CI("this build's Chrome identity is not the self-install copy's");
  }
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) TESSARON_SKIP_UNLESS_CI("chromium is not installed");
  start();
  const std::filesystem::path ext = home_.work() / "extension";
  const std::filesystem::path profile = home_.work() / "profile";
  std::filesystem::create_directories(ext);
  std::filesystem::create_directories(profile / "NativeMessagingHosts");
  // The key fixes the id of an unpacked extension, which would otherwise depend on its path, and
  // the id must match the host manifest. Without the nativeMessaging permission connectNative is
  // not available.
  core::Json manifest = {{"manifest_version", 3},
                         {"name", "scripted extension"},
                         {"version", "1"},
                         {"key", std::string(kSelfInstallKey)},
                         {"permissions", {"nativeMessaging"}},
                         {"background", {{"service_worker", "worker.js"}}}};
  ASSERT_FALSE(core::WriteFileAtomic(ext / "manifest.json", core::WriteJsonOrNull(manifest)));
  // The worker answers a command with a result and anything else with a new poll. So "connected"
  // starts the polling and an "idle" keeps it going until a command comes.
  ASSERT_FALSE(core::WriteFileAtomic(ext / "worker.js", R"(
const port = chrome.runtime.connectNative("com.tessaronapp.browser");
port.onMessage.addListener((m) => {
  if (m.type === "command") {
    port.postMessage({type: "result", id: m.id, body: {state: "ready", from: "chromium"}});
  } else {
    port.postMessage({type: "poll"});
  }
});
port.postMessage({type: "hello", grant: {id: ")" + kGrantID +
                                                            R"(", instance: ")" + kInstance +
                                                            R"(", origin: ")" + kSiteOrigin +
                                                            R"(", tabID: 1, owner_scope: ""}});
)"));
  // On Linux the host manifest must name the program by an absolute path.
  std::filesystem::path program = std::filesystem::canonical(TESSARON_PROGRAM_PATH);
  ASSERT_FALSE(
      core::WriteFileAtomic(profile / "NativeMessagingHosts" / (std::string(kHostName) + ".json"),
                            hostManifest(*dist, program), 0644));

  // Chromium does not run as root with its sandbox on, hence --no-sandbox. The new headless mode
  // is the one that loads extensions. The last argument sends the browser's own output to
  // /dev/null.
  Process browser(chromium,
                  {"--headless=new", "--no-sandbox", "--no-first-run", "--disable-gpu",
                   "--user-data-dir=" + profile.string(), "--load-extension=" + ext.string(),
                   "--disable-extensions-except=" + ext.string(), "about:blank"},
                  true);
  // Waits for the session first, so that Call finds an extension to serve it. The bound is wide
  // because it includes the browser's start.
  ASSERT_TRUE(testing::WaitUntil([&] { return broker_->HasActive(); }, 60s,
                                 "the extension's hello through the program"));
  // Bounds the call, so an extension that does not answer fails the test instead of hanging it.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 30s);
  auto result = broker_->Call(ctx, kSourceID, "owner-a",
                              R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  cancel();
  ASSERT_TRUE(result.ok()) << result.error().text();
  // Compared as parsed values, since the order of keys may change on the way through the browser.
  EXPECT_EQ(core::Json::parse(*result),
            core::Json::parse(R"({"state":"ready","from":"chromium"})"));
  EXPECT_TRUE(ExtensionSeen(folder_));
  ::kill(browser.pid(), SIGTERM);
  // After the SIGTERM above the browser can close its own child processes and finish with its
  // profile. The destructor's SIGKILL would hit just the main process.
  browser.wait();
}

// The connector's whole command path: a registration through the real host, a command fetched
// from the backend, run by the scripted extension and completed with its result.
class ConnectorHostTest : public ConnectorFixture {};

TEST_F(ConnectorHostTest, ACommandGoesFromTheBackendThroughTheHostAndBack) {
  auto folder = DirectoryFor(TESSARON_PROGRAM_PATH);
  ASSERT_TRUE(folder.ok());
  folder_ = *folder;
  auto dist = browserDistribution();
  ASSERT_TRUE(dist.ok());
  {
    // Queued before start, so the backend has it ready when the connector first asks. The lock
    // ends with this block, before anything else needs the backend.
    browser::v1::NextCommandResponse c;
    c.set_command_id("cmd-1");
    c.set_fence("fence-1");
    c.set_command_json("{\"op\":\"observe\",\"origin\":\"" + kOrigin + "\"}");
    core::MutexLock lock(browser_.mu);
    browser_.commands.push_back(c);
  }
  start();
  Process h(TESSARON_PROGRAM_PATH, {dist->origins().at(0)});
  h.send(hello("ignored"));
  auto connected = core::ParseJson(h.receive());
  ASSERT_TRUE(connected.ok());
  ASSERT_EQ((*connected)["type"], "connected");
  EXPECT_EQ((*connected)["body"]["source_id"], kSource);

  std::optional<core::Json> command;
  // The connector fetches the command on its own schedule, so early polls may come back idle.
  // Forty tries bound the wait, and each needs a reply before the next is sent.
  for (int i = 0; i < 40 && !command; ++i) {
    h.send(R"({"type":"poll"})");
    auto got = core::ParseJson(h.receive());
    ASSERT_TRUE(got.ok());
    if ((*got)["type"] == "command") command = *got;
  }
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["body"]["op"], "observe");
  h.send(R"({"type":"result","id":")" + (*command)["id"].get<std::string>() +
         R"(","body":{"state":"ready"}})");
  // This says that the result was taken from the extension. The completion reaches the backend
  // separately, hence the wait below.
  EXPECT_EQ(h.receive(), R"({"type":"idle"})");
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        core::MutexLock lock(browser_.mu);
        return !browser_.completions.empty();
      },
      10s, "the completion"));
  core::MutexLock lock(browser_.mu);
  EXPECT_EQ(browser_.completions[0].command_id(), "cmd-1");
  // The fence must come back as the backend gave it, together with the command's id.
  EXPECT_EQ(browser_.completions[0].fence(), "fence-1");
  // The result's body arrives as the same text, without the frame around it.
  EXPECT_EQ(browser_.completions[0].result_json(), R"({"state":"ready"})");
}

}  // namespace
}  // namespace tessaron::browserconnector
