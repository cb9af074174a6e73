/*
 * Drives the control channel from both ends: HTTP posts play the extension, while direct broker
 * calls play the desktop. The tests follow a session from its opening through polls, commands and
 * results to its replacement, expiry or close. Since OpenSite blocks until the extension answers,
 * one of the two sides runs in a std::async task. The fixture's clock is advanced by hand to age
 * sessions without waiting.
 */
#include "frontend/desktop/browserconnector/broker_fixture.h"
#include "testing/wait.h"

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

using ControlTest = BrokerFixture;

// A second valid instance id, for tests that need two browsers or one that is not connected.
const std::string kOtherInstance = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Builds the body member as raw text, so extra can add keys that the broker must refuse.
std::string controlBody(const std::string& instance, const std::string& browser,
                        const std::string& extra = "") {
  return "\"body\":{\"instance\":\"" + instance + "\",\"browser_name\":\"" + browser + "\"" +
         extra + "}";
}

class ControlFlow : public ControlTest {
 protected:
  // A control session from a new connection; returns the connection.
  std::string open(const std::string& instance = kInstance, const std::string& browser = "Chrome") {
    // Each session gets its own connection, which later polls and results must name to reach it.
    std::string c = newConnection();
    HttpReply r = post(envelope("control", c, controlBody(instance, browser)));
    EXPECT_EQ(r.type(), "connected") << r.status << " " << r.body;
    return c;
  }
  // Runs OpenSite while the extension answers the command with result.
  core::Error openSite(const std::string& connection, const std::string& result,
                       const std::string& instance = "", std::string* sent = nullptr) {
    // The extension's side runs in the background, because OpenSite below returns only after the
    // command has been polled and answered.
    auto ext = std::async(std::launch::async, [&] {
      HttpReply poll = post(envelope("control_poll", connection));
      // Returned as it is, so a refusal or an "idle" shows up in the check of the final reply
      // instead of failing on a missing id.
      if (poll.type() != "command") return poll;
      if (sent) *sent = core::WriteJsonOrNull(poll.json()["body"]);
      std::string id = poll.json()["id"];
      // The result repeats the command's id, by which the broker finds the waiting OpenSite call.
      return post(
          envelope("control_result", connection, "\"id\":\"" + id + "\",\"body\":" + result));
    });
    // Bounds the test: if the command went to another session, OpenSite would end after 10 s with
    // an error instead of hanging.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 10s);
    core::Error err = broker_->OpenSite(ctx, "owner-a", instance, kSiteOrigin);
    cancel();
    HttpReply reply = ext.get();
    // Expects "idle", the broker's answer to an accepted result.
    EXPECT_EQ(reply.type(), "idle") << reply.status << " " << reply.body;
    return err;
  }
};

// Each way to be refused a session: a bad body, an owner lookup that fails, an empty owner, and
// polls or results without a session.
TEST_F(ControlTest, ControlRefusals) {
  start();
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"empty browser name", controlBody(kInstance, ""), "invalid browser control\n"},
      {"Firefox", controlBody(kInstance, "Firefox"), "invalid browser control\n"},
      {"another key", controlBody(kInstance, "Chrome", ",\"tab\":1"), "invalid browser control\n"},
      {"upper-case instance", controlBody("5D1C2F3E-4B5A-4C6D-8E7F-9A0B1C2D3E4F", "Edge"),
       "invalid browser control\n"},
      {"no body", "\"id\":\"x\"", "invalid browser control\n"},
      {"over 4,096 bytes",
       "\"body\":{\"instance\":\"" + kInstance + "\",\"browser_name\":\"Edge" +
           std::string(4096, ' ') + "\"}",
       "invalid browser control\n"},
  };
  // A fresh connection for each case keeps one refusal from influencing the next.
  for (const Case& k : cases) {
    EXPECT_EQ(post(envelope("control", newConnection(), k.body)).body, k.want) << k.name;
  }
  {
    // The owner values are changed under the fixture's lock, as the broker's callback may read
    // them from another thread.
    core::MutexLock lock(mu_);
    ownerError_ = core::Errorf("signed out");
  }
  EXPECT_EQ(post(envelope("control", newConnection(), controlBody(kInstance, "Edge"))).body,
            "desktop identity unavailable\n");
  {
    core::MutexLock lock(mu_);
    ownerError_ = {};
    owner_ = "";
  }
  EXPECT_EQ(post(envelope("control", newConnection(), controlBody(kInstance, "Edge"))).body,
            "desktop identity unavailable\n");
  // These connections never opened a control session, so there is nothing to poll or answer.
  for (const char* type : {"control_poll", "control_result"}) {
    EXPECT_EQ(post(envelope(type, newConnection())).body, "browser control unavailable\n") << type;
  }
  // A refused request leaves no session behind and reports no change.
  EXPECT_FALSE(broker_->HasControl());
  EXPECT_EQ(changed(), 0);
}

