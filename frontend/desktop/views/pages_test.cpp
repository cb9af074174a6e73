// Paged workbook responses: what is paged and what is not, reading the pages back across
// character boundaries, the two-per-owner limit, expiry and the fence on a manual clock, and the
// delivery check before every page.
#include <gtest/gtest.h>

#include "core/format.h"
#include "frontend/desktop/views/views_test_support.h"

namespace tessaron::views {
namespace {

using testing::GatewayFixture;
namespace v2 = dashboards::v2;
constexpr int64_t MiB = 1'048'576;

std::string Text(const core::Result<std::string>& r) { return r.ok() ? *r : r.error().text(); }

// A workbook response whose content is `content` (a JSON text), and saved content of its own.
std::string Workbook(const std::string& id, const std::string& content, const std::string& saved,
                     const std::string& kind = "workbook") {
  std::string out = "{\"id\":" + core::Format("%q", id) + ",\"kind\":\"" + kind +
                    "\",\"title\":\"Budget\",\"version\": 4,\n \"content\": " + content;
  if (!saved.empty()) out += ",\"saved_content\":" + saved;
  return out + "}";
}

// A JSON string of about n bytes.
std::string Padding(size_t n, char fill = 'x') { return "\"" + std::string(n, fill) + "\""; }

class PagesTest : public GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // The delivery check finds every document readable unless a test says otherwise.
    views_.Reply("GetDocument", "document_json: '{}'");
  }
  core::Json Pack(const std::string& response) {
    auto out = packViewsContent(MakeDeps(), response);
    EXPECT_TRUE(out.ok()) << out.error().text();
    if (!out.ok()) return nullptr;
    return *core::ParseJson(*out);
  }
  core::Result<std::string> Read(const std::string& handle, const std::string& field,
                                 int64_t offset) {
    ViewsRequest r;
    r.Action = "read-content";
    r.ContentHandle = handle;
    r.ContentField = field;
    r.ContentOffset = offset;
    return viewsContentPage(MakeDeps(), r);
  }
  core::Result<std::string> Close(const std::string& handle) {
    ViewsRequest r;
    r.Action = "close-content";
    r.ContentHandle = handle;
    return viewsContentPage(MakeDeps(), r);
  }
  // A member read back page by page from offset 0, as the interface reads it.
  std::string ReadAll(const std::string& handle, const std::string& field) {
    std::string out;
    int64_t offset = 0;
    for (int pages = 0; pages < 1000; ++pages) {
      auto page = Read(handle, field, offset);
      if (!page.ok()) {
        ADD_FAILURE() << page.error().text();
        return out;
      }
      core::Json p = *core::ParseJson(*page);
      out += p["chunk"].get<std::string>();
      offset = p["next_offset"].get<int64_t>();
      if (p["done"].get<bool>()) return out;
    }
    ADD_FAILURE() << "no end";
    return out;
  }
};

