// The git repositories of the user's folders: where they are looked for, how one is recognised
// and read from its own small files, and the one git command that is run for its recent commits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/buildinfo.h"
#include "core/filepath.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"
#include "platform/process/process.h"

namespace tessaron::localengine {

namespace {

constexpr std::array<std::string_view, 6> kHomeCodeFolders = {"code", "projects", "repos",
                                                              "dev",  "src",      "workspace"};
constexpr std::array<std::string_view, 6> kStagingBranchNames = {"staging", "stage", "staging-main",
                                                                 "develop", "dev",   "preview"};
static_assert(NoEmptyEntry(kHomeCodeFolders));
static_assert(NoEmptyEntry(kStagingBranchNames));

constexpr size_t kMaxRepos = 24;
constexpr int kMaxWalkDepth = 2;
constexpr size_t kMaxTopEntries = 24;
constexpr size_t kMaxBranchesRead = 16;
constexpr size_t kMaxBranchesKept = 8;
constexpr int kMaxLooseRefDepth = 2;
constexpr size_t kMaxSmallGitFile = 256;
constexpr size_t kMaxPackedRefs = 65536;
constexpr size_t kMaxBranchName = 80;
constexpr size_t kMaxCommits = 8;
constexpr auto kGitTimeLimit = std::chrono::seconds(2);
constexpr size_t kMaxGitOutput = 256 << 10;

struct Entry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
};

// The folder's entries in ascending name order, "." and ".." left out; false when it cannot be
// listed. The folder itself is opened without following a link at its path.
bool ListFolder(const std::string& dir, std::vector<Entry>* out) {
  out->clear();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dfd < 0) return false;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    Entry entry{std::string(n)};
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    entry.isDir = type == DT_DIR;
    entry.isLink = type == DT_LNK;
    out->push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out->begin(), out->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// lstat with the file information the placeholder rule reads; nothing when it fails.
std::optional<struct stat> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool IsPlaceholder(const std::string& path, const struct stat& st) {
  localfs::FileInfo info;
  info.Name = core::filepath::Base(path);
  info.Size = st.st_size;
  info.Mode = st.st_mode;
  return localfs::IsCloudPlaceholder(path, info);
}

// A small file of the git folder: a regular file of 1 to limit bytes, not a placeholder, read
// without following a link and never past the limit.
std::optional<std::string> ReadSmallGitFile(const std::string& path, size_t limit) {
  auto st = Lstat(path);
  if (!st || !S_ISREG(st->st_mode) || st->st_size <= 0 ||
      static_cast<size_t>(st->st_size) > limit || IsPlaceholder(path, *st)) {
    return std::nullopt;
  }
  auto data = core::ReadFileBounded(path, limit);
  if (!data.ok() || data->empty()) return std::nullopt;
  return std::move(*data);
}

// Branch names gathered once each ignoring case, the form read first kept.
class BranchNames {
 public:
  bool full() const { return names_.size() >= kMaxBranchesRead; }
  void Offer(std::string_view name) {
    if (full()) return;
    if (name.starts_with("refs/heads/")) name.remove_prefix(11);
    std::string_view t = core::TrimSpace(name);
    if (t.empty() || t.size() > kMaxBranchName || t.find_first_of(" \t\r\n") != t.npos ||
        matchesSecretToken(t)) {
      return;
    }
    if (!seen_.insert(core::ToLower(t)).second) return;
    names_.emplace_back(t);
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> names_;
};

void WalkLooseRefs(const std::string& dir, const std::string& below, int depth,
                   BranchNames* names) {
  if (depth > kMaxLooseRefDepth || names->full()) return;
  std::vector<Entry> entries;
  if (!ListFolder(dir, &entries)) return;
  for (const auto& e : entries) {
    if (names->full()) break;
    if (e.name.empty() || e.name.starts_with('.')) continue;
    std::string name = below.empty() ? e.name : below + "/" + e.name;
    if (e.isDir) {
      WalkLooseRefs(JoinPath(dir, e.name), name, depth + 1, names);
    } else {
      names->Offer(name);
    }
  }
}

// What a scan's catalogue tells the walk below about its roots: for each root the scan listed
// (deep enough that every folder the walk reaches below it was listed too), the folders within
// the walk's depth whose listing held a ".git" entry, in the order the walk meets them. Below a
// root only those can be repositories, so the walk looks at them and the folders above them
// alone: one pass over the catalogue, with nothing copied or sorted but those few.
class CatalogueRepoCandidates {
 public:
  // A folder one or two levels below its root: its first-level folder's name and, two levels
  // down, its own.
  struct Candidate {
    std::string_view first, second;
  };

