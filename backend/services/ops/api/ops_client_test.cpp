/*
 * Guards the ops contract from two sides. The census reads the compiled descriptors and pins
 * names, HTTP routes and field shapes, with no server involved. The client test then sends one
 * real call through a fake backend to a scripted service and checks the request, the reply and the
 * method path.
 */
#include "backend/services/ops/api/ops_client.h"

#include <gmock/gmock.h>
#include <google/api/annotations.pb.h>
#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::ops::v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(OpsSchema, Census) {
  const auto* file = ReportClientErrorRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.ops.v1");
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
  // ElementsAre compares order as well as content, so adding, renaming or moving a message fails
  // here.
  EXPECT_THAT(
      tessaron::testing::MessageNames(file),
      ElementsAre("ReportClientErrorRequest", "ReportClientErrorResponse", "ProductAnalyticsEvent",
                  "RecordProductEventsRequest", "RecordProductEventsResponse"));
  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  EXPECT_EQ(service->full_name(), "tessaron.ops.v1.OpsService");
  EXPECT_THAT(tessaron::testing::MethodCensus(service),
              ElementsAre("ReportClientError", "RecordProductEvents"));

  struct Route {
    const char* method;
    const char* post;
  } routes[] = {{"ReportClientError", "/v1/client-errors"},
                {"RecordProductEvents", "/v1/product-events"}};
  for (const auto& r : routes) {
    // The route is a method option, readable through the extension from annotations.pb.h. A body
    // of "*" maps the whole request message to the HTTP body.
    const auto& rule =
        service->FindMethodByName(r.method)->options().GetExtension(google::api::http);
    EXPECT_EQ(rule.post(), r.post) << r.method;
    EXPECT_EQ(rule.body(), "*") << r.method;
  }

  const auto* event = ProductAnalyticsEvent::descriptor();
  EXPECT_TRUE(event->FindFieldByName("enum_dims")->is_map());
  EXPECT_TRUE(event->FindFieldByName("bool_dims")->is_map());
  EXPECT_EQ(event->FindFieldByName("occurred_at")->message_type()->full_name(),
            "google.protobuf.Timestamp");
  EXPECT_EQ(event->FindFieldByName("occurred_at")->json_name(), "occurredAt");
}

// Keeps a copy of the request, as gRPC owns the original only for the duration of the call. The
// reply echoes the number of events.
class ScriptedOps final : public OpsService::Service {
 public:
  grpc::Status RecordProductEvents(grpc::ServerContext*, const RecordProductEventsRequest* req,
                                   RecordProductEventsResponse* resp) override {
    seen = *req;
    resp->set_accepted(req->events_size());
    return grpc::Status::OK;
  }
  RecordProductEventsRequest seen;
};

TEST(OpsClient, CallsTheServiceAtItsFullMethodName) {
  // Declared before the backend, so it is destroyed after it and outlives the server that uses it.
  ScriptedOps service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_TRUE(backend.Start().ok());

  auto client = NewOpsServiceClient(backend.Dial());
  RecordProductEventsRequest req;
  auto* e = req.add_events();
  e->set_event_name("opened");
  (*e->mutable_enum_dims())["tab"] = "home";
  (*e->mutable_bool_dims())["first"] = true;
  RecordProductEventsResponse resp;
  grpc::ClientContext cc;
  ASSERT_TRUE(client->RecordProductEvents(&cc, req, &resp).ok());
  EXPECT_EQ(resp.accepted(), 1);
  EXPECT_EQ(service.seen.events(0).enum_dims().at("tab"), "home");
  EXPECT_TRUE(service.seen.events(0).bool_dims().at("first"));
  // gRPC paths have the form /package.Service/Method, so a renamed package would show up here.
  EXPECT_THAT(backend.methods(), ElementsAre("/tessaron.ops.v1.OpsService/RecordProductEvents"));
}

}  // namespace
}  // namespace tessaron::ops::v1