TEST_F(PagesTest, ALargeWorkbookWithEqualContentsKeepsOnePage) {
  const std::string content = "{\"sheets\":[" + Padding(static_cast<size_t>(4.6 * MiB)) + "]}";
  core::Json packed = Pack(Workbook("wb-1", content, content));
  ASSERT_TRUE(packed.is_object());
  EXPECT_FALSE(packed.contains("content"));
  EXPECT_FALSE(packed.contains("saved_content"));
  EXPECT_EQ(packed["title"], "Budget");
  EXPECT_EQ(packed["version"], 4);
  const core::Json& d = packed["_content_pages"];
  EXPECT_EQ(d["fields"], core::Json::array({"content"}));
  EXPECT_EQ(d["same_saved"], true);
  EXPECT_EQ(ReadAll(d["handle"], "content"), content);
  // The page file has no name in the temporary folder.
  EXPECT_TRUE(TempNames().empty());
  EXPECT_EQ(contentPagesCount(&owner_), 1);
  EXPECT_EQ(Text(Read(d["handle"], "saved_content", 0)), kInvalidPage);
  EXPECT_EQ(Text(Read(d["handle"], "content", -1)), kInvalidPage);
  EXPECT_EQ(Text(Read(d["handle"], "content", 1'000'000'000)), kInvalidOffset);
  EXPECT_EQ(Text(Close(d["handle"])), "{}");
  EXPECT_EQ(Text(Close(d["handle"])), kReopenWorkbook);
  EXPECT_EQ(contentPagesCount(&owner_), 0);
}

TEST_F(PagesTest, SmallResponsesAndOtherKindsPassWhole) {
  const std::string big = Workbook("d-1", Padding(9 * MiB), "", "dashboard");
  EXPECT_EQ(Text(packViewsContent(MakeDeps(), big)), big);
  const std::string small = Workbook("w-1", Padding(1000), Padding(10));
  EXPECT_EQ(Text(packViewsContent(MakeDeps(), small)), small);
  EXPECT_EQ(Text(packViewsContent(MakeDeps(), Workbook("", Padding(9 * MiB), ""))),
            kNoDocumentIdentity);
  EXPECT_FALSE(packViewsContent(MakeDeps(), "[" + Padding(9 * MiB) + "]").ok());
  EXPECT_EQ(contentPagesCount(&owner_), 0);
}

TEST_F(PagesTest, PagesEndOnWholeCharacters) {
  // The page boundary, byte 1,048,576 of the member, falls in the middle of a euro sign.
  const std::string euro = "\xE2\x82\xAC";
  std::string text = "\"" + std::string(MiB - 2, 'a') + euro + std::string(9 * MiB, 'b') + "\"";
  core::Json packed = Pack(Workbook("wb-2", text, Padding(10)));
  const core::Json& d = packed["_content_pages"];
  EXPECT_EQ(d["fields"], core::Json::array({"content", "saved_content"}));
  EXPECT_EQ(d["same_saved"], false);
  const std::string handle = d["handle"];
  core::Json first = *core::ParseJson(*Read(handle, "content", 0));
  EXPECT_EQ(first["chunk"].get<std::string>().size(), static_cast<size_t>(MiB - 1));
  EXPECT_EQ(first["next_offset"], MiB - 1);
  EXPECT_EQ(first["done"], false);
  core::Json second = *core::ParseJson(*Read(handle, "content", MiB - 1));
  EXPECT_EQ(second["chunk"].get<std::string>().substr(0, 3), euro);
  // An offset inside the character has no whole character to give.
  EXPECT_EQ(Text(Read(handle, "content", MiB)), kInvalidText);
  // At the very end: an empty page that is done.
  const int64_t size = static_cast<int64_t>(text.size());
  EXPECT_EQ(*Read(handle, "content", size),
            core::Format(R"({"chunk":"","next_offset":%d,"done":true})", size));
  EXPECT_EQ(ReadAll(handle, "content"), text);
  EXPECT_EQ(ReadAll(handle, "saved_content"), Padding(10));
}

TEST_F(PagesTest, AThirdWorkbookWaitsUntilOneOfTwoHasGone) {
  const std::string body = Padding(9 * MiB);
  core::Json a = Pack(Workbook("a", body, ""));
  clock_.Advance(std::chrono::seconds(300));
  core::Json b = Pack(Workbook("b", body, ""));
  EXPECT_EQ(Text(packViewsContent(MakeDeps(), Workbook("c", body, ""))), kTooManyWorkbooks);
  EXPECT_EQ(contentPagesCount(&owner_), 2);
  // Another owner has two of its own.
  int other = 0;
  Deps theirs = MakeDeps();
  theirs.owner = &other;
  EXPECT_TRUE(packViewsContent(theirs, Workbook("c", body, "")).ok());
  closeViewsContent(&other);
  // The first expires: the next paging sweeps it and has room.
  clock_.Advance(std::chrono::seconds(300));
  EXPECT_TRUE(packViewsContent(MakeDeps(), Workbook("c", body, "")).ok());
  EXPECT_EQ(Text(Read(a["_content_pages"]["handle"], "content", 0)), kReopenWorkbook);
  EXPECT_TRUE(Read(b["_content_pages"]["handle"], "content", 0).ok());
}

TEST_F(PagesTest, AnExpiredOrSwitchedResponseIsGoneAtItsNextRead) {
  const std::string body = Padding(9 * MiB);
  std::string expiring = Pack(Workbook("a", body, ""))["_content_pages"]["handle"];
  clock_.Advance(kEntryLifetime);
  EXPECT_EQ(Text(Read(expiring, "content", 0)), kPagesExpired);
  EXPECT_EQ(Text(Read(expiring, "content", 0)), kReopenWorkbook);

  std::string switched = Pack(Workbook("b", body, ""))["_content_pages"]["handle"];
  fence_->pause();
  fence_->resume();
  EXPECT_EQ(Text(Read(switched, "content", 0)), kPagesExpired);
  EXPECT_EQ(contentPagesCount(&owner_), 0);
}

TEST_F(PagesTest, EveryPageAsksTheBackendFirst) {
  std::string handle = Pack(Workbook("wb-9", Padding(9 * MiB), ""))["_content_pages"]["handle"];
  views_.ClearSeen();
  ASSERT_TRUE(Read(handle, "content", 0).ok());
  std::vector<testing::SeenUnary> seen = views_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& get = dynamic_cast<const v2::GetDocumentRequest&>(*seen[0].request);
  EXPECT_EQ(get.id(), "wb-9");
  EXPECT_TRUE(get.metadata_only());
  EXPECT_LE(seen[0].timeout, kDeliveryCheckLimit);

  // Deleted in another window: the backend's own message, and the pages are gone.
  views_.Answer("GetDocument", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "This workbook was deleted.");
  });
  EXPECT_EQ(Text(Read(handle, "content", 0)), "This workbook was deleted.");
  EXPECT_EQ(contentPagesCount(&owner_), 0);
  // Another owner's handle is no handle at all, and costs no backend call.
  views_.ClearSeen();
  int other = 0;
  Deps theirs = MakeDeps();
  theirs.owner = &other;
  ViewsRequest r;
  r.Action = "read-content";
  r.ContentHandle = handle;
  EXPECT_EQ(Text(viewsContentPage(theirs, r)), kReopenWorkbook);
  EXPECT_TRUE(views_.Seen().empty());
}

}  // namespace
}  // namespace tessaron::views
