#include "frontend/desktop/browserconnector/broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "frontend/desktop/browserconnector/broker_fixture.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "testing/wait.h"

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

using BrokerTest = BrokerFixture;

// A poll that answers a command with a result once the command arrives.
void answerOne(BrokerTest* t, const std::string& connection, const std::string& result,
               std::string* seen) {
  HttpReply poll = t->post(BrokerTest::envelope("poll", connection));
  ASSERT_EQ(poll.type(), "command") << poll.status << " " << poll.body;
  core::Json cmd = poll.json();
  if (seen) *seen = core::WriteJsonOrNull(cmd["body"]);
  HttpReply r = t->post(BrokerTest::envelope(
      "result", connection, "\"id\":\"" + cmd["id"].get<std::string>() + "\",\"body\":" + result));
  EXPECT_EQ(r.type(), "idle");
}

TEST(BrokerChecks, UUIDsAndOrigins) {
  EXPECT_TRUE(validUUID(kGrantID));
  for (std::string_view bad :
       {"0B6A1F32-5E2F-4B7A-9A51-2F7C3C1D9E10", "{0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10}",
        "urn:uuid:0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10", "00000000-0000-0000-0000-000000000000",
        "0b6a1f325e2f4b7a9a512f7c3c1d9e10"}) {
    EXPECT_FALSE(validUUID(bad)) << bad;
  }
  for (std::string_view good : {"https://work.example", "https://work.example:8443",
                                "http://127.0.0.1:5173", "http://127.0.0.1"}) {
    EXPECT_TRUE(validOrigin(good)) << good;
  }
  for (std::string_view bad :
       {"https://work.example/", "HTTPS://work.example", "http://work.example",
        "http://localhost:80", "https://user@work.example", "https://work.example?q",
        "https://work.example#f", "https://", "chrome-extension://abc",
        "https://work.example/path"}) {
    EXPECT_FALSE(validOrigin(bad)) << bad;
  }
  EXPECT_FALSE(validOrigin("https://" + std::string(2041, 'a')));
}

TEST_F(BrokerTest, NewPublishesAnOwnerOnlyTransportFile) {
  start();
  EXPECT_TRUE(privateCapability(folder_ / "transport.json"));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(token_.size(), 64u);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().extension(), ".json") << "no temporary file left: " << entry.path();
  }
  EXPECT_FALSE(Broker::New(core::Context::Background(), Config{folder_, nullptr}).ok());
}

TEST_F(BrokerTest, AcceptanceRefusals) {
  start();
  std::string c = newConnection();
  std::string stop = envelope("stop_browser", c);
  std::string wrongLast = token_;
  wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string body;
    httplib::Headers headers;
    std::string method;
    int status;
    std::string text;
  } cases[] = {
      {"an Origin header", stop, {{"Origin", "https://work.example"}}, "POST", 403, "denied\n"},
      {"GET", "", {}, "GET", 403, "denied\n"},
      {"token's last character",
       stop,
       {{"Authorization", "Bearer " + wrongLast}},
       "POST",
       403,
       "denied\n"},
      {"no token", stop, {{"Authorization", ""}}, "POST", 403, "denied\n"},
      {"over the limit",
       "{\"type\":\"stop_browser\",\"connection\":\"" + c + "\",\"id\":\"" +
           std::string(kMaxRequest, 'x') + "\"}",
       {},
       "POST",
       400,
       "invalid native message\n"},
      {"unknown key",
       envelope("stop_browser", c, "\"extra\":1"),
       {},
       "POST",
       400,
       "invalid native message\n"},
      {"two values", stop + stop, {}, "POST", 400, "invalid native message\n"},
      {"upper-case connection",
       envelope("stop_browser", "5D1C2F3E-4B5A-4C6D-8E7F-9A0B1C2D3E4F"),
       {},
       "POST",
       400,
       "invalid native message\n"},
      {"no session", envelope("poll", c), {}, "POST", 403, "browser session unavailable\n"},
      {"unknown type", envelope("navigate", c), {}, "POST", 403, "browser session unavailable\n"},
  };
  for (const Case& k : cases) {
    HttpReply r = post(k.body, k.headers, k.method);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.text) << k.name;
  }
  EXPECT_FALSE(ExtensionSeen(folder_)) << "refused requests mark nothing";
  // The largest frame a host relays is read whole.
  std::string head = "{\"type\":\"stop_browser\",\"connection\":\"" + c + "\",\"id\":\"";
  HttpReply big = post(head + std::string(kMaxFrame - head.size() - 2, 'x') + "\"}");
  EXPECT_EQ(big.body, "invalid browser stop\n");
  EXPECT_TRUE(ExtensionSeen(folder_));
}

