// The views schema held to its contract: the descriptor census, the route table, open
// enumerations and oneofs, and the client's message-size rules on a real loopback server.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "backend/services/dashboards/api/v2/views_routes.h"

namespace tessaron::dashboards::v2 {
namespace {

using google::protobuf::MethodDescriptor;

// The three call shapes the service uses. There is no value for a stream from the client alone, so
// the census maps client streaming to `kBidi` and then checks separately that the server streams
// too.
enum class Kind { kUnary, kServer, kBidi };

struct MethodRow {
  const char* name;
  Kind kind;
};

// The expected methods in the order of the service's descriptor. The census compares by index, so
// a new method belongs at its place in the schema and not at the end. The route test reads the
// same table to find the streams. It holds 44 unary, 4 server-streaming and 2 two-way methods.
const MethodRow kMethods[] = {
    {"GetStoredMutationReceipt", Kind::kUnary},
    {"CheckStoredDocumentAccess", Kind::kUnary},
    {"QueryWorkbook", Kind::kUnary},
    {"InviteDashboard", Kind::kUnary},
    {"ListDashboardInvitations", Kind::kUnary},
    {"CancelDashboardInvitation", Kind::kUnary},
    {"AcceptDashboardInvitation", Kind::kUnary},
    {"GetAccessInbox", Kind::kUnary},
    {"MarkAccessRead", Kind::kUnary},
    {"DeliverAccessEmails", Kind::kUnary},
    {"PreviewDocument", Kind::kUnary},
    {"ListFileVersions", Kind::kUnary},
    {"DownloadFile", Kind::kServer},
    {"RefreshFileView", Kind::kUnary},
    {"RunFileWork", Kind::kUnary},
    {"RenameDocument", Kind::kUnary},
    {"SetDocumentTrash", Kind::kUnary},
    {"SetFolderTrash", Kind::kUnary},
    {"ListTrash", Kind::kUnary},
    {"ListHome", Kind::kUnary},
    {"SetHomePin", Kind::kUnary},
    {"SetCompanyHome", Kind::kUnary},
    {"CreateViewFromFile", Kind::kUnary},
    {"AttachFile", Kind::kUnary},
    {"TransferDocument", Kind::kBidi},
    {"ComposeDocumentViaTunnel", Kind::kBidi},
    {"ComposeDocumentStream", Kind::kServer},
    {"ListLibrary", Kind::kUnary},
    {"GetDocumentData", Kind::kUnary},
    {"DeleteDocument", Kind::kUnary},
    {"CleanupDeletedDocuments", Kind::kUnary},
    {"GetDocument", Kind::kUnary},
    {"PutDocument", Kind::kUnary},
    {"RevertDocument", Kind::kUnary},
    {"EditDashboard", Kind::kUnary},
    {"ApplyWorkbookOperation", Kind::kUnary},
    {"PutFolder", Kind::kUnary},
    {"DeleteFolder", Kind::kUnary},
    {"SetFolderSharing", Kind::kUnary},
    {"MoveDocument", Kind::kUnary},
    {"ComposeDocument", Kind::kUnary},
    {"SetSharing", Kind::kUnary},
    {"AddComment", Kind::kUnary},
    {"SetSchedule", Kind::kUnary},
    {"ListHistory", Kind::kUnary},
    {"BeginDocumentUpload", Kind::kUnary},
    {"PutDocumentUploadChunk", Kind::kUnary},
    {"CommitDocumentUpload", Kind::kServer},
    {"AbortDocumentUpload", Kind::kUnary},
    {"DownloadDocument", Kind::kServer},
};

// Walks the generated descriptor, so a method, message, enumeration or import added to the schema
// fails here until the tables and counts are changed with it.
TEST(ViewsCensus, FileMessagesEnumAndMethodsInOrder) {
  const google::protobuf::ServiceDescriptor* service = ViewsServiceDescriptor();
  ASSERT_NE(service, nullptr);
  const google::protobuf::FileDescriptor* file = service->file();
  EXPECT_EQ(file->package(), "tessaron.dashboards.v2");
  EXPECT_EQ(file->name(), "backend/services/dashboards/api/v2/views.proto");
  std::set<std::string> deps;
  // Collected into a set because the order of imports does not matter, while an additional or
  // dropped one does.
  for (int i = 0; i < file->dependency_count(); ++i) deps.insert(file->dependency(i)->name());
  EXPECT_EQ(deps, (std::set<std::string>{"google/api/annotations.proto",
                                         "google/protobuf/timestamp.proto"}));
  // The sum of what is checked below: 50 methods with a request and a response each make 100
  // messages, and the six loose ones bring it to 106.
  EXPECT_EQ(file->message_type_count(), 106);
  ASSERT_EQ(file->enum_type_count(), 1);
  const google::protobuf::EnumDescriptor* part = file->enum_type(0);
  EXPECT_EQ(part->name(), "DocumentUploadPart");
  // The values are read by index below, so a wrong count has to end the test first. Their order is
  // part of the check, with the unspecified value in front.
  ASSERT_EQ(part->value_count(), 3);
  EXPECT_EQ(part->value(0)->name(), "DOCUMENT_UPLOAD_PART_UNSPECIFIED");
  EXPECT_EQ(part->value(1)->name(), "DOCUMENT_UPLOAD_PART_CONTENT");
  EXPECT_EQ(part->value(2)->name(), "DOCUMENT_UPLOAD_PART_ORIGINAL");

  // Guards the loop, which indexes both the descriptor and `kMethods` up to 50.
  ASSERT_EQ(service->method_count(), 50);
  EXPECT_EQ(service->full_name(), "tessaron.dashboards.v2.ViewsService");
  std::set<std::string> paired;
  for (int i = 0; i < 50; ++i) {
    const MethodDescriptor* m = service->method(i);
    SCOPED_TRACE(m->name());
    EXPECT_EQ(m->name(), kMethods[i].name);
    // Request and response types are named after their method. With distinct method names this
    // also means that no two methods share a message, which the count of 106 relies on.
    EXPECT_EQ(m->input_type()->name(), m->name() + "Request");
    EXPECT_EQ(m->output_type()->name(), m->name() + "Response");
    // Client streaming is tested first, so a two-way method is not taken for a server stream,
    // although it streams from the server as well.
    Kind kind = m->client_streaming()   ? Kind::kBidi
                : m->server_streaming() ? Kind::kServer
                                        : Kind::kUnary;
    EXPECT_EQ(kind, kMethods[i].kind);
    if (kind == Kind::kBidi) {
      // Without this check a method that streams from the client alone would pass as `kBidi`.
      EXPECT_TRUE(m->server_streaming());
    }
    paired.insert(m->input_type()->name());
    paired.insert(m->output_type()->name());
  }
  // Messages that are no method's direct request or response: parts nested in others, such as the
  // upload metadata. Naming them catches a stray message that the total alone could hide if
  // another had been removed.
  std::set<std::string> loose;
  for (int i = 0; i < file->message_type_count(); ++i) {
    if (!paired.count(file->message_type(i)->name())) loose.insert(file->message_type(i)->name());
  }
  EXPECT_EQ(loose, (std::set<std::string>{"DashboardInvitation", "AccessNotice",
                                          "InferenceHeartbeat", "FileUploadMetadata",
                                          "ImportFileRequest", "DocumentDownloadHeader"}));
  // 50 methods less the six streams.
  EXPECT_EQ(ViewsUnaryMethods().size(), 44u);
  EXPECT_EQ(ViewsMethodName("TransferDocument"),
            "/tessaron.dashboards.v2.ViewsService/TransferDocument");
}

// Field numbers are what identifies a field on the wire, so changing one breaks peers built from
// the earlier schema even though the code still compiles. This pins name, number and oneof
// membership together.
TEST(ViewsCensus, TransferFrameFieldNumbers) {
  const google::protobuf::Descriptor* d = TransferDocumentRequest::descriptor();
  struct Row {
    const char* field;
    int number;
    // Whether the field is a member of a oneof. `import_file` is, although its number, 9, comes
    // after `content_chunk`, so membership cannot be read from the numbers.
    bool in_command;
  };
  const Row rows[] = {{"get", 1, true},
                      {"put", 2, true},
                      {"revert", 3, true},
                      {"compose", 4, true},
                      {"sharing", 5, true},
                      {"comment", 6, true},
                      {"schedule", 7, true},
                      {"content_chunk", 8, false},
                      {"import_file", 9, true},
                      {"original_chunk", 10, false},
                      {"tunnel_inference", 11, false},
                      {"inference_response", 12, false},
                      {"inference_status", 13, false},
                      {"inference_policy_version", 14, false}};
  // Together with the 14 distinct names found below, this count leaves no room for a field the
  // table does not list.
  ASSERT_EQ(d->field_count(), 14);
  for (const Row& r : rows) {
    const google::protobuf::FieldDescriptor* f = d->FindFieldByName(r.field);
    ASSERT_NE(f, nullptr) << r.field;
    EXPECT_EQ(f->number(), r.number) << r.field;
    // `containing_oneof` also reports the synthetic oneof behind a proto3 `optional` field, so
    // marking one of the plain fields optional would fail here as well.
    EXPECT_EQ(f->containing_oneof() != nullptr, r.in_command) << r.field;
  }
  const google::protobuf::Descriptor* resp = TransferDocumentResponse::descriptor();
  EXPECT_EQ(resp->FindFieldByName("inference_organization_id")->number(), 3);
  EXPECT_EQ(ComposeDocumentStreamResponse::descriptor()->oneof_decl(0)->name(), "event");
}

// Three properties that callers lean on when peers differ in age or set fields twice: unknown
// enumeration values survive, a later oneof member replaces the earlier one, and this still holds
// after a round trip.
TEST(ViewsCensus, OpenEnumAndOneofs) {
  PutDocumentUploadChunkRequest chunk;
  // 42 is not a declared value. A proto3 enumeration is open, so parsing keeps the number as it is
  // instead of turning it into the unspecified value, and writing the message again gives the same
  // bytes.
  chunk.set_part(static_cast<DocumentUploadPart>(42));
  PutDocumentUploadChunkRequest back;
  ASSERT_TRUE(back.ParseFromString(chunk.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.part()), 42);
  EXPECT_EQ(back.SerializeAsString(), chunk.SerializeAsString());

  BeginDocumentUploadRequest begin;
  EXPECT_EQ(begin.command_case(), BeginDocumentUploadRequest::COMMAND_NOT_SET);
  begin.mutable_put()->set_id("d");
  // Setting a second member of the oneof clears the first, so the put and its id are gone after
  // this line. Code that fills a command has to choose one member and stay with it.
  begin.mutable_import_file()->mutable_document()->set_id("d");
  EXPECT_FALSE(begin.has_put());
  EXPECT_EQ(begin.command_case(), BeginDocumentUploadRequest::kImportFile);

  DownloadDocumentResponse frame;
  frame.mutable_header()->set_size(3);
  // The chunk replaces the header in memory, before anything is serialized; the decoded frame
  // therefore shows the chunk alone. Header and data need separate frames.
  frame.set_document_chunk("abc");
  DownloadDocumentResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(frame.SerializeAsString()));
  EXPECT_FALSE(decoded.has_header());
  EXPECT_EQ(decoded.document_chunk(), "abc");
}

// One expected route. `body` is `*` when the request is read from the HTTP body and empty when
// there is none; `query` then names the fields the route takes from the query string.
struct RouteRow {
  const char* method;
  const char* http;
  const char* tmpl;
  const char* body;
  std::vector<std::string> query;
};

TEST(ViewsRoutesTest, TableOfThirtyRoutesInMethodOrder) {
  // In the order of the service's methods, skipping those without a route. The last part of a path
  // need not match the method name: `RunFileWork` is reached through `:run-file-report`. The two
  // deletes have no body, so their version and request id are query fields.
  const std::vector<RouteRow> want = {
      {"QueryWorkbook", "POST", "/v2/views/documents/{id}:query-workbook", "*", {}},
      {"PreviewDocument", "GET", "/v2/views/documents/{id}/preview", "", {}},
      {"ListFileVersions", "GET", "/v2/views/documents/{id}/file-versions", "", {}},
      {"RefreshFileView", "POST", "/v2/views/documents/{id}:refresh-file", "*", {}},
      {"RunFileWork", "POST", "/v2/views/documents/{source_id}:run-file-report", "*", {}},
      {"RenameDocument", "PUT", "/v2/views/documents/{id}/name", "*", {}},
      {"SetDocumentTrash", "PUT", "/v2/views/documents/{id}/trash", "*", {}},
      {"SetFolderTrash", "PUT", "/v2/views/folders/{id}/trash", "*", {}},
      {"ListTrash", "GET", "/v2/views/trash", "", {}},
      {"ListHome", "GET", "/v2/views/home", "", {}},
      {"SetHomePin", "PUT", "/v2/views/documents/{id}/home", "*", {}},
      {"SetCompanyHome", "PUT", "/v2/views/company-home", "*", {}},
      {"CreateViewFromFile", "POST", "/v2/views/documents/{id}:from-file", "*", {}},
      {"AttachFile", "PUT", "/v2/views/documents/{id}/files/{source_id}", "*", {}},
      {"ListLibrary", "GET", "/v2/views/library", "", {"surface"}},
      {"GetDocumentData", "GET", "/v2/views/documents/{id}/data", "", {"refresh", "saved"}},
      {"DeleteDocument",
       "DELETE",
       "/v2/views/documents/{id}",
       "",
       {"expected_version", "request_id"}},
      {"GetDocument", "GET", "/v2/views/documents/{id}", "", {"metadata_only"}},
      {"PutDocument", "PUT", "/v2/views/documents/{id}", "*", {}},
      {"RevertDocument", "POST", "/v2/views/documents/{id}:revert", "*", {}},
      {"ApplyWorkbookOperation", "POST", "/v2/views/documents/{id}:operation", "*", {}},
      {"PutFolder", "PUT", "/v2/views/folders/{id}", "*", {}},
      {"DeleteFolder",
       "DELETE",
       "/v2/views/folders/{id}",
       "",
       {"surface", "expected_version", "request_id"}},
      {"SetFolderSharing", "PUT", "/v2/views/folders/{id}/sharing", "*", {}},
      {"MoveDocument", "PUT", "/v2/views/documents/{id}/placement", "*", {}},
      {"ComposeDocument", "POST", "/v2/views/documents/{id}:compose", "*", {}},
      {"SetSharing", "PUT", "/v2/views/documents/{id}/sharing", "*", {}},
      {"AddComment", "POST", "/v2/views/documents/{id}/comments", "*", {}},
      {"SetSchedule", "PUT", "/v2/views/documents/{id}/schedule", "*", {}},
      {"ListHistory", "GET", "/v2/views/documents/{id}/history", "", {}},
  };
  const std::vector<ViewsRoute>& routes = ViewsRoutes();
  // Checked before the loop, which reads both lists by the same index.
  ASSERT_EQ(routes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].method);
    EXPECT_EQ(routes[i].method, want[i].method);
    EXPECT_EQ(routes[i].verb, want[i].http);
    EXPECT_EQ(routes[i].tmpl, want[i].tmpl);
    EXPECT_EQ(routes[i].body, want[i].body);
    // A comparison of vectors, so the order of the query fields counts as well as their names.
    EXPECT_EQ(routes[i].query_fields, want[i].query);
  }
}

