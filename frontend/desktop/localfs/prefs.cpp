// The policy file: one small JSON file per identity under the configuration folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

namespace {

constexpr size_t kWipeChunk = 32768;

core::Error WriteAll(int fd, std::string_view data, const std::string& path) {
  // write may accept fewer bytes than asked, so the view shrinks by what was taken until nothing
  // is left. After an error, part of the data may already be in the file.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return core::Error();
}

// Creates the folder and every missing parent with the given mode; an existing folder is fine.
core::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as the folder.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::Error();
    return core::PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = fp::Dir(path);
  // Parents are made first, by recursion that ends at an existing folder or at a path that is its
  // own parent. If /a exists, /a/b/c makes /a/b and then /a/b/c. The mode applies only to folders
  // created here.
  if (parent != path) {
    if (core::Error err = MkdirAll(parent, mode); err) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved at once, because the lstat below may overwrite errno and the original mkdir failure is
    // what gets reported.
    int e = errno;
    // Someone else may have made it in the meantime.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return core::Error();
    return core::PathError("mkdir", path, e);
  }
  return core::Error();
}

// Removes a file, a link or an empty folder, reporting the error that explains the failure.
core::Error RemovePath(const std::string& path) {
  // No type check is needed beforehand: unlink handles files and links, and rmdir gets its turn
  // when that fails. For a folder with content, rmdir's ENOTEMPTY replaces unlink's less helpful
  // error.
  if (::unlink(path.c_str()) == 0) return core::Error();
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return core::Error();
  int e1 = errno;
  // rmdir of a file says ENOTDIR; otherwise its answer is the real reason.
  if (e1 != ENOTDIR) e = e1;
  return core::PathError("remove", path, e);
}

// Reads one member of the policy document. Go-style leniency: null leaves the field as it
// was, a value of the wrong type is an error naming the field.
core::Error TypeError(std::string_view key, const core::Json& v, std::string_view want) {
  return core::Errorf("%w: %s is %s, want %s", core::ErrJsonType, std::string(key),
                      std::string(v.type_name()), std::string(want));
}

core::Error ReadStrings(std::string_view key, const core::Json& v, std::vector<std::string>* out) {
  // For a list, null empties the field, so a null after an earlier value for the same field
  // discards that value.
  if (v.is_null()) {
    out->clear();
    return core::Error();
  }
  if (!v.is_array()) return TypeError(key, v, "array");
  // Filled apart from the target and moved over only when complete, so a wrong element type leaves
  // the target as it was.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_null()) {
      // A null element becomes an empty string, which keeps the list's length and positions.
      list.emplace_back();
    } else if (e.is_string()) {
      list.push_back(e.get<std::string>());
    } else {
      return TypeError(key, e, "string");
    }
  }
  *out = std::move(list);
  return core::Error();
}

}  // namespace

// Starts from default values and overwrites them member by member. Unknown keys are ignored, while
// the first known key with a wrong type fails the whole document. A null document gives the same
// result as an empty object.
core::Result<PersistedPrefs> decodePrefs(std::string_view data) {
  core::JsonReadOptions options;
  options.refuse_duplicate_keys = false;  // the last one wins, as with any member
  // Invalid UTF-8 inside a text reads as U+FFFD rather than failing the whole file.
  auto doc = core::ParseJson(core::ToValidUTF8(data), options);
  if (!doc.ok()) return doc.error();
  PersistedPrefs prefs;
  if (!doc->is_null()) {
    if (!doc->is_object()) return TypeError("document", *doc, "object");
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      const std::string& key = it.key();
      const core::Json& v = it.value();
      core::Error err;
      // Keys match without regard to case, so "roots" and "ROOTS" write the same field and the one
      // visited later wins.
      if (core::EqualFold(key, "version")) {
        if (v.is_null()) continue;
        // An unsigned value above INT64_MAX, such as 9223372036854775808, would not fit the signed
        // field, so it is refused as a wrong type.
        if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX)) {
          prefs.Version = v.get<int64_t>();
        } else {
          err = TypeError(key, v, "integer");
        }
      } else if (core::EqualFold(key, "roots")) {
        err = ReadStrings(key, v, &prefs.Roots);
      } else if (core::EqualFold(key, "paused_paths")) {
        err = ReadStrings(key, v, &prefs.PausedPaths);
      } else if (core::EqualFold(key, "excluded_paths")) {
        err = ReadStrings(key, v, &prefs.ExcludedPaths);
      } else if (core::EqualFold(key, "updated_at")) {
        if (v.is_string()) {
          prefs.UpdatedAt = v.get<std::string>();
        } else if (!v.is_null()) {
          err = TypeError(key, v, "string");
        }
      }
      if (err) return err;
    }
  }
  // Covers both an absent version and an explicit 0.
  if (prefs.Version == 0) prefs.Version = 1;
  return prefs;
}

