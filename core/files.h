// Files: atomic writes, owner-only folders and files, and the per-user folders.
//
// WriteFileAtomic writes to a temporary file in the destination's folder, flushes it to disk and
// renames it into place, so a reader (or a crash) sees the old file or the new one, never a mix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::core {

namespace fs = std::filesystem;

extern const Error ErrNotExist;  // "file does not exist"

// mode applies to the new file (0600 for private data).
Error WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode = 0600);
// Reads a whole file; files larger than max_bytes fail.
Result<std::string> ReadFile(const fs::path& path, size_t max_bytes = SIZE_MAX);
// Creates the folder and missing parents; the folder itself ends up 0700 and owned by us.
Error MkdirPrivate(const fs::path& path);
// Overwrites a file's bytes with zeros, flushes, then removes it. Missing files are fine.
Error WipeFile(const fs::path& path);

// $XDG_CONFIG_HOME (absolute) or $HOME/.config; $XDG_CACHE_HOME or $HOME/.cache.
Result<fs::path> UserConfigDir();
Result<fs::path> UserCacheDir();
// The same with "Tessaron" appended (not created).
Result<fs::path> AppConfigDir();
Result<fs::path> AppCacheDir();

// The running program's path as the system reports it (links not resolved), or empty.
fs::path ExecutablePath();

}  // namespace tessaron::core