TEST(ViewsRoutesTest, MatchingCases) {
  struct Case {
    const char* http;
    const char* path;
    const char* method;  // nullptr: no route
    std::map<std::string, std::string> bound;
  };
  // The misses mark the edges of matching. An id does not take in a suffix: a GET of
  // `d1:operation` finds no route instead of a document with that id. An id does not span a slash,
  // as in `a/b:revert`, and may not be empty, as in `/:revert`. A known path with the wrong verb
  // also finds nothing, as with a GET of `d1/home`.
  const Case cases[] = {
      {"GET", "/v2/views/documents/d1", "GetDocument", {{"id", "d1"}}},
      {"PUT", "/v2/views/documents/d1", "PutDocument", {{"id", "d1"}}},
      {"DELETE", "/v2/views/documents/d1", "DeleteDocument", {{"id", "d1"}}},
      {"PUT", "/v2/views/folders/f1", "PutFolder", {{"id", "f1"}}},
      {"DELETE", "/v2/views/folders/f1", "DeleteFolder", {{"id", "f1"}}},
      {"POST", "/v2/views/documents/s1:run-file-report", "RunFileWork", {{"source_id", "s1"}}},
      {"PUT", "/v2/views/documents/v1/files/s1", "AttachFile", {{"id", "v1"}, {"source_id", "s1"}}},
      {"POST", "/v2/views/documents/d1:revert", "RevertDocument", {{"id", "d1"}}},
      {"POST", "/v2/views/documents/d1:query-workbook", "QueryWorkbook", {{"id", "d1"}}},
      {"POST", "/v2/views/documents/d1:operation", "ApplyWorkbookOperation", {{"id", "d1"}}},
      {"GET", "/v2/views/documents/d1:query-workbook", nullptr, {}},
      {"GET", "/v2/views/documents/d1:operation", nullptr, {}},
      {"GET", "/v2/views/documents/d1/home", nullptr, {}},
      {"GET", "/v2/views/home", "ListHome", {}},
      {"PUT", "/v2/views/documents/d1/home", "SetHomePin", {{"id", "d1"}}},
      {"POST", "/v2/views/documents/a/b:revert", nullptr, {}},
      {"POST", "/v2/views/documents/:revert", nullptr, {}},
      {"POST", "/v2/views/documents/d1:run-file-work", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.http) + " " + c.path);
    auto m = MatchViewsRoute(c.http, c.path);
    if (c.method == nullptr) {
      EXPECT_FALSE(m.has_value());
      // There is no match to look into, so the checks below, which read it, are skipped.
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->method, c.method);
    // Compares the whole map, so a variable that is absent, misnamed or additional fails too.
    // `AttachFile` binds two: `v1` as `id` and `s1` as `source_id`.
    EXPECT_EQ(m->bound, c.bound);
  }
  // Every stream, and the other gRPC-only methods, has no route.
  std::set<std::string> routed;
  // Gathers the method names into a set, so the count below is of methods with a route and not of
  // routes.
  for (const ViewsRoute& r : ViewsRoutes()) routed.insert(r.method);
  for (const MethodRow& m : kMethods) {
    if (m.kind != Kind::kUnary) {
      EXPECT_FALSE(routed.count(m.name)) << m.name;
    }
  }
  // 50 methods less 30 routed ones: the six streams and 14 unary methods that can be reached over
  // gRPC alone.
  EXPECT_EQ(50 - routed.size(), 20u);
}