  CatalogueRepoCandidates(const localfs::CatalogueView& view,
                          const std::vector<std::string>& roots) {
    std::unordered_map<std::string_view, Root*> byPath;
    for (const std::string& r : roots) byPath.try_emplace(r, &roots_[r]);
    for (const localfs::DirEntry& d : view.Folders()) {
      if (auto it = byPath.find(d.Path); it != byPath.end() && it->second->entry == nullptr) {
        it->second->entry = &d;
      }
      if (!d.HasGitEntry || d.RelPath.empty()) continue;
      // One level down: the parent is a root.
      if (auto it = byPath.find(d.ParentPath); it != byPath.end()) {
        it->second->below.push_back({d.Name, {}});
      }
      // Two levels down: the parent's parent is.
      const std::string_view parent = d.ParentPath;
      const size_t slash = parent.rfind('/');
      if (slash == std::string_view::npos || slash + 1 >= parent.size()) continue;
      const std::string_view grand = slash == 0 ? parent.substr(0, 1) : parent.substr(0, slash);
      if (auto it = byPath.find(grand); it != byPath.end()) {
        // A folder is asked for by its parent's path and its name: this one is only when its
        // path is that join.
        if (JoinPath(std::string(grand), std::string(parent.substr(slash + 1))) == parent) {
          it->second->below.push_back({parent.substr(slash + 1), d.Name});
        }
      }
    }
    for (auto& [path, root] : roots_) {
      // Subfolders in name order, each right after the folder above it.
      std::sort(root.below.begin(), root.below.end(), [](const Candidate& a, const Candidate& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
      });
    }
  }

  struct Root {
    const localfs::DirEntry* entry = nullptr;
    std::vector<Candidate> below;
  };
  // The root when the scan listed it and every folder the walk could reach below it: no
  // deeper than kMaxCoveredDepth below its scan root (the scan behind a catalogue lists at least
  // six levels).
  const Root* Covered(const std::string& path) const {
    auto it = roots_.find(path);
    if (it == roots_.end() || it->second.entry == nullptr) return nullptr;
    const std::string& rel = it->second.entry->RelPath;
    int depth = rel.empty() ? 0 : 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
    return depth + kMaxWalkDepth <= kMaxCoveredDepth ? &it->second : nullptr;
  }

 private:
  static constexpr int kMaxCoveredDepth = 6;
  std::map<std::string, Root> roots_;
};

class RepoWalk {
 public:
  explicit RepoWalk(const CatalogueRepoCandidates* catalogue) : catalogue_(catalogue) {}

  void Visit(const std::string& folder, int depth) {
    if (repos_.size() >= kMaxRepos || depth > kMaxWalkDepth || localfs::IsDeniedPath(folder)) {
      return;
    }
    auto st = Lstat(folder);
    if (!st || !S_ISDIR(st->st_mode) || IsPlaceholder(folder, *st)) return;
    if (depth == 0 && catalogue_ != nullptr) {
      if (const CatalogueRepoCandidates::Root* listed = catalogue_->Covered(folder)) {
        VisitListed(*listed, folder);
        return;
      }
    }
    if (auto repo = inspectGitRepoSafe(folder)) {
      Add(std::move(*repo));
      return;
    }
    if (depth == kMaxWalkDepth) return;
    std::vector<Entry> entries;
    if (!ListFolder(folder, &entries)) return;
    for (const auto& e : entries) {
      if (repos_.size() >= kMaxRepos) break;
      if (e.name.empty() || e.name.starts_with('.') || !e.isDir) continue;
      std::string child = JoinPath(folder, e.name);
      if (localfs::IsDeniedPath(child)) continue;
      Visit(child, depth + 1);
    }
  }
  std::vector<LocalRepoInfo> take() { return std::move(repos_); }

 private:
  // Visit over the scan's listing: the same folders in the same order, where a folder whose
  // listing held no ".git" entry is no repository and is only passed through. The root is
  // always read, as its listing may have failed.
  void VisitListed(const CatalogueRepoCandidates::Root& root, const std::string& folder) {
    if (auto repo = inspectGitRepoSafe(folder)) {
      Add(std::move(*repo));
      return;
    }
    // The last first-level folder met, and whether the walk enters it.
    std::string_view first;
    bool entered = false;
    for (const CatalogueRepoCandidates::Candidate& c : root.below) {
      if (repos_.size() >= kMaxRepos) break;
      std::string firstPath;
      if (first.data() == nullptr || c.first != first) {
        first = c.first;
        firstPath = JoinPath(folder, std::string(c.first));
        entered = Passes(c.first, firstPath);
      } else if (entered) {
        firstPath = JoinPath(folder, std::string(c.first));
      }
      if (!entered) continue;
      if (c.second.empty()) {
        // A repository is not entered.
        if (auto repo = inspectGitRepoSafe(firstPath)) {
          Add(std::move(*repo));
          entered = false;
        }
        continue;
      }
      std::string child = JoinPath(firstPath, std::string(c.second));
      if (!Passes(c.second, child)) continue;
      if (auto repo = inspectGitRepoSafe(child)) Add(std::move(*repo));
    }
  }