// A body is taken whole or not at all: a valid envelope whose body runs past the limit is refused,
// whatever lies beyond the limit, and one padded up to the limit exactly is read.
TEST_F(BrokerTest, ABodyPastTheLimitIsRefusedWhole) {
  start();
  const std::string stop =
      envelope("stop_browser", newConnection(),
               "\"body\":{\"owner_scope\":\"owner-a\",\"source_ids\":[\"" + kSourceID + "\"]}");
  auto padded = [&](size_t size, const std::string& tail) {
    return stop + std::string(size - stop.size() - tail.size(), ' ') + tail;
  };
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"padded to the limit", padded(kMaxRequest, ""), "revoked"},
      {"padded one byte past it", padded(kMaxRequest + 1, ""), "invalid native message\n"},
      {"junk past it", padded(kMaxRequest, "") + "x", "invalid native message\n"},
      {"a second value past it", padded(kMaxRequest, "") + stop, "invalid native message\n"},
      {"a second value far past it", padded(2 * kMaxRequest, stop), "invalid native message\n"},
  };
  for (const Case& k : cases) {
    HttpReply r = post(k.body);
    EXPECT_EQ(r.status == 200 ? r.type() : r.body, k.text) << k.name;
  }
}

bool closedByPeer(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) > 0 &&
         (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int rawConnection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends text one byte at a time, a byte every `every`, until the broker closes the connection;
// how long that took, or nothing when it never did within `bound`.
std::optional<std::chrono::milliseconds> trickle(int fd, const std::string& text,
                                                 std::chrono::milliseconds every,
                                                 std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; std::chrono::steady_clock::now() - start < bound; ++i) {
    if (closedByPeer(fd, every)) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    if (i < text.size()) (void)::send(fd, text.data() + i, 1, MSG_NOSIGNAL);
  }
  return std::nullopt;
}

// Connections that have not shown the token cost the broker little: the oldest goes when more
// than 64 wait, each is closed 3 s after its accept however busily it trickles its headers, and a
// host is answered meanwhile.
TEST_F(BrokerTest, StrangersAreCappedAndHeldToTheHeaderLimit) {
  start();
  std::vector<int> silent;
  for (int i = 0; i < 80; ++i) {
    int fd = rawConnection(port_);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  const std::string c = connect();
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        for (int i = 0; i < 16; ++i) {
          if (!closedByPeer(silent[i], 0ms)) return false;
        }
        return true;
      },
      2s, "the 16 oldest strangers to be closed"));
  int stillOpen = 0;
  for (int i = 16; i < 80; ++i) stillOpen += closedByPeer(silent[i], 0ms) ? 0 : 1;
  EXPECT_GE(stillOpen, 60) << "the cap closes the oldest, not the newest";

  int busy = rawConnection(port_);
  ASSERT_GE(busy, 0);
  auto took = trickle(busy, "POST /native HTTP/1.1\r\nHost: 127.0.0.1\r\n", 100ms, 10s);
  ASSERT_TRUE(took.has_value()) << "a trickling stranger was never closed";
  EXPECT_GE(*took, 2500ms);
  EXPECT_LT(*took, 6s);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        for (int fd : silent) {
          if (!closedByPeer(fd, 0ms)) return false;
        }
        return true;
      },
      6s, "every stranger to be closed"));
  for (int fd : silent) ::close(fd);
  ::close(busy);
  EXPECT_EQ(post(envelope("poll", c)).status, 200);
}

