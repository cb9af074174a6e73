// Installing a verified archive beside the running program. An installed copy lives in a folder
// the user owns, reached through a link named "current":
//
//   ~/.local/opt/tessaron/            the install root (owned by the user, not writable by others)
//     current -> tessaron-0.1.830     what the desktop entry starts: current/<program>
//     tessaron-0.1.830/               the running build, never written
//     tessaron-0.1.900/               a new build, unpacked beside it
//
// Staging unpacks into a hidden folder in the root and renames it to its versioned name only
// when it is complete, so a crash at any point leaves "current" and the running build as they
// were (a hidden leftover is removed by the next staging). The switch is one rename of a new link
// over "current". Anything else (a system package, a build tree, a folder of another user) is no
// installed copy, and the caller offers the download page instead. Not thread-safe: one install
// at a time, which the updater's own lock ensures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::updater {

namespace fs = std::filesystem;

struct InstallLayout {
  fs::path root;         // the folder that holds "current" and the versioned folders
  fs::path running_dir;  // the folder "current" points to, which holds the program
  std::string program;   // the program's file name inside it
};

// Limits of what one archive may unpack to.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{4} << 30;
inline constexpr size_t kMaxArchiveEntries = 100000;

// The layout the program at exe (its real path) runs from, or an error saying why it is not
// an installed copy the updater may replace.
core::Result<InstallLayout> findInstallLayout(const fs::path& exe);

// Unpacks the tar.gz at archive into a new folder in the root named after version (made safe
// for a file name), and returns it. Members with an absolute path or a ".." element, links
// whose target leaves the folder, hard links, and special files (devices, pipes, sockets) are
// refused; so is an archive without the program at its top level. On any failure nothing is
// left behind.
core::Result<fs::path> stageArchive(const InstallLayout& layout, const fs::path& archive,
                                    std::string_view version);

// Points "current" at staged (a folder in the root) with one rename.
core::Error switchCurrent(const InstallLayout& layout, const fs::path& staged);

}  // namespace tessaron::updater
