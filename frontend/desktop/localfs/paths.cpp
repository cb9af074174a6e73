// The path rules: deny tables, blocked roots, containment, links under a root, placeholders,
// and the two public gates CanonicalRoot and ValidateContainedPath.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

// The gates below wrap a sentinel with %w and append the detail, so callers can still recognise it
// with core::Is. Compare the sentinel rather than the message text, which varies with the path.
const core::Error ErrInvalidRoot = core::Error::New("localfs: invalid root directory");
const core::Error ErrBlockedSystemRoot = core::Error::New("localfs: blocked system root directory");
const core::Error ErrInvalidPath = core::Error::New("localfs: invalid file path");
const core::Error ErrOutsideRoots = core::Error::New("localfs: path is outside authorized roots");
const core::Error ErrDeniedPath = core::Error::New("localfs: path matched hard secret denylist");
const core::Error ErrNoRoots = core::Error::New("localfs: no root directories provided");
const core::Error ErrPathExcluded = core::Error::New("localfs: path is excluded by user");
const core::Error ErrPathPaused = core::Error::New("localfs: path is paused by user");
const core::Error ErrWatcherClosed = core::Error::New("localfs: folder watcher is closed");

namespace {

// Every entry is lower case and compared with lower-cased input.
const std::unordered_set<std::string_view> kDeniedDirNames = {
    ".ssh", ".aws", ".gnupg", ".kube", ".git", "node_modules", ".terraform", ".venv", "__pycache__",
};

// Folder names that are only denied inside one of the credential stores' paths below. The
// desktop keyrings (GNOME Keyring, KWallet) live in such folders on this system.
const std::unordered_set<std::string_view> kCredentialDirNames = {
    "keychains",
    "credentials",
    "keyrings",
    "kwalletd",
};

// A sequence matches as consecutive whole segments at any depth of a path. Its last word must also
// stand in kCredentialDirNames, because isDeniedDir looks there first and skips the sequences for
// other names.
const std::vector<std::vector<std::string_view>> kDeniedSegmentSequences = {
    {"library", "keychains"},
    {"appdata", "local", "microsoft", "credentials"},
    {"appdata", "roaming", "microsoft", "credentials"},
    {".local", "share", "keyrings"},
    {".local", "share", "kwalletd"},
};

// Compared with lower-cased names, so entries must be lower case. The array size must equal the
// number of entries: a spare slot would hold an empty view, which is a suffix of every name and
// would deny every file.
constexpr std::array<std::string_view, 8> kDeniedFileSuffixes = {
    ".pem", ".key", ".p12", ".pfx", ".kdbx", ".jks", ".keystore", ".ovpn",
};

// Matching the start of the name covers "id_ed25519.pub" as well as the bare key file, while
// "backup_id_rsa" passes.
constexpr std::array<std::string_view, 3> kDeniedFilePrefixes = {
    "id_rsa",
    "id_ed25519",
    "id_ecdsa",
};

// Two password managers whose exports and vault files carry their product names.
constexpr std::array<std::string_view, 2> kPasswordManagerNames = {"1password", "bitwarden"};

// Folders under the file-system root that hold the system itself, with everything beneath.
constexpr std::array<std::string_view, 17> kSystemTrees = {
    "/bin",  "/boot", "/dev",  "/etc",  "/lib", "/lib32", "/lib64", "/libx32", "/opt",
    "/proc", "/run",  "/sbin", "/snap", "/srv", "/sys",   "/usr",   "/var",
};

// Folders that hold other people's or everyone's files: refused themselves, while folders
// beneath them (a user's own home) stay grantable.
constexpr std::array<std::string_view, 5> kSharedParents = {
    "/home", "/root", "/media", "/mnt", "/tmp",
};

// Windows file attribute bits, spelled out because Linux headers do not supply them.
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kAttrOffline = 0x1000;
constexpr uint32_t kAttrRecallOnOpen = 0x40000;
constexpr uint32_t kAttrUnpinned = 0x100000;
constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only an ASCII letter counts, so "1:/x" has no drive and "1:" stays an ordinary segment.
bool HasDriveLetter(std::string_view s) {
  return s.size() >= 2 && IsAsciiLetter(s[0]) && s[1] == ':';
}

// The result is a view into s, so the caller's buffer must outlive it. Text made up only of the
// given characters gives an empty view.
std::string_view TrimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// Expects text that has already been trimmed. An embedded NUL is refused because a C system call
// would stop reading there, and the path opened would differ from the path checked.
bool Malformed(std::string_view trimmed) {
  return trimmed.empty() || trimmed.find('\0') != std::string_view::npos;
}

}  // namespace

// ---- Segments and the hard deny list ----

