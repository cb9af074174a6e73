/*
 * Unpacks an archive into a new program folder next to the running one, then repoints the link
 * that starts the program. findInstallLayout decides whether this copy qualifies and yields the
 * paths the other two functions work from. stageArchive unpacks under a temporary name, checks the
 * result and gives it its final name; switchCurrent then makes that folder the current one. Only
 * this last step touches the link, so a failed staging leaves it as it was. Nothing is kept in
 * memory between calls: the state is the folders on disk.
 */
#include "platform/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"

namespace tessaron::updater {
namespace {

constexpr std::string_view kCurrent = "current";
// removeLeftovers deletes whatever in the root starts with this, so no finished build may carry
// such a name.
constexpr std::string_view kStagingPrefix = ".staging-";

core::Error notInstalled(std::string_view why) {
  return core::Errorf("updates: not an installed copy this user can update: %s", why);
}

// A folder the updater may write: ours and not writable by anyone else.
bool ownedPrivately(const struct stat& st) {
  // Mode 0755 passes; 0775 fails on the group's write bit.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A file name from a version text: letters, digits, '.', '-' and '_' only.
std::string folderName(std::string_view version) {
  // The fixed prefix keeps a version text from ever producing "current", ".." or a staging name.
  // "1/2 b" becomes "tessaron-1_2_b".
  std::string name = "tessaron-";
  for (char c : version) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    name += keep ? c : '_';
  }
  // The prefix takes 9 of the 100 characters, leaving 91 for the version. A suffix such as "-2" is
  // added after this cut.
  if (name.size() > 100) name.resize(100);
  return name;
}

// A member path relative to the folder, lexically: no absolute path, no "..", nothing empty.
core::Result<fs::path> memberPath(std::string_view name) {
  if (name.empty() || name[0] == '/') return core::Errorf("updates: member %q is absolute", name);
  fs::path out;
  // Rebuilds the path from its elements, dropping "." and empty ones: "./bin//x" becomes "bin/x".
  // Any ".." is refused, even in "a/../b", which would end up inside. A bare "./" leaves nothing
  // and is refused below.
  for (const fs::path& part : fs::path(name)) {
    std::string p = part.string();
    if (p.empty() || p == ".") continue;
    if (p == "..") return core::Errorf("updates: member %q leaves the folder", name);
    out /= part;
  }
  if (out.empty()) return core::Errorf("updates: member %q names no file", name);
  return out;
}

// A link target must stay inside the folder, measured from the link's own folder.
bool linkStaysInside(const fs::path& member, std::string_view target) {
  if (target.empty() || target[0] == '/') return false;
  // Counts how many folders deep the link sits, then walks the target. For member "lib/a/x", depth
  // starts at 2: target "../../b" goes 1, 0, 1 and passes, while "../../../b" reaches -1 and is
  // refused. Checking at every element matters, since "../../../lib/b" would end at a depth of 1
  // after having left the folder.
  int depth = 0;
  for (const fs::path& part : member.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const fs::path& part : fs::path(target)) {
    std::string p = part.string();
    if (p.empty() || p == ".") continue;
    depth += p == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

void removeTree(const fs::path& dir) {
  // Errors are dropped because this is only cleanup; the caller reports the failure that led here.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Leftovers of a staging that did not finish (a crash, a kill) are removed before a new one.
void removeLeftovers(const fs::path& root) {
  std::error_code ec;
  // If the root can't be opened, the iterator starts at its end and nothing is removed.
  for (const auto& e : fs::directory_iterator(root, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(".current-", 0) == 0) {
      // A ".current-" entry is a link, and remove_all deletes the link itself, not the build it
      // points to.
      removeTree(e.path());
    }
  }
}

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

core::Error unpack(const fs::path& archive_file, const fs::path& into) {
  ArchivePtr in(archive_read_new(), archive_read_free);
  ArchivePtr out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return core::Errorf("updates: cannot open the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Member paths are checked here already; the writer's own checks stay on as a second line.
  // Each member is written under the folder's absolute path, which is canonical (no link in it),
  // so the writer's refusal of absolute paths cannot be among them.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 256 * 1024) != ARCHIVE_OK) {
    return core::Errorf("updates: cannot read the archive: %s", archive_error_string(in.get()));
  }
  uint64_t total = 0;
  size_t entries = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings count as damage too: anything but a clean header ends the unpacking.
    if (rc != ARCHIVE_OK) {
      return core::Errorf("updates: the archive is damaged: %s", archive_error_string(in.get()));
    }
    if (++entries > kMaxArchiveEntries)
      return core::Errorf("updates: the archive has too many members");
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    core::Result<fs::path> rel = memberPath(name);
    if (!rel.ok()) return rel.error();
    // Tested before the type, because a hard link can present itself as a regular file.
    if (archive_entry_hardlink(entry) != nullptr) {
      return core::Errorf("updates: member %q is a hard link", name);
    }
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !linkStaysInside(*rel, target)) {
        return core::Errorf("updates: link %q leaves the folder", name);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return core::Errorf("updates: member %q is not a file, folder or link", name);
    }
    // Adds up the sizes the headers declare, before the member's data is written. With members of
    // 1.5 GiB each, the third brings the total to 4.5 GiB and is refused. The total is at most 4
    // GiB before each addition, so the sum can't wrap.
    if (archive_entry_size(entry) > 0) total += static_cast<uint64_t>(archive_entry_size(entry));
    if (total > kMaxUnpackedBytes) return core::Errorf("updates: the archive unpacks too large");
    // Nothing the archive says about owners or set-id bits carries over.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (into / *rel).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return core::Errorf("updates: cannot unpack %q: %s", name, archive_error_string(out.get()));
    }
    if (type == AE_IFREG) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      for (;;) {
        int r = archive_read_data_block(in.get(), &buf, &len, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
          return core::Errorf("updates: the archive is damaged: %s",
                              archive_error_string(in.get()));
        }
        if (archive_write_data_block(out.get(), buf, len, offset) != ARCHIVE_OK) {
          return core::Errorf("updates: cannot unpack %q: %s", name,
                              archive_error_string(out.get()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return core::Errorf("updates: cannot unpack %q: %s", name, archive_error_string(out.get()));
    }
  }
  // Closed explicitly because libarchive applies postponed folder modes and times here; leaving it
  // to the deleter would lose the error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return core::Errorf("updates: cannot finish unpacking: %s", archive_error_string(out.get()));
  }
  return {};
}

}  // namespace

core::Result<InstallLayout> findInstallLayout(const fs::path& exe) {
  std::error_code ec;
  // Resolving links first means that a start through current/<program> yields the versioned
  // folder, not the link.
  fs::path real = fs::canonical(exe, ec);
  if (ec) return notInstalled("the program's path cannot be resolved");
  InstallLayout layout;
  layout.running_dir = real.parent_path();
  layout.root = layout.running_dir.parent_path();
  layout.program = real.filename().string();
  fs::path link = layout.root / kCurrent;
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return notInstalled("no \"current\" link beside the program's folder");
  }
  fs::path target = fs::canonical(link, ec);
  // A build still running after "current" was switched to a newer one fails here, so it no longer
  // counts as the installed copy.
  if (ec || target != layout.running_dir) {
    return notInstalled("\"current\" does not point to the running program");
  }
  struct stat root_st {
  }, dir_st{};
  if (::stat(layout.root.c_str(), &root_st) != 0 || !ownedPrivately(root_st) ||
      ::stat(layout.running_dir.c_str(), &dir_st) != 0 || dir_st.st_uid != ::geteuid()) {
    return notInstalled("the folder belongs to someone else or others may write it");
  }
  // Catches what the mode check lets through, such as a read-only mount or a folder without its
  // owner's write bit.
  if (::access(layout.root.c_str(), W_OK) != 0) return notInstalled("the folder is read-only");
  return layout;
}

core::Result<fs::path> stageArchive(const InstallLayout& layout, const fs::path& archive,
                                    std::string_view version) {
  // This would also delete the folder of a staging in progress, so two must never run at once on
  // the same root.
  removeLeftovers(layout.root);
  fs::path staging =
      layout.root / (std::string(kStagingPrefix) + core::HexEncode(core::RandomBytes(8)));
  // mkdir fails on an existing name, so a staging always starts in an empty folder of its own.
  // Being in the root, it shares a file system with the final name, which the rename below needs.
  if (::mkdir(staging.c_str(), 0755) != 0) return core::PathError("mkdir", staging.string(), errno);
  core::Error err = unpack(archive, staging);
  if (!err) {
    struct stat st {};
    fs::path program = staging / layout.program;
    // lstat doesn't follow links, so a link with the program's name is refused even if it leads to
    // an executable.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      err = core::Errorf("updates: the archive holds no program %q at its top", layout.program);
    }
  }
  if (err) {
    removeTree(staging);
    return err;
  }
  std::string base = folderName(version);
  fs::path dest = layout.root / base;
  // A folder of that name may be the running build or an earlier staging of the same version;
  // neither is touched.
  for (int i = 2; fs::exists(fs::symlink_status(dest)); ++i) {
    if (i > 100) {
      removeTree(staging);
      return core::Errorf("updates: no free folder name for version %q", version);
    }
    dest = layout.root / (base + "-" + std::to_string(i));
  }
  if (::rename(staging.c_str(), dest.c_str()) != 0) {
    // Saved before the cleanup, which may overwrite errno.
    int e = errno;
    removeTree(staging);
    return core::PathError("rename", staging.string(), e);
  }
  return dest;
}

core::Error switchCurrent(const InstallLayout& layout, const fs::path& staged) {
  // Compares path elements only and resolves nothing, so staged must be spelled as the root plus
  // one name, the form stageArchive returns.
  if (staged.parent_path() != layout.root || staged.filename().empty()) {
    return core::Errorf("updates: %s is not a folder of the install", staged.string());
  }
  // A symlink can't be created over an existing one, so the new link gets a temporary name and the
  // rename replaces "current" in one step. There is no moment without a "current".
  fs::path tmp = layout.root / (".current-" + core::HexEncode(core::RandomBytes(8)));
  // Relative, so the install root can move as a whole.
  if (::symlink(staged.filename().c_str(), tmp.c_str()) != 0) {
    return core::PathError("symlink", tmp.string(), errno);
  }
  fs::path link = layout.root / kCurrent;
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return core::PathError("rename", link.string(), e);
  }
  // Flushes the folder so that the rename outlasts a power cut. The switch has already taken
  // effect, so the result no longer depends on this.
  int dir = ::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tessaron::updater