TEST_F(ControlTest, WithoutAnOwnerCallbackControlIsUnavailable) {
  // Set before start(), so that the broker is configured without the callback.
  withOwner_ = false;
  start();
  EXPECT_EQ(post(envelope("control", newConnection(), controlBody(kInstance, "Chrome"))).body,
            "browser control unavailable\n");
}

TEST_F(ControlFlow, OpenSiteMapsTheExtensionsAnswer) {
  start();
  std::string c = open();
  // Opening one session reports exactly one change.
  EXPECT_EQ(changed(), 1);
  auto controls = broker_->Controls("owner-a");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].Instance, kInstance);
  EXPECT_EQ(controls[0].BrowserName, "Chrome");

  std::string sent;
  EXPECT_FALSE(openSite(c, R"({"state":"connected"})", kInstance, &sent));
  // Compared as text, so this also fixes the order of the keys in the command.
  EXPECT_EQ(sent, R"({"op":"open_site","origin":")" + kSiteOrigin + R"("})");
  struct Case {
    std::string result;
    core::Error want;
  } cases[] = {
      {R"({"state":"site_denied"})", ErrSiteDenied},
      {R"({"state":"action_denied"})", ErrSiteDenied},
      {R"({"state":"permission_denied"})", ErrSiteDenied},
      {R"({"state":"company_changed"})", ErrCompanyChanged},
      {R"({"state":"page_unavailable"})", ErrUnavailable},
      {R"({"state":7})", ErrUnavailable},
      {R"("connected")", ErrUnavailable},
  };
  // The last cases are an unknown state, a state that is not a string, and JSON that is not an
  // object; all three end as unavailable. The same session serves every case, which shows that a
  // finished command leaves it usable.
  for (const Case& k : cases) {
    core::Error err = openSite(c, k.result);
    EXPECT_TRUE(core::Is(err, k.want)) << k.result << ": " << err.text();
  }
}

TEST_F(ControlFlow, ConnectedCarriesTheOwnerScope) {
  start();
  HttpReply r = post(envelope("control", newConnection(), controlBody(kInstance, "Edge")));
  EXPECT_EQ(r.json()["body"], core::Json::parse(R"({"owner_scope":"owner-a"})"));
}

TEST_F(ControlFlow, OpenSiteRefusesOriginsWithoutAskingAnyBrowser) {
  start(200ms);
  std::string c = open();
  // Neither a plain http address nor one with a path is a valid origin, and both are refused
  // before a session is looked for.
  for (const char* origin : {"http://work.example", "https://work.example/path"}) {
    EXPECT_TRUE(core::Is(broker_->OpenSite(core::Context::Background(), "owner-a", "", origin),
                         ErrSiteDenied))
        << origin;
  }
  EXPECT_EQ(post(envelope("control_poll", c)).type(), "idle") << "nothing was sent";
  // Here the origin is valid, but no session matches: first the instance is unknown, then the
  // owner is a different one.
  EXPECT_TRUE(core::Is(
      broker_->OpenSite(core::Context::Background(), "owner-a", kOtherInstance, kSiteOrigin),
      ErrUnavailable));
  EXPECT_TRUE(core::Is(broker_->OpenSite(core::Context::Background(), "owner-b", "", kSiteOrigin),
                       ErrUnavailable));
}

// The first session opens at 0 s and the second at 1 s. The first polls at 2 s and is asked; the
// second polls at 3 s and is asked next.
TEST_F(ControlFlow, OpenSiteAsksTheSessionSeenLast) {
  start(200ms);
  std::string first = open(kInstance);
  clock_.Advance(1s);
  std::string second = open(kOtherInstance, "Edge");
  clock_.Advance(1s);
  EXPECT_EQ(post(envelope("control_poll", first)).type(), "idle");  // first is now seen last
  // The helper polls only on the given connection, so success proves that the command went to that
  // session.
  EXPECT_FALSE(openSite(first, R"({"state":"connected"})"));
  clock_.Advance(1s);
  EXPECT_EQ(post(envelope("control_poll", second)).type(), "idle");
  EXPECT_FALSE(openSite(second, R"({"state":"connected"})"));
}

