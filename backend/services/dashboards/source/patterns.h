// The identifier pattern of dashboard data sources: lower-case ASCII letters and digits beginning
// with a letter, in runs joined by single hyphens ("crm-eu2"). The whole text must match; a
// trailing line break is refused.
//
// Compiled once when the program starts; read-only afterwards and safe from any thread.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace tessaron::dashboards::source {

inline constexpr std::string_view kSourceIDPattern = R"(^[a-z][a-z0-9]*(-[a-z0-9]+)*$)";

const RE2& sourceIDPattern();
bool IsSourceID(std::string_view text);

}  // namespace tessaron::dashboards::source
