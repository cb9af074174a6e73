// The identifier patterns of dashboard live data. Each must match the whole text; "$" matches
// only at the very end, so a trailing line break is refused.
//
// Compiled once when the program starts; read-only afterwards and safe from any thread.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace tessaron::dashboards::livedata {

// 1 to 64 characters: an ASCII letter or digit, then letters, digits, underscores or hyphens.
inline constexpr std::string_view kLiveDataIDPattern = R"(^[a-zA-Z0-9][a-zA-Z0-9_-]{0,63}$)";
// A first run that begins with a letter or underscore, then dot-joined runs that may begin with a
// digit ("rows.0.total").
inline constexpr std::string_view kLiveDataPathPattern =
    R"(^[a-zA-Z_][a-zA-Z0-9_]*(\.[a-zA-Z0-9_]+)*$)";
// "column_" and 1 to 9 decimal digits.
inline constexpr std::string_view kLiveDataColumnPattern = R"(^column_[0-9]{1,9}$)";

const RE2& liveDataIDPattern();
const RE2& liveDataPathPattern();
const RE2& liveDataColumnPattern();

bool IsLiveDataID(std::string_view text);
bool IsLiveDataPath(std::string_view text);
bool IsLiveDataColumn(std::string_view text);

}  // namespace tessaron::dashboards::livedata