  // Whether the walk goes into a folder below a root: a name it does not skip, no denied path,
  // no cloud placeholder.
  static bool Passes(std::string_view name, const std::string& path) {
    if (name.empty() || name.starts_with('.') || localfs::IsDeniedPath(path)) return false;
    localfs::FileInfo info;
    info.Name = core::filepath::Base(path);
    info.Mode = S_IFDIR;
    return !localfs::IsCloudPlaceholder(path, info);
  }

  void Add(LocalRepoInfo repo) {
    // Paths name a folder exactly as the file system does, letter case included.
    if (paths_.insert(repo.Path).second) repos_.push_back(std::move(repo));
  }

  const CatalogueRepoCandidates* const catalogue_;
  std::set<std::string> paths_;
  std::vector<LocalRepoInfo> repos_;
};

}  // namespace

std::string parseGitDirFile(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (!t.starts_with("gitdir:")) return "";
  return std::string(core::TrimSpace(t.substr(7)));
}

std::string parseHeadBranch(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (!t.starts_with(kPrefix)) return "";
  std::string_view branch = core::TrimSpace(t.substr(kPrefix.size()));
  if (branch.empty() || branch.size() > kMaxBranchName || matchesSecretToken(branch)) return "";
  return std::string(branch);
}

std::vector<std::string> parsePackedRefNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view raw : core::Split(text, '\n')) {
    std::string_view line = core::TrimSpace(raw);
    if (line.empty() || line.starts_with('#') || line.starts_with('^')) continue;
    // The second white-space separated field.
    size_t end1 = line.find_first_of(" \t\r\n\v\f");
    if (end1 == std::string_view::npos) continue;
    size_t start2 = line.find_first_not_of(" \t\r\n\v\f", end1);
    if (start2 == std::string_view::npos) continue;
    std::string_view field = line.substr(start2);
    field = field.substr(0, field.find_first_of(" \t\r\n\v\f"));
    if (field.starts_with("refs/heads/")) names.emplace_back(field);
  }
  return names;
}

std::string readGitHeadBranchSafe(const std::string& gitDir) {
  auto text = ReadSmallGitFile(JoinPath(gitDir, "HEAD"), kMaxSmallGitFile);
  return text ? parseHeadBranch(*text) : "";
}

std::vector<std::string> readGitHeadNamesSafe(const std::string& gitDir) {
  BranchNames names;
  WalkLooseRefs(JoinPath(gitDir, "refs/heads"), "", 0, &names);
  if (!names.full()) {
    if (auto packed = ReadSmallGitFile(JoinPath(gitDir, "packed-refs"), kMaxPackedRefs)) {
      for (const auto& n : parsePackedRefNames(*packed)) names.Offer(n);
    }
  }
  std::vector<std::string> out = names.take();
  std::sort(out.begin(), out.end());
  return out;
}

std::string detectStagingBranch(const std::vector<std::string>& names, std::string_view active) {
  for (std::string_view want : kStagingBranchNames) {
    for (const auto& n : names) {
      if (core::ToLower(n) == want) return n;
    }
  }
  for (const auto& n : names) {
    std::string lower = core::ToLower(n);
    if (lower.find("stag") != std::string::npos || lower.find("preview") != std::string::npos) {
      return n;
    }
  }
  if (core::ToLower(active).find("stag") != std::string::npos) return std::string(active);
  return "";
}

