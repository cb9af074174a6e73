/*
 * Pins the scheduler's protobuf schema through its descriptors, so renaming the package, adding a
 * message or method, or renumbering the payload field fails here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/scheduler/api/scheduler.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::schedulerv1 {
namespace {

namespace pb = ::tessaron::scheduler::v1;
using ::testing::ElementsAre;

TEST(SchedulerSchema, RegisterTakesAPackedPayload) {
  const auto* file = pb::RegisterRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.scheduler.v1");
  EXPECT_THAT(tessaron::testing::MessageNames(file),
              ElementsAre("RegisterRequest", "RegisterResponse"));
  // Asserted rather than expected, because service(0) below needs a service to exist.
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)), ElementsAre("Register"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), ::testing::IsEmpty());
  const auto* payload = pb::RegisterRequest::descriptor()->FindFieldByName("payload");
  ASSERT_NE(payload, nullptr);
  // The wire format identifies fields by number, so this one must stay 4.
  EXPECT_EQ(payload->number(), 4);
  EXPECT_EQ(payload->message_type()->full_name(), "google.protobuf.Any");
}

}  // namespace
}  // namespace tessaron::schedulerv1
