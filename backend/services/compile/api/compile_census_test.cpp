/*
 * Pins the schema of the compile service through its descriptors and checks what its messages
 * write to the wire. The first test compares messages and methods in declaration order; the second
 * looks at field types and at serialized bytes. No server or channel is involved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/compile/api/compile.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::compilev1 {
namespace {

namespace pb = ::tessaron::compile::v1;
using ::testing::ElementsAre;

TEST(CompileSchema, FileHoldsEightMessagesAndOneServiceWithoutImports) {
  const auto* file = pb::RunSweepRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.compile.v1");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_THAT(tessaron::testing::MessageNames(file),
              ElementsAre("RunSweepRequest", "RunSweepResponse", "RunEmbedBackfillRequest",
                          "RunEmbedBackfillResponse", "RunEvalRequest", "RunEvalResponse",
                          "ExtractionGateStatusRequest", "ExtractionGateStatusResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_EQ(file->service(0)->full_name(), "tessaron.compile.v1.CompileService");
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("RunSweep", "RunEmbedBackfill", "RunEval", "ExtractionGateStatus"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), ::testing::IsEmpty());
}

TEST(CompileSchema, ScoresAreDoublesAndIdleCountsStayOffTheWire) {
  const auto* eval = pb::RunEvalResponse::descriptor();
  for (const char* name : {"agreed_recall", "overall_precision", "span_fidelity"}) {
    // A null descriptor would be dereferenced on the next line, so a missing field stops the test
    // under its name.
    ASSERT_NE(eval->FindFieldByName(name), nullptr) << name;
    EXPECT_EQ(eval->FindFieldByName(name)->type(), google::protobuf::FieldDescriptor::TYPE_DOUBLE);
  }
  EXPECT_EQ(pb::RunSweepRequest().SerializeAsString(), "");
  EXPECT_EQ(pb::RunEmbedBackfillRequest().SerializeAsString(), "");
  // Setting 0 explicitly changes nothing: a proto3 field without presence is left out at its
  // default, so a reader cannot tell a count of 0 from one never set.
  pb::RunSweepResponse idle;
  idle.set_tenants_swept(0);
  EXPECT_EQ(idle.SerializeAsString(), "");
}

}  // namespace
}  // namespace tessaron::compilev1