// A request that has shown the token must still arrive whole within its limit.
TEST_F(BrokerTest, ARequestTrickledPastItsLimitIsClosed) {
  requestLimit_ = 1s;
  start();
  int fd = rawConnection(port_);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /native HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           token_ + "\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  auto took = trickle(fd, std::string(1000, ' '), 100ms, 10s);
  ASSERT_TRUE(took.has_value()) << "a trickled body was never cut";
  EXPECT_LT(*took, 4s);
  char buf[64];
  EXPECT_LE(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), 0) << "no reply to a cut request";
  ::close(fd);
}

// A client that stops reading its reply holds the connection for the write limit, no longer.
TEST_F(BrokerTest, AReplyNotReadWithinTheWriteLimitIsCut) {
  writeLimit_ = 1s;
  start();
  const std::string c = connect();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A small window and small segments, so that the kernel's buffers cannot take the whole reply
  // and the broker is left writing it.
  int small = 4096, segment = 536;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = envelope("poll", c);
  const std::string request = "POST /native HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              token_ + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  // A command far larger than those buffers, for the poll to carry.
  const std::string note(120'000, 'n');
  std::thread caller([&] {
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 5s);
    (void)broker_->Call(
        ctx, kSourceID, "owner-a",
        R"({"op":"observe","origin":")" + kSiteOrigin + R"(","note":")" + note + R"("})");
    cancel();
  });
  // The reply waits unread past the limit, then the client reads what it can.
  std::this_thread::sleep_for(2500ms);
  size_t got = 0;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  caller.join();
  ::close(fd);
  EXPECT_GT(got, 0u) << "the reply was never begun";
  EXPECT_LT(got, note.size()) << "the whole reply was written to a client that did not read";
}

TEST_F(BrokerTest, HelloRefusals) {
  start();
  struct Case {
    const char* name;
    std::string grant;
  } cases[] = {
      {"upper-case id", grant("0B6A1F32-5E2F-4B7A-9A51-2F7C3C1D9E10")},
      {"version 3", grant(kGrantID, ",\"observation_version\":3")},
      {"Firefox", grant(kGrantID, ",\"browser_name\":\"Firefox\"")},
      {"no grant", "\"id\":\"x\""},
  };
  for (const Case& k : cases) {
    HttpReply r = post(envelope("hello", newConnection(), k.grant));
    EXPECT_EQ(r.status, 400) << k.name;
    EXPECT_EQ(r.body, "invalid browser grant\n") << k.name;
  }
  {
    core::MutexLock lock(mu_);
    EXPECT_TRUE(registered_.empty());
  }

  HttpReply other = post(envelope("hello", newConnection(), scoped(grant(), "owner-b")));
  EXPECT_EQ(other.type(), "company_changed") << other.body;
  EXPECT_TRUE(broker_->Active("owner-a").empty());

  struct Identity {
    const char* name;
    core::Error err;
    Registration reg;
    std::string want;
  } identities[] = {
      {"company changed", core::Wrap(ErrCompanyChanged, "x"), {}, "company_changed"},
      {"register failed", core::Errorf("offline"), {}, "desktop identity unavailable\n"},
      {"bad source id", {}, {"SRC", "owner-a"}, "desktop identity unavailable\n"},
      {"no owner scope", {}, {kSourceID, ""}, "desktop identity unavailable\n"},
  };
  for (const Identity& k : identities) {
    {
      core::MutexLock lock(mu_);
      registerError_ = k.err;
      registration_ = k.reg;
    }
    HttpReply r = post(envelope("hello", newConnection(), grant()));
    EXPECT_EQ(r.type().empty() ? r.body : r.type(), k.want) << k.name;
  }
  EXPECT_FALSE(broker_->HasActive());
  EXPECT_EQ(changed(), 0);
}

