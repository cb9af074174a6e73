/*
 * Runs the native-messaging host, RunNative, against a scripted HTTP broker on loopback and checks
 * what it relays, what it refuses and what it leaves unread. The fixture writes a transport.json
 * that points the host at the broker. A frame goes from the input pipe through the host to the
 * broker as a POST, and the reply comes back as a frame on the output pipe. The broker's replies
 * and records are shared between the server and the test under a mutex, so a test can change the
 * script while a host is running.
 */
#include "frontend/desktop/browserconnector/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::browserconnector {
namespace {

// Puts a four-byte length before the text, lowest byte first, as the host expects it. For the 15
// bytes of {"type":"stop"} the prefix is 0f 00 00 00.
std::string frame(std::string_view text) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + std::string(text);
}

const std::string kToken(64, 'c');
const char* kGrant =
    R"("grant":{"id":"0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10","instance":"5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f","origin":"https://a.example","tabID":3,"owner_scope":""})";

// A scripted broker on loopback: answers each request type with a fixed reply (or status) and
// records what it was sent.
class ScriptedBroker {
 public:
  // The handler runs on the server's threads while the test reads and rewrites the same members,
  // so it holds the mutex for its whole body.
  ScriptedBroker() {
    server_.Post("/native", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      auth_.push_back(req.get_header_value("Authorization"));
      bodies_.push_back(req.body);
      // A body that does not decode gets an empty type. No test scripts a reply for that, so it is
      // answered with 400.
      auto e = decodeEnvelope(req.body, true);
      std::string type = e.ok() ? e->Type : "";
      auto it = replies_.find(type);
      // A scripted status wins over any scripted reply. With the status at 200, only a type
      // without a reply fails, and it gets 400.
      if (status_ != 200 || it == replies_.end()) {
        res.status = status_ != 200 ? status_ : 400;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    // Binding happens before the thread starts, so the port is already known when SetUp calls
    // transport().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScriptedBroker() {
    // stop() makes the listen call return. Without it the join would wait for ever, and destroying
    // an unjoined thread would end the process.
    server_.stop();
    thread_.join();
  }
  void reply(const std::string& type, const std::string& body) {
    // A second reply for the same type replaces the first, which is how tests override the
    // defaults from SetUp.
    std::lock_guard<std::mutex> lock(mu_);
    replies_[type] = body;
  }
  void status(int s) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = s;
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy made under the lock, so the caller can walk it while the server may still be
    // appending.
    return bodies_;
  }
  std::vector<std::string> auth() {
    std::lock_guard<std::mutex> lock(mu_);
    return auth_;
  }
  std::string transport() const {
    return "{\"url\":\"http://127.0.0.1:" + std::to_string(port_) + "\",\"token\":\"" + kToken +
           "\"}";
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> bodies_, auth_;
  int status_ = 200;
};

struct Outcome {
  core::Error err;
  std::string out;   // what the host wrote
  std::string left;  // what it left unread of the input
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempHome gives each test its own folder, so a transport file damaged by one test does not
    // reach the next.
    folder_ = home_.work() / "private";
    std::filesystem::create_directories(folder_);
    writeTransport(broker_.transport());
    broker_.reply("hello", R"({"type":"connected","body":{"owner_scope":"o"}})");
    broker_.reply("poll", R"({"type":"command","id":"c1","body":{"op":"read"}})");
    broker_.reply("result", R"({"type":"idle"})");
    broker_.reply("stop", R"({"type":"revoked"})");
    broker_.reply("control", R"({"type":"connected"})");
    broker_.reply("control_poll", R"({"type":"idle"})");
    broker_.reply("control_result", R"({"type":"idle"})");
    broker_.reply("stop_browser", R"({"type":"stopped"})");
  }
  void writeTransport(const std::string& text, mode_t mode = 0600) {
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_FALSE(core::WriteFileAtomic(folder_ / "transport.json", text, mode));
  }
  // Runs the host on pipes with input as everything the browser sends, then closes it.
  Outcome run(const std::string& input, bool close = true) {
    // The host reads in[0] and writes out[1]; the test plays the browser on in[1] and out[0].
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    // The whole input is written before the host starts reading, so the pipe must hold all of it
    // or this write would block for ever. That is why its capacity is raised to 1 MiB above.
    EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    // With the write end closed, the host sees end of input right after the last frame.
    if (close) ::close(in[1]);
    std::string written;
    // Output is read on a second thread because the host runs on this one. If its replies filled
    // the pipe with no reader, RunNative would never return.
    std::thread drain([&] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(out[0], buf, sizeof buf)) > 0) written.append(buf, size_t(n));
    });
    Distribution dist = DevelopmentDistribution();
    Outcome o;
    o.err = RunNative(core::Context::Background(), folder_, dist.origins()[0], in[0], out[1], dist);
    ::close(out[1]);
    // The drain thread stops at end of file, which comes only once out[1] is closed, so the close
    // has to precede this join. After the join, written belongs to this thread alone.
    drain.join();
    if (!close) ::close(in[1]);
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    // Whatever the host did not consume is still in the pipe. The descriptor is non-blocking by
    // now, so an empty pipe ends the loop instead of hanging it.
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in[0], buf, sizeof buf)) > 0) o.left.append(buf, size_t(n));
    ::close(in[0]);
    o.out = std::move(written);
    return o;
  }

  testing::TempHome home_;
  ScriptedBroker broker_;
  std::filesystem::path folder_;
};

