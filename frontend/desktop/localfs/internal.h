// Internals of the localfs package shared between its files (and its tests, tool and fuzz
// targets): the per-entry path tests that walks and the watcher apply, the policy-key helpers
// of the service, the catalogue record and the lenient policy decoder. Not for other packages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

// ---- Path rules ----

// The path's segments, lower case, in order: backslashes count as slashes, a leading drive
// letter with its colon is dropped, empty and "." pieces go, ".." pieces stay.
std::vector<std::string> splitPathSegments(std::string_view path);

bool isDeniedDirSegmentLower(std::string_view segment);
// Whether one of the denied segment sequences occurs as consecutive segments.
bool matchesMultiSegmentDeny(const std::vector<std::string>& segments);

// A folder entry met by a walk or the watcher: a denied folder name anywhere, or a credentials
// folder name only inside a credential store's path.
bool isDeniedDir(std::string_view name, std::string_view fullPath);
bool isDeniedFileName(std::string_view name);
bool isDeniedFileNameLower(std::string_view lowerName);
// Office owner files ("~$…"), lock files (".~lock.…") and "*.tmp" in any case.
bool isTempLockFile(std::string_view name);
// From the texts alone, both absolute and clean; letters compared exactly.
bool isPathWithinRoot(std::string_view root, std::string_view path);
// A link under a root that must not be followed: its target unreadable, or (immediately or
// after full resolution) denied or outside the root. A chain that dangles after a first step
// inside the root is acceptable.
bool isSymlinkOutsideOrDenied(std::string_view root, std::string_view linkPath);
// Whether `second` occurs after the end of the first occurrence of `first`.
bool containsSubstringsInOrder(std::string_view text, std::string_view first,
                               std::string_view second);

bool isBlockedLiteralRoot(std::string_view raw);
// Over a lower-case, volume-relative path with slashes (the drive-letter form "C:…").
bool isBlockedDriveSubpath(std::string_view lowerRel);
// Over an absolute path: the file-system root, the system folders with everything beneath, and
// the bare shared folders that hold other people's or everyone's files.
bool isBlockedSystemRoot(std::string_view absPath);

bool isCloudStubName(std::string_view name);
// The placeholder bits of a file-attribute word: offline, recall-on-open, recall-on-data-access,
// or reparse point together with unpinned.
bool isPlaceholderAttributes(uint32_t attributes);
// Linux keeps no such attributes: always empty, and no system call is made.
std::optional<uint32_t> readFileAttributes(std::string_view path);
bool isCloudPlaceholder(std::string_view path, std::string_view name, const FileInfo* info);

// lstat as a FileInfo; the system's "lstat …" error otherwise.
core::Result<FileInfo> lstatInfo(std::string_view path);

// ---- Policy keys ----

// The path cleaned as text. Letter case is kept: keys compare exactly on this file system.
std::string normalizePolicyKey(std::string_view path);
bool sameNormalizedPath(std::string_view a, std::string_view b);
// The path made absolute with links resolved over its longest existing prefix; the missing rest
// is appended as it stood.
std::string evalSymlinksExistingPrefix(std::string_view path);
// The path or a folder above it matches a key, lexically or after link resolution.
bool isPathInSetMap(std::string_view path, const std::set<std::string>& set);
bool hasMatchingKey(const std::set<std::string>& set, std::string_view path);
void deleteMatchingKey(std::set<std::string>& set, std::string_view path);
// The key a resume or include removes; works for paths that no longer exist.
core::Result<std::string> resolveForUnset(const std::vector<std::string>& roots,
                                          std::string_view path, const std::set<std::string>& set);
std::vector<std::string> removeNestedRoots(const std::vector<std::string>& roots);
// isPathWithinRoot for two clean absolute paths, by comparing their texts only.
bool isCleanPathWithin(std::string_view root, std::string_view path);
std::vector<std::string> sortedMapKeys(const std::set<std::string>& set);

// ---- The catalogue ----

// One entry of the file catalogue with the lower-case forms the catalogue search matches: the
// name, the name without its extension (the stem), the relative path with "/" and the folder
// cluster. The forms are views into a text shared by a run of entries (`text`), laid out in
// catalogue order, so a search reads memory front to back and a catalogue of hundreds of
// thousands of entries costs no allocation per entry for them. Copies share the text. The text
// also holds the exact path (`path`), which the search's exclusion test and ties read, for the
// same reason.
struct IndexedEntry {
  FileEntry entry;
  std::shared_ptr<const std::string> text;
  std::string_view lowerName;
  std::string_view lowerStem;
  std::string_view lowerRel;
  std::string_view lowerDir;
  std::string_view path;  // entry.Path; empty for entries made by hand
};

