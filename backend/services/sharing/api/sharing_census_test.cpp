/*
 * Pins the sharing schema, its route table and the client's behaviour, so that an unintended
 * change to one of them fails a test. The census tests read compiled-in descriptors and need no
 * server; two further tests check how protobuf's binary and JSON forms treat unknown enumeration
 * numbers, bytes and 64-bit integers. The last test calls a scripted service through a fake
 * backend and compares what each side saw. Lists are compared in order, so moving an entry counts
 * as a change too.
 */
#include <gmock/gmock.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/services/sharing/api/sharing_client.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::sharing::v1 {
namespace {

using ::testing::ElementsAre;

TEST(SharingCensus, FileEnumerationsMessages) {
  // Reached through the service's descriptor, so the checks apply to the schema linked into this
  // program, not to a .proto file on disk.
  const auto* file = SharingServiceDescriptor()->file();
  EXPECT_EQ(file->name(), "backend/services/sharing/api/sharing.proto");
  EXPECT_EQ(file->package(), "tessaron.sharing.v1");
  std::vector<std::string> deps;
  for (int i = 0; i < file->dependency_count(); ++i) deps.push_back(file->dependency(i)->name());
  EXPECT_THAT(deps, ElementsAre("google/api/annotations.proto", "google/protobuf/timestamp.proto"));
  EXPECT_EQ(file->service_count(), 1);
  // Comparing with an empty list instead of asking whether it is empty makes a failure print the
  // violations themselves.
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});

  std::vector<std::string> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
  EXPECT_THAT(enums, ElementsAre("ShareKind", "ShareScope", "ShareMode", "ShareStatus", "RunsScope",
                                 "MountStatus", "ShareTelemetryEventName", "GuestPlatform"));
  // The count includes the zero member. Numbered from 0 without gaps, 18 members end at 17, the
  // number checked next.
  EXPECT_EQ(ShareTelemetryEventName_descriptor()->value_count(), 18);
  EXPECT_EQ(SHARE_TELEMETRY_EVENT_NAME_COWORKER_PREVIEW_OPENED, 17);
  EXPECT_EQ(GUEST_PLATFORM_OTHER, 5);
  EXPECT_EQ(SHARE_MODE_PULL_LINK, 5);

  // A missing, an additional and a moved message all fail here, so a new message has to be added
  // at the position where MessageNames reports it.
  EXPECT_THAT(
      testing::MessageNames(file),
      ElementsAre("ShareRule", "ShareSpec", "ShareWarning", "CompileShareSpecRequest",
                  "CompileShareSpecResponse", "PullFieldSpec", "PullPrompt", "ExternalShare",
                  "ShareReply", "PullAttachmentMeta", "PullSubmission", "ShareAuditEvent",
                  "CreateShareRequest", "CreateShareResponse", "ListSharesRequest",
                  "ListSharesResponse", "GetShareRequest", "GetShareResponse", "RevokeShareRequest",
                  "RevokeShareResponse", "RefreshProjectionRequest", "RefreshProjectionResponse",
                  "AttachLiveViewRequest", "AttachLiveViewResponse", "CreatePullRequestLinkRequest",
                  "CreatePullRequestLinkResponse", "MountedDatapoint", "MountLiveDatapointRequest",
                  "MountLiveDatapointResponse", "SyncMountedDatapointRequest",
                  "SyncMountedDatapointResponse", "ListMountedDatapointsRequest",
                  "ListMountedDatapointsResponse", "ForkPipelineRequest", "ForkPipelineResponse",
                  "GetPublicShareRequest", "GetPublicShareResponse", "RequestShareOTPRequest",
                  "RequestShareOTPResponse", "VerifyShareOTPRequest", "VerifyShareOTPResponse",
                  "SubmitShareReplyRequest", "SubmitShareReplyResponse", "PullAttachmentUpload",
                  "SubmitPullResponseRequest", "SubmitPullResponseResponse",
                  "RecordShareTelemetryRequest", "RecordShareTelemetryResponse",
                  "DeliverPendingInboxItemsRequest", "DeliverPendingInboxItemsResponse"));

  // Spot checks of field numbers where a slip would pass every name check.
  const auto* share = ExternalShare::descriptor();
  // The binary form identifies a field by its number, not its name. Two fields with swapped
  // numbers would keep all names and counts intact and still misread each other's data.
  EXPECT_EQ(share->field_count(), 30);
  EXPECT_EQ(share->FindFieldByName("share_url_masked")->number(), 16);
  EXPECT_EQ(share->FindFieldByName("revoked_at")->number(), 30);
  // FindFieldByName returns null for an absent name. The full link and the token are fields of the
  // creating calls' responses, beside the share, so an ExternalShare handed on by itself has no
  // field for either.
  EXPECT_EQ(share->FindFieldByName("share_url"), nullptr);
  EXPECT_EQ(share->FindFieldByName("capability_token"), nullptr);
  EXPECT_EQ(ShareSpec::descriptor()->field_count(), 15);
  EXPECT_EQ(CreateShareRequest::descriptor()->field_count(), 18);
  EXPECT_EQ(AttachLiveViewRequest::descriptor()->field_count(), 13);
  EXPECT_EQ(CreatePullRequestLinkRequest::descriptor()->field_count(), 13);
  EXPECT_EQ(MountedDatapoint::descriptor()->field_count(), 11);
  EXPECT_EQ(GetPublicShareResponse::descriptor()->field_count(), 24);
  EXPECT_EQ(GetPublicShareResponse::descriptor()->FindFieldByName("expires_at")->number(), 24);
  // Telemetry names no share token in its body, and its route below has none in the path, unlike
  // the other routes under /v1/public.
  EXPECT_EQ(RecordShareTelemetryRequest::descriptor()->FindFieldByName("token"), nullptr);
}

