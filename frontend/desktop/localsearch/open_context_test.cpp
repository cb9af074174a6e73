/*
 * Checks what opening a search hit returns: the document, its focal and neighbouring chunks, its
 * parent, sibling attachments, spreadsheet rows and receipt. Before each test the fixture writes
 * small files to a temporary home, then upserts one batch of documents whose ids and ordinals the
 * expected lists are built from. Requests mostly go through the fixture's open helper, which
 * supplies a caller, while one test calls the neighbour selection directly on lists of its own.
 * Because tests compare whole lists, a document added to the batch in an existing thread or under
 * an existing parent can change results elsewhere.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

namespace fs = std::filesystem;
using testing::mustOpen;
using testing::TempHome;

const core::Context kBg = core::Context::Background();

// Sets no document id: a chunk belongs to a document through the UpsertItem that carries it. The
// chunk id must be unique in the batch, since tests open chunks by id alone.
ChunkRecord chunk(const std::string& id, int ordinal, const std::string& body,
                  core::Json locator = core::Json::object(), const std::string& kind = "text") {
  ChunkRecord c;
  c.ID = id;
  c.Ordinal = ordinal;
  c.Body = body;
  c.Locator = std::move(locator);
  c.ChunkKind = kind;
  return c;
}

// Id and file name are the same text while the title differs, so a test can tell when a title was
// used. Every document gets the same time, 1 January 2024 UTC, and no owner; a test document that
// the caller must not see sets one afterwards.
UpsertItem doc(const std::string& id, const std::string& kind, std::vector<ChunkRecord> chunks) {
  UpsertItem item;
  item.Document.ID = id;
  item.Document.DocKind = kind;
  item.Document.Title = "Title " + id;
  item.Document.FileName = id;
  item.Document.OccurredAt = core::FromUnixSeconds(1'704'067'200);
  item.Chunks = std::move(chunks);
  return item;
}

// Keeps the order of the input, so comparing the result checks the order of the chunks as well as
// which ones came back.
std::vector<std::string> ids(const std::vector<ChunkRecord>& chunks) {
  std::vector<std::string> out;
  for (const ChunkRecord& c : chunks) out.push_back(c.ID);
  return out;
}

std::vector<std::string> ids(const std::vector<DocumentRecord>& docs) {
  std::vector<std::string> out;
  for (const DocumentRecord& d : docs) out.push_back(d.ID);
  return out;
}

// One index with every shape of document an opening meets: plain text, a transcript, a long
// document, a mail thread with attachments, spreadsheets on disk and documents the caller may
// not see.
class OpenContextTest : public ::testing::Test {
 protected:
  // A fatal assertion here stops the setup, and GoogleTest then skips the test body, so tests may
  // use store_ without checking it.
  void SetUp() override {
    store_ = mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"});
    ASSERT_NE(store_, nullptr);
    const fs::path files = home_.path("files");
    fs::create_directories(files);
    sheet_ = (files / "people.csv").string();
    // The temporary stream closes at the end of the statement, so the rows are on disk before
    // anything reads them. The header counts as row 1, which makes ana row 2, bo row 3 and cy row
    // 4.
    std::ofstream(sheet_) << "name,team\nana,sales\nbo,ops\ncy,hr\n";
    textFile_ = (files / "notes.txt").string();
    std::ofstream(textFile_) << "a\nb\n";
    link_ = (files / "link.csv").string();
    // The link points at the readable people.csv, so a missing range for it comes from its being a
    // link and not from its contents.
    fs::create_symlink(sheet_, link_);

    std::vector<UpsertItem> items;
    std::vector<ChunkRecord> text;
    for (int i = 0; i < 8; ++i) {
      text.push_back(chunk("t-" + std::to_string(i), i, "text part " + std::to_string(i)));
    }
    items.push_back(doc("doc-text", "document", text));
    // items.back() is the item pushed just before. Here and below, such a line must stay directly
    // under its push_back, or it changes another document.
    items.back().Document.FilePath = textFile_;
    items.push_back(doc("doc-empty", "document", {}));

    std::vector<ChunkRecord> windows;
    // The id carries the start second: i = 10 gives w-600, covering 600 to 660.
    for (int i = 0; i < 15; ++i) {
      windows.push_back(chunk("w-" + std::to_string(i * 60), i, "said something",
                              core::Json{{"start_sec", i * 60}, {"end_sec", i * 60 + 60}},
                              "transcript_window"));
    }
    items.push_back(doc("doc-call", "transcript", windows));

    std::vector<ChunkRecord> longDoc;
    // Ids run to l-504, so that l-502 lies past the first 500 chunks of its document.
    for (int i = 0; i < 505; ++i) longDoc.push_back(chunk("l-" + std::to_string(i), i, "long"));
    items.push_back(doc("doc-long", "document", longDoc));

    // A mail with three attachments, a copy of one of them, a removed and a hidden one; a second
    // mail of the thread adds one more.
    items.push_back(doc("mail-1", "email", {chunk("m1-0", 0, "see attached")}));
    items.back().Document.ThreadKey = "thr-1";
    // Puts every attachment in thread thr-1 whatever its parent, so a mail can reach attachments
    // of another mail through the thread.
    auto attachment = [&](const std::string& id, const std::string& name, const std::string& sha,
                          const std::string& parent) {
      UpsertItem a = doc(id, "attachment", {chunk(id + "-0", 0, "attachment " + id)});
      a.Document.FileName = name;
      a.Document.BlobSHA256 = sha;
      a.Document.ParentDocID = parent;
      a.Document.ThreadKey = "thr-1";
      return a;
    };
    items.push_back(attachment("a1", "a.pdf", "sha-a", "mail-1"));
    items.push_back(attachment("a2", "b.pdf", "sha-b", "mail-1"));
    items.push_back(attachment("a3", "c.pdf", "sha-c", "mail-1"));
    items.push_back(attachment("a4", "a.pdf", "sha-a", "mail-1"));  // the same file once more
    items.push_back(attachment("a6", "e.pdf", "sha-e", "mail-1"));
    // A removal time marks the document as deleted; it still goes through the upsert like the
    // others.
    items.back().Document.DeletedAt = core::FromUnixSeconds(1'704'067'300);
    items.push_back(attachment("a7", "f.pdf", "sha-f", "mail-1"));
    // The caller is ann, so a document owned by zed is one she may not see.
    items.back().Document.OwnerSubjectID = "zed";
    items.push_back(doc("mail-2", "email", {chunk("m2-0", 0, "one more")}));
    items.back().Document.ThreadKey = "thr-1";
    items.push_back(attachment("a5", "d.pdf", "sha-d", "mail-2"));

    items.push_back(doc("mail-gone", "email", {}));
    items.back().Document.DeletedAt = core::FromUnixSeconds(1'704'067'300);
    items.push_back(attachment("orphan", "g.pdf", "sha-g", "mail-gone"));
    // Clears the key the lambda set. Left in thr-1, the orphan could join the attachment lists
    // that the tests compare exactly.
    items.back().Document.ThreadKey = "";

    const core::Json sheetLocator{
        {"sheet", "people"}, {"range", "A2:B3"}, {"start_row", 2}, {"end_row", 3}};
    auto sheetDoc = [&](const std::string& id, const std::string& path) {
      UpsertItem s = doc(id, "spreadsheet", {chunk(id + "-0", 0, "ana sales", sheetLocator)});
      s.Document.FilePath = path;
      return s;
    };
    items.push_back(sheetDoc("sheet", sheet_));
    // missing.csv is never written, which stands for a file deleted after it was indexed.
    items.push_back(sheetDoc("sheet-gone", (files / "missing.csv").string()));
    items.push_back(sheetDoc("sheet-link", link_));

    items.push_back(doc("hidden", "document", {chunk("h-0", 0, "secret")}));
    items.back().Document.OwnerSubjectID = "zed";
    items.push_back(doc("removed", "document", {chunk("r-0", 0, "gone")}));
    items.back().Document.DeletedAt = core::FromUnixSeconds(1'704'067'300);

    core::Error err = store_->UpsertBatch(kBg, items);
    ASSERT_TRUE(err.ok()) << err.text();
  }

  // Fills in the caller only when the field is exactly empty. A subject of one blank passes
  // through unchanged, and a test of a truly empty subject has to call the store itself.
  core::Result<OpenResponse> open(OpenRequest r, const PathAllowedFn& allowed = {}) {
    if (r.CallerSubjectID.empty()) r.CallerSubjectID = "ann";
    return store_->OpenContext(kBg, r, allowed);
  }

  // Members are destroyed in reverse order, so the store goes before the temporary home. Keep
  // home_ declared first.
  TempHome home_;
  std::unique_ptr<Store> store_;
  std::string sheet_, textFile_, link_;
};

TEST_F(OpenContextTest, FocalChunkAndNeighbours) {
  struct Case {
    std::string name;
    OpenRequest req;
    std::string doc;
    std::string focal;  // empty: none
    std::vector<std::string> around;
  };
  using V = std::vector<std::string>;
  // An unset, zero or negative window all give two chunks a side: t-7 with 0 yields t-5 to t-7. A
  // window of 2^62 must reach both ends without overflowing. l-502 is still the focal chunk, yet
  // its neighbours come from the start of the document. For w-600 the span 600 to 660 widens to
  // 540 to 720, and both edges count: w-480 ends at 540 and w-720 starts at 720.
  const std::vector<Case> cases = {
      {"chunk only", {.ChunkID = "t-4"}, "doc-text", "t-4", V{"t-2", "t-3", "t-4", "t-5", "t-6"}},
      {"doc only", {.DocID = " doc-text "}, "doc-text", "t-0", V{"t-0", "t-1", "t-2"}},
      {"no chunks", {.DocID = "doc-empty"}, "doc-empty", "", V{}},
      {"window 0",
       {.ChunkID = "t-7", .ContextWindow = 0},
       "doc-text",
       "t-7",
       V{"t-5", "t-6", "t-7"}},
      {"negative window",
       {.ChunkID = "t-1", .ContextWindow = -3},
       "doc-text",
       "t-1",
       V{"t-0", "t-1", "t-2", "t-3"}},
      {"window beyond the document",
       {.DocID = "doc-text", .ChunkID = "t-3", .ContextWindow = 1LL << 62},
       "doc-text",
       "t-3",
       V{"t-0", "t-1", "t-2", "t-3", "t-4", "t-5", "t-6", "t-7"}},
      {"focal beyond 500", {.ChunkID = "l-502"}, "doc-long", "l-502", V{"l-0", "l-1", "l-2"}},
      {"transcript window 600-660",
       {.ChunkID = "w-600"},
       "doc-call",
       "w-600",
       V{"w-480", "w-540", "w-600", "w-660", "w-720"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open(c.req);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Document.ID, c.doc);
    // A missing focal chunk is compared as empty text, which is how the table writes "none".
    EXPECT_EQ(r->FocalChunk ? r->FocalChunk->ID : "", c.focal);
    EXPECT_EQ(ids(r->SurroundingChunks), c.around);
    EXPECT_EQ(r->Receipt.ChunkID, c.focal);
    EXPECT_EQ(r->Receipt.DocID, c.doc);
  }

  auto first = open({.DocID = "doc-text"});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Receipt.Quote, "text part 0");
  auto empty = open({.DocID = "doc-empty"});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Receipt.Quote, "");
  // The label is not the title, which would read "Title doc-empty".
  EXPECT_EQ(empty->Receipt.Label, "doc-empty");
}

TEST_F(OpenContextTest, TranscriptFallsBackToThePlainWindow) {
  std::vector<ChunkRecord> list;
  for (int i = 0; i < 6; ++i) {
    list.push_back(chunk("w" + std::to_string(i), i, "",
                         core::Json{{"start_sec", i * 60}, {"end_sec", i * 60 + 60}},
                         "transcript_window"));
  }
  // Widened by 60 s, this covers 4940 to 5120, while the list ends at 360, so no window matches.
  // The chunk is not in the list either, so the plain window of 2 starts from position 0 and gives
  // w0 to w2.
  ChunkRecord far =
      chunk("far", 9, "", core::Json{{"start_sec", 5000}, {"end_sec", 5060}}, "transcript_window");
  EXPECT_EQ(ids(selectSurroundingChunks(list, 2, far)),
            (std::vector<std::string>{"w0", "w1", "w2"}));
  // Locators at the 64-bit limits must not wrap the widened bounds around.
  ChunkRecord huge =
      chunk("huge", 0, "", core::Json{{"start_sec", INT64_MIN}, {"end_sec", INT64_MAX}},
            "transcript_window");
  // The plain window of 1 from position 0 would give two chunks; getting all six shows that the
  // time bounds were used and did not wrap.
  EXPECT_EQ(selectSurroundingChunks(list, 1, huge).size(), list.size());
  EXPECT_TRUE(selectSurroundingChunks({}, 2, far).empty());
}

TEST_F(OpenContextTest, ParentAndAttachments) {
  // Opening an attachment lists its parent's attachments, with the opened one among them. Of a1
  // and a4, which share name and hash, a1 is the one kept.
  auto r = open({.DocID = "a1"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->ParentDocument);
  EXPECT_EQ(r->ParentDocument->ID, "mail-1");
  // The parent's children by name (the copy of a.pdf once), then the thread's other attachment;
  // the removed and the hidden attachment are left out.
  EXPECT_EQ(ids(r->ChildAttachments), (std::vector<std::string>{"a1", "a2", "a3", "a5"}));

  auto mail = open({.DocID = "mail-1"});
  ASSERT_TRUE(mail.ok());
  EXPECT_FALSE(mail->ParentDocument);
  EXPECT_EQ(ids(mail->ChildAttachments), (std::vector<std::string>{"a1", "a2", "a3", "a5"}));

  // The parent is deleted, which does not fail the opening: the parent document is absent, but the
  // receipt still carries the stored parent id.
  auto orphan = open({.DocID = "orphan"});
  ASSERT_TRUE(orphan.ok()) << orphan.error().text();
  EXPECT_FALSE(orphan->ParentDocument);
  EXPECT_EQ(orphan->Receipt.ParentDocID, "mail-gone");
}

TEST_F(OpenContextTest, SpreadsheetRange) {
  // The request names no rows, so rows 2 to 3 come from the locator of the document's first chunk.
  auto r = open({.DocID = "sheet"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->SpreadsheetRange);
  EXPECT_EQ(r->SpreadsheetRange->StartRow, 2);
  EXPECT_EQ(r->SpreadsheetRange->EndRow, 3);
  EXPECT_EQ(r->SpreadsheetRange->Rows,
            (std::vector<std::vector<std::string>>{{"ana", "sales"}, {"bo", "ops"}}));
  // Counts all the rows of the file with its header, not the two returned.
  EXPECT_EQ(r->SpreadsheetRange->TotalRows, 4);

  // Rows given in the request win over the locator's 2 to 3.
  auto rows = open({.DocID = "sheet", .StartRow = 4, .EndRow = 4});
  ASSERT_TRUE(rows.ok() && rows->SpreadsheetRange);
  EXPECT_EQ(rows->SpreadsheetRange->Rows, (std::vector<std::vector<std::string>>{{"cy", "hr"}}));

  // No range, and no error, for a file that is gone, a link, a text file, or a path the caller
  // no longer grants.
  struct Case {
    std::string name;
    OpenRequest req;
    PathAllowedFn allowed;
  };
  // The last case opens the same sheet that gave a range above, so the refusing callback alone
  // makes the difference. An empty callback, as in the others, restricts nothing.
  const std::vector<Case> none = {
      {"deleted file", {.DocID = "sheet-gone"}, {}},
      {"symbolic link", {.DocID = "sheet-link"}, {}},
      {"start_row on a text file", {.DocID = "doc-text", .StartRow = 5}, {}},
      {"outside the granted folders", {.DocID = "sheet"}, [](std::string_view) { return false; }},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    auto got = open(c.req, c.allowed);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_FALSE(got->SpreadsheetRange);
  }
  // Copies the path out of the view to check that the callback is asked about the stored path of
  // the sheet.
  std::string asked;
  auto granted = open({.DocID = "sheet"}, [&](std::string_view p) {
    asked = std::string(p);
    return true;
  });
  ASSERT_TRUE(granted.ok());
  EXPECT_TRUE(granted->SpreadsheetRange);
  EXPECT_EQ(asked, sheet_);
}

TEST_F(OpenContextTest, Refusals) {
  struct Case {
    std::string name;
    OpenRequest req;
    core::Error want;
    std::string text;  // empty: the sentinel's own text
  };
  // A document id is trimmed, as the earlier " doc-text " case shows, but a chunk id is looked up
  // as given, although a blank one counts as missing. A deleted document is reported as not found,
  // a hidden one as denied. With h-0 the readable doc-text does not help: access follows the
  // chunk's own document.
  const std::vector<Case> cases = {
      {"blank subject",
       {.DocID = "doc-text", .CallerSubjectID = " "},
       ErrPermissionDenied,
       "localsearch: permission denied: caller_subject_id is required"},
      {"neither id",
       {.DocID = "  ", .ChunkID = " "},
       ErrInvalidArgument,
       "localsearch: invalid argument: doc_id or chunk_id is required"},
      {"padded chunk id", {.ChunkID = " t-1 "}, ErrNotFound, ""},
      {"unknown document", {.DocID = "nope"}, ErrNotFound, ""},
      {"tombstoned document", {.DocID = "removed"}, ErrNotFound, ""},
      {"hidden document", {.DocID = "hidden"}, ErrPermissionDenied, ""},
      {"chunk of a hidden document",
       {.DocID = "doc-text", .ChunkID = "h-0"},
       ErrPermissionDenied,
       ""},
      {"other tenant", {.DocID = "doc-text", .CallerTenantID = "t2"}, ErrPermissionDenied, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open(c.req);
    ASSERT_FALSE(r.ok());
    // Checks the error's kind as well as its text, since a detailed message must still match its
    // sentinel.
    EXPECT_TRUE(core::Is(r.error(), c.want)) << r.error().text();
    EXPECT_EQ(r.error().text(), c.text.empty() ? c.want.text() : c.text);
  }

  // Closing comes last because the cases above need an open store.
  ASSERT_TRUE(store_->Close().ok());
  // This request has a caller but neither id, so the closed store is reported before the missing
  // ids.
  auto closed = open({});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text(), ErrStoreClosed.text());
  // Bypasses the helper to keep the subject empty. The denial shows that the subject is checked
  // even before the closed store.
  auto blank = store_->OpenContext(kBg, {.DocID = "doc-text"});
  ASSERT_FALSE(blank.ok());
  EXPECT_TRUE(core::Is(blank.error(), ErrPermissionDenied));
}

TEST_F(OpenContextTest, RequestJson) {
  OpenRequest r{
      .DocID = "d-1", .CallerSubjectID = "ann", .ContextWindow = 3, .Sheet = "Q1", .StartRow = 5};
  // Fields left at their defaults, here chunk_id and end_row among others, are not written.
  const core::Json j = ToJson(r);
  EXPECT_EQ(
      core::WriteJsonOrNull(j),
      R"({"doc_id":"d-1","caller_subject_id":"ann","context_window":3,"sheet":"Q1","start_row":5})");
  OpenRequest back;
  ASSERT_TRUE(FromJson(j, &back).ok());
  // Compares the two requests through their JSON, so a field lost in either direction shows up.
  EXPECT_EQ(ToJson(back), j);
  // A value of the wrong type is refused, and so is an unknown key: the window's key is
  // context_window, not window.
  EXPECT_FALSE(FromJson(core::Json{{"doc_id", 5}}, &back).ok());
  EXPECT_FALSE(FromJson(core::Json{{"window", 5}}, &back).ok());

  // A document without chunks has no focal chunk and no neighbours, and both keys are then left
  // out instead of being written as null or an empty list.
  auto opened = open({.DocID = "doc-empty"});
  ASSERT_TRUE(opened.ok());
  const core::Json out = ToJson(*opened);
  EXPECT_TRUE(out.contains("document"));
  EXPECT_TRUE(out.contains("receipt"));
  EXPECT_FALSE(out.contains("focal_chunk"));
  EXPECT_FALSE(out.contains("surrounding_chunks"));
}

}  // namespace
}  // namespace tessaron::localsearch
