/*
 * Pins the datasets schema by walking the descriptors linked into the binary, so that a changed
 * proto fails here. The first test checks the file, its messages and its methods; the second
 * checks the route table that DatasetsRoutes derives from the same service descriptor. No server
 * is started and no call is made. Methods and routes are compared by position, so reordering them
 * fails as surely as renaming them.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "backend/services/datasets/api/client.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::datasets::v1 {
namespace {

TEST(DatasetsCensus, FileServiceAndMessages) {
  const auto* svc = DatasetsServiceDescriptor();
  // A null descriptor has to end the test here, since the next line dereferences it.
  ASSERT_NE(svc, nullptr);
  const auto* file = svc->file();
  EXPECT_TRUE(file->name().ends_with("services/datasets/api/datasets.proto"));
  EXPECT_EQ(file->package(), "tessaron.datasets.v1");
  EXPECT_EQ(file->service_count(), 1);
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});
  // The count fits the methods: 20 requests and 20 responses, plus Dataset and
  // NetworkCaptureSource.
  EXPECT_EQ(file->message_type_count(), 42);
  EXPECT_EQ(file->enum_type_count(), 0);
  std::vector<std::string> deps;
  // Dependencies come in import order, so swapping the imports fails the comparison too.
  for (int i = 0; i < file->dependency_count(); ++i) deps.push_back(file->dependency(i)->name());
  EXPECT_EQ(deps, (std::vector<std::string>{"google/api/annotations.proto",
                                            "google/protobuf/timestamp.proto"}));

  std::vector<std::string> empty;
  for (int m = 0; m < file->message_type_count(); ++m) {
    const auto* msg = file->message_type(m);
    // oneof_decl_count includes the synthetic oneof behind a proto3 optional field, so such a
    // field fails here just as a written oneof does.
    EXPECT_EQ(msg->oneof_decl_count(), 0) << msg->name();
    if (msg->field_count() == 0) empty.push_back(msg->name());
    for (int f = 0; f < msg->field_count(); ++f) EXPECT_FALSE(msg->field(f)->is_map());
  }
  // Sorting lets the expected list be alphabetical, wherever the messages are declared in the
  // file.
  std::sort(empty.begin(), empty.end());
  EXPECT_EQ(empty, (std::vector<std::string>{
                       "CheckQueryAccessResponse", "CheckStoredMetadataAccessResponse",
                       "CheckStoredQueryAccessResponse", "ListDatasetsRequest",
                       "QueryCatalogRequest", "ResetDatasetResponse", "RevokeReadKeyResponse"}));

  const char* kMethods[] = {"ConfigureNetworkCapture",
                            "GetNetworkCapture",
                            "AppendNetworkCapture",
                            "ReleaseDocumentQueries",
                            "QueryCatalog",
                            "PrepareQuery",
                            "ReadQuery",
                            "ReadSharedQuery",
                            "CheckQueryAccess",
                            "CheckStoredQueryAccess",
                            "CheckStoredMetadataAccess",
                            "RefreshQueries",
                            "ResetDataset",
                            "CreateReadKey",
                            "RevokeReadKey",
                            "CreateDataset",
                            "OpenSession",
                            "CommitBatch",
                            "ListDatasets",
                            "QueryRecords"};
  EXPECT_EQ(svc->full_name(), "tessaron.datasets.v1.DatasetsService");
  // ASSERT rather than EXPECT, because the loop below indexes up to 19 whatever the real count is.
  ASSERT_EQ(svc->method_count(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(svc->method(i)->name(), kMethods[i]);
    // Each method must have messages named after itself: ReadQuery takes ReadQueryRequest and
    // returns ReadQueryResponse, and borrowing another method's message fails.
    EXPECT_EQ(svc->method(i)->input_type()->name(), std::string(kMethods[i]) + "Request");
    EXPECT_EQ(svc->method(i)->output_type()->name(), std::string(kMethods[i]) + "Response");
    EXPECT_FALSE(svc->method(i)->client_streaming() || svc->method(i)->server_streaming());
  }
  // Two responses share one shape by name, and the source nests the dataset.
  EXPECT_EQ(NetworkCaptureSource::descriptor()->field(0)->message_type(), Dataset::descriptor());
  // field() takes the position in declaration order, not the field number, so 1 is the second
  // field declared.
  EXPECT_EQ(PrepareQueryResponse::descriptor()->field(1)->message_type(),
            ReadQueryResponse::descriptor());
}

TEST(DatasetsCensus, RoutesReadFromHttpOptions) {
  using Route = std::tuple<std::string, std::string, std::string, std::string>;
  // The columns are method, verb, path template and body. A body of "*" maps the fields not bound
  // by the path to the HTTP body; an empty one means that no body is read.
  const std::vector<Route> want = {
      {"ConfigureNetworkCapture", "POST", "/v1/data/network-captures/{id}", "*"},
      {"GetNetworkCapture", "GET", "/v1/data/network-captures/{id}", ""},
      {"AppendNetworkCapture", "POST", "/v1/data/network-captures/{id}/batches", "*"},
      {"CreateReadKey", "POST", "/v1/data/datasets/{dataset_id}/read-keys", "*"},
      {"RevokeReadKey", "DELETE", "/v1/data/read-keys/{key_id}", ""},
      {"ListDatasets", "GET", "/v1/data/datasets", ""},
      {"QueryRecords", "GET", "/v1/data/datasets/{dataset_id}/collections/{collection}/records",
       ""},
  };
  std::vector<Route> got;
  for (const auto& r : DatasetsRoutes())
    got.emplace_back(r.method, r.verb, r.pattern.tmpl(), r.body);
  EXPECT_EQ(got, want);

  // The last route is QueryRecords because routes follow method order and it is the last method.
  const auto& query = DatasetsRoutes().back();
  EXPECT_EQ(query.pattern.Variables(), (std::vector<std::string>{"dataset_id", "collection"}));
  EXPECT_EQ(query.query_fields, (std::vector<std::string>{"limit", "after", "filter_json"}));
}

}  // namespace
}  // namespace tessaron::datasets::v1
