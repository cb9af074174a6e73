// The private browser folder of one installed executable (the broker's transport file, the
// "extension-seen" marker, the host manifest, the development copy of the extension) and the
// owner-only form that protects it. All functions are thread-safe.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace tessaron::browserconnector {

namespace fs = std::filesystem;

// <cache>/Tessaron/browser/<32 hex digits of the SHA-256 of the resolved executable path>:
// each installed executable has its own folder. Creates nothing.
core::Result<fs::path> Directory();
// The same for a given executable path (resolved here).
core::Result<fs::path> DirectoryFor(const fs::path& executable);

// Marks that the extension has reached this folder's broker; failures are ignored.
void noteExtension(const fs::path& folder);
bool ExtensionSeen(const fs::path& folder);

// The owner-only form: a folder 0700, a file 0600, ours, with no extended access-list entries.
core::Error restrictCapability(const fs::path& path, bool folder);
core::Error protectCapability(const fs::path& path);
// Whether path (not followed if a link) is a regular file in the owner-only file form.
bool privateCapability(const fs::path& path);

}  // namespace tessaron::browserconnector
