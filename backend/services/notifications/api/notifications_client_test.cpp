/*
 * Tests the notifications schema, the desktop's rules and the client against a loopback server.
 * The schema test reads descriptors linked into the test, and the rules test calls the helpers
 * directly. The client test puts ScriptedNotifications behind a FakeBackend, then compares what
 * the handler saw, what the client got back and which method names the backend recorded.
 */
#include "backend/services/notifications/api/notifications_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::notifications::v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NotificationsSchema, Census) {
  const auto* file = Notification::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.notifications.v1");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
  auto messages = tessaron::testing::MessageNames(file);
  // Asserted because the fixed positions below, up to 35, need all 36 names.
  ASSERT_EQ(messages.size(), 36u);
  // Spot checks on order: a message moved from before one of these positions to after it changes
  // the name found there.
  EXPECT_EQ(messages[24], "UserConfigDocument");
  EXPECT_EQ(messages[33], "ListUserConfigRevisionsResponse");
  EXPECT_EQ(messages[35], "ExplainNotificationResponse");
  // The one field with presence, in its own synthetic oneof.
  const auto* read = ListNotificationsRequest::descriptor()->FindFieldByName("read");
  // Protobuf models a proto3 optional field as a oneof with a single member, named after the field
  // with a leading underscore.
  ASSERT_NE(read->containing_oneof(), nullptr);
  EXPECT_EQ(read->containing_oneof()->name(), "_read");
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("SendTest", "ListPending", "Acknowledge", "GetUnread", "MarkRead",
                          "PublishMessage", "PublishEvent", "GetNotificationSettings",
                          "SetNotificationSettings", "ListNotifications", "MarkAllRead",
                          "GetUserConfig", "PatchUserConfig", "UndoUserConfig",
                          "ListUserConfigRevisions", "ExplainNotification"));
}

TEST(NotificationsRules, RequestIdsAndBanners) {
  EXPECT_TRUE(ValidTestRequestId("0b7e6a52-3c1d-4a8e-9f20-7d5c4b3a2e19"));
  // The second entry has the form of a UUID, so it is the nil check that has to refuse it.
  for (const char* bad : {"", "00000000-0000-0000-0000-000000000000", "test", "{0b7e6a52}"}) {
    EXPECT_FALSE(ValidTestRequestId(bad)) << bad;
  }
  // "xaccess:3" contains the prefix but does not start with it, so it is kept, and the kept ids
  // stay in order.
  EXPECT_THAT(ServiceNotificationIds({"n1", "access:req-7", "n2", "xaccess:3"}),
              ElementsAre("n1", "n2", "xaccess:3"));
  Notification n;
  // A new message has an empty delivery, which counts as asking for a banner.
  EXPECT_TRUE(WantsBanner(n));
  n.set_delivery("banner");
  EXPECT_TRUE(WantsBanner(n));
  n.set_delivery("badge");
  EXPECT_FALSE(WantsBanner(n));
}

// Answers two calls in a way that shows what arrived; the generated base class answers the methods
// not overridden here with UNIMPLEMENTED.
class ScriptedNotifications final : public NotificationsService::Service {
 public:
  grpc::Status ListNotifications(grpc::ServerContext*, const ListNotificationsRequest* req,
                                 ListNotificationsResponse* resp) override {
    // has_read tells an explicit false from an unset field, while the token echoes the value, so
    // the test can check presence and value apart.
    saw_read = req->has_read();
    resp->set_next_page_token(req->read() ? "read" : "unread");
    return grpc::Status::OK;
  }
  grpc::Status GetUnread(grpc::ServerContext*, const GetUnreadRequest*,
                         GetUnreadResponse*) override {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no");
  }
  bool saw_read = false;
};

TEST(NotificationsClient, CallsReachTheLoopbackServerByFullMethodName) {
  // Declared before backend, which gets only its address, so it is destroyed after it.
  ScriptedNotifications service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewNotificationsServiceClient(backend.Dial());

  // read=false is the zero value yet still travels: only unread ones are asked for.
  grpc::ClientContext ctx;
  ListNotificationsRequest req;
  req.set_read(false);
  ListNotificationsResponse resp;
  ASSERT_TRUE(client->ListNotifications(&ctx, req, &resp).ok());
  EXPECT_TRUE(service.saw_read);
  EXPECT_EQ(resp.next_page_token(), "unread");

  // A ClientContext can't be used for a second call.
  grpc::ClientContext ctx2;
  GetUnreadResponse unread;
  EXPECT_EQ(client->GetUnread(&ctx2, GetUnreadRequest(), &unread).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
  // A refused call is recorded too: GetUnread is listed although it was denied.
  EXPECT_THAT(backend.methods(),
              ElementsAre("/tessaron.notifications.v1.NotificationsService/ListNotifications",
                          "/tessaron.notifications.v1.NotificationsService/GetUnread"));
}

}  // namespace
}  // namespace tessaron::notifications::v1