std::vector<std::string> listRepoTopEntriesSafe(const std::string& dir) {
  std::vector<Entry> entries;
  if (!ListFolder(dir, &entries)) return {};
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (out.size() >= kMaxTopEntries) break;
    if (e.name.empty() || e.name.starts_with('.') || localfs::IsDeniedPath(JoinPath(dir, e.name))) {
      continue;
    }
    out.push_back(e.isDir ? e.name + "/" : e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> gitRecentCommitsArgs(const std::string& dir) {
  // --no-pager and --no-show-signature: the repository's configuration may name a pager or a
  // signature program, and neither may run.
  return {"--no-pager", "-C", dir, "log", "--no-show-signature", "-n", "8", "--format=%h|%cs|%s"};
}

std::vector<std::string> readGitRecentCommitsSafe(const std::string& dir) {
  process::Command cmd;
  cmd.program = "git";
  cmd.args = gitRecentCommitsArgs(dir);
  cmd.env = process::GitGuardedEnvironment(process::Environ());
  cmd.timeout = kGitTimeLimit;
  cmd.maxOutput = kMaxGitOutput;
  cmd.stopAtLimit = true;  // a cut log is thrown away below, so there is nothing to wait for
  auto out = process::Run(core::Context::Background(), cmd);
  if (!out.ok() || out->exitCode != 0 || out->truncated || out->stdoutText.empty()) return {};
  std::vector<std::string> lines;
  std::string text = core::ToValidUTF8(out->stdoutText);
  for (std::string_view raw : core::Split(text, '\n')) {
    if (lines.size() >= kMaxCommits) break;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = scrubDossierValue(raw, 120);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<LocalRepoInfo> inspectGitRepoSafe(const std::string& dir) {
  std::string dotGit = JoinPath(dir, ".git");
  auto st = Lstat(dotGit);
  if (!st || IsPlaceholder(dotGit, *st)) return std::nullopt;
  std::string gitDir;
  if (S_ISDIR(st->st_mode)) {
    gitDir = dotGit;
  } else if (S_ISREG(st->st_mode)) {
    auto text = ReadSmallGitFile(dotGit, kMaxSmallGitFile);
    if (!text) return std::nullopt;
    std::string target = parseGitDirFile(*text);
    if (target.empty()) return std::nullopt;
    if (!core::filepath::IsAbs(target)) target = JoinPath(dir, target);
    target = core::filepath::Clean(target);
    auto tst = Lstat(target);
    if (!tst || !S_ISDIR(tst->st_mode) || IsPlaceholder(target, *tst)) return std::nullopt;
    gitDir = target;
  } else {
    return std::nullopt;
  }

  LocalRepoInfo repo;
  repo.Name = core::filepath::Base(dir);
  repo.Path = dir;
  repo.ActiveBranch = readGitHeadBranchSafe(gitDir);
  std::vector<std::string> names = readGitHeadNamesSafe(gitDir);
  if (!repo.ActiveBranch.empty()) {
    std::string active = core::ToLower(repo.ActiveBranch);
    bool listed = std::any_of(names.begin(), names.end(),
                              [&](const std::string& n) { return core::ToLower(n) == active; });
    if (!listed) names.insert(names.begin(), repo.ActiveBranch);
  }
  if (names.size() > kMaxBranchesKept) names.resize(kMaxBranchesKept);
  repo.StagingBranch = detectStagingBranch(names, repo.ActiveBranch);
  repo.Branches = std::move(names);
  repo.TopEntries = listRepoTopEntriesSafe(dir);
  repo.RecentCommits = readGitRecentCommitsSafe(dir);
  return repo;
}

std::vector<LocalRepoInfo> DiscoverLocalRepos(const std::vector<std::string>& roots,
                                              std::string_view home) {
  return DiscoverLocalRepos(roots, home, nullptr);
}

std::vector<LocalRepoInfo> DiscoverLocalRepos(const std::vector<std::string>& roots,
                                              std::string_view home,
                                              const localfs::CatalogueView* catalogue) {
  std::vector<std::string> walkRoots;
  std::set<std::string> seen;
  auto add = [&](std::string_view candidate) {
    std::string_view t = core::TrimSpace(candidate);
    if (t.empty() || localfs::IsDeniedPath(t)) return;
    auto canonical = localfs::CanonicalRoot(t);
    if (!canonical.ok()) return;
    // Canonical paths compare exactly: two folders whose names differ only in case are two.
    if (seen.insert(*canonical).second) walkRoots.push_back(std::move(*canonical));
  };
  for (const auto& r : roots) add(r);
  std::string homeDir(core::TrimSpace(home));
  if (homeDir.empty() && !core::build::IsTestBuild()) homeDir = core::UserHomeDir();
  if (!homeDir.empty()) {
    for (std::string_view folder : kHomeCodeFolders) add(JoinPath(homeDir, folder));
  }

  std::optional<CatalogueRepoCandidates> folders;
  if (catalogue != nullptr) folders.emplace(*catalogue, walkRoots);
  RepoWalk walk(folders ? &*folders : nullptr);
  for (const auto& root : walkRoots) walk.Visit(root, 0);
  std::vector<LocalRepoInfo> repos = walk.take();
  std::stable_sort(repos.begin(), repos.end(), [](const LocalRepoInfo& a, const LocalRepoInfo& b) {
    bool as = !a.StagingBranch.empty(), bs = !b.StagingBranch.empty();
    if (as != bs) return as;
    return core::ToLower(a.Name) < core::ToLower(b.Name);
  });
  return repos;
}

}  // namespace tessaron::localengine