// Folders in the walk's order: by root, the root's own entry first, then by path.
void sortDirsInWalkOrder(std::vector<DirEntry>& dirs);
// Entries into catalogue order (see buildIndexedEntries).
void sortCatalogue(std::vector<IndexedEntry>& entries);

// The catalogue entries in catalogue order: local spreadsheets first, then other local files,
// then cloud-only placeholders, each by recency; then the later modification, then the path.
std::vector<IndexedEntry> buildIndexedEntries(std::vector<FileEntry> files);
// The same from files already in path order (a walk's, see filesInPathOrder), each moved from.
std::vector<IndexedEntry> buildIndexedEntriesInPathOrder(const std::vector<FileEntry*>& files);
// The base score that orders the catalogue.
double catalogueBaseScore(const FileEntry& e);

// A query as the catalogue search reads it: trimmed and lower-cased, and its words.
struct CatalogueQuery {
  std::string text;
  std::vector<std::string> tokens;
};
CatalogueQuery parseCatalogueQuery(std::string_view query);
// The entry's score for a query with at least one word; empty when a word matches neither the
// name nor the relative path.
std::optional<double> scoreCatalogueEntry(const IndexedEntry& e, const CatalogueQuery& q);

// The paused or excluded test for paths that hold no link: catalogue and folder paths (canonical
// roots, and the walk never follows a link). A path matches when it or a folder above it is a
// key, compared as clean text, so no path is resolved on the disk. Built once per search,
// inventory or scan from a copy of the set.
class PathKeyMatcher {
 public:
  explicit PathKeyMatcher(const std::set<std::string>& set);
  bool empty() const { return keys_.empty(); }
  // path must be clean and absolute.
  bool matches(std::string_view path) const;

 private:
  std::vector<std::string> keys_;
};

// What a committed scan stores in the service.
struct ScanCommit {
  std::vector<std::string> roots;  // the request's distinct canonical roots, nested included
  std::vector<DirEntry> dirs;
  std::vector<IndexedEntry> entries;
  int64_t tempSkipped = 0;
  int64_t cloudPlaceholdersSkipped = 0;
  int64_t deniedSkipped = 0;
  core::Time completedAt{};
  // The service's root-change number when the scan started (from beginScan). Without one the
  // roots are exactly `roots`.
  std::optional<uint64_t> startSeq;
  ScanCommitMode mode = ScanCommitMode::kReplace;
};

// The package's access to Service's private state: the scan's start and commit, and the tests.
struct ServiceInternals {
  // Registers a running scan and returns its start number; endScan (or commitScan with that
  // number) forgets it again.
  static uint64_t beginScan(Service& svc);
  static void endScan(Service& svc, uint64_t startSeq);
  // Under the exclusive lock. The roots become the scan's, with the root changes made since its
  // start replayed over them (granted roots added, disconnected ones removed) and, in keep mode,
  // every root granted now kept; folders and files come from the scan where it walked and stay
  // from earlier scans under the other remaining roots; counts and lastCheckedAt are the
  // scan's; policy keys within none of the resulting roots are dropped. Ends the scan given by
  // startSeq.
  static void commitScan(Service& svc, ScanCommit commit);
  // Waits until a catalogue that a commit replaced is freed.
  static void waitForReclaim(Service& svc) TESSARON_EXCLUDES(svc.reclaimMu_);
  static core::Time now(const Service& svc) { return svc.now(); }
  // A copy of the excluded set (shared lock).
  static std::set<std::string> excludedPaths(const Service& svc);
  // The committed catalogue itself (shared lock to take it).
  static std::shared_ptr<const std::vector<IndexedEntry>> catalogue(const Service& svc);
  // How many root changes are kept for running scans.
  static size_t rootChangesKept(const Service& svc);
};

// ---- Default work folders ----

bool isOneDriveFolderName(std::string_view name);
bool isCloudStorageProviderDir(std::string_view name);

// The Documents, Desktop and Downloads folders an XDG user-dirs file names (keys "DOCUMENTS",
// "DESKTOP", "DOWNLOAD"), "$HOME" expanded to home. Entries that are not absolute after
// expansion, or that name the home folder itself (a disabled entry), are left out.
std::map<std::string, std::string> parseUserDirs(std::string_view text, std::string_view home);

// ---- The policy file ----

// The lenient decoding of a policy file's bytes ("localfs: decode prefs: …" is added by the
// caller). Version 0 becomes 1; absent lists are empty.
core::Result<PersistedPrefs> decodePrefs(std::string_view data);

}  // namespace tessaron::localfs
