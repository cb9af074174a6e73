/*
 * Checks the dashboards schema by its descriptors, then sends calls through the client to a
 * scripted service behind a fake backend. The script answers with success, with a failure inside a
 * successful response, or with an error status, and the client test checks how each arrives. At
 * the end it compares the method paths the backend saw with the calls in the order they were made.
 */
#include "backend/services/dashboards/api/dashboards_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::dashboards::v1 {
namespace {

using ::testing::ElementsAre;

TEST(DashboardsCensus, FileMessagesMethods) {
  const auto* file = DashboardsServiceDescriptor()->file();
  EXPECT_EQ(file->name(), "backend/services/dashboards/api/dashboards.proto");
  EXPECT_EQ(file->package(), "tessaron.dashboards.v1");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});
  EXPECT_THAT(testing::MessageNames(file),
              ElementsAre("SavedView", "ListViewsRequest", "ListViewsResponse", "SaveViewRequest",
                          "SaveViewResponse", "GetCatalogRequest", "GetCatalogResponse",
                          "DatasetDef", "DatasetFailure", "DatasetResult", "ExecuteDatasetsRequest",
                          "ExecuteDatasetsResponse", "ChatTurn", "ComposeViewRequest",
                          "ViewCommand", "ComposeViewResponse"));
  EXPECT_THAT(testing::MethodCensus(DashboardsServiceDescriptor()),
              ElementsAre("ListViews", "SaveView", "GetCatalog", "ExecuteDatasets", "ComposeView"));
  // The size of the options also counts unknown fields, so 0 means that a method carries no option
  // at all.
  for (int i = 0; i < DashboardsServiceDescriptor()->method_count(); ++i) {
    EXPECT_EQ(DashboardsServiceDescriptor()->method(i)->options().ByteSizeLong(), 0u);
  }
  // Spot checks of numbers, which are what identifies a field on the wire; a renumbered field
  // would be misread by peers built with the old schema.
  EXPECT_EQ(SavedView::descriptor()->FindFieldByName("definition_json")->number(), 9);
  EXPECT_EQ(DatasetResult::descriptor()->FindFieldByName("failure")->number(), 6);
  EXPECT_EQ(ComposeViewResponse::descriptor()->FindFieldByName("cost_usd")->type(),
            google::protobuf::FieldDescriptor::TYPE_DOUBLE);
}

// Overrides three of the service's five methods. SaveView and GetCatalog keep the behaviour of the
// generated base, which is to answer UNIMPLEMENTED.
class ScriptedDashboards final : public DashboardsService::Service {
 public:
  grpc::Status ListViews(grpc::ServerContext*, const ListViewsRequest*,
                         ListViewsResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status ExecuteDatasets(grpc::ServerContext*, const ExecuteDatasetsRequest* req,
                               ExecuteDatasetsResponse* resp) override {
    // Gives one result per requested dataset, in request order. A broken source is reported inside
    // its own result while the call as a whole stays OK, so one dataset's failure does not cost
    // the others their data.
    for (const DatasetDef& d : req->datasets()) {
      DatasetResult* r = resp->add_results();
      r->set_id(d.id());
      if (d.source() == "broken") {
        r->mutable_failure()->set_kind("source_error");
        r->mutable_failure()->set_message("The source did not answer.");
      } else {
        r->set_data_json(R"({"total":3})");
      }
    }
    return grpc::Status::OK;
  }
  grpc::Status ComposeView(grpc::ServerContext*, const ComposeViewRequest*,
                           ComposeViewResponse*) override {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "slow down");
  }
};

TEST(DashboardsClient, CallsTheServiceByFullName) {
  // Declared before the backend and so destroyed after it: the backend is given only a pointer.
  ScriptedDashboards service;
  testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_TRUE(backend.Start().ok());
  auto client = NewDashboardsServiceClient(backend.Dial());

  ListViewsResponse views;
  // A grpc::ClientContext serves a single call, hence a new one for each.
  grpc::ClientContext c1;
  ASSERT_TRUE(client->ListViews(&c1, ListViewsRequest(), &views).ok());
  EXPECT_EQ(views.views_size(), 0);

  ExecuteDatasetsRequest req;
  req.add_datasets()->set_id("a");
  DatasetDef* broken = req.add_datasets();
  broken->set_id("b");
  broken->set_source("broken");
  ExecuteDatasetsResponse results;
  grpc::ClientContext c2;
  ASSERT_TRUE(client->ExecuteDatasets(&c2, req, &results).ok());
  ASSERT_EQ(results.results_size(), 2);
  EXPECT_FALSE(results.results(0).has_failure());
  EXPECT_EQ(results.results(1).failure().kind(), "source_error");

  ComposeViewResponse composed;
  grpc::ClientContext c3;
  grpc::Status st = client->ComposeView(&c3, ComposeViewRequest(), &composed);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(st.error_message(), "slow down");

  GetCatalogResponse catalog;
  grpc::ClientContext c4;
  EXPECT_EQ(client->GetCatalog(&c4, GetCatalogRequest(), &catalog).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  // The full path includes the package, and calls that ended in an error are listed too.
  EXPECT_THAT(backend.methods(),
              ElementsAre("/tessaron.dashboards.v1.DashboardsService/ListViews",
                          "/tessaron.dashboards.v1.DashboardsService/ExecuteDatasets",
                          "/tessaron.dashboards.v1.DashboardsService/ComposeView",
                          "/tessaron.dashboards.v1.DashboardsService/GetCatalog"));
}

}  // namespace
}  // namespace tessaron::dashboards::v1