// Maps a tenant and subject to a stable file name. Surrounding spaces are trimmed first, so they
// do not lead to a second file for the same identity.
core::Result<std::string> PrefsPathForIdentity(std::string_view configDir, std::string_view tenant,
                                               std::string_view subject) {
  std::string_view dir = core::TrimSpace(configDir);
  std::string_view t = core::TrimSpace(tenant);
  std::string_view s = core::TrimSpace(subject);
  std::string base;
  if (!dir.empty()) {
    base = std::string(dir);
  } else {
    // The subject is required only for the default folder; with an explicit folder, even two empty
    // parts give a valid name.
    if (s.empty()) {
      return core::Errorf("%w: subject identity required for user config path", ErrInvalidPath);
    }
    auto user = core::UserConfigDir();
    if (!user.ok()) return core::Errorf("localfs: resolve user config dir: %w", user.error());
    base = std::string(core::TrimSpace(user->string()));
    if (base.empty()) {
      return core::Errorf("localfs: resolve user config dir: %w",
                          core::Error::New("no configuration folder"));
    }
  }
  auto abs = fp::Abs(fp::Clean(base));
  if (!abs.ok()) return core::Errorf("localfs: resolve config base dir: %w", abs.error());
  std::string identity(t);
  // The separator keeps different pairs apart: without it, "ab" with "c" and "a" with "bc" would
  // hash the same text.
  identity.push_back('\0');
  identity += s;
  core::Sha256Digest digest = core::Sha256(identity);
  // Eight digest bytes give 16 hex digits. The name therefore has a fixed length, and a slash in
  // the identity cannot change the path.
  std::string hash =
      core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  return fp::Join({*abs, "Tessaron", "localfs", hash + ".json"});
}

core::Result<LoadedPrefs> LoadPrefs(std::string_view path) {
  std::string p(core::TrimSpace(path));
  if (p.empty()) return core::Errorf("%w: empty prefs path", ErrInvalidPath);
  auto data = core::ReadFile(p);
  if (!data.ok()) {
    // A missing file is the normal first-run state and returns defaults with Found unset. Other
    // read failures are errors, so an unreadable file is not mistaken for an absent one.
    if (core::Is(data.error(), core::ErrNotExist)) return LoadedPrefs{};
    return core::Errorf("localfs: read prefs: %w", data.error());
  }
  auto prefs = decodePrefs(*data);
  if (!prefs.ok()) return core::Errorf("localfs: decode prefs: %w", prefs.error());
  return LoadedPrefs{std::move(*prefs), true};
}

