/*
 * Checks the task-site operations against a scripted backend list and an extension played by the
 * fixture. openSite and openControl stand for live sessions of a browser, while answerOpen
 * prepares the extension's reply to one open request and later hands back the frame it received,
 * empty if none came. It must therefore be set up before the call under test. The cases cover the
 * order of checks, the sentences for failures, the limit on replacement links, the move of a task
 * to another browser, the reopen interval and the version that research needs.
 */
#include "frontend/desktop/browserconnector/tasksites.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/browserconnector/sites_fixture.h"

namespace tessaron::browserconnector {
namespace {

using namespace std::chrono_literals;

// The status code and message of an error.
std::pair<grpc::StatusCode, std::string> statusOf(const core::Error& err) {
  auto s = grpccall::StatusOf(err);
  // An error without a gRPC status is shown as OK with its text, so a comparison with a failure
  // code fails and prints what the error said.
  if (!s) return {grpc::StatusCode::OK, err.text()};
  return {s->error_code(), s->error_message()};
}

// A listed source with the fields the task-site rules read.
std::string source(const std::string& id, const std::string& state, const std::string& device,
                   const std::string& instance, const std::string& replacedBy = "",
                   const std::string& origin = kOrigin) {
  // Device, instance, state and link vary because the choice of browser and the walk along links
  // depend on them; the revision is fixed at 2.
  std::string out = "{\"id\":\"" + id + "\",\"origin\":\"" + origin +
                    "\",\"browser_name\":\"Chrome\",\"device_id\":\"" + device +
                    "\",\"browser_instance_id\":\"" + instance + "\",\"grant_id\":\"" + kGrant +
                    "\",\"revision\":2,\"state\":\"" + state + "\",\"last_seen_at\":null";
  // The key is left out when there is no replacement, so a source without a link really lacks the
  // field.
  if (!replacedBy.empty()) out += ",\"replaced_by\":\"" + replacedBy + "\"";
  return out + "}";
}

class TaskSitesTest : public SitesFixture {
 public:
  // A source listed with this ID counts as one of this device, which a move to another browser
  // requires. EXPECT is used because ASSERT can't return from a function that has a value to give
  // back.
  std::string deviceID() {
    auto device = browserDevice(services());
    EXPECT_TRUE(device.ok());
    return device.ok() ? device->DeviceID : "";
  }
};

TEST_F(TaskSitesTest, OriginsAreCheckedBeforeTheBrokerIsAsked) {
  // Each text breaks the exact form in one way: a slash, a path, an upper-case or wrong scheme,
  // user info, a query, a fragment, no host, no scheme, nothing at all.
  for (const char* origin :
       {"https://work.example/", "https://work.example/path", "HTTPS://work.example",
        "http://work.example", "https://user@work.example", "https://work.example?q=1",
        "https://work.example#x", "https://", "work.example", ""}) {
    // Without a broker a valid origin would be "helper unavailable": the origin comes first.
    auto [code, message] =
        statusOf(openAllowedSiteIn(core::Context::Background(), nullptr, owner(), "", origin));
    EXPECT_EQ(code, grpc::StatusCode::INVALID_ARGUMENT) << origin;
    EXPECT_EQ(message, "Choose an HTTPS website.") << origin;
  }
  // The valid origin passes the first check and meets the null broker, which shows that both
  // checks are there and in which order.
  auto [code, message] =
      statusOf(openAllowedSiteIn(core::Context::Background(), nullptr, owner(), "", kOrigin));
  EXPECT_EQ(code, grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(message, "The local browser helper is unavailable.");
}

TEST_F(TaskSitesTest, TheExtensionsAnswersBecomeSentences) {
  start();
  // The broker runs but has no control session yet. That error has no sentence of its own, so it
  // falls to the general one.
  auto [noControlCode, noControl] = statusOf(
      openAllowedSiteIn(core::Context::Background(), broker().get(), owner(), "", kOrigin));
  EXPECT_EQ(noControlCode, grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(noControl, "Your browser didn't respond. Open Chrome, then try again.");
  std::string control = openControl();
  // Two answers have a sentence of their own. "page_unavailable" stands for the rest and gets the
  // same general sentence as a missing control session.
  struct Case {
    std::string state;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {"connected", grpc::StatusCode::OK, ""},
      {"site_denied", grpc::StatusCode::PERMISSION_DENIED,
       "Your browser didn't allow this website. Choose Allow on all websites in the Tessaron "
       "extension, then try again."},
      {"company_changed", grpc::StatusCode::FAILED_PRECONDITION,
       "Tessaron is using a different company. Choose Allow on all websites in the Tessaron "
       "extension again."},
      {"page_unavailable", grpc::StatusCode::UNAVAILABLE,
       "Your browser didn't respond. Open Chrome, then try again."},
  };
  for (const Case& k : cases) {
    // Prepared anew in each round, since one prepared answer serves one request.
    auto ext = answerOpen(control, k.state);
    core::Error err =
        openAllowedSiteIn(core::Context::Background(), broker().get(), owner(), "", kOrigin);
    // The whole frame is compared, so an added field or a changed origin would fail here.
    EXPECT_EQ(ext.get(), R"({"op":"open_site","origin":")" + kOrigin + "\"}") << k.state;
    // Success is an empty error with no status to take apart, so it is checked on its own.
    if (k.code == grpc::StatusCode::OK) {
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    auto [code, message] = statusOf(err);
    EXPECT_EQ(code, k.code) << k.state;
    EXPECT_EQ(message, k.message) << k.state;
  }
}

TEST_F(TaskSitesTest, ReplacementsAreFollowedAtMostFourTimes) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001",
                    b = "aaaaaaaa-0000-4000-8000-000000000002",
                    c = "aaaaaaaa-0000-4000-8000-000000000003",
                    d = "aaaaaaaa-0000-4000-8000-000000000004",
                    e = "aaaaaaaa-0000-4000-8000-000000000005",
                    f = "aaaaaaaa-0000-4000-8000-000000000006";
  // a → b → c (connected): the newest connected source.
  setSources("[" + source(a, "revoked", "d", kBrowser, b) + "," +
             source(b, "revoked", "d", kBrowser, c) + "," + source(c, "connected", "d", kBrowser) +
             "]");
  // Two hops are enough here: b is revoked and links on, and c is connected, which ends the walk
  // before the limit.
  auto got = browserTaskSource(services(), core::Context::Background(), a, kOrigin);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->id, c);
  // a chain of five links stops after four.
  setSources("[" + source(a, "revoked", "d", kBrowser, b) + "," +
             source(b, "revoked", "d", kBrowser, c) + "," + source(c, "revoked", "d", kBrowser, d) +
             "," + source(d, "revoked", "d", kBrowser, e) + "," +
             source(e, "revoked", "d", kBrowser, f) + "," + source(f, "connected", "d", kBrowser) +
             "]");
  got = browserTaskSource(services(), core::Context::Background(), a, kOrigin);
  ASSERT_TRUE(got.ok());
  // The four hops lead to b, c, d and e. The fifth link, to f, isn't followed although f is
  // connected, and the revoked e is returned without an error.
  EXPECT_EQ(got->id, e);
  // A link to another origin is not followed; an unlisted or other-origin id is not found.
  setSources("[" + source(a, "revoked", "d", kBrowser, b) + "," +
             source(b, "connected", "d", kBrowser, "", "https://other.example") + "]");
  got = browserTaskSource(services(), core::Context::Background(), a, kOrigin);
  ASSERT_TRUE(got.ok());
  // The linked b is connected but belongs to another origin, so the walk stays at a and returns
  // it, revoked as it is.
  EXPECT_EQ(got->id, a);
  // The first pair asks for an id that the current list lacks, the second for a listed id under
  // the wrong origin. Both get the same NOT_FOUND.
  for (auto [id, origin] :
       {std::pair{f, kOrigin}, std::pair{a, std::string("https://x.example")}}) {
    auto missing = browserTaskSource(services(), core::Context::Background(), id, origin);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(statusOf(missing.error()),
              std::pair(grpc::StatusCode::NOT_FOUND,
                        std::string("This task's browser connection is unavailable.")));
  }
  // An object where the list should be is an error of its own, not an empty list, which would have
  // ended as NOT_FOUND.
  setSources("{}");
  auto bad = browserTaskSource(services(), core::Context::Background(), a, kOrigin);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Browser sources are unavailable.");
}

TEST_F(TaskSitesTest, ATaskMovesToTheOnlyOtherBrowserOfThisDevice) {
  start();
  const std::string old = "aaaaaaaa-0000-4000-8000-00000000000a";
  // The source belongs to kBrowser on this device, but no session of kBrowser is open. With a
  // control session in kOtherBrowser alone, that is the one candidate for a move.
  setSources("[" + source(old, "connected", deviceID(), kBrowser) + "]");
  std::string control = openControl(kOtherBrowser);
  std::string replacement;
  // The other browser opens the site and a site session of it says hello meanwhile.
  auto ext =
      answerOpen(control, "connected", [&] { replacement = openSite(kOrigin, kOtherBrowser); });
  int before = changed_;
  core::Error err =
      openTaskSite(services(), core::Context::Background(), broker().get(), owner(), old, kOrigin);
  EXPECT_FALSE(ext.get().empty());
  ASSERT_FALSE(err) << err.text();
  core::MutexLock lock(browser_.mu);
  ASSERT_EQ(browser_.replaces.size(), 1u);
  // The old source is named by its own id and the new one by the id of the session that the
  // callback opened.
  EXPECT_EQ(browser_.replaces[0].id(), old);
  EXPECT_EQ(browser_.replaces[0].replacement_id(), replacement);
  EXPECT_GT(changed_, before);
  // ReplaceSource has to carry the device's authorization. gRPC metadata keys are lower case,
  // hence the spelling looked up here.
  bool withHeader = false;
  for (const auto& call : server_.calls()) {
    if (call.method.ends_with("/ReplaceSource")) {
      withHeader = call.metadata.count("x-tessaron-browser-authorization") > 0;
    }
  }
  EXPECT_TRUE(withHeader);
}

TEST_F(TaskSitesTest, AReplacementWithoutALiveSessionDidNotRespond) {
  start();
  const std::string old = "aaaaaaaa-0000-4000-8000-00000000000b";
  setSources("[" + source(old, "connected", deviceID(), kBrowser) + "]");
  std::string control = openControl(kOtherBrowser);
  // No callback this time: the extension says "connected", but no site session appears.
  auto ext = answerOpen(control, "connected");
  core::Error err =
      openTaskSite(services(), core::Context::Background(), broker().get(), owner(), old, kOrigin);
  EXPECT_FALSE(ext.get().empty());  // the site was opened first
  // The opening succeeded, so this error comes from the replacement step, which uses the same
  // sentence as a browser that didn't answer.
  EXPECT_EQ(statusOf(err),
            std::pair(grpc::StatusCode::UNAVAILABLE, std::string(kBrowserDidNotRespond)));
  core::MutexLock lock(browser_.mu);
  // Without a replacement to name, the backend must not be asked to replace anything.
  EXPECT_TRUE(browser_.replaces.empty());
}

TEST_F(TaskSitesTest, AnotherDevicesSourceOpensInItsOwnInstance) {
  start();
  const std::string old = "aaaaaaaa-0000-4000-8000-00000000000c";
  // The foreign device ID rules out a move although kOtherBrowser is the only browser with a
  // control session. The request goes to kBrowser, which has none, and fails.
  setSources("[" + source(old, "connected", "another-device", kBrowser) + "]");
  std::string control = openControl(kOtherBrowser);
  core::Error err =
      openTaskSite(services(), core::Context::Background(), broker().get(), owner(), old, kOrigin);
  EXPECT_EQ(statusOf(err),
            std::pair(grpc::StatusCode::UNAVAILABLE, std::string(kBrowserDidNotRespond)));
}

TEST_F(TaskSitesTest, ReopensAtMostOncePerMinute) {
  core::ManualClock clock;
  // Only this copy has the manual clock, so the reopen calls below must use it; services() would
  // measure real time.
  Services s = services();
  s.clock = &clock;
  start();
  const std::string id = "aaaaaaaa-0000-4000-8000-00000000000d";
  setSources(
      "[" + source(id, "connected", deviceID(), kBrowser) + "," +
      source("aaaaaaaa-0000-4000-8000-00000000000e", "connected", deviceID(), kOtherBrowser) + "]");
  std::string control = openControl(kBrowser);
  auto first = answerOpen(control, "connected");
  // Both sources are connected and due, but just the first has a control session in its browser,
  // so one prepared answer is enough.
  reopenAllowedSources(s, core::Context::Background(), broker().get(), owner(),
                       {id, "aaaaaaaa-0000-4000-8000-00000000000e"});
  EXPECT_FALSE(first.get().empty());
  // Within 60 s the same source is not asked again; the other browser has no control session.
  clock.Advance(59s);
  auto second = answerOpen(control, "connected");
  reopenAllowedSources(s, core::Context::Background(), broker().get(), owner(), {id});
  // An empty frame means the extension got no request: 59 s have passed since the first one, one
  // short of the interval.
  EXPECT_TRUE(second.get().empty());
  clock.Advance(1s);
  // At 60 s the source is due again. The refusal at 59 s didn't restart the interval, or this call
  // would still be too early. The call records the time itself, so the next one at the same moment
  // is refused.
  EXPECT_TRUE(browserReopenDue(s, id));
  EXPECT_FALSE(browserReopenDue(s, id));
}

TEST_F(TaskSitesTest, ResearchNeedsALiveSessionOfVersionTwo) {
  // Before start() there is no broker, and that answer comes first, whatever the source ID is.
  auto [noneCode, none] =
      statusOf(requireResearchSource(services(), core::Context::Background(), "x"));
  EXPECT_EQ(noneCode, grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(none, "Open Tessaron and reconnect the selected browser.");
  start();
  std::string v1 = openSite("https://old.example", kBrowser, 1);
  std::string v2 = openSite("https://new.example", kBrowser, 2);
  EXPECT_FALSE(requireResearchSource(services(), core::Context::Background(), v2));
  // v1 has a live session but observation version 1, and "unknown" has no session at all. Both get
  // the same answer, since reconnecting is the remedy for either.
  for (const std::string& id : {v1, std::string("unknown")}) {
    EXPECT_EQ(statusOf(requireResearchSource(services(), core::Context::Background(), id)),
              std::pair(grpc::StatusCode::FAILED_PRECONDITION,
                        std::string("Reconnect this website with the current Tessaron extension "
                                    "in the selected browser.")));
  }
}

}  // namespace
}  // namespace tessaron::browserconnector