TEST_F(HostTest, SiteSessionRelaysUntilRevoked) {
  std::string hello = std::string("{\"type\":\"hello\",\"connection\":\"mine\",") + kGrant + "}";
  // Five frames go in but four replies are expected: the broker answers stop with revoked, which
  // ends the session, so the last poll is neither relayed nor answered.
  auto o = run(frame(hello) + frame(R"({"type":"poll"})") +
               frame(R"({"type":"result","id":"c1","body":{"state":"ready"}})") +
               frame(R"({"type":"stop"})") + frame(R"({"type":"poll"})"));
  ASSERT_FALSE(o.err) << o.err.text();
  EXPECT_EQ(o.out, frame(R"({"type":"connected","body":{"owner_scope":"o"}})") +
                       frame(R"({"type":"command","id":"c1","body":{"op":"read"}})") +
                       frame(R"({"type":"idle"})") + frame(R"({"type":"revoked"})"));
  auto bodies = broker_.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  std::string connection;
  for (const std::string& b : bodies) {
    auto e = decodeEnvelope(b, true);
    ASSERT_TRUE(e.ok());
    // The first request sets the expected id and every later one must carry the same.
    if (connection.empty()) connection = e->Connection;
    EXPECT_EQ(e->Connection, connection) << "the host's own id, never the extension's";
  }
  // The hello claimed the connection "mine", which is no UUID, so parsing succeeds only if the
  // host put its own id in its place.
  EXPECT_TRUE(core::Uuid::Parse(connection).ok());
  EXPECT_EQ(broker_.auth()[0], "Bearer " + kToken);
}

TEST_F(HostTest, EndsCleanlyAtEndOfInputAndAfterTerminalReplies) {
  // No input at all counts as a normal end, and so does input that stops after a complete hello.
  EXPECT_FALSE(run("").err);
  std::string hello = std::string("{\"type\":\"hello\",") + kGrant + "}";
  EXPECT_FALSE(run(frame(hello)).err);

  // stop_browser is accepted as the first frame, without a hello, and its reply ends the run.
  auto stop = run(frame(R"({"type":"stop_browser","body":{"ids":[]}})"));
  EXPECT_FALSE(stop.err);
  EXPECT_EQ(stop.out, frame(R"({"type":"stopped"})"));

  // company_changed is terminal even as the answer to hello: the poll behind it gets no reply, and
  // the run still ends without an error.
  broker_.reply("hello", R"({"type":"company_changed"})");
  auto changed = run(frame(hello) + frame(R"({"type":"poll"})"));
  EXPECT_FALSE(changed.err);
  EXPECT_EQ(changed.out, frame(R"({"type":"company_changed"})"));
}

