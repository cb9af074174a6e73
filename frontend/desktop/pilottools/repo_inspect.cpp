/*
 * Answers one request to look inside a local repository: it decodes the arguments, picks the
 * repository, turns the named path into a target, and returns a folder listing or numbered file
 * lines. The target passes the deny rules twice, first as named and then with its links resolved,
 * with the containment check in between. Only then is it examined, and the file reader is handed
 * that examination to prove it opened the same file. Each failure on the way ends the request with
 * an {"error"} object. Nothing is kept between calls.
 */
#include "frontend/desktop/pilottools/repo_inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/result.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

constexpr size_t kMaxEntries = 60;
constexpr size_t kShownBytes = 16384;
constexpr size_t kReadBytes = kShownBytes + 1;  // one more tells whether the file goes on
constexpr size_t kBinaryProbeBytes = 512;
constexpr int64_t kDefaultLines = 200;
constexpr int64_t kMaxLines = 300;

constexpr char kRepoRequired[] = "repo_name is required";
constexpr char kNotRelative[] = "path must be relative to the repository root";
constexpr char kDeniedTarget[] = "access denied: secret, credential, or .git paths cannot be read";
constexpr char kEscapes[] = "access denied: path escapes repository containment";
constexpr char kDeniedResolved[] = "access denied: secret or denied path blocked";
constexpr char kCloudOnly[] = "file is cloud-only placeholder and will not be hydrated";
constexpr char kNotRegular[] = "only regular source files or directories can be inspected";
constexpr char kBinary[] = "binary file skipped";
constexpr char kRedacted[] = "[redacted sensitive line]";

// The four lists are matched in different ways: these as the whole segment, the extensions as its
// end, the words between boundaries, and the key names as its start. Entries must be lower case,
// because segments are lowered before the comparison.
constexpr std::array<std::string_view, 6> kDeniedSegments = {".git",   ".ssh",         ".aws",
                                                             ".gnupg", "node_modules", ".venv"};
constexpr std::array<std::string_view, 10> kSecretExtensions = {
    ".pem", ".key", ".p12", ".pfx", ".kdbx", ".jks", ".keystore", ".ovpn", ".sqlite", ".db"};
constexpr std::array<std::string_view, 9> kSecretWords = {
    "secret", "secrets",    "credential",  "credentials", "password",
    "token",  "privatekey", "private_key", "private-key"};
constexpr std::array<std::string_view, 3> kKeyNames = {"id_rsa", "id_ed25519", "id_ecdsa"};

bool isWordBoundary(char c) { return c == '.' || c == '_' || c == '-'; }

// The word stands as a part of the segment of its own: "secret_store.go", not "secretary.go".
bool holdsSecretWord(std::string_view seg) {
  for (std::string_view word : kSecretWords) {
    // The search goes on one character after a failed hit, because a later one may stand alone: in
    // "secretary.secret" the hit at 0 is followed by "a", but the one at 10 starts after "." and
    // ends the segment.
    for (size_t at = seg.find(word); at != std::string_view::npos; at = seg.find(word, at + 1)) {
      size_t end = at + word.size();
      // In "auth-token.txt" the word "token" spans 5 to 10, with "-" before it and "." after it,
      // so it counts. In "tokenizer.go" it is followed by "i", so it does not.
      bool startOK = at == 0 || isWordBoundary(seg[at - 1]);
      bool endOK = end == seg.size() || isWordBoundary(seg[end]);
      if (startOK && endOK) return true;
    }
  }
  return false;
}

// seg is trimmed and lower-cased.
bool isDeniedSegment(std::string_view seg) {
  for (std::string_view d : kDeniedSegments) {
    if (seg == d) return true;
  }
  if (seg == ".env" || core::HasPrefix(seg, ".env.")) return true;
  for (std::string_view ext : kSecretExtensions) {
    if (core::HasSuffix(seg, ext)) return true;
  }
  for (std::string_view key : kKeyNames) {
    // A prefix match also catches names with something added, such as "id_rsa.pub".
    if (core::HasPrefix(seg, key)) return true;
  }
  return holdsSecretWord(seg);
}

