#include "backend/services/tenancy/api/tenancy_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::tenancy::v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TenancySchema, Census) {
  const auto* file = Tenant::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.tenancy.v1");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
  ASSERT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->enum_type(0)->name(), "TenantStatus");
  EXPECT_EQ(file->enum_type(1)->name(), "ClientState");
  EXPECT_EQ(file->enum_type(1)->FindValueByNumber(4)->name(), "CLIENT_STATE_SUSPENDED");
  auto messages = tessaron::testing::MessageNames(file);
  EXPECT_EQ(messages.size(), 22u);
  EXPECT_EQ(messages.front(), "Tenant");
  EXPECT_EQ(messages.back(), "ResolveDashboardRecipientResponse");
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("CreateTenant", "GetTenant", "GetTenantForOrganization",
                          "BindOrganization", "ListClients", "AddClient", "SetupClient",
                          "UpdateClient", "EnrollClient", "ResolveDashboardRecipient"));
}

class ScriptedTenancy final : public TenancyService::Service {
 public:
  grpc::Status EnrollClient(grpc::ServerContext*, const EnrollClientRequest* req,
                            EnrollClientResponse* resp) override {
    request_bytes = req->ByteSizeLong();
    resp->set_eligible(true);
    resp->set_company_name("Acme");
    return grpc::Status::OK;
  }
  grpc::Status ListClients(grpc::ServerContext*, const ListClientsRequest* req,
                           ListClientsResponse* resp) override {
    auto* c = resp->add_clients();
    c->set_id("c1");
    c->set_state(static_cast<ClientState>(9));  // from a newer backend
    c->set_version(req->offset());
    return grpc::Status::OK;
  }
  size_t request_bytes = 99;
};

TEST(TenancyClient, CallsReachTheLoopbackServerByFullMethodName) {
  ScriptedTenancy service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewTenancyServiceClient(backend.Dial());

  grpc::ClientContext ctx;
  EnrollClientResponse enrolled;
  ASSERT_TRUE(client->EnrollClient(&ctx, EnrollClientRequest(), &enrolled).ok());
  EXPECT_TRUE(enrolled.eligible());
  EXPECT_EQ(service.request_bytes, 0u);

  grpc::ClientContext ctx2;
  ListClientsRequest req;
  req.set_limit(kClientsPageSize);
  req.set_offset(7);
  ListClientsResponse page;
  ASSERT_TRUE(client->ListClients(&ctx2, req, &page).ok());
  ASSERT_EQ(page.clients_size(), 1);
  EXPECT_EQ(static_cast<int>(page.clients(0).state()), 9);  // kept, not folded to zero
  EXPECT_EQ(page.clients(0).version(), 7);

  EXPECT_THAT(backend.methods(), ElementsAre("/tessaron.tenancy.v1.TenancyService/EnrollClient",
                                             "/tessaron.tenancy.v1.TenancyService/ListClients"));
}

}  // namespace
}  // namespace tessaron::tenancy::v1
