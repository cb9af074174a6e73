/*
 * Stores a map of preview texts as one JSON file per identity and replaces that file whole on
 * every write. A save runs checkPreviewSave, gets the path from previewPath, reads the map,
 * changes an entry and passes everything to writePreviewFile. Reading and writing do not call
 * checkPreviewSave themselves, so the caller must. Most failures are reduced to the fixed errors,
 * while restrictPreviewAccess returns the detailed cause.
 */
#include "frontend/desktop/localpreview/localpreview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::localpreview {

// These need the header's extern declarations in view: a const at namespace scope is otherwise
// local to its file, and other files could not link to it.
const core::Error ErrSignedOut = core::Error::New("sign in before saving local previews");
const core::Error ErrUnavailable = core::Error::New("local preview storage is unavailable");
const core::Error ErrNotLoaded = core::Error::New("local previews could not be loaded");
const core::Error ErrUnreadable = core::Error::New("local previews could not be read");
const core::Error ErrUnknownCollection = core::Error::New("unknown local preview collection");
const core::Error ErrInvalidData = core::Error::New("invalid local preview data");
const core::Error ErrTooLarge = core::Error::New("local previews exceed the storage limit");
const core::Error ErrNotSaved = core::Error::New("local preview could not be saved");
const core::Error ErrNotErased = core::Error::New("local previews could not be erased");

namespace {

namespace fs = std::filesystem;

// Creates the folder and every missing parent with mode 0700 (the umask may only narrow it).
core::Error mkdirAllPrivate(const fs::path& dir) {
  fs::path built;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn; folders that exist answer EEXIST and are
  // passed over.
  for (const fs::path& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return core::PathError("mkdir", built.string(), errno);
    }
  }
  // EEXIST also comes back when the name belongs to a file, so the end result is checked.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return core::PathError("stat", dir.string(), errno);
  if (!S_ISDIR(st.st_mode)) return core::Errorf("mkdir %s: not a folder", dir.string());
  return {};
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked: if 4 of 10 went out, the loop goes on with the other
    // 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

core::Result<std::string> previewPath(std::string_view identity) {
  if (identity.empty()) return ErrSignedOut;
  auto dir = core::AppConfigDir();
  if (!dir.ok()) return ErrUnavailable;
  // Hashing turns whatever the identity holds, slashes included, into a plain file name of fixed
  // length.
  return (*dir / "ui-previews" / (core::Sha256Hex(identity) + ".json")).string();
}

core::Result<Previews> decodePreviewFile(std::string_view bytes) {
  if (bytes.size() > kMaxPreviewFileBytes) return ErrUnreadable;
  auto parsed = core::ParseJson(bytes);
  if (!parsed.ok()) return ErrUnreadable;
  Previews out;
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) return ErrUnreadable;
  for (const auto& [key, value] : parsed->items()) {
    // One value that is not a string refuses the whole file; no partial map is returned.
    if (!value.is_string()) return ErrUnreadable;
    out[key] = value.get<std::string>();
  }
  return out;
}

core::Result<Previews> readPreviewFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Previews{};
    return ErrNotLoaded;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ErrNotLoaded;
  }
  // Refuses a large file before the 8 MiB buffer is allocated.
  if (st.st_size > static_cast<off_t>(kMaxPreviewFileBytes)) {
    ::close(fd);
    return ErrUnreadable;
  }
  // One byte past the limit tells a file that grew since fstat.
  std::string bytes;
  bytes.resize(kMaxPreviewFileBytes + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ErrNotLoaded;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cut to what was read. A file that grew fills all 8,388,609 bytes, one over the limit, and
  // decodePreviewFile refuses it.
  bytes.resize(got);
  return decodePreviewFile(bytes);
}

core::Error writePreviewFile(const std::string& path, const Previews& previews,
                             const std::function<void(const std::string&)>& beforeWrite) {
  core::Json object = core::Json::object();
  for (const auto& [key, value] : previews) object[key] = value;  // byte order: std::map's
  auto encoded = core::WriteJson(object);
  // The limit applies to the encoded text, which quoting and escaping make longer. Two collections
  // of 4 MiB each already exceed 8 MiB once names and quotes are added.
  if (!encoded.ok() || encoded->size() > kMaxPreviewFileBytes) return ErrTooLarge;

  fs::path dir = fs::path(path).parent_path();
  // Creating a folder leaves an existing one's mode alone, so the second call narrows it to 0700
  // and refuses a link in its place.
  if (mkdirAllPrivate(dir) || restrictPreviewAccess(dir.string(), true)) return ErrUnavailable;

  // Made in the target's own folder because rename cannot cross file systems. mkostemp writes the
  // final name into this string, which the later steps use.
  std::string tmp = (dir / ".preview-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return ErrNotSaved;
  bool renamed = false;
  // Shared way out for failures after the temporary file exists: closes it if still open and
  // removes it.
  auto fail = [&]() -> core::Error {
    if (fd >= 0) ::close(fd);
    if (!renamed) ::unlink(tmp.c_str());
    return ErrNotSaved;
  };
  if (restrictPreviewAccess(tmp, false)) return fail();
  if (beforeWrite) beforeWrite(tmp);
  // The data is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose contents never reached the disk.
  if (!writeAll(fd, *encoded) || ::fsync(fd) != 0) return fail();
  int closing = fd;
  // Cleared before closing, since a descriptor must not be closed again after a failed close: its
  // number may already belong to another file.
  fd = -1;
  if (::close(closing) != 0) return fail();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail();
  renamed = true;
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool isPreviewCollection(std::string_view collection) {
  return collection == "folders" || collection == "views" || collection == "work";
}

core::Error checkPreviewSave(std::string_view collection, std::string_view data) {
  if (!isPreviewCollection(collection)) return ErrUnknownCollection;
  // The length is tested first, so an oversized text is never parsed.
  if (data.size() > kMaxPreviewBytes || !core::IsJsonValue(data)) return ErrInvalidData;
  return {};
}

core::Error restrictPreviewAccess(const std::string& path, bool isFolder) {
  struct stat st;
  // lstat looks at the link itself where stat would follow it. chmod does follow links, so type
  // and owner are settled before the mode is changed.
  if (::lstat(path.c_str(), &st) != 0) return core::PathError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return core::Errorf("restrict %s: a link, not the place itself", path);
  if (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return core::Errorf("restrict %s: not a %s", path, isFolder ? "folder" : "regular file");
  }
  if (st.st_uid != ::geteuid()) return core::Errorf("restrict %s: owned by another user", path);
  if (::chmod(path.c_str(), isFolder ? 0700 : 0600) != 0) {
    return core::PathError("chmod", path, errno);
  }
  return {};
}

core::Error erasePreviewFile(const std::string& path) {
  if (core::WipeFile(path)) return ErrNotErased;
  return {};
}

}  // namespace tessaron::localpreview
