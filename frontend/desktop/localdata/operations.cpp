// What the local-file operations check and compute before and around the service's own work.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

namespace fp = core::filepath;

// Vets a single file before it is watched, parsed or opened, tidies the folder and path lists of a
// request, and decides which live watches must end after a policy change. The functions keep no
// state between calls: they work from their arguments, the service's grants and exclusions, and
// the file system as it is at that moment. The list helpers compare trimmed text only, while the
// resolving helpers follow links, so paths should be resolved before they are compared with
// granted roots. unwatchAffectedFiles ties the two halves together by running each watched file
// through isPathWithinAnyRoot.
const core::Error ErrCloudPlaceholder = core::Error::New(
    "localfs: cloud-only placeholder cannot be opened or watched without hydrating");
const core::Error ErrNotRegularFile = core::Error::New("localfs: path is not a regular local file");
const core::Error ErrFolderPickerCancelled = core::Error::New("localfs: folder picker cancelled");
const core::Error ErrNoDesktopWindow =
    core::Error::New("open the desktop application to select a local folder");

namespace {

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The path cleaned and, when its links resolve to something, that resolved path cleaned.
std::string cleanResolved(std::string_view path) {
  std::string cleaned = fp::Clean(path);
  // Resolution can fail, for instance for a file already deleted; the cleaned text then stands in,
  // so the caller still gets a path to compare.
  auto resolved = fp::EvalSymlinks(cleaned);
  if (resolved.ok() && !resolved->empty()) return fp::Clean(*resolved);
  return cleaned;
}

}  // namespace

core::Result<std::string> validateLocalRegularFile(const localfs::Service& service,
                                                   std::string_view path) {
  auto resolved = service.ValidateContainedPath(path);
  if (!resolved.ok()) return resolved.error();
  // Exclusion is tested on the resolved path, so a link with another name does not hide an
  // excluded target.
  if (service.IsExcluded(*resolved)) return localfs::ErrPathExcluded;
  struct stat st;
  // lstat does not follow a link, so one that took the file's place after the resolution shows up
  // as a link and fails the S_ISREG test below.
  if (::lstat(resolved->c_str(), &st) != 0) return core::PathError("lstat", *resolved, errno);
  localfs::FileInfo info;
  info.Name = fp::Base(*resolved);
  info.Size = st.st_size;
  info.Mode = st.st_mode;
  // Tested before the file type, so a placeholder that is not a regular file either still answers
  // ErrCloudPlaceholder.
  if (localfs::IsCloudPlaceholder(*resolved, info)) return ErrCloudPlaceholder;
  if (!S_ISREG(st.st_mode)) return ErrNotRegularFile;
  return *resolved;
}

std::vector<std::string> mergeScanRoots(const std::vector<std::string>& granted,
                                        const std::vector<std::string>& requested) {
  std::vector<std::string> out;
  auto add = [&](const std::string& folder) {
    std::string t = trimmed(folder);
    // Duplicates are matched by exact text: granted "/a" with requested " /a ", "" and "/a/" gives
    // "/a", "/a/".
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) return;
    out.push_back(std::move(t));
  };
  for (const auto& f : granted) add(f);
  for (const auto& f : requested) add(f);
  return out;
}

std::vector<std::string> filterReadableLocalRoots(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& folder : folders) {
    auto canonical = localfs::CanonicalRoot(folder);
    if (!canonical.ok()) continue;
    DIR* dir = ::opendir(canonical->c_str());
    if (dir == nullptr) continue;
    // readdir returns null both at the end of the listing and on an error, and only errno tells
    // them apart, so it must be zero beforehand. It is read before closedir, which may change it.
    errno = 0;
    bool readable = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    if (!readable) continue;
    // Letter case counts: ~/Work and ~/work are two folders here.
    if (std::find(out.begin(), out.end(), *canonical) != out.end()) continue;
    out.push_back(*canonical);
  }
  return out;
}

std::vector<std::string> collectMutationPaths(std::string_view path,
                                              const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  auto add = [&](std::string_view p) {
    std::string t = trimmed(p);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) return;
    out.push_back(std::move(t));
  };
  add(path);
  for (const auto& p : paths) add(p);
  return out;
}

std::string firstNonEmptyPath(std::string_view path, const std::vector<std::string>& paths) {
  std::string t = trimmed(path);
  if (!t.empty()) return t;
  for (const auto& p : paths) {
    t = trimmed(p);
    if (!t.empty()) return t;
  }
  return "";
}

std::vector<std::string> resolveCanonicalOrCleanPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    auto canonical = localfs::CanonicalRoot(p);
    if (canonical.ok()) {
      out.push_back(*canonical);
      continue;
    }
    // Reached when the path is refused as a root, as a file or a missing folder may be. It is made
    // absolute before its links are resolved; if that fails, the cleaned form is used.
    std::string cleaned = fp::Clean(p);
    auto abs = fp::Abs(cleaned);
    out.push_back(cleanResolved(abs.ok() ? *abs : cleaned));
  }
  return out;
}

std::vector<std::string> resolveContainedOrCleanPaths(const localfs::Service& service,
                                                      const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    auto contained = service.ValidateContainedPath(p);
    if (contained.ok()) {
      out.push_back(*contained);
      continue;
    }
    out.push_back(resolveCanonicalOrCleanPaths({p}).front());
  }
  return out;
}

bool isPathWithinAnyRoot(const std::vector<std::string>& roots, std::string_view path) {
  if (roots.empty() || core::TrimSpace(path).empty()) return false;
  // Both sides go through cleanResolved, so a root granted through a link still matches a file
  // given by its real location.
  std::string target = cleanResolved(path);
  for (const std::string& r : roots) {
    auto rel = fp::Rel(cleanResolved(r), target);
    if (!rel.ok()) continue;
    if (*rel == ".") return true;
    // Against root /home/u/work, /home/u/work/a.xlsx gives "a.xlsx" and matches, while
    // /home/u/workshop gives "../workshop" and does not, which a plain prefix test would get
    // wrong. A file named "..notes" directly below the root still matches, because only ".."
    // itself or a leading "../" leaves it.
    if (*rel != ".." && !core::HasPrefix(*rel, "../") && !fp::IsAbs(*rel)) return true;
  }
  return false;
}

void unwatchAffectedFiles(const localfs::Service& service, localwatch::Watcher* watcher,
                          const std::vector<std::string>& paths) {
  if (watcher == nullptr) return;
  std::vector<std::string> roots = service.AuthorizedRoots();
  // With no granted roots left, the second test holds for every watched file, so each is
  // unwatched; an empty paths list adds nothing through the third.
  for (const std::string& file : watcher->WatchedFiles()) {
    if (service.IsExcludedOrPaused(file) || !isPathWithinAnyRoot(roots, file) ||
        isPathWithinAnyRoot(paths, file)) {
      (void)watcher->UnwatchFile(file);
    }
  }
}

}  // namespace tessaron::localdata
