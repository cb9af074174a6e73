/*
 * Checks the page bridge from a call's raw text to the script that answers it, then the asset
 * lookup and the link check the window uses. The CallRunner tests register operations on a local
 * Bindings, start calls with Run and read the answers their done callbacks leave behind. Those
 * callbacks and operations run on other threads, so the tests steer them with promises and
 * atomics. The Bindings and the state its operations capture are declared before the runner and so
 * are destroyed after it.
 */
#include "platform/window/call_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "platform/window/host.h"

namespace tessaron::window {
namespace {

TEST(ParsePageCall, AcceptsWellFormedCalls) {
  auto call = ParsePageCall(R"({"id":7,"name":"GetAuthState","args":[1,"two",{"x":null}]})");
  ASSERT_TRUE(call.ok()) << call.error().text();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "GetAuthState");
  EXPECT_EQ(call->args, core::Json::parse(R"([1,"two",{"x":null}])"));

  // A message without args is valid and keeps PageCall's default, an empty array.
  auto no_args = ParsePageCall(R"({"id":1,"name":"CheckForUpdates"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_array());
  EXPECT_TRUE(no_args->args.empty());
}

TEST(ParsePageCall, RefusesMalformedMessages) {
  // Each entry breaks one rule: the id must be a positive whole number, the name a non-empty
  // string and args, when given, an array. A repeated key is refused rather than letting one value
  // win, and so is text after the object.
  for (const char* bad : {
           "",
           "not json",
           "[1,2]",
           R"({"name":"X","args":[]})",
           R"({"id":0,"name":"X"})",
           R"({"id":-3,"name":"X"})",
           R"({"id":"1","name":"X"})",
           R"({"id":1.5,"name":"X"})",
           R"({"id":1,"name":""})",
           R"({"id":1,"name":3})",
           R"({"id":1,"name":"X","args":{"a":1}})",
           R"({"id":1,"name":"X","name":"Y"})",
           R"({"id":1,"name":"X"} trailing)",
       }) {
    EXPECT_FALSE(ParsePageCall(bad).ok()) << bad;
  }
}

TEST(SettleScript, CarriesResultOrErrorTextSafely) {
  EXPECT_EQ(SettleScript(3, core::Json{{"a", 1}}),
            R"(window.__tessaronBridge.settle(3, true, {"a":1});)");
  // Markup in an error can never close a script or inject code: it stays a JSON string.
  EXPECT_EQ(SettleScript(4, core::Error::New("bad </script> \"x\"")),
            R"(window.__tessaronBridge.settle(4, false, "bad \u003c/script\u003e \"x\"");)");
  // NaN has no JSON form, so a successful result holding it must settle as a failure. Only the
  // start is compared, leaving the error's wording free.
  EXPECT_NE(SettleScript(5, core::Json(std::nan(""))).find("settle(5, false, "), std::string::npos);
}

TEST(CallRunner, RunsEachCallOffTheCallingThreadAndAnswersUnknownNames) {
  Bindings b;
  std::atomic<int> concurrent{0}, peak{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  b.Add("Slow", [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    int now = ++concurrent;
    // A plain load-then-store would let a slower thread write a lower peak over a higher one.
    int seen = peak.load();
    // A failed exchange reloads seen. If peak is 1 and the call with now = 3 stores first, the
    // call with now = 2 fails, sees 3 and leaves the loop.
    while (seen < now && !peak.compare_exchange_weak(seen, now)) {
    }
    // Holds every call here until all three have entered. A runner that took them one at a time
    // would stay at concurrent = 1 and the test would never get past its spin loop.
    released.wait();
    --concurrent;
    return core::Json{{"echo", args},
                      {"thread", std::hash<std::thread::id>()(std::this_thread::get_id())}};
  });
  CallRunner runner(&b, core::Context::Background());
  // Sized once, so no element moves while callbacks write to it. Ids 1 to 3 map to slots 0 to 2,
  // which pairs answers with calls in whatever order they finish.
  std::vector<std::promise<core::Result<core::Json>>> results(3);
  for (int i = 0; i < 3; i++) {
    runner.Run(
        PageCall{i + 1, "Slow", core::Json::array({i})},
        [&results](int64_t id, core::Result<core::Json> r) { results[id - 1].set_value(r); });
  }
  while (concurrent < 3) std::this_thread::yield();
  release.set_value();
  auto mine = std::hash<std::thread::id>()(std::this_thread::get_id());
  for (int i = 0; i < 3; i++) {
    auto r = results[i].get_future().get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["echo"], core::Json::array({i}));
    EXPECT_NE((*r)["thread"].get<size_t>(), mine);
  }
  EXPECT_EQ(peak, 3);

  std::promise<core::Result<core::Json>> unknown;
  runner.Run(PageCall{9, "Nope", core::Json::array()},
             [&](int64_t, core::Result<core::Json> r) { unknown.set_value(r); });
  auto r = unknown.get_future().get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown operation \"Nope\"");
}

