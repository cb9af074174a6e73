/*
 * Drives DataCall and MemoryCall against scripted gRPC services on a fake backend, checking both
 * the JSON text that comes back and the request that reached the service. A test passes an
 * operation name and a request text; the gateway decodes the text and calls over the channel that
 * SetUp dialled; the service notes what it received in a shared Seen record and gives a fixed
 * answer. The test compares that answer, flattened to one string by errorOf, and in places reads
 * the record. The last test has no backend and shows which check wins when several would fail.
 */
#include "frontend/desktop/views/datacall.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "backend/services/datasets/api/datasets.grpc.pb.h"
#include "backend/services/integrations/api/integrations.grpc.pb.h"
#include "backend/services/memory/api/memory.grpc.pb.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::views {
namespace {

namespace is = integrations::v1;
namespace ds = datasets::v1;
namespace mv = memory::v1;

// What the scripted services saw last, under one lock.
struct Seen {
  // The service methods run on the gRPC server's threads while the test reads from its own, so the
  // two strings are written and read as a pair under this lock.
  std::mutex mu;
  std::string method;
  std::string request;  // the request's text form
  void Put(const std::string& m, const google::protobuf::Message& q) {
    std::lock_guard<std::mutex> lock(mu);
    method = m;
    // Unset fields don't appear in this text, so an exact comparison also shows that no other
    // field was sent.
    request = q.ShortDebugString();
  }
  std::string Get() {
    std::lock_guard<std::mutex> lock(mu);
    return method + " " + request;
  }
};

class Integrations final : public is::IntegrationsService::Service {
 public:
  explicit Integrations(Seen* seen) : seen_(seen) {}
  grpc::Status GetCatalog(grpc::ServerContext*, const is::GetCatalogRequest* q,
                          is::GetCatalogResponse* r) override {
    seen_->Put("GetCatalog", *q);
    // One field differs from its default, so the test can tell a value sent by the service from
    // the defaults the gateway writes out.
    r->set_github_oauth(true);
    return grpc::Status::OK;
  }
  grpc::Status SetConnectionState(grpc::ServerContext*, const is::SetConnectionStateRequest* q,
                                  is::SetConnectionStateResponse*) override {
    seen_->Put("SetConnectionState", *q);
    return grpc::Status::OK;
  }
  grpc::Status GetSetup(grpc::ServerContext*, const is::GetSetupRequest* q,
                        is::GetSetupResponse* r) override {
    seen_->Put("GetSetup", *q);
    // The id picks the outcome: "missing" fails, "s1" fills the setup, and any other id succeeds
    // with the setup left unset, which the gateway must write as null.
    if (q->id() == "missing") return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such setup");
    if (q->id() == "s1") {
      r->mutable_setup()->set_id("s1");
      r->mutable_setup()->set_revision(3);
    }
    return grpc::Status::OK;
  }
  grpc::Status ApplySetupAction(grpc::ServerContext*, const is::ApplySetupActionRequest* q,
                                is::ApplySetupActionResponse*) override {
    seen_->Put("ApplySetupAction", *q);
    return grpc::Status::OK;
  }
  grpc::Status ImportFile(grpc::ServerContext*, const is::ImportFileRequest* q,
                          is::ImportFileResponse*) override {
    seen_->Put("ImportFile", is::ImportFileRequest());  // the content is too long to keep
    (void)q;
    return grpc::Status::OK;
  }

 private:
  Seen* seen_;
};

class Datasets final : public ds::DatasetsService::Service {
 public:
  explicit Datasets(Seen* seen) : seen_(seen) {}
  grpc::Status QueryRecords(grpc::ServerContext*, const ds::QueryRecordsRequest* q,
                            ds::QueryRecordsResponse* r) override {
    seen_->Put("QueryRecords", *q);
    r->set_next_after("n2");
    return grpc::Status::OK;
  }

