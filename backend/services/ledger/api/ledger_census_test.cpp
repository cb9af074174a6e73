/*
 * Pins the shape of the ledger's protobuf schema through the descriptors linked into the test,
 * with no server or channel involved. One test fixes the package, imports, enum, messages and
 * service methods; the other fixes the dashboard option on each method. An intended schema change
 * has to be made here too, or these tests fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/dashboards/annotations/annotations.pb.h"
#include "backend/services/ledger/api/ledger.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::ledgerv1 {
namespace {

namespace pb = ::tessaron::ledger::v1;
using ::testing::ElementsAre;

TEST(LedgerSchema, FileHoldsOneEnumElevenMessagesAndOneService) {
  const auto* file = pb::Record::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.ledger.v1");
  // Asserted, not just expected, because dependency(0) and dependency(1) below are out of range
  // when the count is smaller.
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file->dependency(1)->name(),
            "backend/services/dashboards/annotations/annotations.proto");
  EXPECT_EQ(file->extension_count(), 0);
  ASSERT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->enum_type(0)->name(), "RecordType");
  EXPECT_EQ(file->enum_type(0)->value_count(), 10);
  EXPECT_EQ(file->enum_type(0)->FindValueByNumber(9)->name(), "RECORD_TYPE_AUDIT");
  // ElementsAre compares order as well as content, so the same names in another order fail.
  EXPECT_THAT(tessaron::testing::MessageNames(file),
              ElementsAre("Record", "AppendRecordRequest", "AppendRecordResponse",
                          "SupersedeRecordRequest", "SupersedeRecordResponse", "GetChainRequest",
                          "GetChainResponse", "GetCurrentByTypeRequest", "GetCurrentByTypeResponse",
                          "ListRecordsRequest", "ListRecordsResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("AppendRecord", "SupersedeRecord", "GetChain", "GetCurrentByType",
                          "ListRecords"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), ::testing::IsEmpty());
}

TEST(LedgerSchema, ReadsAreDashboardSafeAndWritesAreNot) {
  const auto* service = pb::Record::descriptor()->file()->service(0);
  const std::pair<const char*, bool> cases[] = {{"AppendRecord", false},
                                                {"SupersedeRecord", false},
                                                {"GetChain", true},
                                                {"GetCurrentByType", true},
                                                {"ListRecords", true}};
  for (const auto& [name, safe] : cases) {
    const auto* method = service->FindMethodByName(name);
    // A renamed or removed method gives null, and the assertion stops before it is dereferenced.
    ASSERT_NE(method, nullptr) << name;
    // GetExtension gives the option's default when a method leaves it unset, so this check alone
    // can't tell an explicit false from an absent option.
    EXPECT_EQ(method->options().GetExtension(tessaron::dashboard::v1::dashboard_safe), safe)
        << name;
    // Presence has to follow the value: a write passes only when the option is absent, so spelling
    // out false on AppendRecord would fail here.
    EXPECT_EQ(method->options().HasExtension(tessaron::dashboard::v1::dashboard_safe), safe)
        << name;
  }
}

}  // namespace
}  // namespace tessaron::ledgerv1
