/*
 * Checks the feedback path at three levels: address and payload as plain functions,
 * deliverFeedback over real TLS against a loopback server, and Feedback::Submit with either that
 * server or a lambda as its sender. FakeWebhook holds a certificate for the webhook host, and
 * FeedbackClient::connectTo leads libcurl to it, so the production address and certificate check
 * stay in use. A test scripts the next reply with Answer, sends, and reads what arrived from
 * requests(). The server's thread shares the reply, the recorded requests and the stop flag with
 * the test under one mutex.
 */
#include "frontend/desktop/reports/feedback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "core/json.h"
#include "core/strings.h"
#include "testing/fake_backend/test_tls.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::reports {
namespace {

// Has the accepted form; the tests that call deliverFeedback directly rely on that, since it does
// not check the address.
constexpr char kWebhook[] = "https://hooks.slack.com/services/T000/B000/secret";

// A loopback HTTPS stand-in for Slack's webhook host: a certificate for hooks.slack.com from a
// throw-away authority, one connection at a time, each answered with the scripted reply.
class FakeWebhook {
 public:
  // The defaults describe a confirmed delivery, so Answer({}) puts the fake back to normal.
  struct Reply {
    int status = 200;
    std::string body = "ok";
    std::string headers;  // extra header lines, each ending in "\r\n"
    bool hang = false;    // read the request and never answer
  };
  // The head is kept without the blank line that ends it, the body as received.
  struct Request {
    std::string head;
    std::string body;
  };

  // A constructor can't use ASSERT, so each set-up failure is gathered in ok_, which the fixture
  // asserts.
  explicit FakeWebhook(const testing::TestTls& tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cert =
        BIO_new_mem_buf(tls.server_cert_pem.data(), static_cast<int>(tls.server_cert_pem.size()));
    BIO* key =
        BIO_new_mem_buf(tls.server_key_pem.data(), static_cast<int>(tls.server_key_pem.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    ok_ = x && k && SSL_CTX_use_certificate(ctx_, x) == 1 && SSL_CTX_use_PrivateKey(ctx_, k) == 1;
    // The context holds its own references to certificate and key, so the local ones can be
    // released here.
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(key);

    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so the system picks a free one and getsockname reads it back for
    // connectTo().
    ok_ = ok_ && ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_, 8) == 0 &&
          ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and every member that Serve uses is in place.
    thread_ = std::thread([this] { Serve(); });
  }

  // The order matters. stopping_ is set first, so that both waiting places see it: the
  // notification frees a hung Handle, and the shutdown makes accept fail. The socket and the TLS
  // context are released only after the join, when the thread can no longer use them.
  ~FakeWebhook() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }

  bool ok() const { return ok_; }
  // Routes the webhook host to this server, port 443 included.
  std::string connectTo() const { return "hooks.slack.com:443:127.0.0.1:" + std::to_string(port_); }
  // Holds for every later request until changed again; Handle copies the reply once it has read
  // the request.
  void Answer(Reply r) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(r);
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        std::lock_guard<std::mutex> lock(mu_);
        // Only the destructor ends the loop; any other accept failure is simply tried again.
        if (stopping_) return;
        continue;
      }
      Handle(fd);
      ::close(fd);
    }
  }

  // Serves one connection from handshake to close. A client that rejects the certificate fails in
  // SSL_accept, so nothing is recorded for it.
  void Handle(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string data;
      char buf[4096];
      size_t headEnd = std::string::npos;
      size_t want = 0;
      for (;;) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        // Runs once, when the blank line after the headers has arrived, and takes the body's
        // length from Content-Length; without that header it stays 0.
        if (headEnd == std::string::npos &&
            (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
          std::smatch m;
          std::string head = data.substr(0, headEnd);
          if (std::regex_search(head, m,
                                std::regex("content-length: *([0-9]+)", std::regex::icase))) {
            want = std::stoul(m[1]);
          }
        }
        // With the headers ending at 200 and a length of 50, the request is complete at 254 bytes:
        // the 4 are the blank line's "\r\n\r\n". Waiting for the end of the stream instead would
        // block, as the client keeps the connection open for its answer.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
      }
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (headEnd != std::string::npos) {
          // Recorded before the reply goes out, so a test that has its answer will find the
          // request in requests().
          requests_.push_back({data.substr(0, headEnd), data.substr(headEnd + 4)});
        }
        reply = reply_;
      }
      if (reply.hang) {
        std::unique_lock<std::mutex> lock(mu_);
        // The wait releases the mutex, so Answer and requests still work meanwhile. Further
        // connections are not served until the destructor ends the wait.
        cv_.wait(lock, [this] { return stopping_; });
      } else {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                          " Answer\r\nContent-Length: " + std::to_string(reply.body.size()) +
                          "\r\nConnection: close\r\n" + reply.headers + "\r\n" + reply.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  Reply reply_;
  std::vector<Request> requests_;
};

