/*
 * Checks the ingestion schema, the raw webhook body and the time limits of CallListMeetings. The
 * census and body tests work on descriptors and messages alone. The meetings tests go through a
 * real client to a fake backend, whose service records the deadline and limit of each call and can
 * hold a call open until it is cancelled. Handler and test run on different threads, so what they
 * share is either atomic or guarded by the service's mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backend/services/ingestion/api/client.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::ingest::v1 {
namespace {

TEST(IngestCensus, FileServiceMessagesAndRoute) {
  const auto* svc = IngestServiceDescriptor();
  ASSERT_NE(svc, nullptr);
  const auto* file = svc->file();
  EXPECT_TRUE(file->name().ends_with("services/ingestion/api/ingest.proto"));
  EXPECT_EQ(file->package(), "tessaron.ingest.v1");
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});
  EXPECT_EQ(file->message_type_count(), 16);
  EXPECT_EQ(file->enum_type_count(), 0);
  const char* kMethods[] = {"HandleWebhook", "ReplayItem",   "ListConnections", "ListMeetings",
                            "RunGmailPoll",  "RunSlackPoll", "RunReconcile"};
  // The loop below indexes seven methods, so a different count must stop the test first.
  ASSERT_EQ(svc->method_count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(svc->method(i)->name(), kMethods[i]);
    EXPECT_EQ(svc->method(i)->input_type()->name(), std::string(kMethods[i]) + "Request");
    EXPECT_EQ(svc->method(i)->output_type()->name(), std::string(kMethods[i]) + "Response");
  }
  std::vector<std::string> empty;
  for (int m = 0; m < file->message_type_count(); ++m) {
    if (file->message_type(m)->field_count() == 0) empty.push_back(file->message_type(m)->name());
  }
  // Not sorted, so the expected names stand in declaration order and moving one of these messages
  // fails the comparison.
  EXPECT_EQ(empty, (std::vector<std::string>{"HandleWebhookResponse", "RunGmailPollRequest",
                                             "RunGmailPollResponse", "RunSlackPollRequest",
                                             "RunSlackPollResponse", "RunReconcileRequest",
                                             "RunReconcileResponse"}));
  EXPECT_EQ(Meeting::descriptor()->field_count(), 13);
  EXPECT_EQ(Meeting::descriptor()->FindFieldByName("archive_status")->number(), 13);

  // Only HandleWebhook has an HTTP mapping among the seven methods; the size is asserted before
  // the first route is read.
  ASSERT_EQ(IngestRoutes().size(), 1u);
  const auto& route = IngestRoutes()[0];
  EXPECT_EQ(std::make_tuple(route.method, route.verb, route.pattern.tmpl(), route.body),
            std::make_tuple(std::string("HandleWebhook"), std::string("POST"),
                            std::string("/webhooks/{provider}/{connection_id}"), std::string("*")));
}

TEST(IngestWebhook, SetRawBodyReplacesOnlyTheBody) {
  HandleWebhookRequest req;
  req.set_provider("github");
  req.set_connection_id("c-1");
  // The length is given because a plain C string would end at the zero byte after 7 bytes. The 19
  // are 7 of JSON, the zero, 0xff, 0xfe and 9 of text. The last two odd bytes are not valid UTF-8,
  // so the round trip below would fail on a field held to text.
  const std::string raw("{\"a\":1}\0\xff\xfe not json", 19);
  SetRawBody(req, raw);
  EXPECT_EQ(req.body(), raw);
  SetRawBody(req, "second");
  EXPECT_EQ(req.body(), "second");  // replaced whole, nothing of the first left
  SetRawBody(req, "");
  EXPECT_EQ(req.body(), "");
  EXPECT_EQ(req.provider(), "github");
  EXPECT_EQ(req.connection_id(), "c-1");

  // The bytes survive the wire unchanged.
  SetRawBody(req, raw);
  HandleWebhookRequest back;
  ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
  EXPECT_EQ(back.body(), raw);
}

// Records the deadline each ListMeetings call arrived with; can block until cancelled.
class MeetingsService final : public IngestService::Service {
 public:
  grpc::Status ListMeetings(grpc::ServerContext* ctx, const ListMeetingsRequest* req,
                            ListMeetingsResponse* resp) override {
    {
      // The lock covers only the recording. Held through the wait below, it would block other
      // calls and LastDeadlineSeconds for as long as this one is stuck.
      std::lock_guard<std::mutex> lock(mu);
      deadlines.push_back(ctx->deadline());
      limits.push_back(req->limit());
    }
    if (block) {
      // Set before the wait so that the test cancels a call known to have reached the service, not
      // one still on its way.
      entered = true;
      while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    }
    // A request limit of 0 gives an empty list with OK, which is how the tests ask for no
    // meetings.
    if (req->limit() > 0) {
      Meeting* m = resp->add_meetings();
      m->set_id("m-1");
      m->set_status("transcribed");
    }
    return grpc::Status::OK;
  }
  std::mutex mu;
  std::vector<std::chrono::system_clock::time_point> deadlines;
  std::vector<int> limits;
  std::atomic<bool> block{false};
  std::atomic<bool> entered{false};
};

class ListMeetingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = NewIngestServiceClient(backend_.Dial());
  }
  // Seconds left until the deadline of the latest call. It is taken after that call has returned
  // and so falls slightly short of the full timeout, which the tests allow for with a margin of 2.
  // At least one call must have been recorded.
  double LastDeadlineSeconds() {
    std::lock_guard<std::mutex> lock(service_.mu);
    return std::chrono::duration<double>(service_.deadlines.back() -
                                         std::chrono::system_clock::now())
        .count();
  }
  // Declared before backend_ so that it is destroyed after the backend that was handed its
  // address.
  MeetingsService service_;
  testing::FakeBackend backend_;
  std::unique_ptr<IngestServiceClient> client_;
};

TEST_F(ListMeetingsTest, WaitsAtMostThirtySecondsOrTheContextsDeadline) {
  ListMeetingsRequest req;
  req.set_limit(25);
  ListMeetingsResponse resp;
  ASSERT_TRUE(CallListMeetings(*client_, core::Context::Background(), req, &resp).ok());
  ASSERT_EQ(resp.meetings_size(), 1);
  EXPECT_NEAR(LastDeadlineSeconds(), 30, 2);

  // With 4 seconds on the context and 30 in the call, the sooner one must reach the server.
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(4));
  ASSERT_TRUE(CallListMeetings(*client_, ctx, req, &resp).ok());
  EXPECT_NEAR(LastDeadlineSeconds(), 4, 2);
  cancel();

  // No meetings is an empty list, not an error.
  req.set_limit(0);
  ASSERT_TRUE(CallListMeetings(*client_, core::Context::Background(), req, &resp).ok());
  // resp still held one meeting from the call before, so 0 also shows that a good answer replaces
  // the old contents instead of adding to them.
  EXPECT_EQ(resp.meetings_size(), 0);
  EXPECT_EQ(service_.limits, (std::vector<int>{25, 25, 0}));
}

TEST_F(ListMeetingsTest, CancellingTheContextEndsTheCall) {
  auto [done_ctx, cancel_now] = core::Context::WithCancel(core::Context::Background());
  cancel_now();
  ListMeetingsResponse resp;
  EXPECT_EQ(CallListMeetings(*client_, done_ctx, ListMeetingsRequest(), &resp).error_code(),
            grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(service_.limits.empty());  // no call was made

  service_.block = true;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  // Cancelling needs its own thread, because the call below blocks this one until the service sees
  // the cancellation. The thread keeps its own copy of the cancel function.
  std::thread canceller([&, c = cancel] {
    while (!service_.entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c();
  });
  // A leftover entry makes an overwrite visible: had the failed call cleared or replaced resp, the
  // size checked at the end would no longer be 1.
  resp.add_meetings()->set_id("stale");
  grpc::Status st = CallListMeetings(*client_, ctx, ListMeetingsRequest(), &resp);
  // Joined before the checks, as destroying a thread that is still joinable ends the process.
  canceller.join();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(resp.meetings_size(), 1);  // untouched on failure
}

}  // namespace
}  // namespace tessaron::ingest::v1
