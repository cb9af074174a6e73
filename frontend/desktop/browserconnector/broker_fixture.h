// A running broker in a temporary home for tests, with recorded callbacks and a client that
// posts envelopes to it over loopback as a host would.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::browserconnector {

// Tests and the builders below share these ids: grant() writes kGrantID, kInstance and kSiteOrigin
// into an envelope, and kSourceID is what the Register callback hands back by default.
inline const std::string kGrantID = "0b6a1f32-5e2f-4b7a-9a51-2f7c3c1d9e10";
inline const std::string kInstance = "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
inline const std::string kSourceID = "7e0c9b1a-2d3f-4e5a-8b6c-1d2e3f4a5b6c";
inline const std::string kSiteOrigin = "https://work.example";

struct HttpReply {
  int status = 0;  // 0: no reply
  std::string body;
  // A body that does not parse yields a default value instead of an error, so type() gives "" for
  // an empty or non-JSON reply.
  core::Json json() const {
    auto v = core::ParseJson(body);
    return v.ok() ? *v : core::Json();
  }
  std::string type() const {
    core::Json v = json();
    return v.is_object() && v.contains("type") ? v["type"].get<std::string>() : "";
  }
};

// A test sets the option fields first, then calls start(), which copies them into the broker and
// fills in token_ and port_; post() and everything built on it need both.
class BrokerFixture : public ::testing::Test {
 public:
  void SetUp() override { folder_ = home_.work() / "browser"; }
  // The callbacks capture this, and mu_ and the recorded fields are destroyed before broker_, so
  // the broker is closed here while they still exist.
  void TearDown() override {
    if (broker_) (void)broker_->Close(core::Context::Background());
  }

  // Starts the broker; the callbacks read the fixture's fields.
  void start(std::chrono::milliseconds pollWait = std::chrono::seconds(10)) {
    Config conf;
    conf.Directory = folder_;
    conf.Register = [this](const core::Context&, const Grant& g) -> core::Result<Registration> {
      std::shared_future<void> hold;
      {
        // The grant is recorded before the wait, so a test can see that it arrived, and the lock
        // is dropped so that the other callbacks and accessors are not blocked meanwhile.
        core::MutexLock lock(mu_);
        registered_.push_back(g);
        hold = holdRegister_;
      }
      if (hold.valid()) hold.wait();  // a callback that does not heed its context
      core::MutexLock lock(mu_);
      // Read after the wait: a test may still choose the outcome while the registration is held.
      if (registerError_) return registerError_;
      return registration_;
    };
    conf.Revoke = [this](const core::Context&, const Registration& r) {
      core::MutexLock lock(mu_);
      calls_.push_back("revoke " + r.SourceID);
      return callbackError_;
    };
    conf.CloseSource = [this](const core::Context&, const Registration& r) {
      core::MutexLock lock(mu_);
      calls_.push_back("close " + r.SourceID);
      return callbackError_;
    };
    conf.RevokeStopped = [this](const core::Context&, const std::string& scope,
                                const std::vector<std::string>& ids) {
      core::MutexLock lock(mu_);
      // Only the number of ids is kept: two ids in scope owner-a are recorded as "stopped owner-a
      // 2".
      calls_.push_back("stopped " + scope + " " + std::to_string(ids.size()));
      return callbackError_;
    };
    conf.Changed = [this] {
      core::MutexLock lock(mu_);
      ++changed_;
    };
    if (withOwner_) {
      conf.Owner = [this](const core::Context&) -> core::Result<std::string> {
        core::MutexLock lock(mu_);
        if (ownerError_) return ownerError_;
        return owner_;
      };
    }
    BrokerOptions options;
    // The broker gets the fixture's manual clock, but the server's connection limits below run on
    // the real steady clock, so a test must wait those out.
    options.clock = &clock_;
    options.pollWait = pollWait;
    options.headerLimit = headerLimit_;
    options.requestLimit = requestLimit_;
    options.writeLimit = writeLimit_;
    auto b = Broker::New(core::Context::Background(), std::move(conf), options);
    // A failed ASSERT leaves start() only; the test body goes on with port_ still 0.
    ASSERT_TRUE(b.ok()) << b.error().text();
    broker_ = *b;
    auto text = core::ReadFile(folder_ / "transport.json");
    ASSERT_TRUE(text.ok());
    auto conf2 = parseConfiguration(*text);
    ASSERT_TRUE(conf2.ok());
    token_ = conf2->Token;
    port_ = std::stoi(broker_->url().substr(std::string("http://127.0.0.1:").size()));
  }

