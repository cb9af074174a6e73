// App's notification centre as the page calls it, against a signed-in backend on loopback whose
// notifications, views and realtime services are scripted: the live updates per epoch, the state
// they keep, the mark-read operations and the wakes they cause, the argument checks of the
// centre's and the configuration's operations, and the pending open of a clicked notification.
#include <gtest/gtest.h>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/notifications_test_fakes.h"
#include "frontend/desktop/app/operations.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

// Both epochs have the shape of a UUID because RealtimeStart refuses anything else. They differ so
// that a state kept for one can be asked for under the other.
constexpr char kEpoch[] = "8b5e0c4a-1f3d-4a7b-9c2e-6d8f0a1b2c3d";
constexpr char kOtherEpoch[] = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

// The three fakes are declared before s_, so they are destroyed after it and outlive the server
// that holds pointers to them. A new fake service belongs above s_ for the same reason.
class NotificationCentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three unread notifications are in place before the app starts, and started() waits for
    // exactly this number.
    notifications_.SetUnread(3);
    s_.server.AddService(&notifications_);
    s_.server.AddService(&views_);
    s_.server.AddService(&watch_);
    // Start gives an error-like value that is false on success. The assertion leaves SetUp on
    // failure, so the app is dereferenced below only after a successful start.
    ASSERT_FALSE(s_.Start());
    registerOperations(*s_.app, bindings_);
  }
  // Releases the peer before the app, while the fakes are still alive as members of the fixture.
  void TearDown() override {
    s_.peer.reset();
    s_.app.reset();
  }

  // Runs a bound operation the way the page does, with its arguments as a positional JSON array.
  // An unknown name becomes the error "not bound" instead of a null dereference, so a mistyped
  // name shows up as a text mismatch.
  core::Result<core::Json> call(const std::string& name,
                                const core::Json& args = core::Json::array()) {
    const window::Operation* op = bindings_.Find(name);
    if (op == nullptr) return core::Error::New("not bound");
    return (*op)(core::Context::Background(), args);
  }
  // Folds the result into one string, so a single comparison covers both the refusal text and, as
  // "ok", success.
  std::string failure(const std::string& name, const core::Json& args) {
    auto r = call(name, args);
    return r.ok() ? "ok" : r.error().text();
  }
  // The count of the state of epoch, or -1 while there is none.
  int64_t count(const std::string& epoch) {
    // A refusal becomes -1, which no expected count equals, so WaitUntil can poll this before the
    // epoch has a state.
    auto r = call("GetNotificationState", {epoch});
    return r.ok() ? (*r)["count"].get<int64_t>() : -1;
  }
  ::testing::AssertionResult started() {
    // Starting only sets the updates going, so the helper then polls until the state holds the
    // three notifications of SetUp. Tests use it through ASSERT_TRUE, since their later counts
    // build on that 3.
    auto r = call("RealtimeStart", {kEpoch});
    if (!r.ok()) return ::testing::AssertionFailure() << r.error().text();
    return testing::WaitUntil([&] { return count(kEpoch) == 3; }, 10s, "the first full pass");
  }

  testing::FakeNotifications notifications_;
  testing::FakeAccessInbox views_;
  testing::FakeWatch watch_;
  testing::SignedInApp s_{"client-notifications"};
  window::Bindings bindings_;
};

TEST_F(NotificationCentreTest, AStartPublishesTheStateOfItsEpochOnlyAndAStopEndsIt) {
  EXPECT_EQ(failure("RealtimeStart", {"not-a-uuid"}), "invalid realtime generation");
  // Before any start even an empty epoch is refused, so it can't match an unset one.
  EXPECT_EQ(failure("GetNotificationState", {""}), "notification account changed");
  ASSERT_TRUE(started());
  auto state = call("GetNotificationState", {kEpoch});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["epoch"], kEpoch);
  ASSERT_EQ((*state)["items"].size(), 3u);
  // The fake adds its unread notifications in reverse, so n3, created at 1'700'000'000 + 3, comes
  // first and the state keeps that order.
  EXPECT_EQ((*state)["items"][0]["id"], "n3");
  EXPECT_EQ((*state)["items"][0]["created_at"]["seconds"], 1'700'000'003);
  EXPECT_EQ(failure("GetNotificationState", {kOtherEpoch}), "notification account changed");

  // A domain frame of the stream refreshes that domain without a reload.
  notifications_.SetUnread(4);
  // The fourth notification is set before the frame is pushed. The other way round, the refresh
  // could read the old three.
  watch_.PushDomains({"alerts"});
  EXPECT_TRUE(testing::WaitUntil([&] { return count(kEpoch) == 4; }, 10s, "the alerts refresh"));

  // A second start moves the state to the new epoch; the old one is refused.
  ASSERT_TRUE(call("RealtimeStart", {kOtherEpoch}).ok());
  EXPECT_TRUE(testing::WaitUntil([&] { return count(kOtherEpoch) == 4; }, 10s, "the new epoch"));
  EXPECT_EQ(failure("GetNotificationState", {kEpoch}), "notification account changed");

  ASSERT_TRUE(call("RealtimeStop").ok());
  // Stopping again with nothing running must succeed too.
  ASSERT_TRUE(call("RealtimeStop").ok());
  EXPECT_EQ(failure("GetNotificationState", {kOtherEpoch}), "notification account changed");
  EXPECT_EQ(failure("MarkAllNotificationsRead", {kOtherEpoch}), "notification account changed");
}

