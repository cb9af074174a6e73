// The request record as the interface sends it, the sentence table and the file-name rule.
#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {
namespace {

core::Error StatusErr(grpc::StatusCode code, const std::string& message) {
  return grpccall::StatusError(grpc::Status(code, message));
}

TEST(ViewsRequestTest, ReadsTheInterfacesKeysAndIgnoresOthers) {
  auto r = DecodeViewsRequest(R"({
    "action": "put", "id": "doc-1", "request_id": "r-1", "surface": "views", "kind": "workbook",
    "title": "Budget", "content": {"sheets": [1, 2]}, "expected_version": 7, "save": true,
    "folder_id": "f", "chunk_data": ")" +
                              core::Base64Encode(std::string("a\0b", 3)) +
                              R"(", "chunk_offset": 1048576, "sharing": null,
    "content_upload_handle": "h", "apply_changes": true, "something_new": [1]})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Action, "put");
  EXPECT_EQ(r->ID, "doc-1");
  EXPECT_EQ(r->Title, "Budget");
  EXPECT_EQ(r->Content, R"({"sheets":[1,2]})");
  EXPECT_EQ(r->ExpectedVersion, 7);
  EXPECT_TRUE(r->Save);
  EXPECT_EQ(r->ChunkData, std::string("a\0b", 3));
  EXPECT_EQ(r->ChunkOffset, 1048576);
  EXPECT_EQ(r->Sharing, "");  // null is absent
  EXPECT_EQ(r->ContentUploadHandle, "h");
  EXPECT_TRUE(r->ApplyChanges);
  EXPECT_EQ(r->Email, "");  // missing keys keep the zero value

  // What the record gives back reads as the same record.
  auto again = DecodeViewsRequest(core::WriteJsonOrNull(ToJson(*r)));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*again)), core::WriteJsonOrNull(ToJson(*r)));
}

TEST(ViewsRequestTest, AMemberOfTheWrongTypeIsRefusedByName) {
  for (const char* text : {R"({"action": 1})", R"({"expected_version": "7"})", R"({"save": "yes"})",
                           R"({"chunk_data": "not base64!"})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeViewsRequest(text).ok());
  }
  EXPECT_NE(DecodeViewsRequest(R"({"file_size": 1.5})").error().text().find("file_size"),
            std::string::npos);
}

TEST(ViewsResponseTest, StatusesBecomeTheirSentences) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    std::string want;
  };
  const std::vector<Case> cases = {
      {grpc::StatusCode::INVALID_ARGUMENT, "title too long", "title too long"},
      {grpc::StatusCode::NOT_FOUND, "document not found", "document not found"},
      {grpc::StatusCode::ALREADY_EXISTS, "exists", "exists"},
      {grpc::StatusCode::PERMISSION_DENIED, "not shared", "not shared"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "quota", "quota"},
      {grpc::StatusCode::FAILED_PRECONDITION, "version changed", "version changed"},
      {grpc::StatusCode::ABORTED, "", ""},
      {grpc::StatusCode::UNAUTHENTICATED, "token expired", kSignInAgain},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "late", kServiceFailed},
      {grpc::StatusCode::INTERNAL, "boom", kServiceFailed},
      {grpc::StatusCode::UNAVAILABLE, "organization switching in progress", kServiceFailed},
      {grpc::StatusCode::UNIMPLEMENTED, "no", kServiceFailed},
      {grpc::StatusCode::CANCELLED, "gone", kServiceFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = viewsResponse(R"({"id":"x"})", StatusErr(c.code, c.message));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), c.want);
  }
  // A sentence made on the desktop passes as it stands; a value must be one JSON text.
  EXPECT_EQ(viewsResponse("", core::Error::New(kUploadExpired)).error().text(), kUploadExpired);
  for (const char* bad : {"", "{", "{} {}", "\xEF\xBB\xBF{}"}) {
    EXPECT_EQ(viewsResponse(bad, core::Error()).error().text(), kInvalidResponse) << bad;
  }
  EXPECT_EQ(*viewsResponse(R"({"id":"x"})", core::Error()), R"({"id":"x"})");
}

TEST(ViewsResponseTest, MetadataKeepsGoneAndUnsharedAsStatusErrors) {
  core::Error gone = goneMetadata("metadata", StatusErr(grpc::StatusCode::NOT_FOUND, "deleted"));
  EXPECT_EQ(gone.text(), "rpc error: code = NotFound desc = deleted");
  EXPECT_EQ(grpccall::StatusCodeOf(
                goneMetadata("metadata", StatusErr(grpc::StatusCode::PERMISSION_DENIED, "x"))),
            grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_FALSE(goneMetadata("get", StatusErr(grpc::StatusCode::NOT_FOUND, "deleted")));
  EXPECT_FALSE(goneMetadata("metadata", StatusErr(grpc::StatusCode::INTERNAL, "x")));
}

TEST(WorkbookExportNameTest, TheRuleAndTheExtensionRepair) {
  struct Case {
    std::string name;
    int64_t length;
    bool open;
    std::string want;  // the accepted name, or the error text
  };
  const std::vector<Case> cases = {
      {"Q3 report.XLSX", 10, true, "Q3 report.XLSX"},
      {"chart.png", 10, true, kOnlyExcelOpens},
      {"chart.png", 10, false, "chart.png"},
      {"  folder/sub\\data.csv  ", 1, false, "data.csv"},
      {"notes.txt", 1, false, kExportNameRefused},
      {"", 1, false, kExportNameRefused},
      {".", 1, false, kExportNameRefused},
      {std::string(196, 'a') + ".csv", 1, false, std::string(196, 'a') + ".csv"},
      {std::string(197, 'a') + ".csv", 1, false, kExportNameRefused},
      {std::string("a\nb.csv"), 1, false, kExportNameRefused},
      {"data.json", 0, false, kExportNameRefused},
      {"data.json", 512'000'000, false, "data.json"},
      {"data.json", 512'000'001, false, kExportNameRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = workbookExportName(c.name, c.length, c.open);
    EXPECT_EQ(out.ok() ? *out : out.error().text(), c.want);
  }
  EXPECT_EQ(repairExtension("/home/u/summary", "data.csv"), "/home/u/summary.csv");
  EXPECT_EQ(repairExtension("/home/u/summary.CSV", "data.csv"), "/home/u/summary.CSV");
  EXPECT_EQ(repairExtension("/home/u/summary.txt", "data.csv"), "/home/u/summary.txt.csv");
  EXPECT_EQ(repairExtension("/home/u.v2/summary", "data.xlsx"), "/home/u.v2/summary.xlsx");
}

}  // namespace
}  // namespace tessaron::views
