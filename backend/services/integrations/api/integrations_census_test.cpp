/*
 * Pins the integrations schema as the generated descriptors present it: counts, names, order,
 * field numbers, HTTP routes and a few exact wire encodings. A change to the schema must therefore
 * be matched by a change to the expected tables here. The last test leaves descriptors behind and
 * sends empty requests through a client to a small service on a fake backend, checking what
 * arrives and what comes back.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "backend/services/integrations/api/client.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::integrations::v1 {
namespace {

using google::protobuf::FieldDescriptor;

// Derives the JSON name that protobuf gives a field by default: each underscore is dropped and the
// next character raised, so "last_synced_at" becomes "lastSyncedAt".
std::string LowerCamel(const std::string& name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

TEST(IntegrationsCensus, FileServiceMessagesEnums) {
  const auto* file = IntegrationsServiceDescriptor()->file();
  // Compares only the end of the name, so the directory from which the schema was compiled does
  // not matter.
  EXPECT_TRUE(file->name().ends_with("services/integrations/api/integrations.proto"));
  EXPECT_EQ(file->package(), "tessaron.integrations.v1");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // Dependencies are compared in import order, so reordering the imports fails here too.
  std::vector<std::string> deps;
  for (int i = 0; i < file->dependency_count(); ++i) deps.push_back(file->dependency(i)->name());
  EXPECT_EQ(deps, (std::vector<std::string>{"google/api/annotations.proto",
                                            "google/protobuf/timestamp.proto"}));
  EXPECT_EQ(file->service_count(), 1);
  EXPECT_EQ(testing::SchemaConventionViolations(file), std::vector<std::string>{});
  EXPECT_EQ(file->message_type_count(), 65);
  // Must stop the test on a mismatch, because the next lines index both enums directly.
  ASSERT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->enum_type(0)->name(), "StoredMetadataKind");
  EXPECT_EQ(file->enum_type(1)->name(), "SetupAction");

  const char* kActions[] = {
      "SETUP_ACTION_UNSPECIFIED", "SETUP_ACTION_MESSAGE",      "SETUP_ACTION_SAVE_SETTINGS",
      "SETUP_ACTION_BUILD",       "SETUP_ACTION_PREVIEW",      "SETUP_ACTION_PUBLISH",
      "SETUP_ACTION_ACTIVATE",    "SETUP_ACTION_GITHUB_OAUTH", "SETUP_ACTION_WEBHOOK",
      "SETUP_ACTION_INBOUND",     "SETUP_ACTION_BOX_OAUTH"};
  // Guards the loop, which reads exactly 11 values.
  ASSERT_EQ(SetupAction_descriptor()->value_count(), 11);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(SetupAction_descriptor()->value(i)->name(), kActions[i]);
    // Position and number must agree, so the values run from 0 to 10 without a gap and a new
    // action can only go at the end.
    EXPECT_EQ(SetupAction_descriptor()->value(i)->number(), i);
  }
  EXPECT_EQ(StoredMetadataKind_Name(STORED_METADATA_KIND_CONNECTOR),
            "STORED_METADATA_KIND_CONNECTOR");

  // Every field: the standard JSON name and no explicit presence for scalars.
  for (int m = 0; m < file->message_type_count(); ++m) {
    const auto* msg = file->message_type(m);
    for (int f = 0; f < msg->field_count(); ++f) {
      const FieldDescriptor* fd = msg->field(f);
      EXPECT_EQ(fd->json_name(), LowerCamel(fd->name())) << fd->full_name();
      // Message fields always track presence in proto3, unless repeated, so they are left out. For
      // the rest, presence would mean an "optional" keyword or a oneof.
      if (fd->type() != FieldDescriptor::TYPE_MESSAGE) {
        EXPECT_FALSE(fd->has_presence()) << fd->full_name();
      }
    }
  }
}

// Holds methods to their declared order and to the naming rule by which "GetSetup" takes
// GetSetupRequest and returns GetSetupResponse. Each one must be unary.
TEST(IntegrationsCensus, MethodsInServiceOrder) {
  const char* kMethods[] = {"GetInboundEndpoint",
                            "RotateInboundEndpoint",
                            "RevokeInboundEndpoint",
                            "BeginFileUpload",
                            "ImportFileChunk",
                            "GetFileUpload",
                            "CancelFileUpload",
                            "ImportFile",
                            "CreateSetup",
                            "GetSetup",
                            "ListSetups",
                            "ApplySetupAction",
                            "RefreshSetup",
                            "SaveSetup",
                            "RequestSync",
                            "GetStoredSyncReceipt",
                            "CheckStoredMetadataAccess",
                            "ConfigureWebhook",
                            "SaveCredential",
                            "RevokeCredential",
                            "RequestConnector",
                            "ListBuilds",
                            "PublishConnector",
                            "GetCatalog",
                            "CreateConnection",
                            "ListConnections",
                            "SetConnectionState",
                            "RunFileImportTick",
                            "RunSyncTick"};
  const auto* svc = IntegrationsServiceDescriptor();
  EXPECT_EQ(svc->full_name(), "tessaron.integrations.v1.IntegrationsService");
  // Stops before the loop could index past the end of the service or of kMethods.
  ASSERT_EQ(svc->method_count(), 29);
  for (int i = 0; i < 29; ++i) {
    const auto* m = svc->method(i);
    EXPECT_EQ(m->name(), kMethods[i]);
    EXPECT_EQ(m->input_type()->name(), std::string(kMethods[i]) + "Request");
    EXPECT_EQ(m->output_type()->name(), std::string(kMethods[i]) + "Response");
    EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << m->name();
  }
}

TEST(IntegrationsCensus, RoutesReadFromHttpOptions) {
  using Route = std::tuple<std::string, std::string, std::string, std::string>;
  // Each row is method, verb, path and body, in service order. GetStoredSyncReceipt,
  // CheckStoredMetadataAccess, RunFileImportTick and RunSyncTick are absent: they must have no
  // route.
  const std::vector<Route> want = {
      {"GetInboundEndpoint", "GET", "/v1/data/connections/{id}/inbound", ""},
      {"RotateInboundEndpoint", "POST", "/v1/data/connections/{id}/inbound/rotate", "*"},
      {"RevokeInboundEndpoint", "POST", "/v1/data/connections/{id}/inbound/revoke", "*"},
      {"BeginFileUpload", "POST", "/v1/data/setups/{id}/uploads/{request_id}", "*"},
      {"ImportFileChunk", "POST", "/v1/data/setups/{id}/uploads/{request_id}/chunks", "*"},
      {"GetFileUpload", "POST", "/v1/data/setups/{id}/uploads/{request_id}/status", "*"},
      {"CancelFileUpload", "POST", "/v1/data/setups/{id}/uploads/{request_id}/cancel", "*"},
      {"ImportFile", "POST", "/v1/data/setups/{id}/file", "*"},
      {"CreateSetup", "POST", "/v1/data/setups", "*"},
      {"GetSetup", "GET", "/v1/data/setups/{id}", ""},
      {"ListSetups", "GET", "/v1/data/setups", ""},
      {"ApplySetupAction", "POST", "/v1/data/setups/{id}/actions", "*"},
      {"RefreshSetup", "POST", "/v1/data/setups/{id}/refresh", "*"},
      {"SaveSetup", "PUT", "/v1/data/setups/{id}", "*"},
      {"RequestSync", "POST", "/v1/data/setups/{id}/sync", "*"},
      {"ConfigureWebhook", "POST", "/v1/data/connections/{id}/webhook", "*"},
      {"SaveCredential", "POST", "/v1/data/credentials", "*"},
      {"RevokeCredential", "DELETE", "/v1/data/credentials/{id}", ""},
      {"RequestConnector", "POST", "/v1/data/connector-builds", "*"},
      {"ListBuilds", "GET", "/v1/data/connector-builds", ""},
      {"PublishConnector", "POST", "/v1/data/connector-builds/{id}/publish", "*"},
      {"GetCatalog", "GET", "/v1/data/connectors", ""},
      {"CreateConnection", "POST", "/v1/data/connections", "*"},
      {"ListConnections", "GET", "/v1/data/connections", ""},
      {"SetConnectionState", "POST", "/v1/data/connections/{id}/state", "*"},
  };
  std::vector<Route> got;
  for (const auto& r : IntegrationsRoutes()) {
    // The pattern's template excludes a custom verb, so a ":verb" suffix would not show up in this
    // comparison.
    got.emplace_back(r.method, r.verb, r.pattern.tmpl(), r.body);
  }
  EXPECT_EQ(got, want);

  // GET and DELETE take their other fields from the query string; GetInboundEndpoint has none.
  const auto& routes = IntegrationsRoutes();
  EXPECT_TRUE(routes[0].query_fields.empty());
  // Index 3 is BeginFileUpload in the table above. Matching the literals "v1", "data", "setups"
  // and "uploads" leaves "s-1" for id and "r-2" for request_id.
  auto bound = routes[3].pattern.Match("/v1/data/setups/s-1/uploads/r-2");
  // Keeps the lines below from dereferencing an empty optional.
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ((*bound)["id"], "s-1");
  EXPECT_EQ((*bound)["request_id"], "r-2");
}

TEST(IntegrationsCensus, FieldNumbersOfOutOfOrderAndUploadMessages) {
  // Declaration order differs from number order; the wire goes by number.
  const auto* conn = Connection::descriptor();
  std::vector<int> numbers;
  // field(i) walks the declaration order, so this list fixes both the order and the numbers.
  for (int i = 0; i < conn->field_count(); ++i) numbers.push_back(conn->field(i)->number());
  EXPECT_EQ(numbers, (std::vector<int>{13, 12, 11, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(CreateConnectionRequest::descriptor()->field(0)->name(), "credential_id");
  EXPECT_EQ(CreateConnectionRequest::descriptor()->field(0)->number(), 6);

  Connection only_inbound;
  only_inbound.set_inbound_webhook(true);
  // The first byte is the tag, field number times 8 plus wire type: 13 * 8 + 0 = 104 = 0x68, a
  // varint field. The second byte is the value true.
  EXPECT_EQ(only_inbound.SerializeAsString(), std::string("\x68\x01", 2));

  // The chunk request numbers its digest 8, while the three requests checked below use 6, so the
  // numbers can't be copied from one message to another.
  EXPECT_EQ(ImportFileChunkRequest::descriptor()->FindFieldByName("sha256")->number(), 8);
  EXPECT_EQ(ImportFileChunkRequest::descriptor()->FindFieldByName("content")->number(), 7);
  for (const auto* d : {BeginFileUploadRequest::descriptor(), GetFileUploadRequest::descriptor(),
                        CancelFileUploadRequest::descriptor()}) {
    EXPECT_EQ(d->field_count(), 6) << d->name();
    EXPECT_EQ(d->FindFieldByName("sha256")->number(), 6) << d->name();
  }
  // The four upload responses are one wire shape.
  for (const auto* d : {ImportFileChunkResponse::descriptor(), GetFileUploadResponse::descriptor(),
                        CancelFileUploadResponse::descriptor(), FileUploadResponse::descriptor()}) {
    // Must hold before field(5), the sixth declared field, is read.
    ASSERT_EQ(d->field_count(), 6) << d->name();
    // Descriptors are unique within their pool, so comparing pointers is enough to prove the type
    // is SourceSetup.
    EXPECT_EQ(d->field(5)->message_type(), SourceSetup::descriptor()) << d->name();
  }
}

TEST(IntegrationsCensus, WireEdgeCases) {
  // A kind number outside the table survives a round trip.
  CheckStoredMetadataAccessRequest req;
  // 0x28 is 5 * 8 + 0, field 5 as a varint, and 0x07 is its value. Proto3 enums are open, so
  // parsing keeps the unlisted 7 instead of rejecting it or moving it to the unknown fields.
  ASSERT_TRUE(req.ParseFromString(std::string("\x28\x07", 2)));
  EXPECT_EQ(static_cast<int>(req.kind()), 7);
  EXPECT_EQ(req.SerializeAsString(), std::string("\x28\x07", 2));

  // An absent timestamp is absent, not the epoch.
  Connection never;
  // A message with no field set encodes to zero bytes, which is valid input for the parser.
  ASSERT_TRUE(never.ParseFromString(never.SerializeAsString()));
  EXPECT_FALSE(never.has_last_synced_at());

  // No response carries a credential's value.
  for (int m = 0; m < IntegrationsServiceDescriptor()->method_count(); ++m) {
    const auto* out = IntegrationsServiceDescriptor()->method(m)->output_type();
    EXPECT_EQ(out->FindFieldByName("value"), nullptr) << out->name();
  }
}

// Requests without fields encode to nothing and still reach their methods.
class EmptyRequestService final : public IntegrationsService::Service {
 public:
  grpc::Status GetCatalog(grpc::ServerContext*, const GetCatalogRequest* r,
                          GetCatalogResponse* out) override {
    // Records the size as the server decoded it; 0 shows that no field was added on the way.
    sizes.push_back(r->ByteSizeLong());
    out->set_large_file_import(true);
    return grpc::Status::OK;
  }
  grpc::Status ListConnections(grpc::ServerContext*, const ListConnectionsRequest* r,
                               ListConnectionsResponse*) override {
    sizes.push_back(r->ByteSizeLong());
    return grpc::Status::OK;
  }
  grpc::Status ListBuilds(grpc::ServerContext*, const ListBuildsRequest* r,
                          ListBuildsResponse*) override {
    // Recorded before the refusal, so the failing call still counts among the sizes.
    sizes.push_back(r->ByteSizeLong());
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no builds for you");
  }
  // Has no lock: the test makes its calls one after another and reads the list only after the last
  // has returned.
  std::vector<size_t> sizes;
};

TEST(IntegrationsClient, EmptyRequestsReachTheirMethodsAndStatusesPassUnchanged) {
  // Declared before the backend, so it is destroyed after it and outlives the server that holds
  // its address.
  EmptyRequestService svc;
  testing::FakeBackend backend;
  backend.AddService(&svc);
  // The service is registered before the start, and the test goes no further unless Start returns
  // a false value.
  ASSERT_FALSE(backend.Start());
  auto client = NewIntegrationsServiceClient(backend.Dial());

  EXPECT_EQ(GetCatalogRequest().SerializeAsString(), "");
  {
    // Each call gets its own ClientContext, since gRPC does not allow one to be reused.
    grpc::ClientContext cc;
    GetCatalogResponse resp;
    ASSERT_TRUE(client->GetCatalog(&cc, GetCatalogRequest(), &resp).ok());
    EXPECT_TRUE(resp.large_file_import());
  }
  {
    grpc::ClientContext cc;
    ListConnectionsResponse resp;
    ASSERT_TRUE(client->ListConnections(&cc, ListConnectionsRequest(), &resp).ok());
  }
  {
    grpc::ClientContext cc;
    ListBuildsResponse resp;
    grpc::Status st = client->ListBuilds(&cc, ListBuildsRequest(), &resp);
    // Both the code and the text must come through exactly as the handler set them.
    EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(st.error_message(), "no builds for you");
  }
  // Three entries show that each handler ran once, and the zeros that each request arrived empty.
  EXPECT_EQ(svc.sizes, (std::vector<size_t>{0, 0, 0}));
  // Paths have the gRPC form "/package.Service/Method" and are compared in call order.
  EXPECT_EQ(backend.methods(), (std::vector<std::string>{
                                   "/tessaron.integrations.v1.IntegrationsService/GetCatalog",
                                   "/tessaron.integrations.v1.IntegrationsService/ListConnections",
                                   "/tessaron.integrations.v1.IntegrationsService/ListBuilds"}));
}

}  // namespace
}  // namespace tessaron::integrations::v1
