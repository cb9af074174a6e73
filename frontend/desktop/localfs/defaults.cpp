// The default work folders: the home folder's standard folders and the cloud-storage clients'.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

namespace {

// The first three may carry other (localised) names in the user-dirs file.
constexpr std::string_view kStandardWorkFolders[] = {"Documents", "Desktop",      "Downloads",
                                                     "Work",      "Spreadsheets", "Reports"};
// Paired by index with the first three names of kStandardWorkFolders: key 2, DOWNLOAD, stands for
// Downloads. The two tables must be reordered together, or an entry would replace the wrong
// folder.
constexpr std::string_view kUserDirKeys[] = {"DOCUMENTS", "DESKTOP", "DOWNLOAD"};
constexpr std::string_view kCloudFolderNames[] = {"Dropbox", "Google Drive", "Box"};

// The limit handed to ReadFile. A read that fails leaves the map of entries empty, and the English
// names are then used.
constexpr size_t kUserDirsMaxBytes = 64 * 1024;

// The entries of a folder that pass the test, joined to it, sorted by bytes; none when the
// folder cannot be listed.
std::vector<std::string> ListedMatching(const std::string& dir, bool (*accept)(std::string_view)) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (accept(name)) out.push_back(fp::Join({dir, name}));
  }
  ::closedir(d);
  // readdir promises no order, so the sort is what makes the order of the roots repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// The user-dirs file of the home folder: $XDG_CONFIG_HOME's when the home is the user's own
// (none was given), else the one in the given home's configuration folder.
std::string UserDirsFile(const std::string& home, bool given) {
  if (!given) {
    auto config = core::UserConfigDir();
    // When no configuration folder can be found, control falls through to the .config folder below
    // the home.
    if (config.ok()) return (*config / "user-dirs.dirs").string();
  }
  return fp::Join({home, ".config", "user-dirs.dirs"});
}

}  // namespace

// After "onedrive" the name must end or go on with a space, a dash or an underscore. "OneDrive -
// Contoso" passes by its space, while "OneDriveTemp" does not.
bool isOneDriveFolderName(std::string_view name) {
  std::string n = core::ToLower(core::TrimSpace(name));
  return n == "onedrive" || core::HasPrefix(n, "onedrive ") || core::HasPrefix(n, "onedrive-") ||
         core::HasPrefix(n, "onedrive_");
}

bool isCloudStorageProviderDir(std::string_view name) {
  std::string n = core::ToLower(core::TrimSpace(name));
  if (n.empty() || n[0] == '.') return false;
  if (isOneDriveFolderName(n)) return true;
  if (n == "dropbox" || core::HasPrefix(n, "dropbox-") || core::HasPrefix(n, "dropbox ")) {
    return true;
  }
  // The Google Drive prefixes need no separator after them, unlike the Dropbox and Box names,
  // where "Boxes" is turned away.
  if (core::HasPrefix(n, "googledrive") || core::HasPrefix(n, "google drive")) return true;
  return n == "box" || core::HasPrefix(n, "box-") || core::HasPrefix(n, "box ");
}