TEST_F(NotificationCentreTest, MarkReadSplitsAccessNoticesAndWakesWhatItTouched) {
  ASSERT_TRUE(started());
  int inboxBefore = views_.inboxCalls();
  // Ids starting with "access:" go to the views service without that prefix, and the rest go to
  // the notifications service. Here "access:a1" arrives as "a1" and "n1" unchanged, in one call
  // each.
  ASSERT_TRUE(call("MarkNotificationsRead", {kEpoch, {"access:a1", "n1"}}).ok());
  EXPECT_EQ(notifications_.markedRead(), (std::vector<std::vector<std::string>>{{"n1"}}));
  EXPECT_EQ(views_.markedRead(), (std::vector<std::vector<std::string>>{{"a1"}}));
  // Views and alerts (mask 36) are refreshed: the access inbox read again, the count down.
  EXPECT_TRUE(testing::WaitUntil([&] { return count(kEpoch) == 2; }, 10s, "the alerts refresh"));
  EXPECT_TRUE(testing::WaitUntil([&] { return views_.inboxCalls() > inboxBefore; }, 10s,
                                 "the views refresh"));

  // An empty list calls nothing and refreshes alerts.
  int unreadBefore = notifications_.unreadCalls();
  ASSERT_TRUE(call("MarkNotificationsRead", {kEpoch, core::Json::array()}).ok());
  // Still the single call from above, so the empty list never reached MarkRead.
  EXPECT_EQ(notifications_.markedRead().size(), 1u);
  EXPECT_TRUE(testing::WaitUntil([&] { return notifications_.unreadCalls() > unreadBefore; }, 10s,
                                 "the alerts refresh of an empty list"));

  // A failing MarkRead skips the access notices.
  notifications_.FailMarkRead(grpc::StatusCode::INTERNAL);
  // "n2" would be marked first and fails, so "access:a2" is never sent. The expected text joins
  // the status code set here with the fake's message "refused".
  EXPECT_EQ(failure("MarkNotificationsRead", {kEpoch, {"n2", "access:a2"}}),
            "rpc error: code = Internal desc = refused");
  EXPECT_EQ(views_.markedRead().size(), 1u);

  // The fake would still refuse MarkRead at this point, so getting the account text instead shows
  // that the epoch is checked before the backend is called.
  EXPECT_EQ(failure("MarkNotificationsRead", {kOtherEpoch, {"n2"}}),
            "notification account changed");
}

TEST_F(NotificationCentreTest, MarkAllReadAnswersTheCountAndEmptiesTheState) {
  ASSERT_TRUE(started());
  auto marked = call("MarkAllNotificationsRead", {kEpoch});
  ASSERT_TRUE(marked.ok()) << marked.error().text();
  // The operation answers the number marked by the backend, while the state falls to 0 only with
  // the refresh awaited next.
  EXPECT_EQ(*marked, 3);
  EXPECT_TRUE(testing::WaitUntil([&] { return count(kEpoch) == 0; }, 10s, "the alerts refresh"));
}

