// The identifier pattern of dashboard definitions: one or more runs of ASCII letters, digits and
// underscores joined by single dots ("sales.by_region"). The whole text must match; a trailing
// line break is refused.
//
// Compiled once when the program starts; read-only afterwards and safe from any thread.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace tessaron::dashboards::definition {

inline constexpr std::string_view kDottedNamePattern = R"(^[a-zA-Z0-9_]+(\.[a-zA-Z0-9_]+)*$)";

const RE2& dottedNamePattern();
bool IsDottedName(std::string_view text);

}  // namespace tessaron::dashboards::definition
