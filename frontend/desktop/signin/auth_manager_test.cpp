/*
 * Drives the sign-in manager end to end against a fake identity provider, a test browser and a
 * manual clock, and checks error texts, stored credentials and how many token requests were made.
 * The fixture starts a provider and an in-memory store per test; its helpers then build a manager
 * from a config, either empty or with a refresh token already stored, so that refresh can be
 * tested without a browser. Where a second process matters, RunChild starts this same program
 * again, and the child reports and exits in ProbeEnvironment before a test body runs. Tests with
 * threads first wait until the other side is known to be blocked, then act.
 */
#include "frontend/desktop/signin/auth_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"
#include "platform/credstore/credstore.h"
#include "platform/credstore/test_keyring.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/process/process.h"
#include "testing/wait.h"

extern char** environ;

namespace tessaron::signin {
namespace {

using namespace std::chrono_literals;
using testing::FakeIdp;
using testing::TestBrowser;
using testing::TokenFault;

// ---- a second process: this test program re-run as a probe ----
//
// With TESSARON_AUTH_PROBE set, the program builds a sign-in manager from the environment as the
// application does, reports on it with "probe: " lines and exits before any test runs.

int RunProbe(const std::string& mode) {
  AuthConfig cfg = loadAuthConfig();
  if (mode == "signed-in") {
    // This mode gets no browser opener: the session can come only from what an earlier process
    // left in the credential store.
    AuthManager auth(cfg, nullptr);
    bool signedIn = auth.SignedIn();
    std::printf("probe: signed-in=%s\n", signedIn ? "true" : "false");
    auto token = auth.Token(core::Context::Background());
    // Only "ok" is printed for a token, not its value; an error is printed in full so that the
    // parent can compare its text.
    std::printf("probe: token=%s\n", token.ok() ? "ok" : token.error().text().c_str());
    return 0;
  }
  if (mode == "sign-in") {
    TestBrowser browser;
    AuthManager auth(cfg, browser.Opener());
    core::Error err = auth.SignIn(core::Context::Background());
    std::printf("probe: error=%s\n", err ? err.text().c_str() : "none");
    std::printf("probe: signed-in=%s\n", auth.SignedIn() ? "true" : "false");
    return 0;
  }
  std::printf("probe: unknown mode\n");
  return 2;
}

// GoogleTest runs the SetUp of global environments ahead of the first test, which is what lets the
// probe take over the process. Without a mode SetUp returns at once and the tests run as usual.
class ProbeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string mode = core::GetEnv("TESSARON_AUTH_PROBE");
    if (mode.empty()) return;
    int rc = RunProbe(mode);
    // stdout is a pipe in the child and so is buffered, and _exit does not flush stdio. Without
    // this flush the probe lines would be lost.
    std::fflush(stdout);
    _exit(rc);
  }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kProbe =
    ::testing::AddGlobalTestEnvironment(new ProbeEnvironment);

// Runs the probe in a child process with the given settings; returns its "probe: " lines.
std::map<std::string, std::string> RunChild(const std::string& mode,
                                            const std::map<std::string, std::string>& settings) {
  // The child inherits this environment except for names that are set anew, which would otherwise
  // appear twice. GTEST_ variables are dropped too, so that a filter, shard or report setting of
  // the parent does not affect the child.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (settings.count(name) || name == "TESSARON_AUTH_PROBE" || core::HasPrefix(name, "GTEST_")) {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
  env.push_back("TESSARON_AUTH_PROBE=" + mode);
  std::vector<char*> envp;
  // envp points into the strings held by env, so env must not be changed between here and the
  // spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Some test has to be selected for the environments to run.
  std::string self = "/proc/self/exe",
              filter = "--gtest_filter=AuthConfig.EnabledNeedsAddressAndClient";
  char* argv[] = {self.data(), filter.data(), nullptr};

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the write end of the pipe. It has no use for the read end, which is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end before reading; while it stays open, read never
  // reports end of file and the loop below would hang.
  close(out[1]);
  std::string text;
  // If the spawn fails there is nothing to read or wait for: text stays empty, the result is an
  // empty map, and a caller's lookups give empty strings.
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after reading to the end, since a child blocked on a full pipe would never
    // exit. The status only reaps the child and is not examined; a probe that failed shows by its
    // missing lines.
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  std::map<std::string, std::string> lines;
  size_t pos = 0;
  while ((pos = text.find("probe: ", pos)) != std::string::npos) {
    size_t end = text.find('\n', pos);
    // The 7 is the length of "probe: ". From "probe: signed-in=true" this takes "signed-in=true",
    // stored as key "signed-in" with value "true". The split is at the first '=', so an error text
    // may contain more of them.
    std::string line = text.substr(pos + 7, end - pos - 7);
    lines[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    pos = end;
  }
  return lines;
}

// ---- helpers ----

using testing::FreePort;

// Listens on 127.0.0.1:port; -1 on failure.
int Occupy(const std::string& port, bool reusePort) {
  // The caller owns the returned descriptor and closes it. The tests use it both to block the
  // callback port and to prove that the port has been released.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT. On Linux it
  // does not allow binding over a socket that is still listening.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The kernel shares a port only when both sockets set SO_REUSEPORT. With it set here, the bind
  // of a manager that also set it would succeed instead of reporting a busy port.
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Replaces the value up to the next '&' or the end, or appends the parameter if it is absent:
// "?code=a&state=b" with state and "forged" gives "?code=a&state=forged". The key is matched as
// plain text and the value is inserted without encoding.
std::string ReplaceParam(std::string url, const std::string& key, const std::string& value) {
  size_t at = url.find(key + "=");
  if (at == std::string::npos) return url + "&" + key + "=" + value;
  size_t end = url.find('&', at);
  return url.replace(at, (end == std::string::npos ? url.size() : end) - at, key + "=" + value);
}

// Erases the parameter together with the '&' after it: removing code from "?code=a&state=b" leaves
// "?state=b". Removing the last parameter leaves the '&' before it in place. An absent key returns
// the address unchanged.
std::string RemoveParam(std::string url, const std::string& key) {
  size_t at = url.find(key + "=");
  if (at == std::string::npos) return url;
  size_t end = url.find('&', at);
  return url.erase(at, (end == std::string::npos ? url.size() : end + 1) - at);
}

// Builds a client id from the letters and digits of the suite and test names, such as
// "AuthManagerTestUserInfo", so tests do not share one. It must be called while a test is running,
// because current_test_info is null otherwise.
std::string UniqueClient() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id;
  for (char c : std::string(info->test_suite_name()) + info->name()) {
    if (std::isalnum(static_cast<unsigned char>(c))) id.push_back(c);
  }
  return id;
}

// Holds what the managers under test depend on. Managers are locals of the test bodies and are
// destroyed before the fixture, which matters because they keep a plain pointer to clock_.
class AuthManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = UniqueClient();
    idp_ = std::make_unique<FakeIdp>(client_);
    core::Error err = idp_->Start();
    ASSERT_FALSE(err) << err.text();
    store_ = std::make_shared<credstore::MemoryStore>();
  }

