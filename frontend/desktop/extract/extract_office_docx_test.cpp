/*
 * Builds small Word packages in memory, runs them through extractDOCXBytes and checks how the text
 * is cut into chunks. The helpers write paragraphs and table rows as XML, and the chunks are
 * compared in a short form that shows the block range and section. The tests go from sections and
 * size bounds, through tables, nested paragraphs and runs, to odd packages and errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract {
namespace {

using testing::docxParagraph;
using testing::makeDOCX;

// Each chunk as "start-end[section]".
std::vector<std::string> spans(const ExtractedFile& f) {
  std::vector<std::string> out;
  for (const ChunkRecord& c : f.Chunks) {
    std::string s = std::to_string(c.Locator.at("paragraph_start").get<int64_t>()) + "-" +
                    std::to_string(c.Locator.at("paragraph_end").get<int64_t>());
    // The section is left out of the form when the locator has none, so "1-2" also asserts that no
    // heading came before.
    if (c.Locator.contains("section")) s += "[" + c.Locator.at("section").get<std::string>() + "]";
    out.push_back(s);
  }
  return out;
}

ExtractedFile extract(const std::string& body) {
  // A failed extraction is reported here and yields an empty result, so the caller goes on and its
  // own checks fail too.
  auto r = extractDOCXBytes("memo.docx", makeDOCX(body), {});
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : ExtractedFile{};
}

std::string paragraphs(int n, size_t size = 0) {
  std::string body;
  for (int i = 1; i <= n; ++i) {
    std::string text = "Paragraph " + std::to_string(i);
    // Pads to exactly the asked size: "Paragraph 1" has 11 bytes, so for 700 a blank and 688
    // letters follow.
    if (size > text.size()) text += " " + std::string(size - text.size() - 1, 'w');
    body += docxParagraph(text);
  }
  return body;
}

std::string tableRow(const std::vector<std::string>& cells) {
  std::string tr = "<w:tr>";
  // An empty string stands for a cell that holds only an empty paragraph, so the row keeps its
  // number of cells.
  for (const std::string& c : cells) tr += "<w:tc>" + (c.empty() ? "<w:p/>" : c) + "</w:tc>";
  return tr + "</w:tr>";
}

TEST(DOCXExtraction, SectionsAndChunkSizes) {
  // The heading is block 1 and part of the body, and the three paragraphs are 2 to 4.
  ExtractedFile scope = extract(docxParagraph("Scope", "Heading1") + paragraphs(3));
  EXPECT_EQ(scope.DocKind, "document");
  EXPECT_EQ(scope.ExtractStatus, "ok");
  EXPECT_EQ(scope.MediaType,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(spans(scope), (std::vector<std::string>{"1-4[Scope]"}));
  ASSERT_EQ(scope.Chunks.size(), 1u);
  EXPECT_EQ(scope.Chunks[0].ChunkKind, "doc_section");
  EXPECT_EQ(scope.Chunks[0].Body, "Scope\nParagraph 1\nParagraph 2\nParagraph 3");
  EXPECT_EQ(scope.ExtractedChars, static_cast<int64_t>(scope.Chunks[0].Body.size()));

  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> spans;
  };
  // The cases meet each reason to close a chunk: a heading, the 24th block, and the byte bound. A
  // paragraph of 2,000 bytes passes the bound by itself, so it closes its chunk at once and the
  // next one starts at 2. Of the five styles only the first and the last begin with "heading", so
  // the others stay in section A.
  for (const Case& c : std::vector<Case>{
           {"paragraphs before the first heading",
            paragraphs(2) + docxParagraph("Next", "heading 2") + paragraphs(1),
            {"1-2", "3-4[Next]"}},
           {"thirty short paragraphs", paragraphs(30), {"1-24", "25-30"}},
           {"paragraphs of about 700 bytes", paragraphs(7, 700), {"1-3", "4-6", "7-7"}},
           {"one block over 1,600 bytes stands alone",
            paragraphs(1, 2000) + paragraphs(1),
            {"1-1", "2-2"}},
           {"heading styles",
            docxParagraph("A", "Heading3") + docxParagraph("b", "Title") +
                docxParagraph("c", "TOCHeading") + docxParagraph("d", "Subheading") +
                docxParagraph("E", "heading 2"),
            {"1-4[A]", "5-5[E]"}},
           {"empty paragraphs get no number",
            "<w:p/>" + docxParagraph("  ") + paragraphs(2),
            {"1-2"}},
       }) {
    EXPECT_EQ(spans(extract(c.body)), c.spans) << c.what;
  }
}

TEST(DOCXExtraction, TablesTextBoxesAndRuns) {
  const std::string table =
      "<w:tbl>" + tableRow({docxParagraph("Item"), docxParagraph("Qty")}) +
      tableRow({docxParagraph("Bolt"), ""}) + tableRow({"", ""}) +
      tableRow({docxParagraph("two") + docxParagraph("paras"), docxParagraph("x")}) + "</w:tbl>";
  ExtractedFile t = extract(docxParagraph("Parts list") + table);
  ASSERT_EQ(t.Chunks.size(), 1u);
  // The blank after "Bolt |" survives because only the ends of the whole body are trimmed, and the
  // row of two empty cells leaves no line.
  EXPECT_EQ(t.Chunks[0].Body, "Parts list\nItem | Qty\nBolt | \ntwo paras | x");
  // One paragraph and three rows that hold text make four blocks; the blank row is not counted.
  EXPECT_EQ(spans(t), (std::vector<std::string>{"1-4"}));

  // A text box paragraph inside a paragraph restarts it; the outer paragraph's rest is lost.
  const std::string textBox =
      "<w:p><w:r><w:t>Before</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>In the box"
      "</w:t></w:r></w:p></w:txbxContent></w:pict></w:r><w:r><w:t>After</w:t></w:r></w:p>";
  EXPECT_EQ(extract(textBox).Chunks.at(0).Body, "In the box");

  const std::string runs =
      "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t xml:space=\"preserve\">  Line"
      "</w:t><w:br/><w:t>two</w:t><w:tab/><w:t>col</w:t><w:delText>gone</w:delText>"
      "<w:instrText>PAGE</w:instrText></w:r></w:p>";
  // The leading blanks go in spite of the preserve attribute, since a paragraph is trimmed at its
  // end. The break and the tab become characters, while deleted text and the field instruction are
  // not "t" elements and vanish.
  EXPECT_EQ(extract(runs).Chunks.at(0).Body, "Line\ntwo\tcol");
}

TEST(DOCXExtraction, PackagesAndErrors) {
  // The namespace is an arbitrary one, because the handler is given local names only.
  const std::string doc = "<w:document xmlns:w=\"urn:w\"><w:body>" + docxParagraph("INV-2044 due") +
                          "</w:body></w:document>";
  // The entry is found although its name has backslashes, a leading separator and capitals.
  auto odd = extractDOCXBytes("a.docx", testing::makeZip({{"\\Word\\Document.XML", doc}}), {});
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->Chunks.at(0).Body, "INV-2044 due");
  // The newline is the one added after each chunk body in the entity text.
  EXPECT_EQ(odd->EntityTokens, ExtractEntityTokens("a.docx INV-2044 due\n"));

  // The first of two entries with one normalised name is the document.
  auto two = extractDOCXBytes(
      "a.docx",
      testing::makeZip({{"word/document.xml", doc},
                        {"WORD/document.xml", "<w:document><w:body>" + docxParagraph("second") +
                                                  "</w:body></w:document>"}}),
      {});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->Chunks.at(0).Body, "INV-2044 due");

  auto empty = extractDOCXBytes("e.docx", makeDOCX(""), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Chunks.empty());
  // Without chunks only the file name and the blank after it are searched for tokens.
  EXPECT_EQ(empty->EntityTokens, ExtractEntityTokens("e.docx "));

  ExtractOptions withHeader;
  withHeader.ContextHeader = "Attachment of: Q3 review";
  auto headed = extractDOCXBytes("h.docx", makeDOCX(paragraphs(1)), withHeader);
  ASSERT_TRUE(headed.ok());
  EXPECT_EQ(headed->Chunks.at(0).ContextHeader, "Attachment of: Q3 review");

  // A valid zip without the main part is an unsupported format, and the message names the part
  // that was looked for.
  auto missing = extractDOCXBytes("m.docx", testing::makeZip({{"xl/workbook.xml", "<w/>"}}), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "localsearch: unsupported file format: missing word/document.xml");
  EXPECT_TRUE(core::Is(missing.error(), ErrUnsupportedFileFormat));

  // The part ends with its elements still open, so the parser's error is returned instead of a
  // partial document.
  auto broken = extractDOCXBytes(
      "b.docx", testing::makeZip({{"word/document.xml", "<w:document><w:body><w:p>"}}), {});
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().text().find("xml: syntax error"), std::string::npos);
  EXPECT_FALSE(extractDOCXBytes("n.docx", "not a zip", {}).ok());
}

}  // namespace
}  // namespace tessaron::extract
