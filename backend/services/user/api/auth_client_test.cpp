#include "backend/services/user/api/auth_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/services/user/api/auth_mock.grpc.pb.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::auth::v1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AuthSchema, Census) {
  const auto* file = WhoAmIRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.auth.v1");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_THAT(
      tessaron::testing::MessageNames(file),
      ElementsAre("ResolveSupportIdentityRequest", "ResolveSupportIdentityResponse",
                  "CompanyInvitation", "ListCompanyAdminRequest", "ListCompanyAdminResponse",
                  "ChangeCompanyAdminRequest", "ChangeCompanyAdminResponse",
                  "ResolveMembershipRequest", "ResolveCompanyDirectoryRequest",
                  "ResolveCompanyDirectoryResponse", "ResolveMembershipResponse", "DirectoryMember",
                  "Team", "ListDirectoryRequest", "ListDirectoryResponse", "PutTeamRequest",
                  "PutTeamResponse", "DeleteTeamRequest", "DeleteTeamResponse", "WhoAmIRequest",
                  "WhoAmIResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("WhoAmI", "ResolveMembership", "ResolveCompanyDirectory",
                          "ResolveSupportIdentity", "ListDirectory", "PutTeam", "DeleteTeam",
                          "ListCompanyAdmin", "ChangeCompanyAdmin"));
  // The administration view gets members, teams and can_manage in one answer.
  EXPECT_EQ(ListCompanyAdminResponse::descriptor()->FindFieldByName("directory")->message_type(),
            ListDirectoryResponse::descriptor());
}

TEST(AuthIdentity, ReadsWhoAmIAndOnlyTheExactOperatorRole) {
  WhoAmIResponse r;
  r.set_subject_id("user_1");
  r.set_session_id("sess");
  r.set_organization_id("org_1");
  r.set_tenant_id("ten_1");
  r.set_organization_role("org:admin");
  r.set_organization_name("Acme");
  r.add_roles("member");
  Identity id = IdentityFromWhoAmI(r);
  EXPECT_EQ(id.subject_id, "user_1");
  EXPECT_EQ(id.organization_id, "org_1");
  EXPECT_EQ(id.tenant_id, "ten_1");
  EXPECT_EQ(id.organization_role, "org:admin");
  EXPECT_EQ(id.organization_name, "Acme");
  EXPECT_THAT(id.roles, ElementsAre("member"));
  EXPECT_FALSE(id.operator_role());

  for (const char* near : {"Operator", " operator", "operator ", "OPERATOR", "operators"}) {
    EXPECT_FALSE(Identity::HasOperatorRole({"member", near})) << near;
  }
  EXPECT_TRUE(Identity::HasOperatorRole({"member", "operator"}));

  // An absent answer reads as the empty identity, never as someone.
  Identity none = IdentityFromWhoAmI(WhoAmIResponse::default_instance());
  EXPECT_TRUE(none.subject_id.empty());
  EXPECT_TRUE(none.roles.empty());
}

TEST(AuthIdentity, AdministrationWords) {
  struct Case {
    const char* word;
    CompanyAdminAction action;
  } cases[] = {{"invite", COMPANY_ADMIN_ACTION_INVITE},
               {"revoke-invitation", COMPANY_ADMIN_ACTION_REVOKE_INVITATION},
               {"set-role", COMPANY_ADMIN_ACTION_SET_ROLE},
               {"remove-member", COMPANY_ADMIN_ACTION_REMOVE_MEMBER}};
  for (const auto& c : cases) {
    EXPECT_EQ(CompanyAdminActionFromWord(c.word), c.action) << c.word;
    EXPECT_EQ(CompanyAdminActionWord(c.action), c.word);
  }
  EXPECT_EQ(CompanyAdminActionFromWord("Invite"), std::nullopt);
  EXPECT_EQ(CompanyAdminActionFromWord(""), std::nullopt);
  EXPECT_EQ(CompanyAdminActionWord(COMPANY_ADMIN_ACTION_UNSPECIFIED), "");
}

class ScriptedAuth final : public AuthService::Service {
 public:
  grpc::Status WhoAmI(grpc::ServerContext*, const WhoAmIRequest* req,
                      WhoAmIResponse* resp) override {
    request_bytes = req->ByteSizeLong();
    resp->set_subject_id("user_9");
    resp->add_roles("operator");
    return grpc::Status::OK;
  }
  grpc::Status DeleteTeam(grpc::ServerContext*, const DeleteTeamRequest*,
                          DeleteTeamResponse*) override {
    return grpc::Status(grpc::StatusCode::ABORTED, "version moved");
  }
  size_t request_bytes = 99;
};

TEST(AuthClient, CallsReachTheLoopbackServerByFullMethodName) {
  ScriptedAuth service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewAuthServiceClient(backend.Dial());

  grpc::ClientContext ctx;
  WhoAmIResponse who;
  ASSERT_TRUE(client->WhoAmI(&ctx, WhoAmIRequest(), &who).ok());
  EXPECT_EQ(service.request_bytes, 0u);  // the caller is named by its credentials alone
  EXPECT_TRUE(IdentityFromWhoAmI(who).operator_role());

  // A refusal comes back as the server's status, unchanged.
  grpc::ClientContext ctx2;
  DeleteTeamResponse deleted;
  grpc::Status st = client->DeleteTeam(&ctx2, DeleteTeamRequest(), &deleted);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::ABORTED);
  EXPECT_EQ(st.error_message(), "version moved");

  EXPECT_THAT(backend.methods(), ElementsAre("/tessaron.auth.v1.AuthService/WhoAmI",
                                             "/tessaron.auth.v1.AuthService/DeleteTeam"));
}

TEST(AuthClient, MockStubStandsInForTheClient) {
  MockAuthServiceStub mock;
  EXPECT_CALL(mock, WhoAmI)
      .WillOnce([](grpc::ClientContext*, const WhoAmIRequest&, WhoAmIResponse* resp) {
        resp->set_subject_id("user_mock");
        return grpc::Status::OK;
      });
  AuthServiceClient& client = mock;
  grpc::ClientContext ctx;
  WhoAmIResponse who;
  ASSERT_TRUE(client.WhoAmI(&ctx, WhoAmIRequest(), &who).ok());
  EXPECT_EQ(who.subject_id(), "user_mock");
}

}  // namespace
}  // namespace tessaron::auth::v1