  AuthConfig Config(bool organizations = false) {
    // The port is picked anew on each call, so looping tests call this once per case. Keep the
    // returned config and use it for the manager and for Stored alike, since the credential
    // account is taken from it.
    return AuthConfig{organizations, idp_->url(), client_, std::to_string(FreePort()), ""};
  }

  // A null store selects the real credential store, and a null browser gives an empty opener for
  // tests that do not sign in.
  std::unique_ptr<AuthManager> Manager(const AuthConfig& cfg, TestBrowser* browser,
                                       std::shared_ptr<credstore::Store> store,
                                       std::chrono::milliseconds httpTimeout = 5s) {
    AuthManagerOptions options;
    options.store = std::move(store);
    options.clock = &clock_;
    options.httpTimeout = httpTimeout;
    return std::make_unique<AuthManager>(cfg, browser ? browser->Opener() : URLOpener(), options);
  }

  // A manager with a stored refresh token and nothing in memory (a new process's state).
  std::unique_ptr<AuthManager> StoredSession(const AuthConfig& cfg,
                                             std::chrono::milliseconds httpTimeout = 5s) {
    // The provider mints the token itself, so it will accept it in a refresh. This Set counts as
    // one write, which tests that check writes() have to include.
    EXPECT_FALSE(
        store_->Set(kCredentialService, cfg.credentialAccount(), idp_->MintRefreshToken()));
    return Manager(cfg, nullptr, store_, httpTimeout);
  }

  std::string Stored(const AuthConfig& cfg) {
    return store_->Get(kCredentialService, cfg.credentialAccount()).value_or("<none>");
  }

  std::string client_;
  std::unique_ptr<FakeIdp> idp_;
  // Shared with the managers, so a test can inspect, seed or break the store while a manager is
  // using it.
  std::shared_ptr<credstore::MemoryStore> store_;
  // Moves only when a test advances it, so token expiry and the ten-minute sign-in limit are
  // tested without real waiting.
  core::ManualClock clock_;
};