TEST_F(HostTest, RefusesBadFramesAndSequences) {
  std::string hello = frame(std::string("{\"type\":\"hello\",") + kGrant + "}");
  // In "length over" the bytes 01 00 04 00 read as 262145, one of the sizes the host refuses; the
  // explicit count of 4 keeps the zero bytes in the string. The sequence cases show that the first
  // frame fixes the kind of connection: after hello a control_poll is denied, after control a poll
  // is.
  struct Case {
    const char* name;
    std::string input;
    // A part of the expected error text, not the whole of it.
    std::string error;
  } cases[] = {
      {"length 0", std::string(4, '\0'), "invalid native frame size"},
      {"length over", std::string("\x01\x00\x04\x00", 4), "invalid native frame size"},
      {"unknown key", frame(R"({"type":"hello","x":1})"), "unknown field"},
      {"unknown grant key", frame(R"({"type":"hello","grant":{"tab":1}})"), "unknown field"},
      {"two values", frame(R"({"type":"hello"}{"type":"hello"})"), "invalid native frame"},
      {"first poll", frame(R"({"type":"poll"})"), "native message sequence denied"},
      {"control poll on a site", hello + frame(R"({"type":"control_poll"})"),
       "native message sequence denied"},
      {"second control", frame(R"({"type":"control"})") + frame(R"({"type":"control"})"),
       "native message sequence denied"},
      {"poll on control", frame(R"({"type":"control"})") + frame(R"({"type":"poll"})"),
       "native message sequence denied"},
  };
  for (const Case& c : cases) {
    auto o = run(c.input);
    ASSERT_TRUE(o.err) << c.name;
    EXPECT_NE(o.err.text().find(c.error), std::string::npos) << c.name << ": " << o.err.text();
  }
  // The largest frame is read (and relayed).
  std::string head = "{\"type\":\"stop_browser\",\"id\":\"";
  // The text is exactly kMaxFrame bytes: 29 for head, kMaxFrame - 31 for the filler and 2 for the
  // closing quote and brace. The length prefix does not count towards the limit.
  std::string big = head + std::string(kMaxFrame - head.size() - 2, 'x') + "\"}";
  EXPECT_FALSE(run(frame(big)).err);
}

TEST_F(HostTest, BrokerRefusalsAreUnavailable) {
  std::string hello = frame(std::string("{\"type\":\"hello\",") + kGrant + "}");
  for (int status : {403, 503}) {
    // The status overrides the scripted hello reply, so the host sees a plain HTTP refusal and
    // must write nothing to the browser.
    broker_.status(status);
    auto o = run(hello);
    EXPECT_TRUE(core::Is(o.err, ErrUnavailable)) << status;
    EXPECT_EQ(o.out, "");
  }
  // Back to 200, or the handler would go on refusing and the two replies below would never be
  // served.
  broker_.status(200);
  broker_.reply("hello", R"({"type":"idle"})");
  EXPECT_TRUE(core::Is(run(hello).err, ErrUnavailable));
  // The JSON escape decodes to a line feed after "connected", so the type is close to a valid one
  // but must not be accepted as it.
  broker_.reply("hello", "{\"type\":\"connected\\n\"}");
  EXPECT_TRUE(core::Is(run(hello).err, ErrUnavailable));
}