// Writes a complete temporary file, syncs it and renames it over the target, so a reader finds
// either the earlier file or the new one. The preferences are taken by value: defaults filled in
// here do not reach the caller's copy.
core::Error SavePrefsAtomic(std::string_view pathIn, PersistedPrefs prefs) {
  std::string_view trimmed = core::TrimSpace(pathIn);
  if (trimmed.empty()) return core::Errorf("%w: empty prefs path", ErrInvalidPath);
  auto absPath = fp::Abs(trimmed);
  if (!absPath.ok()) return core::Errorf("localfs: resolve prefs path: %w", absPath.error());
  const std::string path = *absPath;

  if (prefs.Version == 0) prefs.Version = 1;
  if (core::TrimSpace(prefs.UpdatedAt).empty()) {
    prefs.UpdatedAt = core::FormatRFC3339(core::SystemClock().Now());
  }
  auto encoded = core::WriteJson(ToJson(prefs), {.escape_html = true, .indent = 2});
  if (!encoded.ok()) return core::Errorf("localfs: encode prefs: %w", encoded.error());
  std::string bytes = std::move(*encoded);
  bytes.push_back('\n');

  const std::string dir = fp::Dir(path);
  if (core::Error err = MkdirAll(dir, 0700); err)
    return core::Errorf("localfs: create prefs dir: %w", err);
  (void)::chmod(dir.c_str(), 0700);  // an older folder is narrowed when we may

  std::string tmp;
  int fd = -1;
  // O_EXCL refuses a name that exists, and only that case draws another random name, up to 100
  // times. Other errors end the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    tmp = fp::Join({dir, ".localfs-prefs-" + core::HexEncode(core::RandomBytes(8)) + ".tmp"});
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    return core::Errorf("localfs: create temp prefs file: %w", core::PathError("open", tmp, errno));
  }
  // Shared cleanup for failures while the temporary name exists. It does not close the descriptor,
  // so callers that still hold it open close it first.
  auto fail = [&](std::string_view what, const core::Error& cause) {
    ::unlink(tmp.c_str());
    return core::Errorf("localfs: %s: %w", std::string(what), cause);
  };
  if (core::Error err = WriteAll(fd, bytes, tmp); err) {
    ::close(fd);
    return fail("write temp prefs", err);
  }
  // The bytes must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with incomplete content.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail("sync temp prefs", core::PathError("sync", tmp, e));
  }
  if (::close(fd) != 0) return fail("close temp prefs", core::PathError("close", tmp, errno));
  if (::chmod(tmp.c_str(), 0600) != 0)
    return fail("chmod temp prefs", core::PathError("chmod", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    core::Error sys = core::ErrnoError(e);
    return fail("rename prefs",
                core::Error::WithCause("rename " + tmp + " " + path + ": " + sys.text(), sys));
  }
  // The rename has already happened, so an error from here on leaves the new file in place and
  // there is no temporary file to remove.
  if (::chmod(path.c_str(), 0600) != 0) {
    return core::Errorf("localfs: chmod prefs: %w", core::PathError("chmod", path, errno));
  }
  return core::Error();
}

// Overwriting is best effort: if the open or a write fails, the file is still removed. A blank
// path or a missing file counts as success.
core::Error WipePrefs(std::string_view pathIn) {
  const std::string path(core::TrimSpace(pathIn));
  if (path.empty()) return core::Error();
  struct stat st {};
  // lstat describes a link itself, so a link skips the overwrite and only the link is removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return core::Error();
    return core::PathError("lstat", path, errno);
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // The entry may be swapped for a link or a pipe after the look: never follow a link, never
    // wait for a reader, and write only into what the descriptor shows to be a regular file.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat opened {};
      if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        const std::string zeros(kWipeChunk, '\0');
        // The length comes from the open descriptor, not from the earlier look at the name. With
        // full writes, 70000 bytes take three passes: 32768, 32768 and 4464.
        off_t left = opened.st_size;
        while (left > 0) {
          size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(kWipeChunk)));
          ssize_t w = ::write(fd, zeros.data(), n);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          left -= w;
        }
        (void)::fsync(fd);
      }
      ::close(fd);
    }
  }
  core::Error err = RemovePath(path);
  // If the file vanished in the meantime, the goal is reached, so ENOENT is not reported.
  if (err && core::ErrnoOf(err) != ENOENT) return err;
  return core::Error();
}

}  // namespace tessaron::localfs