  // Posts body as a host would; headers may replace the defaults.
  HttpReply post(const std::string& body, const httplib::Headers& headers = {},
                 const std::string& method = "POST") {
    // A client per call keeps concurrent posts on separate connections; its 30 s read timeout
    // outlasts the default poll wait of 10 s.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers h = headers;
    // The real token is added only when the caller gave no Authorization, so a wrong or empty one
    // is sent as it is.
    if (!h.count("Authorization")) h.emplace("Authorization", "Bearer " + token_);
    httplib::Result r = method == "GET" ? client.Get("/native", h)
                                        : client.Post("/native", h, body, "application/json");
    if (!r) return {};
    return {r->status, r->body};
  }

  // An envelope of type from connection, with extra members spliced in.
  static std::string envelope(const std::string& type, const std::string& connection,
                              const std::string& extra = "") {
    // Nothing is escaped. extra is whole members without a leading comma: "\"x\":1" ends the
    // envelope in ,"x":1}.
    std::string out = "{\"type\":\"" + type + "\",\"connection\":\"" + connection + "\"";
    if (!extra.empty()) out += "," + extra;
    return out + "}";
  }
  static std::string grant(const std::string& id = kGrantID, const std::string& more = "") {
    // Unlike envelope()'s extra, more must bring its own leading comma.
    return "\"grant\":{\"id\":\"" + id + "\",\"instance\":\"" + kInstance + "\",\"origin\":\"" +
           kSiteOrigin + "\",\"tabID\":7,\"owner_scope\":\"\"" + more + "}";
  }
  // The grant text with its owner scope set.
  static std::string scoped(std::string grantText, const std::string& owner) {
    const std::string empty = "\"owner_scope\":\"\"";
    // Works once per text: without an empty scope to find, replace() throws std::out_of_range.
    return grantText.replace(grantText.find(empty), empty.size(),
                             "\"owner_scope\":\"" + owner + "\"");
  }
  static std::string newConnection() { return core::NewUuidV4().String(); }

  // A site session opened by hello from a new connection, whose id it returns.
  std::string connect(const std::string& id = kGrantID) {
    std::string c = newConnection();
    HttpReply r = post(envelope("hello", c, grant(id)));
    // Not fatal: the id is returned even when the hello was refused.
    EXPECT_EQ(r.type(), "connected") << r.status << " " << r.body;
    return c;
  }

  // Keep the future: its destructor blocks until the reply is in, so dropping it makes the call
  // synchronous.
  std::future<HttpReply> postAsync(std::string body) {
    return std::async(std::launch::async, [this, body] { return post(body); });
  }

  std::vector<std::string> calls() {
    core::MutexLock lock(mu_);
    return calls_;
  }
  int changed() {
    core::MutexLock lock(mu_);
    return changed_;
  }

  // Declared first, hence destroyed last, after the broker that works in its folder.
  testing::TempHome home_;
  std::filesystem::path folder_;
  core::ManualClock clock_;
  std::shared_ptr<Broker> broker_;
  std::string token_;
  int port_ = 0;
  bool withOwner_ = true;
  std::chrono::milliseconds headerLimit_ = BrokerOptions{}.headerLimit;
  std::chrono::milliseconds requestLimit_ = BrokerOptions{}.requestLimit;
  std::chrono::milliseconds writeLimit_ = BrokerOptions{}.writeLimit;

  core::Mutex mu_;
  Registration registration_ TESSARON_GUARDED_BY(mu_){kSourceID, "owner-a"};
  core::Error registerError_ TESSARON_GUARDED_BY(mu_);
  std::shared_future<void> holdRegister_ TESSARON_GUARDED_BY(mu_);
  // Shared by Revoke, CloseSource and RevokeStopped, which record the call before returning it.
  core::Error callbackError_ TESSARON_GUARDED_BY(mu_);
  std::string owner_ TESSARON_GUARDED_BY(mu_) = "owner-a";
  core::Error ownerError_ TESSARON_GUARDED_BY(mu_);
  std::vector<Grant> registered_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::string> calls_ TESSARON_GUARDED_BY(mu_);
  int changed_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::browserconnector