// Reads the text line by line and skips a line that does not fit instead of failing, so a damaged
// file still yields its good entries. The result maps names from kUserDirKeys to clean absolute
// paths; a later line for the same name replaces the earlier one.
std::map<std::string, std::string> parseUserDirs(std::string_view text, std::string_view home) {
  std::map<std::string, std::string> out;
  const std::string cleanHome = fp::Clean(home);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // XDG_<NAME>_DIR="<value>", the value "$HOME/…" or absolute, with shell escapes.
    if (line.empty() || line[0] == '#' || !core::HasPrefix(line, "XDG_")) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::TrimSpace(line.substr(0, eq));
    std::string_view raw = core::TrimSpace(line.substr(eq + 1));
    // The prefix "XDG_" and the suffix "_DIR" take four characters each, so a longer key leaves a
    // name between them: XDG_DESKTOP_DIR has 15, and the 7 from position 4 are DESKTOP. The length
    // test also keeps out "XDG_DIR", where the two overlap.
    if (key.size() <= 8 || !core::HasSuffix(key, "_DIR")) continue;
    std::string name(key.substr(4, key.size() - 8));
    if (std::find(std::begin(kUserDirKeys), std::end(kUserDirKeys), name) == std::end(kUserDirKeys))
      continue;
    // The length test comes first because a lone quote would otherwise count as both the opening
    // and the closing one.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') continue;
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    // A backslash is dropped and the character after it taken literally, so Dok \"1\" becomes Dok
    // "1".
    bool escaped = false;
    for (char c : raw) {
      if (escaped) {
        value.push_back(c);
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else {
        value.push_back(c);
      }
    }
    if (value == "$HOME" || core::HasPrefix(value, "$HOME/")) {
      // "$HOME" is five characters, so "$HOME/Dokumente" keeps "/Dokumente" behind the given home.
      value = std::string(home) + value.substr(5);
    }
    if (!fp::IsAbs(value)) continue;
    // Cleaning must come before the comparison: "$HOME/" equals the clean home only once its
    // trailing slash is gone.
    value = fp::Clean(value);
    if (value == cleanHome) continue;  // an entry set to the home folder is switched off
    out[name] = value;
  }
  return out;
}

// Gathers candidate paths in a fixed order, then keeps those CanonicalRoot accepts. Blank text
// means the current user's home; without a home the result is empty.
std::vector<std::string> DiscoverUserWorkRoots(std::string_view homeText) {
  std::string home(core::TrimSpace(homeText));
  const bool given = !home.empty();
  if (!given) home = core::UserHomeDir();
  if (home.empty()) return {};

  std::map<std::string, std::string> userDirs;
  if (auto text = core::ReadFile(UserDirsFile(home, given), kUserDirsMaxBytes); text.ok()) {
    userDirs = parseUserDirs(*text, home);
  }

  std::vector<std::string> candidates;
  for (size_t i = 0; i < std::size(kStandardWorkFolders); ++i) {
    if (i < std::size(kUserDirKeys)) {
      // An entry takes the place of the English name instead of joining it. With DOCUMENTS set to
      // Dokumente, the home's Documents folder is no candidate.
      if (auto it = userDirs.find(std::string(kUserDirKeys[i])); it != userDirs.end()) {
        candidates.push_back(it->second);
        continue;
      }
    }
    candidates.push_back(fp::Join({home, kStandardWorkFolders[i]}));
  }
  for (auto& p : ListedMatching(home, isOneDriveFolderName)) candidates.push_back(std::move(p));
  for (std::string_view name : kCloudFolderNames) candidates.push_back(fp::Join({home, name}));
  const std::string cloudStorage = fp::Join({home, "Library", "CloudStorage"});
  for (auto& p : ListedMatching(cloudStorage, isCloudStorageProviderDir)) {
    candidates.push_back(std::move(p));
  }
  candidates.push_back(fp::Join({home, "Library", "Mobile Documents", "com~apple~CloudDocs"}));

  std::vector<std::string> kept;
  for (const auto& c : candidates) {
    // Most candidates were joined without a look at the disk, so missing folders drop out here.
    // Comparing canonical paths also merges a link with its target, and the earlier candidate
    // keeps its place.
    auto canonical = CanonicalRoot(c);
    if (!canonical.ok()) continue;
    // Exact case: on this file system two spellings are two folders.
    if (std::find(kept.begin(), kept.end(), *canonical) != kept.end()) continue;
    kept.push_back(std::move(*canonical));
  }
  if (kept.empty()) return {};
  return removeNestedRoots(kept);
}

core::Error Service::ScanHomeAuto(const core::Context& ctx, const ScanOptions& options,
                                  ScanResult* result, const ProgressFunc& progress) {
  return ScanRoots(ctx, DiscoverUserWorkRoots(), options, result, progress);
}

}  // namespace tessaron::localfs