TEST(SharingCensus, MethodsAndRoutes) {
  EXPECT_THAT(
      testing::MethodCensus(SharingServiceDescriptor()),
      ElementsAre("CompileShareSpec", "CreateShare", "ListShares", "GetShare", "RevokeShare",
                  "RefreshProjection", "AttachLiveView", "CreatePullRequestLink",
                  "MountLiveDatapoint", "SyncMountedDatapoint", "ListMountedDatapoints",
                  "ForkPipeline", "GetPublicShare", "RequestShareOTP", "VerifyShareOTP",
                  "SubmitShareReply", "SubmitPullResponse", "RecordShareTelemetry",
                  "DeliverPendingInboxItems"));
  std::vector<std::string> routes;
  for (const Route& r : SharingRoutes()) {
    // A route reads as "GetShare GET /v1/sharing/shares/{id}", with a star added when it has a
    // body. The star shows that a body is set, not which one, so a value other than "*" would look
    // the same here.
    routes.push_back(r.method + " " + r.verb + " " + r.tmpl + (r.body.empty() ? "" : " *"));
  }
  // Eighteen routes stand against nineteen methods: DeliverPendingInboxItems has no entry in this
  // table.
  EXPECT_THAT(
      routes,
      ElementsAre("CompileShareSpec POST /v1/sharing/spec:compile *",
                  "CreateShare POST /v1/sharing/shares *", "ListShares GET /v1/sharing/shares",
                  "GetShare GET /v1/sharing/shares/{id}",
                  "RevokeShare POST /v1/sharing/shares/{id}:revoke *",
                  "RefreshProjection POST /v1/sharing/shares/{id}:refresh *",
                  "AttachLiveView POST /v1/sharing/attach-live-view *",
                  "CreatePullRequestLink POST /v1/sharing/pull-links *",
                  "MountLiveDatapoint POST /v1/sharing/mounts *",
                  "SyncMountedDatapoint POST /v1/sharing/mounts/{mount_id}:sync *",
                  "ListMountedDatapoints GET /v1/sharing/mounts",
                  "ForkPipeline POST /v1/sharing/fork-pipeline *",
                  "GetPublicShare GET /v1/public/shares/{token}",
                  "RequestShareOTP POST /v1/public/shares/{token}/otp:request *",
                  "VerifyShareOTP POST /v1/public/shares/{token}/otp:verify *",
                  "SubmitShareReply POST /v1/public/shares/{token}/replies *",
                  "SubmitPullResponse POST /v1/public/shares/{token}/pull-submissions *",
                  "RecordShareTelemetry POST /v1/public/shares/telemetry *"));
  const auto& all = SharingRoutes();
  // The indices are positions in the list above: 2 is ListShares, 10 ListMountedDatapoints and 12
  // GetPublicShare. These are GET routes without a body, so request fields that are not in the
  // path travel as query parameters. Inserting a route earlier in the table shifts the indices.
  EXPECT_THAT(all[2].query_fields, ElementsAre("kind", "status", "source_id", "limit", "offset"));
  EXPECT_THAT(all[10].query_fields, ElementsAre("limit", "offset"));
  EXPECT_THAT(all[12].query_fields, ElementsAre("otp_session_token"));
}

