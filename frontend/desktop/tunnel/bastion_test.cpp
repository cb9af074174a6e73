// The whole tunnel against real components on loopback: OpenSSH's sshd trusting a test CA, the
// fake issuer signing with `ssh-keygen -s`, and echo servers behind the bastion.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/files.h"
#include "frontend/desktop/tunnel/test_support.h"
#include "frontend/desktop/tunnel/tunnel.h"
#include "testing/fake_issuer/fake_issuer.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::tunnel {
namespace {

using namespace testing;
using testing::EchoServer;
using testing::FakeIssuer;
using testing::IssuerPlan;
using testing::SshCA;
using testing::Sshd;

int connectLocal(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer's end of data or the timeout; false on timeout or error.
bool readToEnd(int fd, std::string* out, std::chrono::milliseconds timeout = 10s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    out->append(buf, size_t(n));
  }
  return false;
}

class BastionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = SshCA::Create(home_.root(), "ca");
    ASSERT_TRUE(ca.ok()) << ca.error().text();
    ca_ = std::make_unique<SshCA>(std::move(*ca));
    if (auto err = sshd_.Start(home_.root(), *ca_))
      TESSARON_SKIP_UNLESS_CI("sshd cannot start: " + err.text());
    ASSERT_TRUE(echo_.Start().ok());
    issuer_ = std::make_unique<FakeIssuer>(ca_.get(), planFor({{"gw", 0, echo_.port()}}));
    ASSERT_TRUE(issuer_->Start().ok());
  }
  void TearDown() override {
    if (manager_) manager_->Stop();
    manager_.reset();
  }

  struct Fwd {
    std::string name;
    int localPort;
    int remotePort;
  };
  IssuerPlan planFor(const std::vector<Fwd>& fwds, std::string validity = "+1h") {
    IssuerPlan plan;
    plan.port = sshd_.port();
    plan.validity = validity;
    for (const auto& f : fwds) {
      plan.forwards.push_back({{"name", f.name},
                               {"local_port", f.localPort},
                               {"remote", "127.0.0.1:" + std::to_string(f.remotePort)},
                               {"protocol", "https"},
                               {"hosts", {"gw.internal"}}});
    }
    return plan;
  }

  TunnelManager& start(core::Clock* clock = nullptr) {
    TunnelOptions o;
    o.clock = clock;
    manager_ = newTunnelManager(
        issuer_->url(), true,
        [](const core::Context&) -> core::Result<std::string> { return std::string("tok"); },
        states_.func(), o);
    manager_->Start();
    return *manager_;
  }

  ::testing::AssertionResult waitStatus(const std::string& status) {
    return WaitUntil([&] { return manager_->State().Status == status; }, 20s,
                     "the status " + status);
  }

  std::string echoThrough(int port, const std::string& data) {
    int fd = connectLocal(port);
    if (fd < 0) return "(connect failed)";
    std::string got;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    shutdown(fd, SHUT_WR);  // our end of data must reach the echo server through the bastion
    bool ended = readToEnd(fd, &got);
    close(fd);
    return ended ? got : "(no end of data) " + std::to_string(got.size());
  }

  TempHome home_;
  std::unique_ptr<SshCA> ca_;
  Sshd sshd_;
  EchoServer echo_;
  std::unique_ptr<FakeIssuer> issuer_;
  StateLog states_;
  RecordingClock clock_;
  std::unique_ptr<SshCA> rogueCA_;
  std::unique_ptr<FakeIssuer> rogueIssuer_;
  std::unique_ptr<TunnelManager> manager_;  // last: stopped before what it uses goes
};