TEST_F(BrokerTest, CommandRoundTrip) {
  start();
  // A browser name is optional on a site.
  std::string c = connect();
  HttpReply hello = post(envelope("hello", c, grant()));
  EXPECT_EQ(hello.json()["body"],
            core::Json::parse(R"({"source_id":")" + kSourceID +
                              R"(","owner_scope":"owner-a","observation_version":2})"));
  ASSERT_EQ(broker_->Active("owner-a").size(), 1u);
  EXPECT_TRUE(broker_->Active("owner-b").empty());
  EXPECT_TRUE(broker_->HasActive());

  std::string sent;
  std::thread ext([&] { answerOne(this, c, R"({"state":"ready","text":"hi"})", &sent); });
  auto result = broker_->Call(core::Context::Background(), kSourceID, "owner-a",
                              R"({"origin":")" + kSiteOrigin + R"(","op":"observe","z":1})");
  ext.join();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(*result, R"({"state":"ready","text":"hi"})");
  EXPECT_EQ(sent, R"({"grant_id":")" + kGrantID + R"(","op":"observe","origin":")" + kSiteOrigin +
                      R"(","z":1})")
      << "keys in byte order, the grant id added, other keys passed through";
}

TEST_F(BrokerTest, CallDenials) {
  start();
  std::string c = connect();
  auto poller = postAsync(envelope("poll", c));  // makes the session ready
  auto cmd = [](const std::string& rest) {
    return R"({"origin":")" + kSiteOrigin + R"(",)" + rest + "}";
  };
  struct Case {
    const char* name;
    std::string command;
    std::string error;
  } cases[] = {
      {"click", cmd(R"("op":"click")"), "browser command denied"},
      {"other origin", R"({"op":"observe","origin":"https://other.example"})",
       "browser command denied"},
      {"type without a deadline", cmd(R"("op":"type")"), "browser command denied"},
      {"extract not an object", cmd(R"("op":"observe","extract":"snapshot")"),
       "browser command denied"},
      {"mode not a text", cmd(R"("op":"observe","extract":{"mode":3})"), "browser command denied"},
      {"not an object", "[1]", "browser command denied"},
      {"too large", cmd(R"("op":"observe","pad":")" + std::string(131072, 'x') + "\""),
       "browser command too large"},
  };
  for (const Case& k : cases) {
    auto r = broker_->Call(core::Context::Background(), kSourceID, "owner-a", k.command);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().text(), k.error) << k.name;
  }
  // A snapshot needs observation version 2: answered at once, nothing sent.
  auto snap = broker_->Call(core::Context::Background(), kSourceID, "owner-a",
                            cmd(R"("op":"observe","extract":{"mode":"snapshot"})"));
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(*snap, R"({"state":"action_denied"})");
  EXPECT_TRUE(core::Is(
      broker_->Call(core::Context::Background(), kSourceID, "owner-b", cmd(R"("op":"observe")"))
          .error(),
      ErrUnavailable));
  (void)broker_->Close(core::Context::Background());
  // A closing broker ends a waiting poll: answered, or cut off as the server stops.
  HttpReply ended = poller.get();
  EXPECT_TRUE(ended.status == 0 || ended.body == "desktop unavailable\n") << ended.body;
}

TEST_F(BrokerTest, CommandSizeCountsTheAddedKeys) {
  start();
  std::string c = connect();
  auto poller = postAsync(envelope("poll", c));
  std::string head = R"({"op":"observe","origin":")" + kSiteOrigin + R"(","pad":")";
  // With "grant_id" and the id added, the command comes to exactly one byte over.
  size_t added = std::string(R"(,"grant_id":"")").size() + kGrantID.size();
  std::string command = head + std::string(131073 - added - head.size() - 2, 'x') + "\"}";
  auto r = broker_->Call(core::Context::Background(), kSourceID, "owner-a", command);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "browser command too large");
  (void)broker_->Close(core::Context::Background());
  poller.get();
}