TEST(CallRunner, StopAllCancelsRunningCallsAndRefusesNewOnes) {
  Bindings b;
  std::atomic<bool> started{false};
  // Background is never cancelled, so this operation can return only once StopAll cancels its
  // context.
  b.Add("Wait", [&](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
    started = true;
    ctx.Wait();
    return ctx.Err();
  });
  CallRunner runner(&b, core::Context::Background());
  std::promise<std::string> seen;
  runner.Run(PageCall{1, "Wait", core::Json::array()}, [&](int64_t, core::Result<core::Json> r) {
    seen.set_value(r.ok() ? "ok" : r.error().text());
  });
  while (!started) std::this_thread::yield();
  runner.StopAll(std::chrono::seconds(2));
  // A cancelled call is still answered, with the error its operation returned.
  EXPECT_EQ(seen.get_future().get(), "context canceled");

  // A plain string is enough because the test relies on Run answering before it returns once the
  // runner has stopped.
  std::string late;
  runner.Run(PageCall{2, "Wait", core::Json::array()},
             [&](int64_t, core::Result<core::Json> r) { late = r.error().text(); });
  EXPECT_EQ(late, "window: the window has closed");
}

TEST(CallRunner, TellsIdleOnceABurstOfCallsIsOverAndNotWhileOneRuns) {
  Bindings b;
  std::promise<void> release;
  auto released = release.get_future().share();
  b.Add("Quick", [](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    return core::Json::object();
  });
  b.Add("Held", [&](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    released.wait();
    return core::Json::object();
  });
  // Atomic because on_idle runs on the runner's own task while the test reads the count.
  std::atomic<int> idle{0};
  CallRunner runner(
      &b, core::Context::Background(), [&] { ++idle; }, std::chrono::milliseconds(100));
  auto run = [&](int64_t id, const char* name) {
    // The callback shares ownership of the promise, since this lambda returns before the call is
    // answered.
    auto answered = std::make_shared<std::promise<void>>();
    runner.Run(PageCall{id, name, core::Json::array()},
               [answered](int64_t, core::Result<core::Json>) { answered->set_value(); });
    return answered->get_future();
  };
  // Polls for at most 200 × 10 ms = 2 s and returns the count it reached, so both a timeout and an
  // extra turn fail the comparison.
  auto waitIdle = [&](int want) {
    for (int i = 0; i < 200 && idle < want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return idle.load();
  };
  // Nothing has run yet: there is nothing to give back.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(idle, 0);

  // A burst of calls, each starting before the quiet time is over: one idle turn after it.
  for (int i = 0; i < 5; ++i) {
    run(i + 1, "Quick").wait();
    // Five pauses of 20 ms add up to at least the 100 ms quiet time, so a wait counted from the
    // first call instead of the last would already be due at the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(waitIdle(1), 1);
  // Two and a half more quiet periods without a call must not bring a second turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(idle, 1);

  // A call that runs longer than the quiet time keeps the page busy until it ends.
  auto held = run(10, "Held");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(idle, 1);
  release.set_value();
  held.wait();
  EXPECT_EQ(waitIdle(2), 2);
}

TEST(AssetTable, ServesIndexForTheRootAndFindsNestedFiles) {
  AssetTable t({{"index.html", "<html>"}, {"assets/app-1.js", "js"}});
  ASSERT_NE(t.Find("/"), nullptr);
  EXPECT_EQ(t.Find("")->data, "<html>");
  EXPECT_EQ(t.Find("/assets/app-1.js")->data, "js");
  // A missing file gives null rather than the index, which lets the scheme handler answer "not
  // found".
  EXPECT_EQ(t.Find("/assets/missing.js"), nullptr);
  EXPECT_EQ(MimeTypeFor("assets/app-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(MimeTypeFor("x.bin"), "application/octet-stream");
}

TEST(CheckBrowserURL, OpensOnlyWebAndMailLinks) {
  // The check returns an error, so false means the link may open. The scheme is matched without
  // regard to case.
  for (const char* ok : {"https://example.com/a?b=c", "HTTP://example.com", "mailto:a@b.c"}) {
    EXPECT_FALSE(CheckBrowserURL(ok)) << ok;
  }
  // Besides other schemes, this covers text with no scheme, such as "-h", which a command could
  // take for an option, and a line break inside an otherwise valid link.
  for (const char* bad : {"file:///etc/passwd", "-h", "javascript:alert(1)", "", "smb://host/x",
                          "https://example.com/\nX"}) {
    EXPECT_TRUE(CheckBrowserURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::window
