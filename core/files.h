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

extern const Error ErrNotExist;    // "file does not exist"
extern const Error ErrPermission;  // "permission denied"
extern const Error ErrExist;       // "file already exists"

// The system's text for an errno in the form programs print it ("no such file or directory",
// "permission denied"): the C library's description, not translated, with its first letter in
// lower case unless it begins an acronym.
std::string ErrnoText(int code);

// A system call's failure as an error: the text of ErrnoText, the errno (ErrnoOf finds it), and
// as cause the sentinel the errno stands for: ErrNotExist for ENOENT, ErrPermission for EACCES
// and EPERM, ErrExist for EEXIST and ENOTEMPTY.
Error ErrnoError(int code);

// An operation on a path that failed: "open /x: no such file or directory". Its cause is
// ErrnoError(code), so Is(err, ErrNotExist) and ErrnoOf(err) == ENOENT both hold.
Error PathError(std::string_view op, std::string_view path, int code);

// mode applies to the new file (0600 for private data). The temporary file is
// ".<name>.tmp-<hex>", or temp_prefix + <hex> + ".tmp" when temp_prefix is given (for a folder
// whose own temporary files have a pattern of their own).
Error WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode = 0600,
                      std::string_view temp_prefix = {});
// Reads a whole file; files larger than max_bytes fail.
Result<std::string> ReadFile(const fs::path& path, size_t max_bytes = SIZE_MAX);

extern const Error ErrNotRegularFile;  // "not a regular file"
extern const Error ErrFileTooLarge;    // "file is too large"

// Reads a file that outside hands may change between a caller's look and the read: the path is
// opened without following a link at it and without waiting (a named pipe opens at once), the
// open file must be a regular file of at most limit bytes (ErrNotRegularFile, ErrFileTooLarge),
// and no more than limit bytes are ever read, so a file swapped for a pipe or a link, or one
// that grows during the read, can neither hang the caller nor widen what it reads (growth past
// the limit fails with ErrFileTooLarge). Other failures are the system's path errors.
Result<std::string> ReadFileBounded(const fs::path& path, size_t limit);
// Creates the folder and missing parents; the folder itself ends up 0700 and owned by us.
Error MkdirPrivate(const fs::path& path);
// Overwrites a file's bytes with zeros, flushes, then removes it. Missing files are fine.
Error WipeFile(const fs::path& path);

// $HOME, else the password database's home of the real user, trimmed; "" when neither gives one.
std::string UserHomeDir();

// $XDG_CONFIG_HOME (absolute) or $HOME/.config; $XDG_CACHE_HOME or $HOME/.cache;
// $XDG_STATE_HOME or $HOME/.local/state (what outlives a restart but is no configuration).
Result<fs::path> UserConfigDir();
Result<fs::path> UserCacheDir();
Result<fs::path> UserStateDir();
// The same with "Tessaron" appended (not created).
Result<fs::path> AppConfigDir();
Result<fs::path> AppCacheDir();
Result<fs::path> AppStateDir();

// The running program's path as the system reports it (links not resolved), or empty.
fs::path ExecutablePath();

}  // namespace tessaron::core