TEST_F(BastionTest, CarriesBytesBothWaysWithHalfClose) {
  CapturedLog log;
  EchoServer second;
  ASSERT_TRUE(second.Start().ok());
  // A wished port that is taken falls back to a free one.
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  int takenPort = ntohs(a.sin_port);
  int nobody = testing::FreePort();
  issuer_->setPlan(planFor({{"gw", takenPort, echo_.port()},
                            {"other", 0, echo_.port()},
                            {"other", 0, second.port()},  // the same name again: the later wins
                            {"dead", 0, nobody}}));

  auto& m = start();
  ASSERT_TRUE(waitStatus("connected")) << m.State().Status << " " << m.State().Detail;
  auto s = m.State();
  ASSERT_EQ(s.Forwards.size(), 4u);
  EXPECT_EQ(s.Forwards[0].Name, "gw");
  EXPECT_NE(s.Forwards[0].LocalPort, takenPort);
  EXPECT_EQ(s.Forwards[1].LocalPort, s.Forwards[2].LocalPort);
  EXPECT_EQ(s.ExpiresAt, "2099-01-01T00:00:00Z");

  std::string payload(300000, '\0');
  for (size_t i = 0; i < payload.size(); i++) payload[i] = char(i * 7 + 3);
  EXPECT_EQ(echoThrough(s.Forwards[0].LocalPort, payload), payload);
  EXPECT_EQ(echoThrough(s.Forwards[1].LocalPort, "hello"), "hello");
  EXPECT_EQ(echo_.accepted(), 1);
  EXPECT_EQ(second.accepted(), 1);
  // A remote the bastion cannot reach closes only that local connection, with a log line.
  EXPECT_EQ(echoThrough(s.Forwards[3].LocalPort, ""), "");
  EXPECT_EQ(log.count("tunnel: dial 127.0.0.1:" + std::to_string(nobody) + ": "), 1);
  EXPECT_EQ(echoThrough(s.Forwards[0].LocalPort, "after"), "after");

  // The first connection pinned the bastion's key, once.
  EXPECT_EQ(*core::ReadFile(PinFile(home_)),
            "127.0.0.1:" + std::to_string(sshd_.port()) + " " + sshd_.hostKey() + "\n");
  EXPECT_EQ(log.count("tunnel: pinned bastion host key for 127.0.0.1:"), 1);
  close(taken);
  EXPECT_EQ(states_.statuses().front(), "connecting");
}

TEST_F(BastionTest, ChangedHostKeyRefusesAndCarriesNothing) {
  CapturedLog log;
  std::string address = "127.0.0.1:" + std::to_string(sshd_.port());
  ASSERT_TRUE(core::MkdirPrivate(PinFile(home_).parent_path()).ok());
  ASSERT_TRUE(core::WriteFileAtomic(PinFile(home_),
                                    address + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKey\n")
                  .ok());
  auto& m = start();
  ASSERT_TRUE(waitStatus("error"));
  manager_->Stop();
  auto s = m.State();
  EXPECT_EQ(s.Detail, "bastion host key for " + address +
                          " does not match the pinned key. Connection refused; report this to "
                          "the platform team.");
  EXPECT_TRUE(s.Forwards.empty());
  EXPECT_EQ(issuer_->requests(), 1);
  EXPECT_EQ(echo_.accepted(), 0);
  EXPECT_EQ(log.count("refusing to connect; report to the platform team"), 1);
  EXPECT_EQ(states_.statuses(), (std::vector<std::string>{"connecting", "error", "error"}));
}

TEST_F(BastionTest, RefusedCertificatesAreReMintedWithBackOff) {
  CapturedLog log;
  // The issuer signs with a CA the bastion does not trust: every certificate is refused.
  auto rogue = SshCA::Create(home_.root(), "rogue");
  ASSERT_TRUE(rogue.ok());
  rogueCA_ = std::make_unique<SshCA>(std::move(*rogue));
  rogueIssuer_ = std::make_unique<FakeIssuer>(rogueCA_.get(), planFor({{"gw", 0, echo_.port()}}));
  FakeIssuer& rogueIssuer = *rogueIssuer_;
  ASSERT_TRUE(rogueIssuer.Start().ok());
  RecordingClock& clock = clock_;
  TunnelOptions o;
  o.clock = &clock;
  manager_ = newTunnelManager(
      rogueIssuer.url(), true,
      [](const core::Context&) -> core::Result<std::string> { return std::string("tok"); }, nullptr,
      o);
  manager_->Start();

  // The first refusal re-mints at once; the next ones wait 1 s, then 2 s.
  ASSERT_TRUE(clock.WaitForSleepers(1, 20s));
  EXPECT_EQ(rogueIssuer.requests(), 2);
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::seconds>{1s}));
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return clock.waits().size() == 2 && clock.Sleepers() == 1; }, 20s,
                        "the second retry wait"));
  EXPECT_EQ(rogueIssuer.requests(), 3);
  EXPECT_EQ(clock.waits()[1], 2s);
  EXPECT_EQ(log.count("tunnel: bastion refused certificate, re-minting: "), 3);
  manager_->Stop();
  EXPECT_EQ(manager_->State().Status, "off");
}

