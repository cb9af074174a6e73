/*
 * Pins the event schema through its linked descriptors: one service with the single method
 * Dispatch, whose request carries another call's request and response as packed messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/event/api/event.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::eventv1 {
namespace {

namespace pb = ::tessaron::event::v1;
using ::testing::ElementsAre;

TEST(EventSchema, DispatchCarriesPackedCallMessages) {
  const auto* file = pb::DispatchRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.event.v1");
  EXPECT_THAT(tessaron::testing::MessageNames(file),
              ElementsAre("DispatchRequest", "DispatchResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)), ElementsAre("Dispatch"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), ::testing::IsEmpty());
  for (const char* name : {"request", "response"}) {
    const auto* f = pb::DispatchRequest::descriptor()->FindFieldByName(name);
    ASSERT_NE(f, nullptr);
    // Comparing the full name keeps a message called Any in another package from passing.
    EXPECT_EQ(f->message_type()->full_name(), "google.protobuf.Any");
  }
  // An absent packed message reads as empty.
  pb::DispatchRequest request;
  // Reading an unset submessage yields its default instance, so only has_request tells an absent
  // message from an empty one.
  EXPECT_FALSE(request.has_request());
  EXPECT_EQ(request.request().type_url(), "");
}

}  // namespace
}  // namespace tessaron::eventv1
