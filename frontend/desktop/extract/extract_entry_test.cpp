/*
 * Feeds small in-memory files to ExtractBytes and checks the record or error that comes back. One
 * table drives the choice of extractor by name and media type, the next test walks the size bound
 * from both sides, and the last covers titles, ordinals, context headers and malformed Office
 * files. Unsupported and oversized input must come back as a successful result with a status,
 * while a damaged workbook or document must come back as an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract {
namespace {

TEST(ExtractBytes, DispatchAndStatusRecords) {
  // A one-page PDF without a cross-reference table, so the reader has to find the objects without
  // one.
  const std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages "
      "/Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n5 0 obj\n<< /Type /Font /Subtype "
      "/Type1 /BaseFont /Helvetica >>\nendobj\n4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 12 Tf "
      "(Quarterly plan INV-9) Tj ET\n"
      "endstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  struct Case {
    const char* name;
    const char* media;
    std::string bytes;
    std::string kind, mediaOut, status;
    std::string firstChunkKind;  // empty: no chunks
  };
  // The rows mix names and types that disagree or are missing: "notes" is read as text purely
  // through its declared type, in upper case and with a parameter, and Q3.XLSM shows that the
  // extension is matched without regard to case.
  const std::vector<Case> cases = {
      {"notes.txt", "application/pdf", pdf, "pdf", "application/pdf", "ok", "pdf_page"},
      // The extractors name the media type of the file name; the declared one chose the reader.
      {"notes", "TEXT/PLAIN; charset=utf-8", "hello there", "document", "application/octet-stream",
       "ok", "doc_section"},
      {"report.mbox", "", "From a\n\nbody\n", "email", "application/mbox", "unsupported", ""},
      {"photo.png", "", "\x89PNG", "document", "application/octet-stream", "unsupported", ""},
      {"README", "", "text", "document", "application/octet-stream", "unsupported", ""},
      {"data.bin", "text/csv", "a,b\n1,2\n", "spreadsheet", "application/octet-stream", "ok",
       "sheet_schema"},
      {"Q3.XLSM", "", testing::makeXLSX({{"S", "<row><c><v>1</v></c></row>"}}), "spreadsheet",
       "application/vnd.ms-excel.sheet.macroEnabled.12", "ok", "sheet_schema"},
      {"att", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       testing::makeDOCX(testing::docxParagraph("Hi")), "document", "application/octet-stream",
       "ok", "doc_section"},
      {"talk.srt", "", "1\n00:00:01,000 --> 00:00:02,000\nHello\n", "transcript",
       "application/x-subrip", "ok", "transcript_window"},
      {"msg.eml", "", "From: a@example.com\nSubject: Hi\n\nbody text\n", "email", "message/rfc822",
       "ok", "email_body"},
  };
  for (const Case& c : cases) {
    auto r = ExtractBytes(core::Context::Background(), c.name, c.media, c.bytes, {});
    // Holds for the unsupported rows too, which differ from the rest only in status and in having
    // no chunks.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->DocKind, c.kind) << c.name;
    EXPECT_EQ(r->MediaType, c.mediaOut) << c.name;
    EXPECT_EQ(r->ExtractStatus, c.status) << c.name;
    if (c.firstChunkKind.empty()) {
      EXPECT_TRUE(r->Chunks.empty()) << c.name;
      EXPECT_TRUE(r->EntityTokens.empty()) << c.name;
    } else {
      // Fatal on purpose: the next line indexes the first chunk, which must exist.
      ASSERT_FALSE(r->Chunks.empty()) << c.name;
      EXPECT_EQ(r->Chunks[0].ChunkKind, c.firstChunkKind) << c.name;
    }
  }
}

TEST(ExtractBytes, SizeBound) {
  // One byte over the default bound; the empty options leave MaxBytes to withDefaults.
  std::string bytes(static_cast<size_t>(kDefaultMaxBytes) + 1, 'a');
  auto over = ExtractBytes(core::Context::Background(), "big.txt", "", bytes, {});
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->ExtractStatus, "too_large");
  // Kind and media type are still inferred from the name, although no extractor has seen the
  // bytes.
  EXPECT_EQ(over->DocKind, "document");
  EXPECT_EQ(over->MediaType, "text/plain");
  EXPECT_TRUE(over->Chunks.empty());
  EXPECT_TRUE(over->EntityTokens.empty());

  // Now exactly at the bound, which is inclusive.
  bytes.pop_back();
  auto exact = ExtractBytes(core::Context::Background(), "big.txt", "", bytes, {});
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->ExtractStatus, "ok");

  // A caller's own bound replaces the default: "a,b\n" is 4 bytes and fits, and the extra newline
  // below makes 5 and is refused.
  ExtractOptions small;
  small.MaxBytes = 4;
  auto sheet = ExtractBytes(core::Context::Background(), "s.csv", "", "a,b\n", small);
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet->ExtractStatus, "ok");
  sheet = ExtractBytes(core::Context::Background(), "s.csv", "", "a,b\n\n", small);
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet->ExtractStatus, "too_large");
  EXPECT_EQ(sheet->DocKind, "spreadsheet");
}

TEST(ExtractBytes, TitlesHeadersOrdinalsAndErrors) {
  // A header and 80 rows, enough for several chunks, so that the ordinals checked below have
  // something to count.
  std::string csv = "Name,Qty\n";
  for (int i = 0; i < 80; ++i) csv += "item" + std::to_string(i) + "," + std::to_string(i) + "\n";
  // Without a title in the options, the chunks take the last part of the path, here one with
  // backslashes. The two headings give the two chunks.
  auto fromPath =
      ExtractBytes(core::Context::Background(), "C:\\docs\\plan.md", "", "# A\nx\n# B\ny\n", {});
  ASSERT_TRUE(fromPath.ok());
  ASSERT_EQ(fromPath->Chunks.size(), 2u);
  for (const ChunkRecord& c : fromPath->Chunks) EXPECT_EQ(c.Title, "plan.md");

  ExtractOptions opts;
  // The spaces around the title must be gone in the chunks, and the title takes precedence over
  // the file name deck.csv.
  opts.Title = "  Board deck ";
  opts.ContextHeader = "From: ann@example.com";
  auto titled = ExtractBytes(core::Context::Background(), "deck.csv", "", csv, opts);
  ASSERT_TRUE(titled.ok());
  ASSERT_EQ(titled->Chunks.size(), 4u);
  // Ordinals start at 0 and rise by one through the whole file, and the title and context header
  // are repeated on each chunk.
  for (size_t i = 0; i < titled->Chunks.size(); ++i) {
    EXPECT_EQ(titled->Chunks[i].Title, "Board deck");
    EXPECT_EQ(titled->Chunks[i].Ordinal, static_cast<int>(i));
    EXPECT_EQ(titled->Chunks[i].ContextHeader, "From: ann@example.com");
  }

  struct Bad {
    const char* name;
    std::string bytes;
    core::Error sentinel;  // empty: any error
  };
  // Three depths of damage: bytes that are no archive, a sound archive without a workbook, and a
  // document part whose XML is never closed. Only the second pins down which error is returned.
  for (const Bad& c : std::vector<Bad>{
           {"broken.xlsx", "not a zip", core::Error()},
           {"empty.xlsx", testing::makeZip({{"docProps/app.xml", "<a/>"}}),
            ErrUnsupportedFileFormat},
           {"broken.docx", testing::makeZip({{"word/document.xml", "<w:document>"}}),
            core::Error()},
       }) {
    auto r = ExtractBytes(core::Context::Background(), c.name, "", c.bytes, {});
    ASSERT_FALSE(r.ok()) << c.name;
    // A default-constructed Error tests false, so those rows stop at the check that the call
    // failed.
    if (c.sentinel) {
      EXPECT_TRUE(core::Is(r.error(), c.sentinel)) << r.error().text();
    }
  }
}

}  // namespace
}  // namespace tessaron::extract