struct InspectArgs {
  std::string repoName;
  std::string path;
  // Zero stands for "not given"; showFile turns it into the default.
  int64_t maxLines = 0;
};

// Every failure gives the same message, also a "max_lines" of the wrong type. The readers return
// an error when a value does not fit, and the checks run left to right, so the value is not
// touched unless parsing worked. A missing path stays empty and means the repository root.
core::Result<InspectArgs> decodeArgs(std::string_view raw) {
  auto parsed = core::ParseJson(raw);
  InspectArgs a;
  if (!parsed.ok() || !parsed->is_object() || core::ReadString(*parsed, "repo_name", &a.repoName) ||
      core::ReadString(*parsed, "path", &a.path) ||
      core::ReadInt(*parsed, "max_lines", &a.maxLines) || core::TrimSpace(a.repoName).empty()) {
    return core::Error::New(kRepoRequired);
  }
  return a;
}

Json err(std::string_view text) { return Json{{"error", text}}; }

Json strings(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

// Exact name before substring, both ignoring case, in list order.
const localengine::LocalRepoInfo* findRepo(const std::vector<localengine::LocalRepoInfo>& repos,
                                           std::string_view requested) {
  // The key is not empty here, since decodeArgs refuses a blank name; an empty key would be found
  // in every name. The returned pointer points into repos and is good only as long as that list is
  // unchanged.
  std::string key = core::ToLower(core::TrimSpace(requested));
  for (const auto& r : repos) {
    if (core::ToLower(r.Name) == key) return &r;
  }
  for (const auto& r : repos) {
    if (core::ToLower(r.Name).find(key) != std::string::npos) return &r;
  }
  return nullptr;
}

// Uses lstat, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The target the model named: "./src\\app.go" is src/app.go, and a path that starts with the
// repository's own name (when no folder of that name exists) is read below the root.
core::Result<std::string> targetPath(const localengine::LocalRepoInfo& repo, std::string_view raw) {
  std::string rel(core::TrimSpace(raw));
  // Backslashes are turned first, so that ".\src" also loses its leading "./" in the next step.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (core::HasPrefix(rel, "./")) rel.erase(0, 2);
  if (rel.empty() || rel == ".") return repo.Path;
  // Only absolute paths are refused here. A path with ".." passes and is left to the caller's deny
  // and containment checks.
  if (core::filepath::IsAbs(rel)) return core::Error::New(kNotRelative);
  std::string joined = core::filepath::Join({repo.Path, rel});
  std::string prefix = core::ToLower(repo.Name) + "/";
  std::string lower = core::ToLower(rel);
  // For the repository "MyRepo", "myrepo/src/main.go" loses the 7 characters of "myrepo/" and
  // becomes "src/main.go". A real folder of that name wins, and the size check makes sure that
  // something is left after the prefix.
  if (!exists(joined) && core::HasPrefix(lower, prefix) && lower.size() > prefix.size()) {
    joined = core::filepath::Join({repo.Path, std::string_view(rel).substr(prefix.size())});
  }
  return joined;
}

Json header(const localengine::LocalRepoInfo& repo, std::string_view kind, std::string_view rel) {
  return Json{{"ok", true},
              {"kind", kind},
              {"repo_name", repo.Name},
              {"active_branch", repo.ActiveBranch},
              {"staging_branch", repo.StagingBranch},
              {"path", rel}};
}

Json listFolder(const localengine::LocalRepoInfo& repo, const std::string& root,
                const std::string& folder, std::string_view rel) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return err("read directory failed: " + core::PathError("open", folder, errno).text());
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before the loop. It is saved before closedir, which may change it.
  errno = 0;
  while (dirent* d = ::readdir(dir)) names.emplace_back(d->d_name);
  int readErr = errno;
  ::closedir(dir);
  if (readErr)
    return err("read directory failed: " + core::PathError("readdirent", folder, readErr).text());
  // Sorting before the limit is applied makes the kept entries the first ones by name, whatever
  // order the file system returned them in.
  std::sort(names.begin(), names.end());

  Json entries = Json::array();
  for (const std::string& name : names) {
    // The limit counts listed entries, so hidden and denied names do not use it up.
    if (entries.size() >= kMaxEntries) break;
    if (name.empty() || name.front() == '.') continue;
    std::string full = core::filepath::Join({folder, name});
    // Denied entries are dropped without a trace in the answer. Root and folder are both resolved
    // paths here, so the relative path between them comes out right.
    if (isDeniedRepoInspectTarget(root, full)) continue;
    struct stat st {};
    // An entry gone since the listing is listed as the listing had it: a plain name.
    bool isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A link to a folder gets no slash, because lstat looks at the link itself.
    entries.push_back(isDir ? name + "/" : name);
  }
  Json out = header(repo, "directory", rel);
  out["entries"] = std::move(entries);
  out["recent_commits"] = strings(repo.RecentCommits);
  out["open_issues"] = strings(repo.OpenIssues);
  return out;
}

