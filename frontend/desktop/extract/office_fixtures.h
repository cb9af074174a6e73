// Test fixtures for the readers: zip packages written in memory, small workbooks and documents
// made from XML snippets, and PDFs of plain pages.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessaron::extract::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The entries are stored in the given order, deflated, or as they are when stored is set.
std::string makeZip(const ZipEntries& entries, bool stored = false);

struct FixtureSheet {
  std::string name;
  std::string sheetData;  // the content of <sheetData>
};

// A workbook with one worksheet part per sheet (xl/worksheets/sheetN.xml, reached through the
// relationships), optional shared strings and styles, and the 1904 flag.
std::string makeXLSX(const std::vector<FixtureSheet>& sheets, const std::string& sharedStrings = "",
                     const std::string& styles = "", bool date1904 = false);
// The parts of makeXLSX, for fixtures that change one of them.
ZipEntries xlsxEntries(const std::vector<FixtureSheet>& sheets,
                       const std::string& sharedStrings = "", const std::string& styles = "",
                       bool date1904 = false);

// A document whose body holds the given WordprocessingML.
std::string makeDOCX(const std::string& body);
// One paragraph, with a style id when given.
std::string docxParagraph(const std::string& text, const std::string& style = "");

// One page of Helvetica text per entry (an empty entry: a page without text), enough for
// poppler to read.
std::string pagesPDF(const std::vector<std::string>& texts);
std::string onePagePDF(const std::string& text);

}  // namespace tessaron::extract::testing