std::vector<std::string> splitPathSegments(std::string_view path) {
  // Works on the text alone and never touches the disk. Backslashes become slashes first, so one
  // set of rules serves Windows and Linux spellings alike.
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view rest = text;
  // Dropping the drive leaves "C:" with no segments and makes "C:\Users" begin with "users".
  if (HasDriveLetter(rest)) rest.remove_prefix(2);
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes rest.size() so that the last piece is handled too. For "a/" the extra round
  // yields an empty piece, which is dropped, and start then passes the end.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view piece = rest.substr(start, end - start);
    // A ".." is kept as a segment, not resolved: "/a//./b/../C" gives a, b, "..", c.
    if (!piece.empty() && piece != ".") out.push_back(core::ToLower(piece));
    start = end + 1;
  }
  return out;
}

// The segment must already be lower case, as splitPathSegments delivers it.
bool isDeniedDirSegmentLower(std::string_view segment) {
  return kDeniedDirNames.count(segment) > 0;
}

// Slides each sequence along the segments. In "/home/ana/.local/share/keyrings/login.keyring" the
// match starts at index 2, whereas "AppData/Microsoft/Credentials" fails because a word between
// them is absent.
bool matchesMultiSegmentDeny(const std::vector<std::string>& segments) {
  for (const auto& seq : kDeniedSegmentSequences) {
    if (seq.size() > segments.size()) continue;
    // Adding to i, rather than subtracting the sequence length from the segment count, keeps the
    // unsigned arithmetic from wrapping.
    for (size_t i = 0; i + seq.size() <= segments.size(); ++i) {
      bool all = true;
      for (size_t j = 0; j < seq.size() && all; ++j) all = segments[i + j] == seq[j];
      if (all) return true;
    }
  }
  return false;
}

// The search for second starts after the end of first, so the two cannot overlap. Taking the
// leftmost first is enough, since it leaves the longest remainder to search.
bool containsSubstringsInOrder(std::string_view text, std::string_view first,
                               std::string_view second) {
  size_t at = text.find(first);
  if (at == std::string_view::npos) return false;
  return text.find(second, at + first.size()) != std::string_view::npos;
}

// Expects a lower-cased base name. An empty name is not denied.
bool isDeniedFileNameLower(std::string_view name) {
  if (name.empty()) return false;
  // The dot after ".env" matters: ".env.staging" is denied, while "prod.env" passes.
  if (name == ".env" || core::HasPrefix(name, ".env.")) return true;
  if (name == "credentials.json") return true;
  // Both ends must match, so "service-account.yaml" passes.
  if (core::HasSuffix(name, ".json") &&
      (core::HasPrefix(name, "service-account") || core::HasPrefix(name, "service_account")))
    return true;
  for (std::string_view s : kDeniedFileSuffixes) {
    if (core::HasSuffix(name, s)) return true;
  }
  for (std::string_view p : kDeniedFilePrefixes) {
    if (core::HasPrefix(name, p)) return true;
  }
  for (std::string_view product : kPasswordManagerNames) {
    if (name.find(product) != std::string_view::npos) return true;
  }
  // Order counts: "password export 2024.csv" is denied, but "export passwords.csv" is not.
  return containsSubstringsInOrder(name, "recovery", "kit") ||
         containsSubstringsInOrder(name, "password", "export");
}

bool isDeniedFileName(std::string_view name) { return isDeniedFileNameLower(core::ToLower(name)); }

// Judges text alone, so it also answers for paths that do not exist. Folder names are tested on
// every segment, the last included; an empty path or "/" has no segments and is not denied.
bool IsDeniedPath(std::string_view path) {
  if (path.empty()) return false;
  std::vector<std::string> segments = splitPathSegments(path);
  if (segments.empty()) return false;
  for (const auto& s : segments) {
    if (isDeniedDirSegmentLower(s)) return true;
  }
  if (matchesMultiSegmentDeny(segments)) return true;
  // File rules see the last segment only, so a folder called "x.pem" does not deny the files
  // beneath it.
  return isDeniedFileNameLower(segments.back());
}

// fullPath must include the folder itself, since each sequence ends with the folder's own name.
// "Credentials" on a desktop passes; under AppData/Local/Microsoft it is denied.
bool isDeniedDir(std::string_view name, std::string_view fullPath) {
  std::string lower = core::ToLower(name);
  if (isDeniedDirSegmentLower(lower)) return true;
  if (kCredentialDirNames.count(lower) == 0) return false;
  return matchesMultiSegmentDeny(splitPathSegments(fullPath));
}

bool isTempLockFile(std::string_view name) {
  if (name.empty()) return false;
  // These prefixes are compared with exact letters, whereas the ".tmp" ending below ignores case.
  if (core::HasPrefix(name, "~$") || core::HasPrefix(name, ".~lock.")) return true;
  return core::HasSuffix(core::ToLower(name), ".tmp");
}