// Enumerations are open: a number the table lacks survives the wire and the JSON mapping.
TEST(SharingCensus, OpenEnumerationsKeepUnknownNumbers) {
  ExternalShare share;
  // ShareKind has no member 9, so the cast imitates a value added by a newer peer.
  share.set_kind(static_cast<ShareKind>(9));
  ExternalShare back;
  ASSERT_TRUE(back.ParseFromString(share.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.kind()), 9);

  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(share, &json).ok());
  // The JSON mapping writes a known value by its name; a number without a name is written as the
  // number itself, and the parser below accepts it in that form.
  EXPECT_EQ(json, R"({"kind":9})");
  ExternalShare from_json;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &from_json).ok());
  EXPECT_EQ(static_cast<int>(from_json.kind()), 9);
}

TEST(SharingCensus, JsonFormOfPublicRecords) {
  PullAttachmentUpload up;
  // The length is needed because the content starts with a zero byte: built from the pointer
  // alone, the string would be empty.
  up.set_content(std::string("\x00\x01hi", 4));
  PullAttachmentMeta meta;
  meta.set_size_bytes(5242880);
  std::string a, b;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(up, &a).ok());
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(meta, &b).ok());
  // Bytes become base64 in JSON: 00 01 68 gives "AAFo", and the remaining 69 gives "aQ==".
  EXPECT_EQ(a, R"({"content":"AAFoaQ=="})");
  // 64-bit integers become JSON strings, since many readers hold numbers as doubles and would lose
  // digits above 2^53. The field name changes from size_bytes to sizeBytes.
  EXPECT_EQ(b, R"({"sizeBytes":"5242880"})");
  // Absent sub-messages read as zero values through the accessors.
  CompileShareSpecRequest req;
  // Only has_base_spec tells an absent message from one full of defaults. The reads below go to a
  // shared default instance and do not create the sub-message.
  EXPECT_FALSE(req.has_base_spec());
  EXPECT_EQ(req.base_spec().expires_in_hours(), 0);
  EXPECT_EQ(req.base_spec().scope(), SHARE_SCOPE_UNSPECIFIED);
}

// A scripted backend for the client: CreateShare answers, ListShares fails.
class ScriptedSharing final : public SharingService::Service {
 public:
  grpc::Status CreateShare(grpc::ServerContext*, const CreateShareRequest* req,
                           CreateShareResponse* resp) override {
    // Records what arrived, for the test to read once the call has returned.
    seen_title = req->title();
    seen_has_prompt = req->has_pull_prompt();
    resp->mutable_share()->set_id("sh_1");
    resp->set_share_url("https://share.example/s/secret");
    resp->set_capability_token("cap-secret");
    return grpc::Status::OK;
  }
  grpc::Status ListShares(grpc::ServerContext*, const ListSharesRequest*,
                          ListSharesResponse*) override {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "share is revoked");
  }
  std::string seen_title;
  // Starts as true, so the false that the test expects has to come from a request that reached
  // CreateShare.
  bool seen_has_prompt = true;
};

TEST(SharingClient, CallsByFullNameAndReturnsStatusUnchanged) {
  // Has to outlive backend, which receives a pointer to it, and so is declared first.
  ScriptedSharing service;
  testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_TRUE(backend.Start().ok());
  auto client = NewSharingServiceClient(backend.Dial());

  CreateShareRequest req;
  // Only the title is set. The pull prompt must reach the service as absent, not as an empty
  // message, which seen_has_prompt shows below.
  req.set_title("Q3 pipeline");
  CreateShareResponse resp;
  grpc::ClientContext ctx;
  ASSERT_TRUE(client->CreateShare(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.share().id(), "sh_1");
  EXPECT_EQ(resp.capability_token(), "cap-secret");
  EXPECT_EQ(service.seen_title, "Q3 pipeline");
  EXPECT_FALSE(service.seen_has_prompt);

  ListSharesResponse list;
  grpc::ClientContext ctx2;
  grpc::Status st = client->ListShares(&ctx2, ListSharesRequest(), &list);
  // The code and the text are the ones ListShares returned in the scripted service, so callers can
  // rely on both to explain a refusal.
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "share is revoked");

  // A method the backend does not implement answers UNIMPLEMENTED.
  DeliverPendingInboxItemsResponse delivered;
  grpc::ClientContext ctx3;
  // ScriptedSharing overrides two methods; for the others the generated base class Service gives
  // this answer.
  EXPECT_EQ(client->DeliverPendingInboxItems(&ctx3, DeliverPendingInboxItemsRequest(), &delivered)
                .error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  // A path consists of the package and service name followed by the method. The list includes the
  // refused and the unimplemented call, and its exact length shows that no call was repeated.
  EXPECT_THAT(backend.methods(),
              ElementsAre("/tessaron.sharing.v1.SharingService/CreateShare",
                          "/tessaron.sharing.v1.SharingService/ListShares",
                          "/tessaron.sharing.v1.SharingService/DeliverPendingInboxItems"));
}

}  // namespace
}  // namespace tessaron::sharing::v1