// Adds nothing to the fixture; it gives the client's size tests a suite name of their own.
class ViewsClientTest : public test::ViewsFixture {};

// Pins the limit from both sides: a request of exactly `kViewsUnaryMessageBytes` passes, and one
// byte more is refused. What counts is the serialized message, not the length of the content in
// it.
TEST_F(ViewsClientTest, UnaryRequestOverEightMiBIsRefusedBeforeSending) {
  // Counts the calls that reach the handler, so the test can tell a refusal by the client from one
  // by the server.
  int puts = 0;
  views_.put = [&](const PutDocumentRequest&, PutDocumentResponse* r) {
    ++puts;
    r->set_document_json("{}");
    return grpc::Status::OK;
  };
  PutDocumentRequest request;
  request.set_id("d");
  // Fill to exactly the limit, then one byte more.
  request.set_content_json(std::string(kViewsUnaryMessageBytes - 8, 'x'));
  // The 8 bytes held back leave room for the id and for the tags and lengths of both fields; the
  // loop adds whatever that estimate left over, one byte at a time. The assertion after it catches
  // an estimate that was too small, which the loop could not repair.
  while (request.ByteSizeLong() < static_cast<size_t>(kViewsUnaryMessageBytes)) {
    request.mutable_content_json()->push_back('x');
  }
  ASSERT_EQ(request.ByteSizeLong(), static_cast<size_t>(kViewsUnaryMessageBytes));
  {
    // A `ClientContext` serves a single call, so each call here gets a new one.
    grpc::ClientContext ctx;
    PutDocumentResponse r;
    EXPECT_TRUE(client_->PutDocument(&ctx, request, &r).ok());
  }
  request.mutable_content_json()->push_back('x');
  grpc::ClientContext ctx;
  PutDocumentResponse r;
  grpc::Status s = client_->PutDocument(&ctx, request, &r);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // Both counts still stand at the first call: the larger request was refused by the client and
  // did not reach the backend.
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(backend_.methods().size(), 1u);
}

