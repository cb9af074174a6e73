/*
 * Runs RecordProductEvents against a fake backend in the same process and compares both its answer
 * text and the batches that arrive there; ValidClientVersion is checked directly. The fixture
 * starts the backend, connects a real client to it and passes in its own clock, build version and
 * channel, so filled-in times and versions are exact. A test sets the scripted status or response
 * on ops_, calls Record, then reads ops_.Batches() or backend_.calls(). Those lists grow over a
 * whole test, so later steps use the next index or compare with a count taken before.
 */
#include "frontend/desktop/reports/analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/crypto.h"
#include "frontend/desktop/connection/test_support.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::reports {
namespace {

using connection::testing::FakeTokens;
using connection::testing::ScriptedOps;

// Joins n copies of an 18-byte event with commas. Events(51) is only 970 bytes long, so it can
// break the event limit but not the byte limit.
std::string Events(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"event_name":"e"})";
  return out + "]";
}

// ops_ is declared before backend_, and client_ after it. Destruction runs in reverse, so the
// client goes first and the service last, after the server that was given its address.
class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&ops_);
    ASSERT_TRUE(backend_.Start().ok());
    connection::BackendClientOptions options;
    // The address is read from the started backend, so this must stay after Start().
    options.address = backend_.address();
    auto made =
        connection::newBackendClient(std::make_shared<FakeTokens>(), nullptr, nullptr, options);
    ASSERT_TRUE(made.ok());
    client_ = std::move(made).value();
    settings_.clock = &clock_;
    settings_.build_version = "0.1.830";
    settings_.build_channel = "production";
  }

  core::Result<std::string> Record(std::string_view batch) {
    return RecordProductEvents(client_.get(), batch, settings_);
  }

  ScriptedOps ops_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<connection::BackendClient> client_;
  // 2027-01-15T08:00:00Z, well away from the time written in the test event, so the two sources of
  // occurred_at can't be confused.
  core::ManualClock clock_{core::Time(std::chrono::seconds(1'800'000'000))};
  ProductEventsSettings settings_;
};

// The first case is 65,535 spaces plus "[]", 65,537 bytes and so one too many, although its JSON
// is just an empty array. The case with an unknown key and a second array shows that an error in
// the first value is reported ahead of the trailing text.
TEST_F(AnalyticsTest, MalformedBatchesAreRefusedAndNothingIsSent) {
  struct Case {
    const char* name;
    std::string batch;
    // Left empty where only the fixed prefix is compared and the parser's own wording stays open.
    std::string error;
  } cases[] = {
      {"too long, even as spaces", std::string(65535, ' ') + "[]",
       "product events payload exceeds 65536 bytes"},
      {"not an array or envelope", R"("events")",
       "product events must be a JSON array or envelope object"},
      {"unknown key", R"([{"event_name":"a","colour":"red"}])",
       "invalid product events JSON: json: unknown field \"colour\""},
      {"unknown envelope key", R"({"events":[],"more":1})",
       "invalid product events JSON: json: unknown field \"more\""},
      {"wrong type", R"([{"count":1.5}])",
       "invalid product events JSON: json: wrong type: field \"count\" must be a 64-bit integer"},
      {"two arrays", "[] []", "unexpected trailing tokens in product events JSON"},
      {"bad first value before trailing text", R"([{"x":1}] [])",
       "invalid product events JSON: json: unknown field \"x\""},
      {"broken", "[{", ""},
      {"51 events", Events(51), "product event batch exceeds maximum of 50 events"},
  };
  for (const auto& c : cases) {
    auto got = Record(c.batch);
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.error.empty()) {
      EXPECT_THAT(got.error().text(), ::testing::StartsWith("invalid product events JSON: "));
    } else {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(ops_.Batches().empty());

  // At the limits: 65,536 bytes and 50 events pass.
  std::string fifty = Events(50);
  // The padding brings the batch to exactly 65,536 bytes; trailing white space does not count as
  // trailing tokens.
  ASSERT_TRUE(Record(fifty + std::string(65536 - fifty.size(), ' ')).ok());
  ASSERT_EQ(ops_.Batches().size(), 1u);
  EXPECT_EQ(ops_.Batches()[0].events_size(), 50);
}

// The client is connected here, so the zero text comes from the batch being empty and not from a
// failed call.
TEST_F(AnalyticsTest, EmptyBatchesAnswerZeroWithoutACall) {
  for (const char* batch : {"", "  ", " [ ] \n", R"({"events":null})", R"({})"}) {
    auto got = Record(batch);
    ASSERT_TRUE(got.ok()) << batch;
    EXPECT_EQ(*got, R"({"accepted":0,"deduplicated":0})") << batch;
  }
  EXPECT_TRUE(backend_.calls().empty());
}

TEST_F(AnalyticsTest, EventsAreCompletedAndForwarded) {
  ops_.events_response.set_accepted(3);
  // The first event sets its fields, some padded with spaces; the second has values that must be
  // replaced; the third is null and still counts as an event.
  auto got = Record(R"({"events":[
    {"event_id":" id-1 ","event_name":" opened ","surface":" ","client_version":"v1.2.3-beta.1",
     "occurred_at":"2026-12-18T10:00:00.5+02:00","latency_ms":12,"count":3,"ok":true,
     "enum_dims":{"tab":"home"},"bool_dims":{"first":true}},
    {"client_version":"1.2","occurred_at":"yesterday"},
    null]})");
  ASSERT_TRUE(got.ok()) << got.error().text();
  // "deduplicated" was never set in the response, so it is left out.
  EXPECT_EQ(*got, R"({"accepted":3})");

  auto batches = ops_.Batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].events_size(), 3);
  const auto& a = batches[0].events(0);
  EXPECT_EQ(a.event_id(), "id-1");
  EXPECT_EQ(a.event_name(), "opened");
  EXPECT_EQ(a.surface(), "desktop");
  EXPECT_EQ(a.client_version(), "v1.2.3-beta.1");
  EXPECT_EQ(a.occurred_at().seconds(), 1797580800);  // 2026-12-18T08:00:00Z
  // The fraction ".5" of a second, kept as nanoseconds.
  EXPECT_EQ(a.occurred_at().nanos(), 500'000'000);
  EXPECT_EQ(a.latency_ms(), 12);
  EXPECT_EQ(a.count(), 3);
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.enum_dims().at("tab"), "home");
  EXPECT_TRUE(a.bool_dims().at("first"));

  const auto& b = batches[0].events(1);
  EXPECT_EQ(b.client_version(), "0.1.830");  // a two-part version gives way to the build's
  EXPECT_EQ(b.occurred_at().seconds(), 1'800'000'000);  // unparseable: the time of handling
  auto id = core::Uuid::Parse(b.event_id());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->Version(), 4);
  // Parsing and printing again gives the same text, so the generated id is already in its
  // canonical form.
  EXPECT_EQ(b.event_id(), id->String());
  EXPECT_NE(batches[0].events(2).event_id(), b.event_id());

  // Without a valid build version either, "local" is sent.
  settings_.build_version = "0.1";
  // "dev" is admitted and stays. "DEADBEEF" is refused for its capitals, and the build's "0.1" has
  // only two parts.
  ASSERT_TRUE(Record(R"([{"client_version":"dev"},{"client_version":"DEADBEEF"}])").ok());
  EXPECT_EQ(ops_.Batches()[1].events(0).client_version(), "dev");
  EXPECT_EQ(ops_.Batches()[1].events(1).client_version(), "local");
}