// Runs signIn on a thread of its own.
class BackgroundSignIn {
 public:
  BackgroundSignIn(AuthManager& auth, core::Context ctx, std::string hint = "")
      : thread_([&auth, ctx, hint, this] { err_ = auth.signIn(ctx, hint); }) {}
  // A failed ASSERT leaves the test before Wait is called, and destroying a thread that is still
  // joinable would end the program.
  ~BackgroundSignIn() {
    if (thread_.joinable()) thread_.join();
  }
  // Call this at most once, since joining a second time throws. The join also makes it valid to
  // read err_, which the other thread wrote.
  core::Error Wait() {
    thread_.join();
    return err_;
  }

 private:
  // Must stay declared before thread_: members are initialized in this order, and the thread may
  // write err_ as soon as it starts.
  core::Error err_;
  std::thread thread_;
};

// ---- sign-in ----

TEST_F(AuthManagerTest, FullSignInStoresRefreshTokenInSecretServiceForTheNextProcess) {
  // Comes before the manager and the child process are created, because both have to reach the
  // same keyring.
  core::Error keyring = credstore::testing::UsePrivateKeyring();
  ASSERT_FALSE(keyring) << keyring.text();
  AuthConfig cfg = Config(/*organizations=*/false);
  TestBrowser browser;
  auto auth = Manager(cfg, &browser, nullptr);  // the real credential store
  EXPECT_FALSE(auth->SignedIn());

  core::Error err = auth->SignIn(core::Context::Background());
  ASSERT_FALSE(err) << err.text();
  // GoogleTest evaluates the message only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(idp_->rejections().empty()) << idp_->rejections().front();
  auto visits = browser.WaitForVisits(1, 5s);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].callback_status, 200);
  EXPECT_NE(visits[0].callback_body.find("Completing sign-in\u2026"), std::string::npos);

  auto token = auth->Token(core::Context::Background());
  ASSERT_TRUE(token.ok()) << token.error().text();
  EXPECT_EQ(*token, idp_->lastAccessToken());
  EXPECT_EQ(idp_->tokenRequests(), 1) << "the fresh access token is answered from memory";
  auto stored =
      credstore::NewSecretServiceStore()->Get(kCredentialService, cfg.credentialAccount());
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(*stored, idp_->lastRefreshToken());
  // Guards against the access token being stored in place of the refresh token.
  EXPECT_NE(*stored, *token);

  std::map<std::string, std::string> settings = {
      {"CLERK_FRONTEND_API_URL", cfg.frontendAPIURL},
      {"CLERK_OAUTH_CLIENT_ID", cfg.clientID},
      {"CLERK_ORGANIZATIONS_ENABLED", "false"},
      {"TESSARON_OAUTH_REDIRECT_PORT", cfg.redirectPort}};
  // The child has the same settings, and so the same credential account, but nothing in memory.
  auto child = RunChild("signed-in", settings);
  EXPECT_EQ(child["signed-in"], "true");
  EXPECT_EQ(child["token"], "ok") << "the stored refresh token alone gives a new access token";
  // The parent's own request was a code exchange, so this count covers the child's refresh alone.
  EXPECT_EQ(idp_->tokenRequests("refresh_token"), 1);

  auth->SignOut();
  EXPECT_FALSE(auth->SignedIn());
  EXPECT_TRUE(core::Is(auth->Token(core::Context::Background()).error(), ErrSignedOut));
  // A fresh process has only the store to go by, so this shows that SignOut removed the entry and
  // did not merely clear memory.
  child = RunChild("signed-in", settings);
  EXPECT_EQ(child["signed-in"], "false");
  EXPECT_EQ(child["token"], "signed out");
}