TEST_F(BrokerTest, TypingCarriesAnAnswerDeadline) {
  start();
  std::string c = connect();
  std::string sent;
  std::thread ext([&] { answerOne(this, c, R"({"state":"typed"})", &sent); });
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 60s);
  auto r = broker_->Call(ctx, kSourceID, "owner-a",
                         R"({"op":"type","origin":")" + kSiteOrigin + R"(","text":"a"})");
  cancel();
  ext.join();
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto body = core::ParseJson(sent);
  ASSERT_TRUE(body.ok());
  int64_t want =
      std::chrono::duration_cast<std::chrono::milliseconds>((clock_.Now() + 55s).time_since_epoch())
          .count();
  ASSERT_TRUE((*body)["answer_by"].is_number_integer());
  EXPECT_NEAR(double((*body)["answer_by"].get<int64_t>()), double(want), 1000.0);
}

TEST_F(BrokerTest, OverlongResultIsRefusedAndTheCallEndsWithItsContext) {
  start();
  std::string c = connect();
  std::thread ext([&] {
    HttpReply poll = post(envelope("poll", c));
    ASSERT_EQ(poll.type(), "command");
    std::string id = poll.json()["id"];
    std::string body = "\"" + std::string(131071, 'x') + "\"";  // 131,073 bytes
    HttpReply r = post(envelope("result", c, "\"id\":\"" + id + "\",\"body\":" + body));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "invalid observation\n");
    HttpReply noID = post(envelope("result", c, "\"id\":\"x\",\"body\":{}"));
    EXPECT_EQ(noID.body, "invalid observation\n");
  });
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 2s);
  auto r = broker_->Call(ctx, kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  cancel();
  ext.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), core::ErrDeadlineExceeded)) << r.error().text();
}

TEST_F(BrokerTest, CallWaitsForTheFirstPoll) {
  start();
  connect();
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 300ms);
  auto r = broker_->Call(ctx, kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), core::ErrDeadlineExceeded));
}

// A poll from connection that is known to wait: the session was out of date, so the poll's
// arrival is what makes it live again.
std::future<HttpReply> waitingPoll(BrokerTest* t, const std::string& connection) {
  t->clock_.Advance(30s);
  EXPECT_FALSE(t->broker_->HasActive());
  auto poll = t->postAsync(BrokerTest::envelope("poll", connection));
  EXPECT_TRUE(testing::WaitUntil([&] { return t->broker_->HasActive(); }, testing::kWaitBound,
                                 "the poll to arrive"));
  return poll;
}

TEST_F(BrokerTest, SecondHelloReplacesTheSession) {
  start();
  std::string first = connect();
  // A call waiting for a session's first poll.
  auto call = std::async(std::launch::async, [&] {
    return broker_->Call(core::Context::Background(), kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  });
  // The new session is another source's, so a call that only starts now fails as well.
  {
    core::MutexLock lock(mu_);
    registration_.SourceID = core::NewUuidV4().String();
  }
  std::string second = connect();
  auto got = call.get();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(core::Is(got.error(), ErrUnavailable)) << got.error().text();
  EXPECT_EQ(post(envelope("poll", first)).body, "browser session unavailable\n");

  auto oldPoll = waitingPoll(this, second);
  std::string third = connect();
  HttpReply r = oldPoll.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "desktop unavailable\n");
  EXPECT_EQ(broker_->Active("owner-a").size(), 1u);
  EXPECT_EQ(changed(), 3);
}

TEST_F(BrokerTest, IdlePollAndCapabilityUpgrade) {
  start(200ms);
  std::string c = connect();
  EXPECT_EQ(post(envelope("poll", c)).type(), "idle");
  std::string mismatch = scoped(grant(kGrantID, ",\"source_id\":\"" + core::NewUuidV4().String() +
                                                    "\",\"observation_version\":2"),
                                "owner-a");
  HttpReply bad = post(envelope("poll", c, mismatch));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "invalid browser capability\n");
  EXPECT_EQ(broker_->Active("owner-a")[0].grant.ObservationVersion, 0u);

  std::string good = scoped(
      grant(kGrantID, ",\"source_id\":\"" + kSourceID + "\",\"observation_version\":2"), "owner-a");
  int before = changed();
  EXPECT_EQ(post(envelope("poll", c, good)).type(), "idle");
  EXPECT_EQ(broker_->Active("owner-a")[0].grant.ObservationVersion, 2u);
  EXPECT_EQ(changed(), before + 1);
  EXPECT_EQ(post(envelope("poll", c, good)).type(), "idle");
  EXPECT_EQ(changed(), before + 1) << "no notice when the version stays";
  EXPECT_EQ(post(envelope("navigate", c)).body, "native operation denied\n");
}

