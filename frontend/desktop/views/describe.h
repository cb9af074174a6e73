// Plain-language titles and definitions of live data queries: what a query measures, from
// where, with which filters, groupings, order and row limit. Pure functions over texts: no
// state, no input or output, no failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaron::views {

// Both texts are cut to these byte lengths (at a character boundary, with "…" after the cut).
inline constexpr size_t kMaxTitleBytes = 100;
inline constexpr size_t kMaxDefinitionBytes = 500;

struct QueryDescription {
  std::string title;
  std::string definition;
};

// A SQL statement with the JSON text of its supplied values (a list).
QueryDescription describeLiveSQL(std::string_view statement, std::string_view valuesJSON);
// The JSON text of a query over a saved workbook file, and its worksheet (may be empty).
QueryDescription describeFileQuery(std::string_view queryJSON, std::string_view sheetID);

// An identifier as words: quotes off, the part after the last ".", "_" as blanks, lower case.
std::string humanWords(std::string_view identifier);
// An expression as words: "rows" for "*" or nothing, a quoted JSON path's last text, else the
// identifier it is about.
std::string humanField(std::string_view expression);
// A comma list of expressions as words, without directions and positional references.
std::vector<std::string> humanFields(std::string_view list);
// "a", "a and b", "a, b and c".
std::string joinWords(const std::vector<std::string>& words);

}  // namespace tessaron::views
