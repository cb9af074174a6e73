// What the work bridge's files share inside the package.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tessaron::pilotchat::workbridge_internal {

// Writes data to a new owner-only temporary file in dir whose name starts with prefix and ends
// in ".tmp" (created exclusively, so nothing in its place is followed or overwritten), flushes
// it and renames it onto target. The temporary file never outlives a failure.
core::Error writePrivateFileViaTemp(const std::filesystem::path& dir, std::string_view prefix,
                                    const std::filesystem::path& target, std::string_view data);

}  // namespace tessaron::pilotchat::workbridge_internal