TEST_F(BrokerTest, Stops) {
  start();
  struct Case {
    const char* name;
    std::string body;
    core::Error err;
    std::string reply;
    std::string call;
  } cases[] = {
      {"revoked", "", {}, "revoked", "revoke " + kSourceID},
      {"callback fails", "", core::Errorf("offline"), "stopped", "revoke " + kSourceID},
      {"closed", "\"body\":{\"closed\":true}", {}, "revoked", "close " + kSourceID},
      {"not closed", "\"body\":{\"closed\":false}", {}, "revoked", "revoke " + kSourceID},
  };
  for (const Case& k : cases) {
    {
      core::MutexLock lock(mu_);
      callbackError_ = k.err;
      calls_.clear();
    }
    std::string c = connect();
    EXPECT_EQ(post(envelope("stop", c, k.body)).type(), k.reply) << k.name;
    EXPECT_EQ(calls(), std::vector<std::string>{k.call}) << k.name;
    EXPECT_FALSE(broker_->HasActive()) << k.name;
    EXPECT_EQ(post(envelope("stop", c)).body, "browser session unavailable\n") << k.name;
  }
}

TEST_F(BrokerTest, StopBrowser) {
  start();
  auto body = [](const std::string& scope, size_t n) {
    core::Json ids = core::Json::array();
    for (size_t i = 0; i < n; ++i) ids.push_back(core::NewUuidV4().String());
    core::Json b = {{"owner_scope", scope}, {"source_ids", ids}, {"ignored", 1}};
    return "\"body\":" + core::WriteJsonOrNull(b);
  };
  struct Case {
    const char* name;
    std::string extra;
    std::string want;
  } cases[] = {
      {"257 ids", body("owner-a", 257), "invalid browser stop\n"},
      {"513-byte scope", body(std::string(513, 's'), 1), "invalid browser stop\n"},
      {"no ids", body("owner-a", 0), "invalid browser stop\n"},
      {"no scope", body("", 1), "invalid browser stop\n"},
      {"bad id", "\"body\":{\"owner_scope\":\"a\",\"source_ids\":[\"X\"]}",
       "invalid browser stop\n"},
      {"256 ids, 512 bytes", body(std::string(512, 's'), 256), "revoked"},
  };
  for (const Case& k : cases) {
    HttpReply r = post(envelope("stop_browser", newConnection(), k.extra));
    EXPECT_EQ(r.type().empty() ? r.body : r.type(), k.want) << k.name;
  }
  EXPECT_EQ(calls(), std::vector<std::string>{"stopped " + std::string(512, 's') + " 256"});
  {
    core::MutexLock lock(mu_);
    callbackError_ = core::Errorf("offline");
  }
  EXPECT_EQ(post(envelope("stop_browser", newConnection(), body("a", 1))).type(), "stopped");
}

