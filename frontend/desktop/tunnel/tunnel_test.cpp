// The manager without a bastion: settings, the issuer exchange, back-off, lifecycle and pins.
#include "frontend/desktop/tunnel/tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/crypto.h"
#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/tunnel/internal.h"
#include "frontend/desktop/tunnel/test_support.h"
#include "testing/fake_issuer/fake_issuer.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::tunnel {
namespace {

// Whether a plain TCP connection to host and the port of url gets through.
bool Connects(const char* host, const std::string& url) {
  size_t colon = url.rfind(':');
  int port = std::atoi(url.c_str() + colon + 1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::inet_pton(AF_INET, host, &addr.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

using namespace testing;
using testing::FakeIssuer;
using testing::IssuerPlan;
using testing::SshCA;

const core::Error kSignedOut = core::Error::New("signed out");

TokenFunc fixedToken(std::string token = "access-token-1") {
  return [token](const core::Context&) -> core::Result<std::string> { return token; };
}

using tessaron::testing::ScopedEnv;

TEST(TunnelSettings, IssuerURLAndWantedRule) {
  struct Case {
    const char* env;
    std::string url;
    bool wanted;
  } cases[] = {
      {nullptr, kBuiltinIssuerURL, true},
      {"   ", "", false},
      {"", "", false},
      {"  https://issuer.example/x \n", "https://issuer.example/x", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TESSARON_TUNNEL_ISSUER_URL", c.env);
    auto got = loadTunnelIssuerURL();
    EXPECT_EQ(got.url, c.url) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(got.wanted, c.wanted) << (c.env ? c.env : "(unset)");
  }
  EXPECT_TRUE(tunnelWantedForInferenceOrigin("", {}));
  EXPECT_FALSE(tunnelWantedForInferenceOrigin("https://gateway.example", {}));
  EXPECT_FALSE(tunnelWantedForInferenceOrigin("", core::Error::New("parse origin: bad")));
}

TEST(TunnelSettings, IssuerAddressMustProtectTheToken) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://issuer.example/issue", true},
      {"HTTPS://issuer.example", true},
      {"http://127.0.0.1:8080/issue", true},
      {"http://127.5.0.1/issue", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:9/x", true},
      {"http://issuer.example/issue", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"ftp://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkIssuerURL(c.url).ok(), c.ok) << c.url;
}

TEST(TunnelState, JsonEncoding) {
  TunnelState s;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(s)),
            R"({"enabled":false,"status":"off","detail":"","forwards":null})");
  s.Enabled = true;
  s.Status = "connected";
  s.ExpiresAt = "2030-01-01T00:00:00Z";
  s.Forwards = {{"gw", 8443, "https", {"gw.internal"}}};
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(s)),
      R"({"enabled":true,"status":"connected","detail":"","expires_at":"2030-01-01T00:00:00Z",)"
      R"("forwards":[{"name":"gw","local_port":8443,"protocol":"https","hosts":["gw.internal"]}]})");
}

TEST(TunnelCertificate, ParsesCertificatesAndRefusesKeys) {
  TempHome home;
  auto ca = SshCA::Create(home.root(), "ca");
  ASSERT_TRUE(ca.ok()) << ca.error().text();
  auto key = generateKeyPair();
  ASSERT_TRUE(key.ok());
  auto pub = publicKeyLine(*key);
  ASSERT_TRUE(pub.ok());
  EXPECT_TRUE(core::HasPrefix(*pub, "ssh-ed25519 ")) << *pub;
  EXPECT_EQ(pub->back(), '\n');

  auto cert = ca->Sign(*pub, "root", "20300101000000Z:20300102000000Z");
  ASSERT_TRUE(cert.ok());
  auto parsed = parseCertificateLine("  " + *cert + " \n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed->validBefore, 1893542400);  // 2030-01-02T00:00:00Z

  auto asKey = parseCertificateLine(*pub);
  ASSERT_FALSE(asKey.ok());
  EXPECT_EQ(asKey.error().text(), "issuer returned a key, not a certificate");
  EXPECT_FALSE(parseCertificateLine("ssh-ed25519-cert-v01@openssh.com AAAA").ok());
  EXPECT_FALSE(parseCertificateLine("").ok());
}

TEST(TunnelIssueResponse, DecodesPlanAndIgnoresUnknownKeys) {
  auto r = parseIssueResponse(R"({"certificate":"c","expires_at":"2030-01-01T00:00:00Z","new":1,
      "connection":{"bastion":{"host":"::1","port":22,"user":"u","x":true},
      "forwards":[{"name":"gw","local_port":0,"remote":"10.0.0.5:443","protocol":"https",
      "hosts":["a","b"]}]}})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->bastion.host, "::1");
  EXPECT_EQ(r->bastion.port, 22);
  ASSERT_EQ(r->forwards.size(), 1u);
  EXPECT_EQ(r->forwards[0].remote, "10.0.0.5:443");
  EXPECT_EQ(r->forwards[0].hosts.size(), 2u);
  EXPECT_EQ(bastionAddress("::1", 22), "[::1]:22");

  for (const char* bad :
       {"", "[]", R"({"certificate":5})", R"({"expires_at":"yesterday"})",
        R"({"connection":{"bastion":{"port":"22"}}})", R"({"connection":{"forwards":{}}})"}) {
    auto e = parseIssueResponse(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_TRUE(core::HasPrefix(e.error().text(), "issuer response: ")) << e.error().text();
  }
}

TEST(TunnelPins, TrustOnFirstUseAndMismatches) {
  TempHome home;
  CapturedLog log;
  core::Mutex mu;
  fs::path pins = PinFile(home);
  const std::string keyA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAA";
  const std::string keyB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBBB";

  ASSERT_TRUE(verifyHostKey(mu, pins, "bastion:22", keyA + "\n").ok());
  EXPECT_EQ(*core::ReadFile(pins), "bastion:22 " + keyA + "\n");
  EXPECT_EQ(log.count("tunnel: pinned bastion host key for bastion:22"), 1);
  struct stat st {};
  ASSERT_EQ(stat(pins.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(pins.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(pins.c_str(), &st), 0);

  // The same key again writes nothing; another port is another address.
  ASSERT_TRUE(verifyHostKey(mu, pins, "bastion:22", keyA).ok());
  EXPECT_EQ(log.count("pinned bastion host key"), 1);
  ino_t before = st.st_ino;
  ASSERT_TRUE(verifyHostKey(mu, pins, "bastion:2222", keyB).ok());
  ASSERT_EQ(stat(pins.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);  // replaced whole by a rename, never rewritten in place
  EXPECT_EQ(*core::ReadFile(pins), "bastion:22 " + keyA + "\nbastion:2222 " + keyB + "\n");

  auto mismatch = verifyHostKey(mu, pins, "bastion:22", keyB);
  EXPECT_TRUE(core::Is(mismatch, ErrHostKeyMismatch));
  EXPECT_EQ(mismatch.text(), "bastion host key for bastion:22 does not match the pinned key");

  // Carriage returns are ignored; two spaces do not match; a last line without its line feed
  // is extended on a line of its own.
  ASSERT_TRUE(
      core::WriteFileAtomic(pins, "h:1 " + keyA + "\r\nh:2  " + keyA + "\r\nh:3 " + keyA).ok());
  EXPECT_TRUE(verifyHostKey(mu, pins, "h:1", keyA).ok());
  EXPECT_TRUE(core::Is(verifyHostKey(mu, pins, "h:2", keyA), ErrHostKeyMismatch));
  EXPECT_TRUE(verifyHostKey(mu, pins, "h:4", keyB).ok());
  EXPECT_TRUE(core::HasSuffix(*core::ReadFile(pins), "h:3 " + keyA + "\nh:4 " + keyB + "\n"));

  // No folder of this user: refuse rather than pin somewhere shared.
  auto refused = verifyHostKey(mu, fs::path(), "h:9", keyA);
  EXPECT_TRUE(core::HasPrefix(refused.text(), "store host key pin: ")) << refused.text();
  ScopedEnv noHome("HOME", nullptr);
  ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_FALSE(defaultHostKeyPinPath().ok());
}

TEST(TunnelPins, UnreadablePinFileFailsTheCheck) {
  TempHome home;
  core::Mutex mu;
  fs::create_directories(PinFile(home));  // a folder where the file should be
  auto err = verifyHostKey(mu, PinFile(home), "h:1", "ssh-ed25519 AAAA");
  EXPECT_TRUE(core::HasPrefix(err.text(), "read host key pins: ")) << err.text();
}

class IssuerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = SshCA::Create(home_.root(), "ca");
    ASSERT_TRUE(made.ok());
    ca_ = std::make_unique<SshCA>(std::move(*made));
    IssuerPlan plan;
    plan.port = 1;  // never dialled in these tests
    issuer_ = std::make_unique<FakeIssuer>(ca_.get(), plan);
    ASSERT_TRUE(issuer_->Start().ok());
  }

  std::unique_ptr<TunnelManager> make(TokenFunc token, bool enabled = true) {
    TunnelOptions o;
    o.clock = &clock_;
    o.signedOut = kSignedOut;
    return newTunnelManager(issuer_->url(), enabled, std::move(token), states_.func(), o);
  }

  TempHome home_;
  RecordingClock clock_;
  StateLog states_;
  std::unique_ptr<SshCA> ca_;
  std::unique_ptr<FakeIssuer> issuer_;
};

TEST_F(IssuerFixture, DisabledManagerContactsNothing) {
  auto m = make(fixedToken(), /*enabled=*/false);
  m->Start();
  m->Stop();
  EXPECT_EQ(issuer_->requests(), 0);
  auto s = m->State();
  EXPECT_FALSE(s.Enabled);
  EXPECT_EQ(s.Status, "off");
  EXPECT_TRUE(states_.statuses().empty());
}

TEST_F(IssuerFixture, SessionNotAcceptedEndsInSigninRequired) {
  struct Case {
    const char* name;
    int status;
    TokenFunc token;
    int requests;
  } cases[] = {
      {"issuer 401", 401, fixedToken(), 1},
      {"signed out", 0,
       [](const core::Context&) -> core::Result<std::string> {
         return core::Wrap(kSignedOut, "no session");
       },
       0},
  };
  for (auto& c : cases) {
    issuer_->setStatus(c.status);
    int before = issuer_->requests();
    auto m = make(c.token);
    m->Start();
    ASSERT_TRUE(WaitUntil([&] { return m->State().Status == "signin_required"; }, 20s,
                          "the status signin_required"))
        << c.name;
    m->Stop();
    auto s = m->State();
    EXPECT_EQ(s.Status, "signin_required") << c.name;
    EXPECT_EQ(s.Detail, "Your session was not accepted for platform access. Sign in again.");
    EXPECT_EQ(issuer_->requests() - before, c.requests) << c.name;
    EXPECT_TRUE(clock_.waits().empty()) << c.name;
  }
}

TEST_F(IssuerFixture, IssuerFailuresBackOffUpToAMinute) {
  CapturedLog log;
  issuer_->setStatus(500);
  auto m = make(fixedToken("tok-500"));
  m->Start();
  const std::vector<int> expected = {1, 2, 4, 8, 16, 32, 60, 60};
  for (size_t i = 0; i < expected.size(); i++) {
    ASSERT_TRUE(clock_.WaitForSleepers(1)) << i;
    ASSERT_EQ(clock_.waits().size(), i + 1);
    EXPECT_EQ(clock_.waits()[i], std::chrono::seconds(expected[i])) << i;
    EXPECT_EQ(m->State().Detail, "Platform issuer unreachable; retrying.");
    clock_.Advance(std::chrono::seconds(expected[i]));
    ASSERT_TRUE(WaitUntil([&] { return issuer_->requests() == int(i) + 2; }, 20s,
                          "the issuer's next request"))
        << i;
  }
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(log.count("tunnel: mint failed (retrying in 1s): issuer returned status 500"), 1);
  EXPECT_EQ(log.count("tunnel: mint failed (retrying in 1m0s): issuer returned status 500"), 3);
  EXPECT_EQ(issuer_->tokens().front(), "tok-500");
  auto key = issuer_->publicKeys().front();
  EXPECT_TRUE(core::HasPrefix(key, "ssh-ed25519 ") && key.back() == '\n') << key;
  EXPECT_NE(issuer_->publicKeys()[0], issuer_->publicKeys()[1]);  // a fresh key each time

  // Stop during the wait returns promptly and leaves the state off, without expiry or forwards.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  auto t0 = std::chrono::steady_clock::now();
  m->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  auto s = m->State();
  EXPECT_EQ(s.Status, "off");
  EXPECT_TRUE(s.ExpiresAt.empty());
  EXPECT_TRUE(s.Forwards.empty());
}

TEST_F(IssuerFixture, BadAnswersAreRetriedWithTheirReason) {
  CapturedLog log;
  IssuerPlan plan;
  plan.port = 22;
  plan.user = "";  // the bastion lacks its user
  issuer_->setPlan(plan);
  auto m = make(fixedToken());
  m->Start();
  m->Start();  // a second Start starts no second supervisor
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(issuer_->requests(), 1);
  EXPECT_EQ(log.count("tunnel: mint failed (retrying in 1s): issuer response is missing the "
                      "bastion address"),
            1);
  m->Stop();

  // An issuer that would receive the token in the clear is never contacted. 0.0.0.0 is no
  // loopback address by name, yet on Linux it reaches this host, so the address names the fake
  // issuer itself and a request that slipped through would be counted.
  std::string in_clear = issuer_->url();
  in_clear.replace(in_clear.find("127.0.0.1"), 9, "0.0.0.0");
  ASSERT_TRUE(Connects("0.0.0.0", in_clear)) << in_clear << " does not reach the fake issuer";
  TunnelOptions o;
  o.clock = &clock_;
  auto plain = newTunnelManager(in_clear, true, fixedToken(), nullptr, o);
  plain->Start();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(log.count("only over https or to a loopback address"), 1);
  plain->Stop();
  EXPECT_EQ(issuer_->requests(), 1);

  // A transport failure names the issuer without the credentials its address may carry.
  auto closed =
      newTunnelManager("https://user:s3cret@127.0.0.1:1/issue", true, fixedToken(), nullptr, o);
  closed->Start();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  closed->Stop();
  EXPECT_EQ(log.count(R"(issuer: Post "https://127.0.0.1:1/issue": )"), 1);
  EXPECT_EQ(log.count("s3cret"), 0);
}

}  // namespace
}  // namespace tessaron::tunnel