// Opens the checked file without following a link at its path and without waiting on a pipe,
// and reads it only when it is still the regular file that was examined: a link or another
// file swapped in after the checks is refused, not read.
core::Result<std::string> readChecked(const std::string& path, const struct stat& examined) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return core::Error::New("open file failed: " + core::PathError("open", path, errno).text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(fd);
    return core::Error::New("open file failed: " + core::PathError("stat", path, e).text());
  }
  // An inode number is unique only within its device, so both must match the earlier examination.
  if (st.st_dev != examined.st_dev || st.st_ino != examined.st_ino || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Error::New(
        core::Format("open file failed: %s changed after it was checked", path));
  }
  std::string data(kReadBytes, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop runs until the buffer is full or the
  // file ends. A signal that interrupts it just repeats the read.
  while (got < kReadBytes) {
    ssize_t n = ::read(fd, data.data() + got, kReadBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return core::Error::New("read file failed: " + core::PathError("read", path, e).text());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused zero bytes, which the binary probe would otherwise take for content.
  data.resize(got);
  return data;
}

Json showFile(const localengine::LocalRepoInfo& repo, const std::string& path,
              const struct stat& examined, std::string_view rel, int64_t maxLines) {
  auto data = readChecked(path, examined);
  if (!data.ok()) return err(data.error().text());
  // Only a zero byte among the first 512 bytes marks a file as binary; one at byte 600 does not.
  std::string_view probe = std::string_view(*data).substr(0, kBinaryProbeBytes);
  if (probe.find('\0') != std::string_view::npos) return err(kBinary);

  std::string text = data->substr(0, kShownBytes);
  std::string unixText;
  unixText.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the "\r" of a "\r\n" pair only; a lone one is kept as text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unixText.push_back(text[i]);
  }
  // The lines are views into unixText, which must stay unchanged while they are used. Text that
  // ends in a line break yields an empty last line, so "hi\n" is shown as "1: hi" and "2: ".
  std::vector<std::string_view> lines = core::Split(unixText, '\n');

  // A request of 0 or less becomes 200 lines, and 1000 becomes 300.
  if (maxLines < 1) maxLines = kDefaultLines;
  if (maxLines > kMaxLines) maxLines = kMaxLines;
  // Either limit sets the flag: a file of exactly 16,384 bytes is not cut, one byte more is, and
  // so is a short file with too many lines.
  bool truncated = data->size() > kShownBytes;
  size_t shown = lines.size();
  if (lines.size() > static_cast<size_t>(maxLines)) {
    shown = static_cast<size_t>(maxLines);
    truncated = true;
  }

  std::string content;
  for (size_t i = 0; i < shown; ++i) {
    // A hidden line keeps its number, so the numbers of the lines after it still match the file.
    bool sensitive = synctext::holdsSyncSecret(lines[i]);
    content += std::to_string(i + 1) + ": ";
    content += sensitive ? std::string_view(kRedacted) : lines[i];
    content += '\n';
  }
  Json out = header(repo, "file", rel);
  out["lines_shown"] = shown;
  out["truncated"] = truncated;
  out["content"] = std::move(content);
  return out;
}

}  // namespace