// INVALID_ARGUMENT passes the backend's message on as an error; UNAVAILABLE becomes a successful
// zero text. An empty but successful response gives "{}", which differs from the zero text.
TEST_F(AnalyticsTest, BackendOutcomes) {
  ops_.status = grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "event_name is required");
  auto got = Record(Events(1));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "event_name is required");

  ops_.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  got = Record(Events(1));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, R"({"accepted":0,"deduplicated":0})");

  ops_.status = grpc::Status::OK;
  ops_.events_response.Clear();
  got = Record(Events(1));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "{}");

  // A paused fence answers zero at once; so does the local mock pilot in a development build.
  size_t before = backend_.calls().size();
  client_->scope->pause();
  EXPECT_EQ(*Record(Events(1)), R"({"accepted":0,"deduplicated":0})");
  client_->scope->resume();
  ASSERT_EQ(setenv("TESSARON_LOCAL_MOCK_PILOT", "1", 1), 0);
  // The fixture's "production" channel would ignore the variable, so the channel has to change as
  // well.
  settings_.build_channel = "development";
  EXPECT_EQ(*Record(Events(1)), R"({"accepted":0,"deduplicated":0})");
  unsetenv("TESSARON_LOCAL_MOCK_PILOT");
  EXPECT_EQ(backend_.calls().size(), before);
  EXPECT_EQ(*RecordProductEvents(nullptr, Events(1), settings_),
            R"({"accepted":0,"deduplicated":0})");
}

// The local mock pilot sends nothing, and only in the builds that can have it.
TEST_F(AnalyticsTest, TheLocalMockPilotSendsNothingOnlyWhereItExists) {
  ASSERT_EQ(setenv("TESSARON_LOCAL_MOCK_PILOT", "1", 1), 0);
  for (const char* channel : {"", "local", "development", "production", "beta", "stage"}) {
    settings_.build_channel = channel;
    size_t before = ops_.Batches().size();
    auto got = Record(Events(1));
    ASSERT_TRUE(got.ok()) << channel;
    // The expectation for each channel: the empty one, "local" and "development" honour the
    // variable, the other three send as usual.
    bool mock = std::string_view(channel).empty() || std::string_view(channel) == "local" ||
                std::string_view(channel) == "development";
    EXPECT_EQ(ops_.Batches().size(), before + (mock ? 0 : 1)) << channel;
    if (mock) {
      EXPECT_EQ(*got, R"({"accepted":0,"deduplicated":0})") << channel;
    }
  }
  unsetenv("TESSARON_LOCAL_MOCK_PILOT");
}

TEST(ClientVersion, AdmittedForms) {
  for (const char* ok : {"dev", "local", "1.2.3", "v10.20.30", "1.2.3-rc.1", "1.2.3+build.7",
                         "abcdef0", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_TRUE(ValidClientVersion(ok)) << ok;
  }
  // Near misses of the admitted forms: a capital "V", a six-digit first part, an empty
  // pre-release, six hex digits where seven pass, capital hex digits, and a trailing space, which
  // is not trimmed.
  for (const char* bad :
       {"", "1.2", "V1.2.3", "123456.1.1", "1.2.3-", "abcdef", "ABCDEF0", "1.2.3 ", "dev2"}) {
    EXPECT_FALSE(ValidClientVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::reports
