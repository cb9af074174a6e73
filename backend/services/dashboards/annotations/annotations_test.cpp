/*
 * Checks a custom method option from both ends: its declaration as an extension of MethodOptions,
 * looked up by file path in the generated pool, and its value as read from the methods of a probe
 * service.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "backend/services/dashboards/annotations/annotations.pb.h"
#include "backend/services/dashboards/annotations/testdata/safe_probe.pb.h"

namespace tessaron::dashboard::v1 {
namespace {

TEST(DashboardSafe, Declaration) {
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
      "backend/services/dashboards/annotations/annotations.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "tessaron.dashboard.v1");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/descriptor.proto");
  // The counts cannot be negative, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(file->message_type_count() + file->enum_type_count() + file->service_count(), 0);
  ASSERT_EQ(file->extension_count(), 1);
  const auto* ext = file->extension(0);
  EXPECT_EQ(ext->name(), "dashboard_safe");
  // The number is what identifies the option in serialized method options, so changing it would
  // cut off schemas compiled with the old one.
  EXPECT_EQ(ext->number(), 58210);
  EXPECT_EQ(ext->type(), google::protobuf::FieldDescriptor::TYPE_BOOL);
  EXPECT_EQ(ext->json_name(), "dashboardSafe");
  EXPECT_EQ(ext->containing_type(), google::protobuf::MethodOptions::descriptor());
}

TEST(DashboardSafe, ReadFromMethodOptions) {
  // Naming a message of the schema links its file in, which registers it.
  const auto* service =
      dashboard::testdata::ProbeRequest::descriptor()->file()->FindServiceByName("SafeProbe");
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->FindMethodByName("Read")->options().GetExtension(dashboard_safe));
  EXPECT_FALSE(service->FindMethodByName("Write")->options().GetExtension(dashboard_safe));
}

}  // namespace
}  // namespace tessaron::dashboard::v1