// Gives each test a fresh certificate authority, server and temporary home. client_ trusts that
// authority alone and leads the webhook host to the fake.
class FeedbackDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the fake writes to clients that may have hung up
    home_.Set("no_proxy", "*");  // straight to the loopback fake, whatever proxy CI sets
    auto tls = testing::MakeTestTls({"hooks.slack.com"}, {});
    ASSERT_TRUE(tls.ok()) << tls.error().text();
    server_ = std::make_unique<FakeWebhook>(*tls);
    ASSERT_TRUE(server_->ok());
    caFile_ = home_.root() / "ca.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // libcurl reads it.
    std::ofstream(caFile_) << tls->ca_pem;
    client_.caFile = caFile_.string();
    client_.connectTo = {server_->connectTo()};
  }

  testing::TempHome home_;
  std::filesystem::path caFile_;
  std::unique_ptr<FakeWebhook> server_;
  FeedbackClient client_;
};

TEST(FeedbackWebhookAddressTest, OnlyTheSlackWebhookFormIsAccepted) {
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"https://hooks.slack.com/services/T000/B000/secret", true},
      {"  https://hooks.slack.com/services/T000/B000/secret\n", true},
      {"HTTPS://hooks.slack.com/services/T000/B000/secret", true},
      {"", false},
      {"http://hooks.slack.com/services/T000/B000/secret", false},
      {"https://hooks.slack.com:443/services/T000/B000/secret", false},
      {"https://hooks.slack.com:/services/T000/B000/secret", false},
      {"https://hooks.slack.com/services/T000/B000/secret?x=1", false},
      {"https://hooks.slack.com/services/T000/B000/secret?", false},
      {"https://hooks.slack.com/services/T000/B000/secret#frag", false},
      {"https://user:pw@hooks.slack.com/services/T000/B000/secret", false},
      {"https://@hooks.slack.com/services/T000/B000/secret", false},
      {"https://hooks.slack.com.evil.example/services/T000/B000/secret", false},
      {"https://evil.example/?https://hooks.slack.com/services/", false},
      {"https://Hooks.Slack.com/services/T000/B000/secret", false},
      {"https://hooks.slack.com/other/T000", false},
      {"https://hooks.slack.com/services", false},
      {"https://hooks.slack.com", false},
      {"hooks.slack.com/services/T000/B000/secret", false},
      {"https://hooks.slack.com/services/T0 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(feedbackWebhookAddress(c.address).has_value(), c.accepted);
    // The sender must agree with the address check: a refused address gives an empty function.
    EXPECT_EQ(static_cast<bool>(newFeedbackSender(c.address)), c.accepted);
  }
  EXPECT_EQ(*feedbackWebhookAddress(" https://hooks.slack.com/services/a \t"),
            "https://hooks.slack.com/services/a");
}

// The message already contains "&amp;", which must come out as "&amp;amp;": escaped once, neither
// skipped nor doubled. Two keys in the payload leave no room for the e-mail.
TEST(FeedbackPayloadTest, PageAndMessageAreEscapedOnceAndTheEmailStaysLocal) {
  FeedbackRequest r{"Tom & Jerry <3 &amp; >", "<settings> & more", "me@example.com"};
  core::Json p = feedbackPayload(r);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p["mrkdwn"], false);
  EXPECT_EQ(p["text"],
            "Tessaron desktop feedback\nPage: &lt;settings&gt; &amp; more\n\n"
            "Tom &amp; Jerry &lt;3 &amp;amp; &gt;");
}