TEST_F(BrokerTest, RevokeLocalEndsTheSessionAsRevoked) {
  start();
  std::string c = connect();
  auto poll = postAsync(envelope("poll", c));
  auto call = std::async(std::launch::async, [&] {
    return broker_->Call(core::Context::Background(), kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  });
  // The poll takes the command, so the call waits on its result when the session ends.
  HttpReply taken = poll.get();
  ASSERT_EQ(taken.type(), "command");
  auto waiting = waitingPoll(this, c);
  broker_->RevokeLocal(kSourceID, "owner-b");
  EXPECT_TRUE(broker_->HasActive());
  broker_->RevokeLocal(kSourceID, "owner-a");
  EXPECT_EQ(waiting.get().type(), "revoked");
  EXPECT_TRUE(core::Is(call.get().error(), ErrUnavailable));
  EXPECT_FALSE(broker_->HasActive());
  EXPECT_TRUE(calls().empty()) << "no callback";
}

TEST_F(BrokerTest, SessionsNotSeenFor25SecondsAreNotLive) {
  start();
  std::string c = connect();
  clock_.Advance(24s);
  EXPECT_TRUE(broker_->HasActive());
  clock_.Advance(1s);
  EXPECT_FALSE(broker_->HasActive());
  EXPECT_TRUE(broker_->Active("owner-a").empty());
  EXPECT_TRUE(core::Is(broker_
                           ->Call(core::Context::Background(), kSourceID, "owner-a",
                                  R"({"op":"observe","origin":")" + kSiteOrigin + R"("})")
                           .error(),
                       ErrUnavailable));
  // Still stored: its next request makes it live again.
  EXPECT_EQ(post(envelope("result", c, "\"id\":\"" + kInstance + "\",\"body\":{}")).type(), "idle");
  EXPECT_TRUE(broker_->HasActive());
}

TEST_F(BrokerTest, AHostThatHangsUpDuringAPollGetsNoCommand) {
  start();
  std::string c = connect();
  // A poll on a raw socket, closed while it waits, as a killed host's would be.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string body = envelope("poll", c);
  std::string request =
      "POST /native HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
  // The session is ready once the poll has arrived.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 1ms);
        auto r = broker_->Call(
            ctx, kSourceID, "owner-a",
            R"({"op":"observe","origin":")" + kSiteOrigin + R"(","extract":{"mode":"snapshot"}})");
        cancel();
        return r.ok();
      },
      testing::kWaitBound, "the raw poll to reach the broker"));
  ::close(fd);
  std::string sent;
  std::thread ext([&] { answerOne(this, c, R"({"state":"ok"})", &sent); });
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 10s);
  auto r = broker_->Call(ctx, kSourceID, "owner-a",
                         R"({"op":"observe","origin":")" + kSiteOrigin + R"("})");
  cancel();
  ext.join();
  ASSERT_TRUE(r.ok()) << "the command went to the dead poll: " << r.error().text();
  EXPECT_EQ(*r, R"({"state":"ok"})");
}

TEST_F(BrokerTest, CloseRemovesOnlyItsOwnTransportFile) {
  start();
  ASSERT_FALSE(broker_->Close(core::Context::Background()));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "transport.json"));
  Broker::Request hello{"POST", "", "Bearer " + token_,
                        envelope("hello", newConnection(), grant())};
  EXPECT_EQ(broker_->serve(core::Context::Background(), hello).body, "closed\n");

  start();
  auto older = broker_;
  start();  // a later instance rewrites the file
  ASSERT_FALSE(older->Close(core::Context::Background()));
  auto text = core::ReadFile(folder_ / "transport.json");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(token_), std::string::npos);
}

TEST_F(BrokerTest, CloseIsBoundedWhileACallbackHoldsARequest) {
  start();
  std::promise<void> release;
  {
    core::MutexLock lock(mu_);
    holdRegister_ = release.get_future().share();
  }
  auto hello = postAsync(envelope("hello", newConnection(), grant()));
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        core::MutexLock lock(mu_);
        return !registered_.empty();
      },
      testing::kWaitBound, "the hello's registration"));
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 200ms);
  core::Error err = broker_->Close(ctx);
  cancel();
  EXPECT_TRUE(core::Is(err, core::ErrDeadlineExceeded)) << err.text();
  release.set_value();
  HttpReply r = hello.get();  // cut off by the stop, or refused as the broker is closed
  EXPECT_TRUE(r.status == 0 || r.body == "closed\n") << r.body;
  broker_.reset();  // waits for the server's stop
}

}  // namespace
}  // namespace tessaron::browserconnector