TEST_F(AuthManagerTest, AuthorizeAddressCarriesPkceStateAndSettings) {
  struct Case {
    bool organizations;
    std::string hint;
    std::vector<std::string> keys;
    std::string scope;
  };
  // The keys are compared as a list, so their order and any repeats matter too. The scope is given
  // in its encoded form, with '+' for a space and %3A for a colon. The hint contains a '+' on
  // purpose: left unencoded, it would be read back as a space.
  const Case cases[] = {
      {false,
       "",
       {"client_id", "code_challenge", "code_challenge_method", "redirect_uri", "response_type",
        "scope", "state"},
       "openid+profile+email+offline_access"},
      {true,
       "ada+work@example.com",
       {"client_id", "code_challenge", "code_challenge_method", "login_hint", "prompt",
        "redirect_uri", "response_type", "scope", "state"},
       "openid+profile+email+offline_access+user%3Aorg%3Aread"},
  };
  std::vector<std::string> states, challenges;
  for (const Case& c : cases) {
    AuthConfig cfg = Config(c.organizations);
    // This browser does not follow the address, so no callback arrives and the sign-in keeps
    // waiting until it is cancelled below.
    TestBrowser browser(/*follow=*/false);
    auto auth = Manager(cfg, &browser, store_);
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    BackgroundSignIn signIn(*auth, ctx, c.hint);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !browser.opened().empty(); }, 5s, "the browser to open"));
    cancel();
    EXPECT_TRUE(core::Is(signIn.Wait(), core::ErrCanceled));

    std::string url = browser.opened()[0];
    std::string prefix = idp_->url() + "/oauth/authorize?";
    ASSERT_TRUE(core::HasPrefix(url, prefix)) << url;
    std::vector<std::string> keys;
    std::string query = url.substr(prefix.size());
    // Splits the query by hand because a map would lose the order and any repeated keys. "a=1&b=2"
    // gives "a", then "b".
    for (size_t pos = 0; pos < query.size();) {
      size_t amp = query.find('&', pos);
      std::string pair =
          query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      keys.push_back(pair.substr(0, pair.find('=')));
      pos = amp == std::string::npos ? query.size() : amp + 1;
    }
    EXPECT_EQ(keys, c.keys) << url;
    // The '&' on both sides makes this match the whole value, so the case without organizations
    // fails if the additional scope is present.
    EXPECT_NE(url.find("&scope=" + c.scope + "&"), std::string::npos) << url;
    auto params = testing::QueryParams(url);
    EXPECT_EQ(params["client_id"], client_);
    EXPECT_EQ(params["code_challenge_method"], "S256");
    EXPECT_EQ(params["response_type"], "code");
    EXPECT_EQ(params["redirect_uri"], "http://127.0.0.1:" + cfg.redirectPort + "/callback");
    EXPECT_EQ(params["state"].size(), 32u);
    // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits per character, base64 without padding
    // needs 43 characters.
    EXPECT_EQ(params["code_challenge"].size(), 43u);
    if (!c.hint.empty()) {
      EXPECT_NE(url.find("login_hint=ada%2Bwork%40example.com"), std::string::npos) << url;
      EXPECT_EQ(params["prompt"], "consent");
    }
    states.push_back(params["state"]);
    challenges.push_back(params["code_challenge"]);
  }
  // State and challenge must be fresh for each sign-in.
  EXPECT_NE(states[0], states[1]);
  EXPECT_NE(challenges[0], challenges[1]);
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  PkcePair p = newPkcePair();
  EXPECT_EQ(p.verifier.size(), 64u);
  EXPECT_EQ(p.challenge.size(), 43u);
  core::Sha256Digest d = core::Sha256(p.verifier);
  // The digest is taken over the verifier's text as sent, and its raw bytes are encoded, not a hex
  // form of them.
  EXPECT_EQ(p.challenge, core::Base64UrlEncode(
                             std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
  EXPECT_EQ(p.verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(newPkcePair().verifier, p.verifier);
}

TEST_F(AuthManagerTest, BadCallbackFailsTheSignInAndStoresNothing) {
  struct Case {
    const char* name;
    std::string authorizeError;
    std::function<std::string(const std::string&)> rewrite;
    std::string want;
  };
  // An empty authorize error lets the provider approve, and a null rewrite leaves the callback as
  // the provider made it. The third case fixes the order of checks: with both a forged state and a
  // provider error, the state mismatch is what gets reported.
  const Case cases[] = {
      {"wrong state", "", [](const std::string& u) { return ReplaceParam(u, "state", "forged"); },
       "state mismatch on OAuth callback"},
      {"no state", "", [](const std::string& u) { return RemoveParam(u, "state"); },
       "state mismatch on OAuth callback"},
      {"wrong state with an error", "access_denied",
       [](const std::string& u) { return ReplaceParam(u, "state", "forged"); },
       "state mismatch on OAuth callback"},
      {"provider refused", "access_denied", nullptr, "authorization refused: access_denied"},
      {"no code", "", [](const std::string& u) { return RemoveParam(u, "code"); },
       "no authorization code on OAuth callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idp_->SetAuthorizeError(c.authorizeError, "The user said no");
    AuthConfig cfg = Config();
    TestBrowser browser;
    browser.SetRewrite(c.rewrite);
    auto auth = Manager(cfg, &browser, store_);
    std::vector<std::string> logs;
    // The sink may be called from a thread other than the test's, so the lines are collected under
    // a lock.
    std::mutex logMu;
    core::LogSink previous = core::SetLogSink([&](std::string_view line) {
      std::lock_guard lock(logMu);
      logs.emplace_back(line);
    });
    // Bounds the wait, so a callback that is wrongly ignored shows up as a different error and not
    // as a hang.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 10s);
    core::Error err = auth->SignIn(ctx);
    cancel();
    // The sink refers to this iteration's logs and logMu, so the previous one must be back before
    // they go out of scope.
    core::SetLogSink(previous);
    EXPECT_EQ(err.text(), c.want);
    auto visits = browser.WaitForVisits(1, 5s);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].provider_status, 302) << visits[0].callback_url;
    // The failure page is itself served with status 200; only its text tells the user that the
    // sign-in failed.
    EXPECT_EQ(visits[0].callback_status, 200) << visits[0].callback_url;
    EXPECT_NE(visits[0].callback_body.find("Sign-in failed."), std::string::npos);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("auth: callback rejected: " + c.want), std::string::npos) << logs[0];
    std::string code = testing::QueryParams(visits[0].callback_url)["code"];
    // An empty string is found at position 0 of any text, so the check would fail wrongly for a
    // callback that has no code.
    if (!code.empty()) {
      EXPECT_EQ(logs[0].find(code), std::string::npos) << "a code reached the log";
    }
    // The provider's description goes to the log only: the returned error was compared above with
    // a text that does not contain it.
    if (c.rewrite == nullptr) {
      EXPECT_NE(logs[0].find("(The user said no)"), std::string::npos) << logs[0];
    }
    EXPECT_EQ(store_->writes(), 0);
    EXPECT_FALSE(auth->SignedIn());
    // The callback is rejected before the code exchange, so the provider sees no token request.
    EXPECT_EQ(idp_->tokenRequests(), 0);
  }
}

