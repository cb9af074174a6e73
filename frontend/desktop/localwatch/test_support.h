// Test support of the package: sheets from grids of texts, and small workbooks built in memory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/desktop/localwatch/internal.h"
#include "platform/zipxml/test_zip_writer.h"

namespace tessaron::localwatch::testing {

// A sheet whose cells are typed as a CSV file's are; "" leaves the cell out. Row i of the grid
// is row i + 1 of the sheet.
inline ParsedSheet GridSheet(std::string name, const std::vector<std::vector<std::string>>& grid) {
  ParsedSheet s(std::move(name));
  for (size_t r = 0; r < grid.size(); ++r) {
    for (size_t c = 0; c < grid[r].size(); ++c) {
      if (grid[r][c].empty()) continue;
      ParsedCell cell;
      cell.Row = static_cast<int>(r + 1);
      cell.Col = static_cast<int>(c + 1);
      populateStringCell(cell, grid[r][c]);
      s.setCell(cell);
    }
  }
  s.finish();
  return s;
}

inline std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline constexpr const char* kMainNS =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The workbook part with the given <sheet> elements (and anything else) inside <sheets>.
inline std::string WorkbookXML(const std::string& sheets, const std::string& before = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook ") + kMainNS + ">" +
         before + "<sheets>" + sheets + "</sheets></workbook>";
}

inline std::string SheetElement(const std::string& name, int n, const std::string& extra = "") {
  return "<sheet name=\"" + XmlEscape(name) + "\" sheetId=\"" + std::to_string(n) +
         "\" r:id=\"rId" + std::to_string(n) + "\"" + extra + "/>";
}

inline std::string RelsXML(const std::vector<std::pair<std::string, std::string>>& idTargets) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : idTargets) {
    s += "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "worksheet\" Target=\"" +
         XmlEscape(target) + "\"/>";
  }
  return s + "</Relationships>";
}

inline std::string WorksheetXML(const std::string& sheetData) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet ") + kMainNS +
         "><sheetData>" + sheetData + "</sheetData></worksheet>";
}

inline std::string SharedStringsXML(const std::vector<std::string>& items) {
  std::string s = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst ") + kMainNS +
                  " count=\"" + std::to_string(items.size()) + "\">";
  for (const std::string& i : items)
    s += "<si><t xml:space=\"preserve\">" + XmlEscape(i) + "</t></si>";
  return s + "</sst>";
}

// A styles part: custom formats (id, code) and the number-format id of each cell format.
inline std::string StylesXML(const std::vector<std::pair<int, std::string>>& numFmts,
                             const std::vector<int>& xfFormatIds) {
  std::string s =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet ") + kMainNS + ">";
  if (!numFmts.empty()) {
    s += "<numFmts count=\"" + std::to_string(numFmts.size()) + "\">";
    for (const auto& [id, code] : numFmts) {
      s += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + XmlEscape(code) +
           "\"/>";
    }
    s += "</numFmts>";
  }
  s += "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>";
  s += "<cellXfs count=\"" + std::to_string(xfFormatIds.size()) + "\">";
  for (int id : xfFormatIds)
    s += "<xf numFmtId=\"" + std::to_string(id) + "\" applyNumberFormat=\"1\"/>";
  return s + "</cellXfs></styleSheet>";
}

// A workbook of named sheets, each given as the inside of its <sheetData>.
struct Book {
  std::vector<std::pair<std::string, std::string>> sheets;
  std::vector<std::string> shared;
  std::string styles;  // a whole styles part, or empty for none

  std::string Build() const {
    zipxml::testing::ZipWriter w;
    std::string elements;
    std::vector<std::pair<std::string, std::string>> rels;
    for (size_t i = 0; i < sheets.size(); ++i) {
      int n = static_cast<int>(i + 1);
      elements += SheetElement(sheets[i].first, n);
      rels.emplace_back("rId" + std::to_string(n), "worksheets/sheet" + std::to_string(n) + ".xml");
      w.Add("xl/worksheets/sheet" + std::to_string(n) + ".xml", WorksheetXML(sheets[i].second));
    }
    w.Add("xl/workbook.xml", WorkbookXML(elements));
    w.Add("xl/_rels/workbook.xml.rels", RelsXML(rels));
    if (!shared.empty()) w.Add("xl/sharedStrings.xml", SharedStringsXML(shared));
    if (!styles.empty()) w.Add("xl/styles.xml", styles);
    return w.Build();
  }
};

}  // namespace tessaron::localwatch::testing
