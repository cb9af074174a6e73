/*
 * Builds small XLSX, DOCX and PDF files as strings in memory, so a reader can be tested without
 * files on disk. The two Office formats are put together as lists of part names and contents,
 * which makeZip packs; the PDF is written directly as numbered objects. Caller text goes into the
 * XML and PDF unescaped, so a caller must pass markup that is already valid.
 */
#include "frontend/desktop/extract/office_fixtures.h"

#include "platform/zipxml/test_zip_writer.h"

namespace tessaron::extract::testing {

// The writer's third argument asks for compression, hence the negated flag.
std::string makeZip(const ZipEntries& entries, bool stored) {
  zipxml::testing::ZipWriter w;
  for (const auto& [name, data] : entries) w.Add(name, data, !stored);
  return w.Build();
}

namespace {

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

// The position i + 1 ties a sheet together: the second sheet has sheetId 2, relationship rId2 and
// the part xl/worksheets/sheet2.xml. All three must stay in step, or the workbook points at the
// wrong part.
ZipEntries xlsxEntries(const std::vector<FixtureSheet>& sheets, const std::string& sharedStrings,
                       const std::string& styles, bool date1904) {
  std::string wb = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") +
                   kMain + "\" xmlns:r=\"" + kRel + "\">";
  if (date1904) wb += "<workbookPr date1904=\"1\"/>";
  wb += "<sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Worksheet parts are collected apart because the workbook and its relationships, complete only
  // after the loop, come before them in the package.
  ZipEntries parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMain +
                           "\"><sheetData>" + sheets[i].sheetData + "</sheetData></worksheet>");
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  ZipEntries out = {{"[Content_Types].xml", "<Types/>"},
                    {"xl/workbook.xml", wb},
                    {"xl/_rels/workbook.xml.rels", rels}};
  // An empty string leaves the part out altogether, which differs from a part with an empty root
  // element. Neither this part nor the styles are listed in the relationships.
  if (!sharedStrings.empty()) {
    out.emplace_back("xl/sharedStrings.xml",
                     std::string("<sst xmlns=\"") + kMain + "\">" + sharedStrings + "</sst>");
  }
  if (!styles.empty()) {
    out.emplace_back("xl/styles.xml", std::string("<styleSheet xmlns=\"") + kMain + "\">" + styles +
                                          "</styleSheet>");
  }
  for (auto& p : parts) out.push_back(std::move(p));
  return out;
}

std::string makeXLSX(const std::vector<FixtureSheet>& sheets, const std::string& sharedStrings,
                     const std::string& styles, bool date1904) {
  return makeZip(xlsxEntries(sheets, sharedStrings, styles, date1904));
}

std::string makeDOCX(const std::string& body) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "</w:body></w:document>";
  return makeZip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}});
}

// Without xml:space, a consumer may drop blanks at the ends of the text.
std::string docxParagraph(const std::string& text, const std::string& style) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Objects 1 to 3 are the catalog, page tree and font; page i is object 4 + 2i and its content 5 +
// 2i. Two texts give pages 4 and 6 with contents 5 and 7.
std::string pagesPDF(const std::vector<std::string>& texts) {
  std::string kids;
  for (size_t i = 0; i < texts.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (size_t i = 0; i < texts.size(); ++i) {
    // An empty text still draws a line, so the page has content but no text to extract.
    const std::string content =
        texts[i].empty() ? "0 0 m 9 9 l S" : "BT /F1 12 Tf 72 712 Td (" + texts[i] + ") Tj ET";
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
        "<< /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    // Length counts the content alone, without the line break before endstream.
    bodies.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  // The number written is the index plus one, so the order of bodies must match the references
  // above.
  for (size_t i = 0; i < bodies.size(); ++i) {
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  // There is no cross-reference table, so a reader has to find the objects by scanning.
  return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

std::string onePagePDF(const std::string& text) { return pagesPDF({text}); }

}  // namespace tessaron::extract::testing