 private:
  Seen* seen_;
};

class Memory final : public mv::MemoryService::Service {
 public:
  explicit Memory(Seen* seen) : seen_(seen) {}
  grpc::Status ListBriefs(grpc::ServerContext*, const mv::ListBriefsRequest* q,
                          mv::ListBriefsResponse*) override {
    seen_->Put("ListBriefs", *q);
    return grpc::Status::OK;
  }
  grpc::Status PutDataNote(grpc::ServerContext*, const mv::PutDataNoteRequest* q,
                           mv::PutDataNoteResponse*) override {
    seen_->Put("PutDataNote", *q);
    return grpc::Status::OK;
  }

 private:
  Seen* seen_;
};

class DataCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&integrations_);
    backend_.AddService(&datasets_);
    backend_.AddService(&memory_);
    // Leaves ample room for the import-file test, whose 5 MiB of JSON text decodes to about 3.9
    // million bytes of content.
    backend_.SetMaxMessageSize(16 * 1024 * 1024);
    // Start gives back an error that tests false when there is none. On failure the assertion
    // leaves SetUp here, before Dial.
    ASSERT_FALSE(backend_.Start());
    deps_.conn = backend_.Dial();
  }

  // The declaration order matters: the services keep a pointer to seen_, so it comes first, and
  // backend_ follows the services so that it is destroyed before the objects it was given pointers
  // to.
  Seen seen_;
  Integrations integrations_{&seen_};
  Datasets datasets_{&seen_};
  Memory memory_{&seen_};
  tessaron::testing::FakeBackend backend_;
  DataDeps deps_;
};

std::string errorOf(const core::Result<std::string>& r) {
  // The "ok: " prefix keeps a successful answer from being mistaken for an error with the same
  // text.
  return r.ok() ? "ok: " + *r : r.error().text();
}

TEST_F(DataCallTest, OperationsAndEncoding) {
  struct Case {
    std::string operation, request, want;
  } cases[] = {
      {"Catalog", "{}", kUnknownDataOperation},
      {"catalog", "{}",
       "ok: {\"connectors\":[],\"githubOauth\":true,\"automaticWebhooks\":false,"
       "\"fileImport\":false,\"inboundWebhooks\":false,\"largeFileImport\":false,"
       "\"boxOauth\":false}"},
      {"state", R"({"id":"c1","paused":true})", "ok: {}"},
      {"get-setup", R"({"id":"s1"})",
       "ok: {\"setup\":{\"id\":\"s1\",\"revision\":\"3\",\"documentJson\":\"\","
       "\"updatedAt\":null}}"},
      {"get-setup", R"({"id":"none"})", "ok: {\"setup\":null}"},
      {"get-setup", R"({"id":"missing"})", "rpc error: code = NotFound desc = no such setup"},
      {"query", R"({"datasetId":"d1","debug":true})", "invalid data request"},
      {"query", "", "invalid data request"},
      {"query", "[]", "invalid data request"},
      {"query", R"({"dataset_id":"d1","limit":5})",
       "ok: {\"recordsJson\":\"\",\"nextAfter\":\"n2\",\"freshAt\":null}"},
      {"nope", "{}", kUnknownDataOperation},
  };
  // The cases fix that names are case-sensitive, that an empty text is not read as "{}", that an
  // unknown key is refused, that both key spellings are accepted, and that a 64-bit revision of 3
  // is answered as the text "3".
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(DataCall(deps_, c.operation, c.request)), c.want)
        << c.operation << " " << c.request;
  }
  ASSERT_TRUE(DataCall(deps_, "query", R"({"dataset_id":"d1","limit":5})").ok());
  EXPECT_EQ(seen_.Get(), "QueryRecords dataset_id: \"d1\" limit: 5");
}

TEST_F(DataCallTest, SixtyFourBitValuesAsNumbersOrText) {
  // A 64-bit integer may arrive as a JSON number or as text; both must give the same message
  // field.
  for (const char* revision : {"3", "\"3\""}) {
    std::string request = std::string(R"({"id":"s1","expectedRevision":)") + revision +
                          R"(,"action":"SETUP_ACTION_BUILD"})";
    ASSERT_TRUE(DataCall(deps_, "setup-action", request).ok()) << request;
    EXPECT_EQ(seen_.Get(),
              "ApplySetupAction id: \"s1\" expected_revision: 3 action: SETUP_ACTION_BUILD");
  }
}

