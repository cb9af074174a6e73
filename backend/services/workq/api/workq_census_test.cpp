/*
 * Pins the workq protobuf schema through its runtime descriptors, so that a change to its
 * messages, methods or checked fields has to be made here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/workq/api/workq.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::workqv1 {
namespace {

namespace pb = ::tessaron::workq::v1;
using ::testing::ElementsAre;

TEST(WorkqSchema, SweepLabelsAndGateEvents) {
  // Any message of the schema leads to its file descriptor; this one is just the way in.
  const auto* file = pb::RunSweepRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.workq.v1");
  // ElementsAre compares the order too, so moving a declaration also fails.
  EXPECT_THAT(
      tessaron::testing::MessageNames(file),
      ElementsAre("RunSweepRequest", "RunSweepResponse", "SyncLabelsRequest", "SyncLabelsResponse",
                  "HandleGateEventRequest", "HandleGateEventResponse"));
  // Stops the test here if it fails, since service(0) is read next.
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_EQ(file->service(0)->full_name(), "tessaron.workq.v1.WorkqService");
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("RunSweep", "SyncLabels", "HandleGateEvent"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), ::testing::IsEmpty());
  EXPECT_EQ(pb::HandleGateEventRequest::descriptor()->field_count(), 9);
  EXPECT_EQ(pb::HandleGateEventRequest::descriptor()->FindFieldByNumber(9)->name(), "response_url");
}

}  // namespace
}  // namespace tessaron::workqv1