bool isDeniedRepoInspectTarget(std::string_view root, std::string_view target) {
  if (localfs::IsDeniedPath(target)) return true;
  auto rel = core::filepath::Rel(root, target);
  // When no relative path can be formed, as for "relative/x" under an absolute root, the target is
  // denied.
  if (!rel.ok()) return true;
  std::string clean = core::filepath::Clean(*rel);
  // The slash in the prefix matters: a file named "..notes" lies inside the root and must not be
  // taken for a step out of it.
  if (clean == ".." || core::HasPrefix(clean, "../")) return true;
  for (std::string_view part : core::Split(clean, '/')) {
    std::string seg = core::ToLower(core::TrimSpace(part));
    // The root itself comes out as "." and is allowed.
    if (seg.empty() || seg == ".") continue;
    if (isDeniedSegment(seg)) return true;
  }
  return false;
}

Json toolInspectLocalRepo(const RepoInspectDeps& deps, std::string_view raw) {
  auto args = decodeArgs(raw);
  if (!args.ok()) return err(args.error().text());

  // repo points into this list, so the list must live until the answer is built.
  std::vector<localengine::LocalRepoInfo> repos = discoveredLocalReposForCwd(deps.folders);
  const localengine::LocalRepoInfo* repo = findRepo(repos, args->repoName);
  if (!repo) {
    Json names = Json::array();
    for (const auto& r : repos) names.push_back(r.Name);
    return Json{{"error", core::Format("local repo %q not found", args->repoName)},
                {"available_repos", std::move(names)}};
  }

  auto target = targetPath(*repo, args->path);
  if (!target.ok()) return err(target.error().text());
  if (isDeniedRepoInspectTarget(repo->Path, *target)) return err(kDeniedTarget);
  // This also fails for a path that does not exist, so a missing file is normally reported as an
  // escape and not as "path not found".
  auto resolved = localfs::ValidateContainedPath({repo->Path}, *target);
  if (!resolved.ok()) return err(kEscapes);
  // The resolved target is compared with the resolved root: a repository reached through a
  // linked folder would otherwise put every resolved target "outside" its own root.
  auto root = core::filepath::EvalSymlinks(repo->Path);
  if (!root.ok()) return err(kEscapes);
  // Catches a link with a harmless name that leads to a secret inside the repository, for instance
  // "notes.txt" pointing to ".env".
  if (isDeniedRepoInspectTarget(*root, *resolved)) return err(kDeniedResolved);

  struct stat st {};
  // st is the examination that readChecked later compares with the opened file, so it must be
  // taken from the resolved path and passed on unchanged.
  if (::lstat(resolved->c_str(), &st) != 0) {
    return err("path not found: " + core::PathError("lstat", *resolved, errno).text());
  }
  localfs::FileInfo info;
  info.Name = core::filepath::Base(*resolved);
  info.Size = st.st_size;
  info.Mode = st.st_mode;
  if (localfs::IsCloudPlaceholder(*resolved, info)) return err(kCloudOnly);

  // Built from the two unresolved paths, so the answer shows the path as it was named in the
  // repository and not the place a link leads to.
  auto relText = core::filepath::Rel(repo->Path, *target);
  std::string rel = relText.ok() ? core::filepath::Clean(*relText) : ".";
  if (S_ISDIR(st.st_mode)) return listFolder(*repo, *root, *resolved, rel);
  if (!S_ISREG(st.st_mode)) return err(kNotRegular);
  if (deps.beforeOpen) deps.beforeOpen(*resolved);
  return showFile(*repo, *resolved, st, rel, args->maxLines);
}

}  // namespace tessaron::pilottools