// ---- Containment and links ----

bool isPathWithinRoot(std::string_view root, std::string_view path) {
  // The comparison is lexical and follows no links, so pass resolved paths where links matter. If
  // no relative path can be formed, the answer is "not inside".
  auto rel = fp::Rel(root, path);
  if (!rel.ok()) return false;
  if (*rel == ".") return true;
  // Testing for ".." alone or "../" keeps a folder named "..hidden" inside, while "/data2/f"
  // against "/data" gives "../data2/f" and is refused.
  if (*rel == ".." || core::HasPrefix(*rel, "../") || fp::IsAbs(*rel)) return false;
  return true;
}

// The root should itself be resolved: the full target has its links resolved, so a root spelled
// through a link would make inside targets look outside.
bool isSymlinkOutsideOrDenied(std::string_view root, std::string_view linkPath) {
  auto target = fp::Readlink(linkPath);
  // An unreadable link counts as outside. Passing an ordinary file lands here too.
  if (!target.ok()) return true;
  // A relative target is read from the link's own folder, not from the working directory.
  std::string immediate =
      fp::IsAbs(*target) ? fp::Clean(*target) : fp::Join({fp::Dir(linkPath), *target});
  // The first hop is judged by its text, which still works when the target is missing.
  if (IsDeniedPath(immediate) || !isPathWithinRoot(root, immediate)) return true;
  // Following the whole chain catches a link that points to a second link inside the root which in
  // turn leaves it.
  auto full = fp::EvalSymlinks(linkPath);
  if (!full.ok()) return false;  // the first step already passed
  std::string resolved = fp::Clean(*full);
  return IsDeniedPath(resolved) || !isPathWithinRoot(root, resolved);
}

// ---- Blocked roots ----

bool isBlockedDriveSubpath(std::string_view lowerRel) {
  // Expects lower-case text with forward slashes and no drive. Nothing left after trimming means
  // the drive itself.
  std::string_view p = TrimChars(lowerRel, "/");
  if (p.empty()) return true;
  // Exact matches only, so "users/ana/documents" stays grantable.
  if (p == "users" || p == "programdata") return true;
  for (std::string_view tree : {"windows", "program files", "program files (x86)",
                                "system volume information", "$recycle.bin"}) {
    if (p == tree) return true;
    // Requiring a slash after the tree name blocks "windows/temp" but lets "windowsx" pass.
    if (p.size() > tree.size() && core::HasPrefix(p, tree) && p[tree.size()] == '/') return true;
  }
  return false;
}

// Judges the text as typed, before it is made absolute. On Linux "C:/Windows" is a relative path,
// and once joined to the working directory its drive would no longer lead the text.
bool isBlockedLiteralRoot(std::string_view raw) {
  if (raw == "/" || raw == "\\") return true;
  if (HasDriveLetter(raw)) {
    std::string_view rest = TrimChars(raw.substr(2), "/\\");
    if (rest.empty()) return true;
    std::string lower = core::ToLower(rest);
    std::replace(lower.begin(), lower.end(), '\\', '/');
    return isBlockedDriveSubpath(lower);
  }
  return false;
}

bool isBlockedSystemRoot(std::string_view absPath) {
  if (absPath.empty()) return true;
  std::string p = fp::Clean(absPath);
  // A folder that is its own parent is the file-system root, which also covers spellings such as
  // "//".
  if (fp::Dir(p) == p) return true;
  if (isBlockedLiteralRoot(absPath)) return true;
  for (std::string_view shared : kSharedParents) {
    if (p == shared) return true;
  }
  // Unlike the shared parents, these block everything beneath them; "/etcetera" passes because its
  // next character is not a slash.
  for (std::string_view tree : kSystemTrees) {
    if (p == tree) return true;
    if (p.size() > tree.size() && core::HasPrefix(p, tree) && p[tree.size()] == '/') return true;
  }
  return false;
}

// ---- Placeholders ----

bool isCloudStubName(std::string_view name) {
  std::string lower = core::ToLower(name);
  return lower.size() >= 7 && core::HasSuffix(lower, ".icloud");
}

// Each of the first three bits is enough alone. A reparse point or an unpinned mark counts only
// with the other: 0x400 is false, 0x100400 is true.
bool isPlaceholderAttributes(uint32_t a) {
  if (a & (kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess)) return true;
  return (a & kAttrReparsePoint) && (a & kAttrUnpinned);
}

// Yields nothing here, leaving isCloudPlaceholder with the name and whatever attributes the caller
// supplies.
std::optional<uint32_t> readFileAttributes(std::string_view /*path*/) { return std::nullopt; }