TEST_F(ViewsClientTest, UnaryRepliesMayReachEightMiBAndNoMore) {
  // Captured by reference, so one handler serves both calls, and the test sets the reply's length
  // between them.
  size_t size = 0;
  views_.library = [&](const ListLibraryRequest&, ListLibraryResponse* r) {
    r->set_library_json(std::string(size, ' '));
    return grpc::Status::OK;
  };
  // gRPC's default receive limit is 4 MiB, so this reply gets through only if the client has
  // raised the limit for the method.
  size = 6 * 1024 * 1024;  // past the usual 4 MiB
  {
    grpc::ClientContext ctx;
    ListLibraryResponse r;
    EXPECT_TRUE(client_->ListLibrary(&ctx, ListLibraryRequest(), &r).ok());
  }
  // The JSON text alone is one byte over the limit, and the field's tag and length add a few more.
  // The handler itself returns OK, so the error below comes from the size.
  size = kViewsUnaryMessageBytes + 1;
  grpc::ClientContext ctx;
  ListLibraryResponse r;
  EXPECT_EQ(client_->ListLibrary(&ctx, ListLibraryRequest(), &r).error_code(),
            grpc::StatusCode::RESOURCE_EXHAUSTED);
}

TEST_F(ViewsClientTest, OtherMethodsKeepTheUsualReceiveLimit) {
  views_.download = [](grpc::ServerContext*, const DownloadFileRequest&,
                       grpc::ServerWriter<DownloadFileResponse>* w) {
    DownloadFileResponse f;
    // 5 MiB lies between the two limits: over the 4 MiB default, under the 8 MiB of the unary
    // methods. Were the raised limit applied to the whole channel, this frame would be received.
    f.set_chunk(std::string(5 * 1024 * 1024, 'x'));
    w->Write(f);
    return grpc::Status::OK;
  };
  grpc::ClientContext ctx;
  auto reader = client_->DownloadFile(&ctx, DownloadFileRequest());
  DownloadFileResponse f;
  // A failed `Read` says just that no further frame came, which is also how a normal end looks.
  // The status from `Finish` tells the two apart, so both are checked.
  EXPECT_FALSE(reader->Read(&f));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
}

}  // namespace
}  // namespace tessaron::dashboards::v2
