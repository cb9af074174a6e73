// The package's own helpers (the scrubbers', the folders'), for the package and its tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tessaron::chatdojo {

// The match without its trailing ".,!:;?" and those characters, in their order.
std::pair<std::string_view, std::string_view> splitTrailingPunctuation(std::string_view match);
std::string redactURL(std::string_view match);
std::string redactUnixPath(std::string_view match);
std::string redactWinPath(std::string_view match);
// The lexical clean of a slash-separated path: repeated separators collapsed, "." and ".."
// resolved; "." for an empty result.
std::string cleanPath(std::string_view path);

// Creates the folder and its missing parents, each new one with mode 0750 whatever the umask: the
// trace folder and the folder of an exported report.
core::Error makeTraceDir(const std::filesystem::path& dir);

}  // namespace tessaron::chatdojo