bool isCloudPlaceholder(std::string_view path, std::string_view name, const FileInfo* info) {
  if (isCloudStubName(name)) return true;
  // Supplied attributes settle the answer, even when it is "no", and no second read is made.
  if (info != nullptr && info->Attributes.has_value()) {
    return isPlaceholderAttributes(*info->Attributes);
  }
  if (!path.empty()) {
    if (auto attrs = readFileAttributes(path)) return isPlaceholderAttributes(*attrs);
  }
  return false;
}

bool IsCloudPlaceholder(std::string_view path, const FileInfo& info) {
  return isCloudPlaceholder(path, info.Name, &info);
}

// Uses lstat so that a link is described as itself, not as its target. Attributes is left unset.
core::Result<FileInfo> lstatInfo(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return core::PathError("lstat", p, errno);
  FileInfo info;
  info.Name = fp::Base(p);
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.Mode = st.st_mode;
  return info;
}

// ---- The two gates ----

core::Result<std::string> CanonicalRoot(std::string_view path) {
  std::string trimmed(core::TrimSpace(path));
  if (Malformed(trimmed)) return core::Errorf("%w: empty or malformed path", ErrInvalidRoot);
  // Must run before fp::Abs, which would hide a drive path such as "C:" below the working
  // directory.
  if (isBlockedLiteralRoot(trimmed)) return core::Errorf("%w: %q", ErrBlockedSystemRoot, trimmed);
  auto abs = fp::Abs(trimmed);
  if (!abs.ok()) return core::Errorf("%w: %w", ErrInvalidRoot, abs.error());
  if (isBlockedSystemRoot(*abs)) return core::Errorf("%w: %q", ErrBlockedSystemRoot, *abs);
  // Checked before links are resolved, so a denied name is refused as such even when nothing
  // exists there.
  if (IsDeniedPath(*abs)) return core::Errorf("%w: %q", ErrDeniedPath, *abs);
  auto resolved = fp::EvalSymlinks(*abs);
  if (!resolved.ok()) return core::Errorf("%w: %w", ErrInvalidRoot, resolved.error());
  std::string clean = fp::Clean(*resolved);
  // Checked again: a link inside a harmless folder must not smuggle in a system or secret one.
  if (isBlockedSystemRoot(clean)) return core::Errorf("%w: %q", ErrBlockedSystemRoot, clean);
  if (IsDeniedPath(clean)) return core::Errorf("%w: %q", ErrDeniedPath, clean);
  // All links are resolved by now, so lstat describes the real folder.
  auto info = lstatInfo(clean);
  if (!info.ok()) return core::Errorf("%w: %w", ErrInvalidRoot, info.error());
  if (!S_ISDIR(info->Mode)) return core::Errorf("%w: path is not a directory", ErrInvalidRoot);
  return clean;
}

core::Result<std::string> ValidateContainedPath(const std::vector<std::string>& roots,
                                                std::string_view path) {
  std::string trimmed(core::TrimSpace(path));
  if (Malformed(trimmed)) return core::Errorf("%w: empty or malformed path", ErrInvalidPath);
  // An empty list grants nothing; it does not mean "no restriction".
  if (roots.empty()) return core::Errorf("%w: no authorized roots", ErrOutsideRoots);
  auto abs = fp::Abs(trimmed);
  if (!abs.ok()) return core::Errorf("%w: %w", ErrInvalidPath, abs.error());
  if (IsDeniedPath(*abs)) return core::Errorf("%w: %q", ErrDeniedPath, *abs);
  auto resolved = fp::EvalSymlinks(*abs);
  if (!resolved.ok()) return core::Errorf("%w: %w", ErrInvalidPath, resolved.error());
  std::string clean = fp::Clean(*resolved);
  bool inside = false;
  // Roots are resolved again on each call, so a root given through a link still matches. Blank or
  // unresolvable roots are skipped and can only narrow access.
  for (const std::string& root : roots) {
    std::string_view r = core::TrimSpace(root);
    if (r.empty()) continue;
    auto rootAbs = fp::Abs(r);
    if (!rootAbs.ok()) continue;
    auto rootResolved = fp::EvalSymlinks(*rootAbs);
    if (!rootResolved.ok()) continue;
    if (isPathWithinRoot(fp::Clean(*rootResolved), clean)) {
      inside = true;
      break;
    }
  }
  // Reported before the second deny check, so a link leading outside gives ErrOutsideRoots even if
  // its target is also a denied one.
  if (!inside) return core::Errorf("%w: %q", ErrOutsideRoots, clean);
  // A link from an allowed name into a denied place is caught here.
  if (IsDeniedPath(clean)) return core::Errorf("%w: %q", ErrDeniedPath, clean);
  // Callers should go on with this resolved path, since it is the one that was checked, not the
  // spelling they passed in.
  return clean;
}

}  // namespace tessaron::localfs