TEST_F(AuthManagerTest, CallbackAnswersOnlyItsPathAndKeepsWaiting) {
  AuthConfig cfg = Config();
  cfg.redirectOverride = "http://127.0.0.1:" + cfg.redirectPort + "/auth/done";
  TestBrowser browser;
  // Stays -1 if the stray request is never made, which no HTTP status can be mistaken for.
  int strayStatus = -1;
  std::string strayBody;
  browser.SetRewrite([&](const std::string& callback) {
    // A request on another path first: it gets a 404 and the sign-in goes on waiting.
    std::string stray = callback;
    // The 10 is the length of "/auth/done". Only the path changes: the stray request carries the
    // genuine code and state, so the path alone must cause the 404.
    stray.replace(stray.find("/auth/done"), 10, "/callback");
    std::tie(strayStatus, strayBody) = TestBrowser::Get(stray);
    return callback;
  });
  auto auth = Manager(cfg, &browser, store_);
  core::Error err = auth->SignIn(core::Context::Background());
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(strayStatus, 404);
  EXPECT_EQ(strayBody, "404 page not found\n");
  EXPECT_EQ(testing::QueryParams(browser.opened()[0])["redirect_uri"], cfg.redirectOverride);
  EXPECT_EQ(Stored(cfg), idp_->lastRefreshToken());
}

TEST_F(AuthManagerTest, BusyCallbackPortFailsAtOnce) {
  for (bool reusePort : {false, true}) {
    SCOPED_TRACE(reusePort ? "listener shares with SO_REUSEPORT" : "plain listener");
    AuthConfig cfg = Config();
    int fd = Occupy(cfg.redirectPort, reusePort);
    ASSERT_GE(fd, 0);
    TestBrowser browser(false);
    auto auth = Manager(cfg, &browser, store_);
    std::string want = "loopback port " + cfg.redirectPort +
                       " is busy: listen tcp 127.0.0.1:" + cfg.redirectPort +
                       ": bind: address already in use";
    // Bounded, so a port that is wrongly shared shows as a failure rather than a hang.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 5s);
    EXPECT_EQ(auth->SignIn(ctx).text(), want);
    // The failed attempt is over: a new one fails the same way, not as "already in progress".
    EXPECT_EQ(auth->SignIn(ctx).text(), want);
    cancel();
    // The port is claimed before the browser opens; otherwise the user would be sent to a page
    // whose callback nobody answers.
    EXPECT_TRUE(browser.opened().empty());
    close(fd);
  }
}

TEST_F(AuthManagerTest, WaitEndsWithTheTimeOutOrTheContext) {
  for (bool timeOut : {true, false}) {
    SCOPED_TRACE(timeOut ? "ten minutes" : "context");
    AuthConfig cfg = Config();
    TestBrowser browser(/*follow=*/false);
    auto auth = Manager(cfg, &browser, store_);
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    BackgroundSignIn signIn(*auth, ctx);
    // Waits until the sign-in sleeps on the manual clock. Advancing earlier would move the time
    // before its deadline was set, and the 600 seconds below would no longer add up.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(auth->SignIn(core::Context::Background()).text(),
              "a sign-in is already in progress in your browser");
    auth->SignOut();  // allowed meanwhile; the waiting sign-in goes on
    // One second short of the limit the sign-in must still be waiting; 599 s plus the 1 s below
    // makes the full ten minutes.
    clock_.Advance(599s);
    EXPECT_EQ(clock_.Sleepers(), 1);
    if (timeOut) {
      clock_.Advance(1s);
      EXPECT_EQ(signIn.Wait().text(), "sign-in timed out \u2014 try again");
    } else {
      cancel();
      EXPECT_EQ(signIn.Wait().text(), "context canceled");
    }
    // Without SO_REUSEPORT this bind fails if the sign-in's listener is still open.
    int fd = Occupy(cfg.redirectPort, false);
    EXPECT_GE(fd, 0) << "the callback port is free again";
    close(fd);
    // Releases the context after the time-out case; in the other case this is a second call.
    cancel();
  }
}