TEST_F(HostTest, ControlConnection) {
  // The browser side is driven step by step: each frame goes out once the previous reply is in.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  Distribution dist = DevelopmentDistribution();
  // The host needs its own thread here, because the test waits for each reply before it sends the
  // next frame.
  auto host = std::async(std::launch::async, [&] {
    return RunNative(core::Context::Background(), folder_, dist.origins()[0], in[0], out[1], dist);
  });
  auto send = [&](std::string_view text) {
    std::string f = frame(text);
    ASSERT_EQ(::write(in[1], f.data(), f.size()), ssize_t(f.size()));
  };
  // Reads exactly n bytes, looping because a pipe may return fewer. Asking for more than the host
  // wrote would block while out[1] is open; at end of file the result is simply shorter.
  auto receive = [&](size_t n) {
    std::string got(n, '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(out[0], got.data() + done, n - done);
      if (r <= 0) break;
      done += size_t(r);
    }
    return got.substr(0, done);
  };
  send(R"({"type":"control"})");
  EXPECT_EQ(receive(frame(R"({"type":"connected"})").size()), frame(R"({"type":"connected"})"));
  // The idle answer to a result is not written; the one to a poll is.
  send(R"({"type":"control_result","id":"1"})");
  send(R"({"type":"control_poll"})");
  EXPECT_EQ(receive(frame(R"({"type":"idle"})").size()), frame(R"({"type":"idle"})"));
  // The reply to the first poll has been received, so this change can affect only the next one.
  broker_.reply("control_poll", R"({"type":"company_changed"})");
  send(R"({"type":"control_poll"})");
  std::string last = frame(R"({"type":"company_changed"})");
  // This also proves that the idle answer to control_result was dropped. Had it been written, it
  // would still be in the pipe ahead of this frame, since the read above took only one idle.
  EXPECT_EQ(receive(last.size()), last);
  // The host ends on its own while the browser still holds the port open.
  ASSERT_EQ(host.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  core::Error err = host.get();
  EXPECT_FALSE(err) << err.text();
  ::close(out[1]);
  // With the last write end closed, an empty read means the host wrote nothing after the final
  // frame.
  EXPECT_EQ(receive(1), "");
  for (int fd : {in[0], in[1], out[0]}) ::close(fd);
  // One control, one control_result and two control_poll requests: the result reached the broker
  // although its answer was not passed on.
  EXPECT_EQ(broker_.bodies().size(), 4u);
}

TEST_F(HostTest, BadTransportFilesFailBeforeAnyFrameIsRead) {
  std::string hello = frame(std::string("{\"type\":\"hello\",") + kGrant + "}");
  auto conf = [](const std::string& url, const std::string& token) {
    return "{\"url\":\"" + url + "\",\"token\":\"" + token + "\"}";
  };
  // In turn: port 0, a slash after the port, no port, and a token of 63 characters instead of 64.
  for (const std::string& text :
       {conf("http://127.0.0.1:0", kToken), conf("http://127.0.0.1:80/", kToken),
        conf("http://127.0.0.1", kToken), conf("http://127.0.0.1:80", kToken.substr(1))}) {
    writeTransport(text);
    auto o = run(hello);
    EXPECT_TRUE(core::Is(o.err, ErrUnavailable)) << text;
    // The input is still complete in the pipe, so the transport file was judged before the first
    // read.
    EXPECT_EQ(o.left, hello) << text;
  }
  // The content is valid here, so only the group read bit can be the reason for the refusal.
  writeTransport(broker_.transport(), 0640);
  EXPECT_EQ(run(hello).left, hello);
  // The name has to be free before a link can take its place. The link leads to valid content, so
  // it is refused for being a link.
  std::filesystem::remove(folder_ / "transport.json");
  ASSERT_FALSE(core::WriteFileAtomic(folder_ / "real.json", broker_.transport()));
  std::filesystem::create_symlink(folder_ / "real.json", folder_ / "transport.json");
  EXPECT_EQ(run(hello).left, hello);
  // None of the runs above got as far as sending a request.
  EXPECT_TRUE(broker_.bodies().empty());
}

TEST_F(HostTest, RefusesAnOriginTheDistributionDoesNotAllow) {
  // Both descriptors are -1, so getting the origin error rather than a read error shows that the
  // origin is checked first.
  core::Error err = RunNative(core::Context::Background(), folder_, "chrome-extension://x/", -1, -1,
                              DevelopmentDistribution());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "extension origin denied");
}

}  // namespace
}  // namespace tessaron::browserconnector
