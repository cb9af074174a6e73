// HTML character references: the full table of named references of the HTML living standard and
// the decoder that HTML parsers (and Python's html.unescape) apply to text, shared by everything
// that turns HTML into plain text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tessaron::core {

// Sorted by name; a name that may stand without ";" appears with and without it.
extern const std::pair<std::string_view, std::string_view> kHTMLEntities[];
extern const size_t kHTMLEntityCount;

// Named and numeric references replaced by what they stand for: a name without its ";" only
// where HTML allows it (the longest such prefix wins, the rest stays as text), numeric references
// past U+10FFFF or in the surrogates as U+FFFD, the C1 range as Windows-1252, references to
// other control and non-characters dropped. Everything else, white space included, is unchanged.
std::string DecodeHTMLEntities(std::string_view text);

}  // namespace tessaron::core