TEST_F(NotificationCentreTest, TheCentresOperationsCheckTheirArgumentsBeforeCalling) {
  // The domain is trimmed before the check, so blanks alone count as missing.
  EXPECT_EQ(failure("PatchUserConfig", {"   ", "{}", "UTC", "", 1}), "config domain is required");
  EXPECT_EQ(failure("UndoUserConfig", {"", 0}), "config domain is required");
  EXPECT_EQ(failure("ExplainNotification", {"  "}), "notification identifier is required");
  // Arguments are positional, so a record must be wrapped in an array. A bare brace list of name
  // and value pairs would be read as the object itself.
  auto one = [](core::Json record) { return core::Json::array({std::move(record)}); };
  EXPECT_EQ(failure("ListNotifications", one({{"since", "2026-03-04"}})),
            "since must be an RFC3339 timestamp");
  // The nil UUID is well formed but still refused as a request identifier.
  EXPECT_EQ(failure("SendTestNotification", {"00000000-0000-0000-0000-000000000000"}),
            "valid request identifier required");
  EXPECT_EQ(failure("SetNotificationSettings", one(core::Json::object())),
            "valid request identifier required");
  // The fake records patch, list and settings calls, so an empty list proves those refusals
  // happened before any request was sent.
  EXPECT_EQ(notifications_.methods(), std::vector<std::string>{});

  // The offset must be applied: 05:06:07.5 at +02:00 is 03:06:07.5 UTC, which gives 1772593567
  // seconds and 500'000'000 nanoseconds below.
  auto listed =
      call("ListNotifications",
           one({{"since", "2026-03-04T05:06:07.5+02:00"}, {"read", false}, {"limit", 5}}));
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  // The answer is a string holding JSON, so it is parsed a second time, unlike the object
  // GetNotificationState returns.
  auto answer = core::ParseJson(listed->get<std::string>());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["next_page_token"], "p2");
  auto sent = notifications_.lastList();
  EXPECT_EQ(sent.since().seconds(), 1772593567);
  EXPECT_EQ(sent.since().nanos(), 500'000'000);
  // Presence is checked apart from the value, because an explicit false asks for unread ones while
  // an absent field sets no filter.
  ASSERT_TRUE(sent.has_read());
  EXPECT_FALSE(sent.read());

  EXPECT_EQ(failure("SetNotificationSettings", one({{"request_id", "x"}, {"service", "all"}})),
            "ok");
  // The fake echoes the domain it receives, so "badges" below shows that the blanks were trimmed.
  // The last argument is the expected revision, and the fake answers 7 + 1 = 8.
  auto patched = call("PatchUserConfig", {" badges ", R"({"dock_enabled":false})", " UTC ", "", 7});
  ASSERT_TRUE(patched.ok()) << patched.error().text();
  auto doc = core::ParseJson(patched->get<std::string>());
  ASSERT_TRUE(doc.ok());
  // 64-bit integers are strings in the backend's JSON mapping.
  EXPECT_EQ((*doc)["config"]["revision"], "8");
  EXPECT_EQ((*doc)["config"]["domain"], "badges");
}

TEST_F(NotificationCentreTest, AClickedNotificationIsTakenOnce) {
  // No window yet: the open stays pending without an event.
  s_.app->receiveNotificationOpen("", "open", "c1", "", "");
  // An open with an empty service is not kept, so there is nothing to take.
  EXPECT_EQ(*call("TakePendingNotificationOpen"), nullptr);
  s_.app->receiveNotificationOpen("quends", "open", "c1", "", "");
  // Replaces the untaken "quends" open, as only the latest one is held. The second take at the end
  // finds null, which shows that nothing was queued behind it.
  s_.app->receiveNotificationOpen("work", "open-run", "t1", "r1", "org-1");
  auto taken = call("TakePendingNotificationOpen");
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, (core::Json{{"service", "work"},
                                {"action", "open-run"},
                                {"source_id", "t1"},
                                {"run_id", "r1"},
                                {"organization_id", "org-1"}}));
  EXPECT_EQ(*call("TakePendingNotificationOpen"), nullptr);
}

TEST(NotificationCentreBareTest, WithoutABackendNothingStarts) {
  App app;
  window::Bindings bindings;
  registerOperations(app, bindings);
  // Find is dereferenced without a check, so each name used here has to be bound even for an app
  // with no backend.
  auto run = [&](const std::string& name, const core::Json& args) {
    auto r = (*bindings.Find(name))(core::Context::Background(), args);
    return r.ok() ? "ok" : r.error().text();
  };
  EXPECT_EQ(run("RealtimeStart", {kEpoch}), "realtime backend unavailable");
  EXPECT_EQ(run("GetUserConfig", {""}), "notifications backend unavailable");
  EXPECT_EQ(run("SendTestNotification", {kEpoch}), "notifications backend unavailable");
  // The epoch is checked before the backend, so with no state started the refusal is about the
  // account.
  EXPECT_EQ(run("MarkNotificationsRead", {kEpoch, core::Json::array()}),
            "notification account changed");
  EXPECT_EQ(run("RealtimeStop", core::Json::array()), "ok");
  EXPECT_EQ(run("GetNotificationPermission", core::Json::array()), "ok");
}

}  // namespace
}  // namespace tessaron::desktop