TEST_F(BastionTest, ShortCertificatesRenewWithoutATightLoop) {
  CapturedLog log;
  EchoServer second;
  ASSERT_TRUE(second.Start().ok());
  IssuerPlan plan = planFor({{"gw", 0, echo_.port()}, {"gone-later", 0, echo_.port()}}, "+5m");
  plan.expiresAt = "";  // the certificate's own valid-before time counts
  issuer_->setPlan(plan);
  RecordingClock& clock = clock_;
  auto& m = start(&clock);

  // Connected with a certificate already due: one renewal at once, then the renewal waits for
  // the back-off while the connection stays up.
  ASSERT_TRUE(clock.WaitForSleepers(1, 20s));
  EXPECT_EQ(issuer_->requests(), 2);
  EXPECT_EQ(clock.waits().back(), 1s);
  auto s = m.State();
  EXPECT_EQ(s.Status, "connected");
  EXPECT_NE(s.ExpiresAt, "2099-01-01T00:00:00Z");
  ASSERT_EQ(s.Forwards.size(), 2u);
  EXPECT_EQ(echoThrough(s.Forwards[0].LocalPort, "still up"), "still up");

  // The next plan sends "gw" elsewhere and drops the other forward.
  int port = s.Forwards[0].LocalPort;
  int gonePort = s.Forwards[1].LocalPort;
  plan = planFor({{"gw", 0, second.port()}}, "+5m");
  plan.expiresAt = "";
  issuer_->setPlan(plan);
  clock.Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return issuer_->requests() == 3 && clock.Sleepers() == 1; }, 20s,
                        "the third request and its retry wait"));
  EXPECT_EQ(clock.waits().back(), 2s);
  // The listener outlived the renewed connection.
  ASSERT_EQ(m.State().Forwards.size(), 1u);
  EXPECT_EQ(m.State().Forwards[0].LocalPort, port);
  EXPECT_EQ(echoThrough(port, "renewed"), "renewed");
  EXPECT_EQ(second.accepted(), 1);  // new connections go to the new remote
  EXPECT_LT(connectLocal(gonePort), 0);
  EXPECT_GE(log.count("tunnel: certificate expiring, re-minting"), 2);
}

TEST_F(BastionTest, StopClosesListenersWithinItsBound) {
  auto& m = start();
  ASSERT_TRUE(waitStatus("connected"));
  int port = m.State().Forwards.at(0).LocalPort;
  // A carried connection in flight does not hold Stop up.
  int open = connectLocal(port);
  ASSERT_GE(open, 0);
  ASSERT_EQ(send(open, "ping", 4, MSG_NOSIGNAL), 4);
  char pong[4];
  ASSERT_EQ(recv(open, pong, 4, MSG_WAITALL), 4);  // carried all the way to the echo server
  auto t0 = std::chrono::steady_clock::now();
  manager_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_LT(connectLocal(port), 0);
  std::string rest;
  EXPECT_TRUE(readToEnd(open, &rest, 5s));  // the carried connection was closed too
  close(open);
  auto s = m.State();
  EXPECT_EQ(s.Status, "off");
  EXPECT_TRUE(s.Forwards.empty());
  EXPECT_TRUE(s.ExpiresAt.empty());

  // A new Start connects again with the pin kept from the first run.
  manager_->Start();
  ASSERT_TRUE(waitStatus("connected"));
  EXPECT_EQ(echoThrough(m.State().Forwards.at(0).LocalPort, "again"), "again");
}

TEST_F(BastionTest, DroppedConnectionReconnectsAfterOneSecond) {
  CapturedLog log;
  RecordingClock& clock = clock_;
  auto& m = start(&clock);
  ASSERT_TRUE(
      WaitUntil([&] { return m.State().Status == "connected"; }, 20s, "the status connected"));
  int port = m.State().Forwards.at(0).LocalPort;
  sshd_.Stop();  // kills the bastion and its session processes
  ASSERT_TRUE(WaitUntil([&] { return m.State().Status == "reconnecting"; }, 20s,
                        "the status reconnecting"));
  EXPECT_EQ(m.State().Detail, "Connection dropped; reconnecting.");
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.waits().back(), 1s);
  // While reconnecting the listener stays and closes what it accepts at once.
  int fd = connectLocal(port);
  ASSERT_GE(fd, 0);
  std::string got;
  EXPECT_TRUE(readToEnd(fd, &got, 5s));
  EXPECT_TRUE(got.empty());
  close(fd);
  EXPECT_EQ(log.count("tunnel: connection dropped: "), 1);
  EXPECT_EQ(issuer_->requests(), 1);  // the credential is kept
}

}  // namespace
}  // namespace tessaron::tunnel