TEST_F(FeedbackDeliveryTest, PostsTheNoteAsJsonToTheWebhook) {
  FeedbackRequest r{"It <works>", "Home & away", "me@example.com"};
  // An empty core::Error converts to false, so this asserts success.
  ASSERT_FALSE(deliverFeedback(core::Context::Background(), client_, kWebhook, r));
  auto got = server_->requests();
  ASSERT_EQ(got.size(), 1u);
  // The head starts with the request line, and only the path of the webhook address appears in it.
  EXPECT_TRUE(core::HasPrefix(got[0].head, "POST /services/T000/B000/secret HTTP/1.1\r\n"));
  EXPECT_TRUE(std::regex_search(
      got[0].head, std::regex("\r\ncontent-type: application/json\r\n", std::regex::icase)));
  auto body = core::ParseJson(got[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, feedbackPayload(r));
  EXPECT_EQ(got[0].body.find("me@example.com"), std::string::npos);
}

// Two cases run past the 1,024-byte read limit: "ok" with padding is confirmed, and the long run
// of "x" fails as a wrong answer, not as a transport error. The redirect and the 500 both carry
// "ok" as their body, so the status alone must refuse them.
TEST_F(FeedbackDeliveryTest, OnlyAnExactOkAnswerConfirmsDelivery) {
  struct Case {
    const char* name;
    FakeWebhook::Reply reply;
    bool confirmed;
  } cases[] = {
      {"ok", {200, "ok"}, true},
      {"ok with white space", {200, " ok \r\n"}, true},
      {"ok then padding past the read limit", {200, "ok" + std::string(3000, ' ')}, true},
      {"upper case", {200, "OK"}, false},
      {"ok followed by text", {200, "ok then"}, false},
      {"long other text", {200, std::string(3000, 'x')}, false},
      {"empty", {200, ""}, false},
      {"redirect", {302, "ok", "Location: https://hooks.slack.com/services/other\r\n"}, false},
      {"server error", {500, "ok"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Answer(c.reply);
    core::Error err =
        deliverFeedback(core::Context::Background(), client_, kWebhook, {"hi", "", ""});
    if (c.confirmed) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_TRUE(core::Is(err, ErrFeedbackNotConfirmed)) << err.text();
      EXPECT_EQ(err.text(),
                "Slack did not confirm delivery; your message is kept here. Check the channel "
                "before trying again");
    }
  }
  // The redirect was not followed: one request per case.
  EXPECT_EQ(server_->requests().size(), std::size(cases));
}

// Four different causes, one sentence: bad certificate, refused connection, time-out and
// cancellation.
TEST_F(FeedbackDeliveryTest, TransportFailuresAreUnconfirmed) {
  const std::string unconfirmed =
      "could not confirm Slack delivery; your message is kept here. Check the channel before "
      "trying again";
  FeedbackRequest r{"hi", "", ""};

  // The system's roots do not know the test authority: the certificate is checked.
  FeedbackClient untrusted = client_;
  untrusted.caFile.clear();
  EXPECT_EQ(deliverFeedback(core::Context::Background(), untrusted, kWebhook, r).text(),
            unconfirmed);
  // The handshake failed, so the note's text never left the client.
  EXPECT_TRUE(server_->requests().empty());

  // Nothing listening.
  FeedbackClient closed = client_;
  closed.connectTo = {"hooks.slack.com:443:127.0.0.1:1"};
  EXPECT_EQ(deliverFeedback(core::Context::Background(), closed, kWebhook, r).text(), unconfirmed);

  // No answer within the time-out.
  server_->Answer({.hang = true});
  FeedbackClient quick = client_;
  // Far below the default of ten seconds, to keep the test short.
  quick.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(deliverFeedback(core::Context::Background(), quick, kWebhook, r).text(), unconfirmed);

  // A cancelled call context.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  // Cancelled before the call, so deliverFeedback returns without connecting. That matters here,
  // because the fake is still held by the hung connection above.
  cancel();
  server_->Answer({});
  EXPECT_EQ(deliverFeedback(ctx, client_, kWebhook, r).text(), unconfirmed);
}

// Sends three notes, of which the second is refused.
TEST_F(FeedbackDeliveryTest, SubmitNumbersDeliveredNotesOnly) {
  FeedbackSender send = newFeedbackSender(kWebhook, client_);
  ASSERT_TRUE(send);
  Feedback feedback(send);

  auto submitted =
      feedback.Submit(core::Context(), {"  first note  ", " Home ", " me@example.com "});
  ASSERT_TRUE(submitted.ok()) << submitted.error().text();
  const FeedbackReceipt& first = *submitted;
  EXPECT_TRUE(first.OK);
  EXPECT_EQ(first.ID, "local-1");
  EXPECT_TRUE(
      std::regex_match(first.SubmittedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(ToJson(first),
            (core::Json{{"ok", true}, {"id", "local-1"}, {"submitted_at", first.SubmittedAt}}));

  server_->Answer({500, "no"});
  auto failed = feedback.Submit(core::Context(), {"second", "", ""});
  EXPECT_TRUE(core::Is(failed.error(), ErrFeedbackNotConfirmed));

  server_->Answer({});
  auto second = feedback.Submit(core::Context(), {"third", "", ""});
  ASSERT_TRUE(second.ok()) << second.error().text();
  // The failed note left no gap: the third one sent is the second one delivered.
  EXPECT_EQ(second->ID, "local-2");

  ASSERT_EQ(feedback.Delivered().size(), 2u);
  // The stored notes are the trimmed ones; the e-mail is kept here although it is not sent.
  EXPECT_EQ(feedback.Delivered()[0].Message, "first note");
  EXPECT_EQ(feedback.Delivered()[0].Page, "Home");
  EXPECT_EQ(feedback.Delivered()[0].Email, "me@example.com");
  // requests() also holds the refused note, at index 1; index 0 is the first note.
  auto body = core::ParseJson(server_->requests()[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["text"], "Tessaron desktop feedback\nPage: Home\n\nfirst note");
}

TEST_F(FeedbackDeliveryTest, AnUnacceptedAddressNeverSends) {
  // The path and host are right and only "http" is wrong, so the scheme alone decides. client_
  // would reach the fake, which makes its empty request list meaningful.
  Feedback feedback(newFeedbackSender("http://hooks.slack.com/services/T000/B000/secret", client_));
  auto receipt = feedback.Submit(core::Context(), {"hello", "", ""});
  EXPECT_EQ(receipt.error().text(), "feedback is not configured; contact the Tessaron team");
  EXPECT_TRUE(server_->requests().empty());
}

TEST(FeedbackSubmitTest, MessageLimitsAndFieldCuts) {
  std::vector<FeedbackRequest> sent;
  std::mutex sentMu;
  // Takes the place of the network: it records what Submit passes on and reports success.
  Feedback feedback([&](const core::Context&, const FeedbackRequest& r) {
    std::lock_guard<std::mutex> lock(sentMu);
    sent.push_back(r);
    return core::Error();
  });
  // Code points, not bytes: "é" is two bytes.
  std::string at(3999, 'a');
  // Now 4,000 characters in 4,001 bytes, so a limit counted in bytes would refuse it. One more "b"
  // makes 4,001 characters.
  at += "\xc3\xa9";
  EXPECT_TRUE(feedback.Submit(core::Context(), {at, "", ""}).ok());
  core::Error over = feedback.Submit(core::Context(), {at + "b", "", ""}).error();
  EXPECT_EQ(over.text(), "feedback message must be at most 4000 characters");
  EXPECT_EQ(feedback.Submit(core::Context(), {" \t\n ", "", ""}).error().text(),
            "feedback message is required");

  std::string longField;
  for (int i = 0; i < 250; ++i) longField += "\xc3\xa9";
  // The e-mail's leading spaces show that trimming comes before cutting. Cutting first would keep
  // two spaces and 198 letters, which is 396 bytes instead of 400.
  EXPECT_TRUE(feedback.Submit(core::Context(), {"x", longField, "  " + longField}).ok());
  // Only the two accepted notes reached the sender; the refused ones ended before it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Page.size(), 400u);  // 200 code points of two bytes
  EXPECT_EQ(sent[1].Email.size(), 400u);

  // Has no sender at all. The blank message is still reported first, and only a valid one gets the
  // answer about configuration.
  Feedback unconfigured;
  EXPECT_EQ(unconfigured.Submit(core::Context(), {"  ", "", ""}).error().text(),
            "feedback message is required");
  EXPECT_EQ(unconfigured.Submit(core::Context(), {"hello", "", ""}).error().text(),
            "feedback is not configured; contact the Tessaron team");
}

TEST(FeedbackSubmitTest, ConcurrentNotesGetDistinctNumbers) {
  Feedback feedback([](const core::Context&, const FeedbackRequest&) { return core::Error(); });
  // Sized before the threads start, so each thread writes its own element and nothing is moved
  // meanwhile.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto receipt = feedback.Submit(core::Context(), {"note", "", ""});
      ids[i] = receipt.ok() ? receipt->ID : "";
    });
  }
  for (auto& t : threads) t.join();
  std::sort(ids.begin(), ids.end());
  // std::unique finds only neighbouring duplicates, hence the sort. A single failed note would
  // leave one empty id and pass here, but the count of eight below would catch it.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(feedback.Delivered().size(), 8u);
}

TEST(FeedbackRequestTest, ReadsTheInterfaceArgument) {
  FeedbackRequest r;
  ASSERT_FALSE(FromJson(core::Json{{"message", "m"}, {"page", "p"}, {"email", "e"}}, &r));
  EXPECT_EQ(r.Message, "m");
  EXPECT_EQ(r.Page, "p");
  EXPECT_EQ(r.Email, "e");
  // Absent keys are no error; a value of the wrong type or an argument that is not an object is.
  EXPECT_FALSE(FromJson(core::Json{{"message", "m"}}, &r));
  EXPECT_TRUE(FromJson(core::Json{{"message", 3}}, &r));
  EXPECT_TRUE(FromJson(core::Json::array(), &r));
}

}  // namespace
}  // namespace tessaron::reports