TEST_F(DataCallTest, SizeLimitsComeBeforeTheName) {
  // A 5 MiB request text: Base64 content padded to the size.
  std::string head = R"({"id":"s1","content":")";
  std::string tail = "\"}";
  // With 22 bytes of head and 2 of tail, 5,242,856 bytes are left for the content. Base64 without
  // padding needs a multiple of 4, which the next line ensures.
  size_t body = 5 * 1048576 - head.size() - tail.size();
  body -= body % 4;
  std::string five = head + std::string(body, 'A') + tail;
  // The same text lies between the two limits: under the 6 MiB of import-file, over the 1 MiB of
  // the other operations.
  EXPECT_EQ(errorOf(DataCall(deps_, "import-file", five)), "ok: {\"setup\":null}");
  EXPECT_EQ(errorOf(DataCall(deps_, "setup-action", five)), kRequestTooLarge);

  // Blanks alone are not valid JSON, so getting the size error shows that the size is checked
  // before decoding.
  std::string over(kImportFileRequestBytes + 1, ' ');
  EXPECT_EQ(errorOf(DataCall(deps_, "import-file", over)), kRequestTooLarge);
  // A text of exactly the limit passes, so the unknown name is reported; one byte more and the
  // size error comes first, even for a name that isn't in the table.
  std::string atLimit(kDataRequestBytes, ' ');
  EXPECT_EQ(errorOf(DataCall(deps_, "nope", atLimit)), kUnknownDataOperation);
  EXPECT_EQ(errorOf(DataCall(deps_, "nope", atLimit + " ")), kRequestTooLarge);
}

TEST_F(DataCallTest, MemoryOperations) {
  struct Case {
    std::string operation, request, want;
  } cases[] = {
      {"list-briefs", "{}", "ok: {}"},
      {"List-Briefs", "{}", kUnknownMemoryOperation},
      {"put-note", R"({"id":"n1","request_id":"r1","expected_version":"2"})", "ok: {}"},
      {"put-note", R"({"id":"n1","requestId":"r1","expectedVersion":2})", "ok: {}"},
      {"put-note", R"({"id":"n1","debug":1})", "invalid memory request"},
      {"list-briefs", std::string(kDataRequestBytes + 1, ' '), kRequestTooLarge},
      {"LIST-BRIEFS", std::string(kDataRequestBytes + 1, ' '), kRequestTooLarge},
  };
  // Here an empty response is "{}", since defaults are left out, and the size check again precedes
  // the name check, as the "LIST-BRIEFS" case shows.
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(MemoryCall(deps_, c.operation, c.request)), c.want) << c.operation;
  }
  ASSERT_TRUE(MemoryCall(deps_, "put-note", R"({"id":"n1","requestId":"r1"})").ok());
  EXPECT_EQ(seen_.Get(), "PutDataNote id: \"n1\" request_id: \"r1\"");
}

TEST(DataCallNoBackend, EveryOperationAsksForAConnection) {
  DataDeps deps;
  for (const char* op : {"catalog", "import-file", "nope"}) {
    // 7,000,000 blanks exceed even the import-file limit and "nope" is no operation, yet the
    // missing connection is what gets reported.
    EXPECT_EQ(errorOf(DataCall(deps, op, std::string(7'000'000, ' '))), kConnectToManageData);
    EXPECT_EQ(errorOf(MemoryCall(deps, op, "{}")), kConnectToManageMemory);
  }
  // The mock pilot answers before anything else is looked at.
  deps.mock = [](std::string_view op) { return std::string(op) + "!"; };
  // The connection is still null, the name has the wrong case and the request isn't JSON; the
  // mock's answer comes back regardless.
  EXPECT_EQ(errorOf(DataCall(deps, "Catalog", "not json")), "ok: Catalog!");
}

}  // namespace
}  // namespace tessaron::views