TEST_F(AuthManagerTest, CodeExchangeFailuresStoreNothing) {
  struct Case {
    TokenFault fault;
    std::string want;
  };
  // Only 401 and 400 count as a rejection by the token endpoint. The refresh path depends on the
  // same distinction when it decides whether to drop the stored token.
  const Case cases[] = {
      {TokenFault::kUnauthorized,
       "token exchange: token endpoint rejected the request: status 401"},
      {TokenFault::kBadRequest, "token exchange: token endpoint rejected the request: status 400"},
      {TokenFault::kServerError, "token exchange: token endpoint returned status 500"},
      {TokenFault::kNoAccessToken, "token exchange: token endpoint returned no access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    idp_->FailTokenRequests(c.fault);
    AuthConfig cfg = Config();
    TestBrowser browser;
    auto auth = Manager(cfg, &browser, store_);
    core::Error err = auth->SignIn(core::Context::Background());
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(core::Is(err, ErrTokenEndpointRejected),
              c.fault == TokenFault::kUnauthorized || c.fault == TokenFault::kBadRequest);
    EXPECT_EQ(store_->writes(), 0);
    EXPECT_FALSE(auth->SignedIn());
  }
}

TEST_F(AuthManagerTest, SignInWithoutRefreshTokenKeepsTheStoredOne) {
  AuthConfig cfg = Config();
  // Written straight to the store, so any later change to it must come from the sign-in.
  ASSERT_FALSE(store_->Set(kCredentialService, cfg.credentialAccount(), "earlier"));
  idp_->SetIssueRefreshTokens(false);
  TestBrowser browser;
  auto auth = Manager(cfg, &browser, store_);
  ASSERT_FALSE(auth->SignIn(core::Context::Background()));
  EXPECT_EQ(Stored(cfg), "earlier");
  // The access token is still usable from memory although the provider sent no refresh token.
  EXPECT_EQ(auth->Token(core::Context::Background()).value_or(""), idp_->lastAccessToken());
}

TEST_F(AuthManagerTest, OversizedRefreshTokenIsNotStored) {
  core::Error keyring = credstore::testing::UsePrivateKeyring();
  ASSERT_FALSE(keyring) << keyring.text();
  // 3000 bytes is 440 over the store's limit of 2560. The code exchange succeeds, so the failure
  // comes from storing, and it must undo the whole sign-in.
  idp_->SetRefreshTokenSize(3000);
  AuthConfig cfg = Config();
  TestBrowser browser;
  auto auth = Manager(cfg, &browser, nullptr);
  core::Error err = auth->SignIn(core::Context::Background());
  EXPECT_EQ(err.text(),
            "store refresh token in keychain: credstore: secret too large: 3000 bytes exceed the "
            "2560-byte limit");
  EXPECT_TRUE(core::Is(err, credstore::ErrTooLarge));
  EXPECT_FALSE(auth->SignedIn()) << "the access token is not kept either";
  EXPECT_TRUE(core::Is(auth->Token(core::Context::Background()).error(), ErrSignedOut));
}

TEST_F(AuthManagerTest, WithoutSecretServiceSignInReportsTheStoreFailure) {
  // The directory does not exist, so no bus can be reached there. The address is given to a child
  // process, which leaves this process's own bus setting untouched.
  std::string dead = "unix:path=" + ::testing::TempDir() + "no-such-dir/bus";
  auto child = RunChild("sign-in", {{"CLERK_FRONTEND_API_URL", idp_->url()},
                                    {"CLERK_OAUTH_CLIENT_ID", client_},
                                    {"CLERK_ORGANIZATIONS_ENABLED", "false"},
                                    {"TESSARON_OAUTH_REDIRECT_PORT", std::to_string(FreePort())},
                                    {"DBUS_SESSION_BUS_ADDRESS", dead}});
  // Only the start is compared, because the rest of the text comes from the failed connection.
  EXPECT_TRUE(core::HasPrefix(child["error"],
                              "store refresh token in keychain: credstore: credential store "
                              "unavailable: "))
      << child["error"];
  EXPECT_EQ(child["signed-in"], "false");
  // The code was exchanged once, which places the failure after the exchange, in the store.
  EXPECT_EQ(idp_->tokenRequests("authorization_code"), 1);
}

TEST_F(AuthManagerTest, NotConfigured) {
  AuthConfig cfg = Config();
  cfg.clientID.clear();
  TestBrowser browser;
  auto auth = Manager(cfg, &browser, store_);
  EXPECT_EQ(auth->SignIn(core::Context::Background()).text(),
            "sign-in is not configured: set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID");
  // Token reports the plain signed-out state here; only SignIn names the missing settings.
  EXPECT_TRUE(core::Is(auth->Token(core::Context::Background()).error(), ErrSignedOut));
  EXPECT_FALSE(auth->SignedIn());
  EXPECT_TRUE(browser.opened().empty());
}

// ---- tokens and refresh ----

TEST_F(AuthManagerTest, TokenRefreshesInItsLastMinute) {
  struct Case {
    int64_t expiresIn;
    std::chrono::seconds lifetime;
  };
  // A lifetime of zero or less from the provider is treated as 300 seconds.
  for (const Case& c : {Case{3600, 3600s}, Case{0, 300s}, Case{-5, 300s}}) {
    SCOPED_TRACE(c.expiresIn);
    idp_->SetExpiresIn(c.expiresIn);
    AuthConfig cfg = Config();
    auto auth = StoredSession(cfg);
    // The provider's counter runs on across the cases, so each case compares with its own starting
    // value.
    int before = idp_->tokenRequests();
    auto first = auth->Token(core::Context::Background());
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Leaves 61 s, just outside the last minute, so the token still comes from memory. For a 3600
    // s token this is at 3539 s, and the next step reaches 3541 s.
    clock_.Advance(c.lifetime - 61s);
    EXPECT_EQ(auth->Token(core::Context::Background()).value_or(""), *first);
    EXPECT_EQ(idp_->tokenRequests(), before + 1);

    clock_.Advance(2s);  // 59 s left: still signed in, but Token refreshes
    // With reads failing, SignedIn can be true only because of the token in memory.
    store_->FailGet(core::Error::New("store offline"));
    EXPECT_TRUE(auth->SignedIn()) << "an unexpired token in memory is a session";
    store_->FailGet(core::Error());
    auto second = auth->Token(core::Context::Background());
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_NE(*second, *first);
    EXPECT_EQ(idp_->tokenRequests(), before + 2);
  }
}

TEST_F(AuthManagerTest, ConcurrentTokenCallsShareOneRefresh) {
  AuthConfig cfg = Config();
  auto auth = StoredSession(cfg);
  // Holding the provider's answer keeps the first refresh running while the second caller arrives.
  idp_->HoldTokenRequests(true);
  // Both start as errors, so a thread that never stored its result fails the checks below.
  core::Result<std::string> a = core::Error::New("unset"), b = core::Error::New("unset");
  std::thread first([&] { a = auth->Token(core::Context::Background()); });
  ASSERT_TRUE(idp_->WaitForPendingTokenRequests(1, 5s));
  std::thread second([&] { b = auth->Token(core::Context::Background()); });
  // A second request would arrive promptly if the refresh were not shared.
  EXPECT_FALSE(idp_->WaitForPendingTokenRequests(2, 200ms));
  idp_->HoldTokenRequests(false);
  first.join();
  second.join();
  ASSERT_TRUE(a.ok()) << a.error().text();
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(*a, idp_->lastAccessToken());
  EXPECT_EQ(*b, *a);
  EXPECT_EQ(idp_->tokenRequests(), 1);
}

TEST_F(AuthManagerTest, RefreshFailures) {
  struct Case {
    const char* name;
    TokenFault fault;
    bool stopProvider;
    std::string wantPrefix;
    bool kept;
  };
  // A 401 or 400 means the refresh token is no longer accepted, so the session ends and the token
  // is erased. The other failures may pass, so the stored token stays and the user remains signed
  // in.
  const Case cases[] = {
      {"401", TokenFault::kUnauthorized, false, "signed out", false},
      {"400", TokenFault::kBadRequest, false, "signed out", false},
      {"500", TokenFault::kServerError, false,
       "refresh sign-in: token endpoint returned status 500", true},
      {"malformed", TokenFault::kMalformedJson, false, "refresh sign-in: json: ", true},
      {"no access token", TokenFault::kNoAccessToken, false,
       "refresh sign-in: token endpoint returned no access token", true},
      {"slow", TokenFault::kSlow, false, "refresh sign-in: Post \"http://127.0.0.1:", true},
      {"unreachable", TokenFault::kNone, true, "refresh sign-in: Post \"http://127.0.0.1:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthConfig cfg = Config();
    // Each case stores a newly minted token, replacing what the case before left. The 300 ms limit
    // is far below the provider's 3 s delay, so the slow case ends as a failed request.
    auto auth = StoredSession(cfg, /*httpTimeout=*/300ms);
    std::string stored = Stored(cfg);
    idp_->SetSlowDelay(3s);
    idp_->FailTokenRequests(c.fault);
    if (c.stopProvider) idp_->Stop();
    auto got = auth->Token(core::Context::Background());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(core::HasPrefix(got.error().text(), c.wantPrefix)) << got.error().text();
    EXPECT_EQ(core::Is(got.error(), ErrSignedOut), !c.kept);
    EXPECT_EQ(Stored(cfg), c.kept ? stored : "<none>");
    EXPECT_EQ(auth->SignedIn(), c.kept);
    EXPECT_EQ(got.error().text().find(stored), std::string::npos) << "a token reached an error";
    if (c.stopProvider) {
      ASSERT_FALSE(idp_->Start());
    }
  }
}

TEST_F(AuthManagerTest, RotatedRefreshTokenIsStoredFirst) {
  AuthConfig cfg = Config();
  auto auth = StoredSession(cfg);
  ASSERT_TRUE(auth->Token(core::Context::Background()).ok());
  // The one write counted is the helper's own when it stored the token.
  EXPECT_EQ(store_->writes(), 1) << "the same refresh token again writes nothing";

  idp_->SetRotateRefreshTokens(true);
  clock_.Advance(3600s);
  ASSERT_TRUE(auth->Token(core::Context::Background()).ok());
  EXPECT_EQ(store_->writes(), 2);
  EXPECT_EQ(Stored(cfg), idp_->lastRefreshToken());

  clock_.Advance(3600s);
  // Now the new refresh token cannot be saved. Token must then fail, as a session kept only in
  // memory would leave the next process with the old refresh token.
  store_->FailSet(core::Error::New("keyring locked"));
  auto got = auth->Token(core::Context::Background());
  EXPECT_EQ(got.error().text(), "store rotated refresh token: keyring locked");
  // A session kept in memory would answer the next call with no request at all. Whether that call
  // succeeds does not matter here, only that it asks the provider again.
  int requests = idp_->tokenRequests();
  (void)auth->Token(core::Context::Background());
  EXPECT_EQ(idp_->tokenRequests(), requests + 1) << "the unstored session was not kept in memory";
}

TEST_F(AuthManagerTest, SignOutWaitsForARunningRefreshThenEndsTheSession) {
  AuthConfig cfg = Config();
  auto auth = StoredSession(cfg);
  // Keeps the refresh running, so that SignOut is sure to meet one in progress.
  idp_->HoldTokenRequests(true);
  core::Result<std::string> refreshed = core::Error::New("unset");
  std::thread refresher([&] { refreshed = auth->Token(core::Context::Background()); });
  ASSERT_TRUE(idp_->WaitForPendingTokenRequests(1, 5s));
  std::atomic<bool> signedOut{false};
  std::thread signer([&] {
    auth->SignOut();
    signedOut = true;
  });
  EXPECT_FALSE(testing::WaitUntil([&] { return signedOut.load(); }, 100ms, "sign-out"))
      << "sign-out did not wait";
  // Must come before the joins: the refresh waits for this answer, and the sign-out waits for the
  // refresh.
  idp_->HoldTokenRequests(false);
  refresher.join();
  signer.join();
  // The refresh already under way completes normally, but sign-out comes after it, so the new
  // tokens must not bring the session back.
  EXPECT_TRUE(refreshed.ok());
  EXPECT_FALSE(auth->SignedIn());
  EXPECT_EQ(Stored(cfg), "<none>");
  EXPECT_TRUE(core::Is(auth->Token(core::Context::Background()).error(), ErrSignedOut));
  // The Token call after sign-out was answered without contacting the provider.
  EXPECT_EQ(idp_->tokenRequests(), 1);
}

TEST_F(AuthManagerTest, UserInfo) {
  AuthConfig cfg = Config();
  auto auth = StoredSession(cfg);
  // Nothing is in memory yet, so an access token has to be obtained from the stored refresh token
  // first.
  auto info = auth->UserInfo(core::Context::Background());
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ((*info)["name"], "Ada Lovelace");
  EXPECT_EQ((*info)["email"], "ada@example.com");

  // A 401 from userinfo is reported as a status of its own and not as being signed out.
  idp_->SetUserInfoStatus(401);
  EXPECT_EQ(auth->UserInfo(core::Context::Background()).error().text(),
            "userinfo returned status 401");

  auth->SignOut();
  EXPECT_TRUE(core::Is(auth->UserInfo(core::Context::Background()).error(), ErrSignedOut));
}

}  // namespace
}  // namespace tessaron::signin