TEST_F(ControlFlow, ASecondControlReplacesTheFirst) {
  start();
  std::string first = open();
  // The session is out of date until the poll arrives, so its coming back shows the poll waits.
  clock_.Advance(30s);
  ASSERT_FALSE(broker_->HasControl());
  auto waiting = postAsync(envelope("control_poll", first));
  ASSERT_TRUE(testing::WaitUntil([&] { return broker_->HasControl(); }, testing::kWaitBound,
                                 "the poll to arrive"));
  // Opens with the same instance id, which ends the first session and wakes its waiting poll.
  std::string second = open();
  HttpReply old = waiting.get();
  EXPECT_EQ(old.status, 503);
  EXPECT_EQ(old.body, "desktop unavailable\n");
  // The old connection no longer leads to a session, so later polls get a different refusal from
  // the one that was waiting.
  EXPECT_EQ(post(envelope("control_poll", first)).body, "browser control unavailable\n");
  EXPECT_EQ(broker_->Controls("owner-a").size(), 1u);
}

TEST_F(ControlFlow, ControlsMarksOtherOwnersStale) {
  start();
  {
    core::MutexLock lock(mu_);
    // The session opened below belongs to owner-b, so asking for owner-a's controls marks it
    // stale.
    owner_ = "owner-b";
  }
  std::string b = open();
  EXPECT_TRUE(broker_->Controls("owner-a").empty());
  EXPECT_TRUE(broker_->HasControl()) << "stale but still live until it polls again";
  // The poll tells the extension that the owner changed and drops the session, so the next poll
  // finds none.
  EXPECT_EQ(post(envelope("control_poll", b)).type(), "company_changed");
  EXPECT_FALSE(broker_->HasControl());
  EXPECT_EQ(post(envelope("control_poll", b)).body, "browser control unavailable\n");
}

TEST_F(ControlFlow, ControlSessionsNotSeenFor25SecondsAreNotLive) {
  start();
  open();
  // The limit itself is already too old: a session last seen exactly 25 s ago does not count.
  clock_.Advance(25s);
  EXPECT_FALSE(broker_->HasControl());
  EXPECT_TRUE(broker_->Controls("owner-a").empty());
  EXPECT_TRUE(core::Is(broker_->OpenSite(core::Context::Background(), "owner-a", "", kSiteOrigin),
                       ErrUnavailable));
}

TEST_F(ControlFlow, OverlongResultIsRefusedAndOpenSiteEndsWithItsContext) {
  start();
  std::string c = open();
  auto ext = std::async(std::launch::async, [&] {
    HttpReply poll = post(envelope("control_poll", c));
    std::string id = poll.json()["id"];
    // 4,095 letters and two quotes make one byte more than the 4,096 allowed.
    std::string body = "\"" + std::string(4095, 'x') + "\"";  // 4,097 bytes
    HttpReply big = post(envelope("control_result", c, "\"id\":\"" + id + "\",\"body\":" + body));
    HttpReply badID = post(envelope("control_result", c, "\"id\":\"x\",\"body\":{}"));
    return std::pair{big, badID};
  });
  // Neither refused result fills the slot, so OpenSite waits on until this deadline and returns
  // the context's own error.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 1s);
  core::Error err = broker_->OpenSite(ctx, "owner-a", "", kSiteOrigin);
  cancel();
  auto [big, badID] = ext.get();
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.body, "invalid control result\n");
  EXPECT_EQ(badID.body, "invalid control result\n");
  EXPECT_TRUE(core::Is(err, core::ErrDeadlineExceeded)) << err.text();
}

TEST_F(ControlFlow, CloseEndsControlSessions) {
  start();
  std::string c = open();
  auto site = std::async(std::launch::async, [&] {
    return broker_->OpenSite(core::Context::Background(), "owner-a", "", kSiteOrigin);
  });
  HttpReply poll = post(envelope("control_poll", c));
  // Once the command has been polled, OpenSite is waiting for its result, so Close has to release
  // that wait.
  ASSERT_EQ(poll.type(), "command");
  ASSERT_FALSE(broker_->Close(core::Context::Background()));
  EXPECT_TRUE(core::Is(site.get(), ErrUnavailable));
  EXPECT_FALSE(broker_->HasControl());
  Broker::Request control{"POST", "", "Bearer " + token_,
                          envelope("control", newConnection(), controlBody(kInstance, "Edge"))};
  // Handed straight to serve, without the HTTP server, to show that a closed broker accepts no new
  // session.
  EXPECT_EQ(broker_->serve(core::Context::Background(), control).body, "closed\n");
}

}  // namespace
}  // namespace tessaron::browserconnector
