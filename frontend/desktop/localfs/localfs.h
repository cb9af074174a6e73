// Local file access: which folders the user granted on this machine, which paths inside them
// are paused or excluded, the rules that decide which paths the program may ever touch, the
// policy file that keeps the grants across restarts, scans (a parallel walk of the granted
// folders into a file catalogue, with their spreadsheets ranked into recurring series and
// dashboard candidates, and a name search over that catalogue), and the folder watcher that
// reports what changes in them.
//
//   localfs::Service svc;
//   auto root = svc.AddRoot("/home/ana/Reports");        // canonical: absolute, clean, no links
//   auto file = svc.ValidateContainedPath(userPath);     // inside a granted root, or refused
//   if (svc.IsExcludedOrPaused(*file)) ...
//   localfs::ScanResult result;
//   if (core::Error err = svc.ScanRoots(ctx, svc.AuthorizedRoots(), {}, &result)) ...
//   auto hits = svc.SearchCatalogue("q3 budget", 20);
//
// Paths are compared with exact letter case wherever containment, identity or policy keys are
// decided: on a case-sensitive file system /home/u/Reports and /home/u/reports are two folders,
// and a grant of one must not cover the other. The deny rules (secret and tooling places) match
// without regard to case, so a .SSH folder stays denied.
//
// Every refusal wraps exactly one of the sentinels below; its text begins with the sentinel's
// text, and a system error behind it stays recognisable as well (core::Is, core::ErrnoOf).
//
// Thread-safety: the path rules keep no state and may be called from any thread at once.
// Service guards its state with one reader-writer lock; every method may be called from any
// thread, and no lock is held while a scan walks, ranks or calls its progress callback (which
// may call the service). The policy-file functions keep no state and take no lock.
// FolderWatcher states its own rules.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::localfs {

extern const core::Error ErrInvalidRoot;        // "localfs: invalid root directory"
extern const core::Error ErrBlockedSystemRoot;  // "localfs: blocked system root directory"
extern const core::Error ErrInvalidPath;        // "localfs: invalid file path"
extern const core::Error ErrOutsideRoots;       // "localfs: path is outside authorized roots"
extern const core::Error ErrDeniedPath;         // "localfs: path matched hard secret denylist"
extern const core::Error ErrNoRoots;            // "localfs: no root directories provided"
extern const core::Error ErrPathExcluded;       // "localfs: path is excluded by user"
extern const core::Error ErrPathPaused;         // "localfs: path is paused by user"
extern const core::Error ErrWatcherClosed;      // "localfs: folder watcher is closed"

// ---- Path rules ----------------------------------------------------------------------------

// The form of a folder that may become a granted root: trimmed, absolute, every link resolved,
// clean, and a folder. Refuses blank text and NUL (ErrInvalidRoot), the file-system root, the
// system folders and the bare shared folders (/home, /tmp, …) and drive-letter texts such as
// "C:" (ErrBlockedSystemRoot), places of the hard deny list (ErrDeniedPath), before and again
// after links are resolved, and anything missing or not a folder (ErrInvalidRoot with the
// system's cause). A refusal is final for that root.
core::Result<std::string> CanonicalRoot(std::string_view path);

// The resolved form of a path that lies inside one of the roots (tried in order; blank roots
// and roots that no longer resolve are skipped). The path must resolve, since every link along
// it is followed; it need not be a regular file. Refusals: ErrInvalidPath (blank, NUL, or the
// resolution's system error), ErrOutsideRoots (no roots, or inside none), ErrDeniedPath (the
// path as given or as resolved).
core::Result<std::string> ValidateContainedPath(const std::vector<std::string>& roots,
                                                std::string_view path);

// True when the text names a secret or tooling place (.ssh, .git, node_modules, key files,
// .env files, credential stores, password exports…) at any depth. Accepts any text: absolute or
// relative, either separator, a bare name, a command-line argument. Never touches the disk.
bool IsDeniedPath(std::string_view path);

// What a listing or lstat gave for one entry.
struct FileInfo {
  std::string Name;  // the entry's own name
  int64_t Size = 0;
  core::Time ModTime;
  mode_t Mode = 0;  // st_mode
  // The attribute word of a file system that marks cloud-only placeholders with attribute bits.
  // Linux file systems have none, so it stays empty here; the rule still honours it when set.
  std::optional<uint32_t> Attributes;
};

// True when the file is a cloud-only placeholder that must not be opened (a ".icloud" stub
// name, or placeholder attribute bits). Never opens or reads the file.
bool IsCloudPlaceholder(std::string_view path, const FileInfo& info);

// ---- Records -------------------------------------------------------------------------------

// One file found by a scan.
struct FileEntry {
  std::string Path;        // absolute: the folder joined with Name
  std::string RelPath;     // relative to RootPath, with "/" between elements
  std::string RootPath;    // the walked root
  std::string Name;        // as the folder listing gives it
  std::string Ext;         // lower case with its dot (".xlsx"); "" when none
  std::string DirCluster;  // the file's folder cluster
  int64_t Size = 0;
  core::Time ModTime;  // the zero time (core::Time{}) when not available
  bool CloudOnly = false;
  bool IsSpreadsheet = false;
  double RecencyScore = 0;
};

// One folder a scan listed.
struct DirEntry {
  std::string Path;
  std::string RelPath;  // "" for the root itself
  std::string RootPath;
  std::string ParentPath;  // "" for the root itself
  std::string Name;
  std::string Status;  // "watching", "paused" or "excluded"
  int64_t FileCount = 0;
  // The listing held an entry named ".git" (a repository's folder or its link file), which the
  // scan refuses like any tooling place; kept so that finding repositories needs no second
  // walk. In memory only: not part of the record's JSON.
  bool HasGitEntry = false;
};

// A file as the inventory shows it.
struct InventoryFile {
  std::string Path;
  std::string RelPath;
  std::string RootPath;
  std::string ParentPath;
  std::string Name;
  std::string Ext;
  std::string DirCluster;
  int64_t Size = 0;
  core::Time ModTime;
  bool CloudOnly = false;
  bool IsSpreadsheet = false;
  double RecencyScore = 0;
  std::string Status;
};

struct AutoSkippedSummary {
  int64_t DeniedSkipped = 0;
  int64_t CloudPlaceholdersSkipped = 0;
  int64_t TempSkipped = 0;
};

// What the interface shows of local files.
struct InventorySnapshot {
  std::vector<std::string> Roots;          // grant order
  std::vector<DirEntry> Folders;           // scan order, current status
  std::vector<InventoryFile> Files;        // sorted by path
  std::vector<std::string> PausedPaths;    // sorted
  std::vector<std::string> ExcludedPaths;  // sorted
  AutoSkippedSummary AutoSkipped;
  bool WatchedDirCapHit = false;
  std::string LastCheckedAt;  // RFC 3339, whole seconds, UTC; "" before the first scan
  // Granted roots of the stored policy that cannot be opened now (filled by the application,
  // which keeps them): neither scanned nor watched, still in the policy until disconnected.
  std::vector<std::string> UnavailableRoots;
};

// ---- Scans ---------------------------------------------------------------------------------

// The limits of one scan.
struct ScanOptions {
  int64_t MaxDepth = 0;        // deepest folder level below a root that is listed; <= 0 means 12
  int64_t MaxFiles = 0;        // most files counted in the whole scan; <= 0 means 100,000
  bool IncludeHidden = false;  // also take entries whose names begin with a dot

  ScanOptions withDefaults() const;
};

// One progress record of a scan. The walk's own records have Done false; the scan's last record
// (after the commit, when there is one) has Done true.
struct ScanProgress {
  std::string ScanID;
  int64_t ScannedFiles = 0;
  int64_t MatchedSpreadsheets = 0;
  int64_t CloudPlaceholdersSkipped = 0;
  int64_t DeniedSkipped = 0;
  int64_t ElapsedMs = 0;
  std::string CurrentRoot;
  bool Done = false;
};

// Called from the walk's worker threads, never twice at once for one scan; a slow callback holds
// up the workers that want to report.
using ProgressFunc = std::function<void(const ScanProgress&)>;

// A series of like-named spreadsheets (two files or more), latest first.
struct RecurringCluster {
  std::string ID;  // "clus_" and 12 hex digits, the same for the same series across scans
  std::string PatternKey;
  std::string DisplayName;
  std::string DirCluster;
  std::string Extension;
  std::string Cadence;  // "daily", "weekly", "monthly", "quarterly" or "recurring"
  int64_t FileCount = 0;
  FileEntry LatestFile;
  std::vector<FileEntry> Files;
  double Score = 0;
  std::vector<std::string> Reasons;
};

// A workbook worth turning into a live dashboard.
struct DashboardCandidate {
  std::string ID;  // "cand_" and 12 hex digits
  std::string Title;
  std::string Subtitle;
  std::string Kind;  // "recurring_series", "operations_tracker" or "active_workbook"
  std::string PrimaryFile;
  std::string SheetHint;                 // left out of the JSON when empty
  std::string Cadence;                   // as for clusters, or "active" for a single workbook
  std::vector<std::string> SourceFiles;  // latest first, at most 50
  double Confidence = 0;
  double Score = 0;
  std::vector<std::string> Reasons;
  int64_t EstimatedRows = 0;
};

// What one scan found. The catalogue itself stays in the service.
struct ScanResult {
  std::string ScanID;                   // "scan_<unix ms>_<counter>"
  std::vector<std::string> Roots;       // the request's distinct canonical roots, nested included
  int64_t TotalFiles = 0;               // every file that was counted, excluded and cloud-only too
  std::vector<FileEntry> Spreadsheets;  // local spreadsheets outside excluded paths
  std::vector<RecurringCluster> Clusters;
  std::vector<DashboardCandidate> Suggestions;  // at most 8
  int64_t CloudPlaceholdersSkipped = 0;
  int64_t DeniedSkipped = 0;
  int64_t ElapsedMs = 0;
  core::Time CompletedAt{};
};

// Receives a scan's result as soon as its lists are final: after the walk and the ranking, beside
// the building of the catalogue (on a large tree the longer part), so that work needing only the
// lists can start early. The result is a copy, without CompletedAt and ElapsedMs.
using ListsFunc = std::function<void(ScanResult)>;

// Spreadsheet extensions, with or without the dot, in any case: .xlsx .xlsm .csv .tsv .xls .ods.
bool IsSpreadsheetExt(std::string_view ext);

// The folders where work files are most often kept that exist under the home folder (the given
// one, else $HOME, else the password database's): Documents, Desktop and Downloads (under the
// names the XDG user-dirs file gives them), Work, Spreadsheets, Reports, the OneDrive, Dropbox,
// Google Drive and Box folders and the cloud-storage client folders. Canonical, distinct, none
// inside another, in that order. Never fails: what cannot be found is left out.
std::vector<std::string> DiscoverUserWorkRoots(std::string_view home = {});

// The records' JSON: every key written, [] for empty lists, times as RFC 3339 in UTC with the
// fraction's trailing zeros dropped and the zero time as "0001-01-01T00:00:00Z".
core::Json ToJson(const FileEntry& e);
core::Json ToJson(const DirEntry& e);
core::Json ToJson(const InventoryFile& e);
core::Json ToJson(const AutoSkippedSummary& s);
core::Json ToJson(const InventorySnapshot& s);
core::Json ToJson(const ScanOptions& o);
core::Json ToJson(const ScanProgress& p);
core::Json ToJson(const RecurringCluster& c);
core::Json ToJson(const DashboardCandidate& c);
core::Json ToJson(const ScanResult& r);

// The readers of the scan records, for a scan that comes back inside another record (the
// discovery brief): a missing key or null keeps the field's zero value, a null list reads as
// empty, unknown keys are ignored; a value of another type or a time that is not RFC 3339 text
// refuses the record with an error naming the key.
core::Error FromJson(const core::Json& j, FileEntry* out);
core::Error FromJson(const core::Json& j, RecurringCluster* out);
core::Error FromJson(const core::Json& j, DashboardCandidate* out);
core::Error FromJson(const core::Json& j, ScanResult* out);

// ---- The local file service ----------------------------------------------------------------

struct IndexedEntry;

// The catalogue as the last committed scan left it: every counted file (local or cloud-only,
// in catalogue order) and every listed folder. A copy shares the lists, which later scans never
// change, so readers need no lock; it lets work that needs every file of the granted folders
// read what the scan already visited instead of walking the disk again.
class CatalogueView {
 public:
  CatalogueView() = default;
  size_t FileCount() const;
  const FileEntry& File(size_t i) const;
  const std::vector<DirEntry>& Folders() const;

 private:
  friend class Service;
  std::shared_ptr<const std::vector<IndexedEntry>> entries_;
  std::shared_ptr<const std::vector<DirEntry>> dirs_;
};

// The three lists of a folder policy, each sorted by bytes.
struct ExportedPrefs {
  std::vector<std::string> Roots;
  std::vector<std::string> PausedPaths;
  std::vector<std::string> ExcludedPaths;
};

// Asks the user for a folder; its error (a cancelled pick included) is returned unchanged.
using FolderDialog = std::function<core::Result<std::string>(const core::Context&)>;
using NowFunc = std::function<core::Time()>;

// What a committed scan does with granted roots it did not cover.
enum class ScanCommitMode {
  // They are no longer granted, with their paused and excluded paths: a scan of fewer roots
  // narrows the grant.
  kReplace,
  // They stay granted with their paths and what the last scan found there (a discovery run over
  // the default folders, where a folder that is briefly unreadable must keep its grant).
  kKeep,
};

// The one in-memory owner of the granted roots, the paused and excluded paths inside them, and
// what the last committed scan found there. One exists per process.
//
// Every operation that takes a list checks all of its entries before it changes anything: a
// failure leaves the service exactly as it was. Queries never fail. Paths that need resolving
// touch the disk, some of them under the lock (resuming and including resolve paths that may no
// longer exist, and a status test may follow links).
class Service {
 public:
  // nowFn gives the current time; the system clock when empty.
  explicit Service(NowFunc nowFn = nullptr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Fails with the context's error when it is already done, with ErrInvalidRoot when no dialog
  // is given; otherwise AddRoot of the chosen folder.
  core::Result<std::string> PickFolder(const core::Context& ctx, const FolderDialog& dialog);
  // Grants a folder and returns its canonical form; a folder already granted (same key) returns
  // the stored root and changes nothing. A root inside another root is accepted.
  core::Result<std::string> AddRoot(std::string_view path);
  // Removes a root and narrows the scanned state and the policy to the remaining roots. A path
  // that is no root is no error; a root folder deleted since still matches.
  core::Error DisconnectRoot(std::string_view path);
  // A copy, in grant order; empty when nothing is granted.
  std::vector<std::string> AuthorizedRoots() const;
  // ValidateContainedPath over a copy of the roots.
  core::Result<std::string> ValidateContainedPath(std::string_view path) const;

  // Add existing paths inside the roots to the paused or the excluded set.
  core::Error PausePaths(const std::vector<std::string>& paths);
  core::Error ExcludePaths(const std::vector<std::string>& paths);
  // Remove keys again; paths that no longer exist still match their keys. Resuming a folder
  // leaves keys beneath it in place.
  core::Error ResumePaths(const std::vector<std::string>& paths);
  core::Error IncludePaths(const std::vector<std::string>& paths);

  // Whether the path or a folder above it (directly or through links) is in a set. Exclusion
  // wins: an excluded path is never reported paused. Safe as predicates from any thread.
  bool IsExcluded(std::string_view path) const;
  bool IsPaused(std::string_view path) const;
  bool IsExcludedOrPaused(std::string_view path) const;

  // Loads a stored policy: every root canonicalised (the first of equal keys kept), every path
  // validated against the new roots; then the scanned state is narrowed to them.
  core::Error ReplacePrefs(const std::vector<std::string>& roots,
                           const std::vector<std::string>& paused,
                           const std::vector<std::string>& excluded);
  ExportedPrefs ExportPrefs() const;

  // Walks the roots (canonicalised; nested roots walked once), ranks the spreadsheets outside
  // excluded paths and, unless the context ended meanwhile, commits: the scanned roots become the
  // granted roots (see ScanCommitMode), and the folders, the catalogue and the counts replace
  // the earlier ones. Roots granted after the scan started stay granted and roots disconnected
  // after it started stay disconnected, so a rescan never undoes a change made while it ran.
  // Fails with ErrNoRoots for an empty list and with CanonicalRoot's error for a refused root,
  // walking nothing and calling no callback; a cancelled scan returns the context's error with
  // what it found and changes nothing. progress, when given, receives one last record with Done
  // true after every walk. Several scans may run at once. *result (when given) receives the
  // result, the zero result on the early failures and the partial one on cancellation.
  // onLists, when given, is called once, on a thread of the scan, for a walk that was neither
  // cancelled nor failed, while the catalogue is built and committed; the scan returns after it
  // returned.
  core::Error ScanRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                        const ScanOptions& options, ScanResult* result,
                        const ProgressFunc& progress = nullptr,
                        ScanCommitMode mode = ScanCommitMode::kReplace,
                        const ListsFunc& onLists = nullptr);
  // ScanRoots over DiscoverUserWorkRoots().
  core::Error ScanHomeAuto(const core::Context& ctx, const ScanOptions& options, ScanResult* result,
                           const ProgressFunc& progress = nullptr);
  // The catalogue entries outside excluded paths that match every word of the query (in the
  // name, or else in the path below the root), best first; a blank query gives the catalogue's
  // own order (local spreadsheets first, freshest first). A limit <= 0 means 50. Never fails;
  // reads the catalogue without holding the lock.
  std::vector<FileEntry> SearchCatalogue(std::string_view query, int64_t limit) const;

  ::tessaron::localfs::InventorySnapshot InventorySnapshot() const;
  // The current catalogue, shared rather than copied.
  CatalogueView Catalogue() const;
  void SetWatchedDirCapHit(bool hit);
  // The completion time of the last committed scan; the zero time until then.
  core::Time LastCheckedAt() const;
  // Back to the initial state (the clock stays).
  void Clear();

 private:
  friend struct ServiceInternals;
  using PathSet = std::set<std::string>;

  core::Time now() const;
  // "excluded", "paused" or "watching".
  std::string statusForPathLocked(std::string_view path) const TESSARON_REQUIRES_SHARED(mu_);
  // The set is one of pausedPaths_ and excludedPaths_ (so guarded by mu_).
  core::Error addPaths(const std::vector<std::string>& paths, PathSet Service::*set)
      TESSARON_EXCLUDES(mu_);
  core::Error removePaths(const std::vector<std::string>& paths, PathSet Service::*set)
      TESSARON_EXCLUDES(mu_);
  // Keeps the scanned folders and files that lie within roots_.
  void narrowScannedStateLocked() TESSARON_REQUIRES(mu_);
  // With no roots left: drops the scanned state, the counts, both sets and the cap flag (not
  // lastCheckedAt_).
  void dropScannedStateLocked() TESSARON_REQUIRES(mu_);

  // One grant or disconnection of a root, kept while a scan that started before it runs.
  struct RootChange {
    uint64_t seq = 0;
    bool granted = false;
    std::string root;
  };
  // The roots' changes are numbered so a scan's commit can replay those made after its start.
  void recordRootChangeLocked(bool granted, const std::string& root) TESSARON_REQUIRES(mu_);
  void recordRootListChangeLocked(const std::vector<std::string>& before, bool withDisconnects)
      TESSARON_REQUIRES(mu_);
  void trimRootChangesLocked() TESSARON_REQUIRES(mu_);

  mutable core::SharedMutex mu_;
  std::vector<std::string> roots_ TESSARON_GUARDED_BY(mu_);
  PathSet pausedPaths_ TESSARON_GUARDED_BY(mu_);
  PathSet excludedPaths_ TESSARON_GUARDED_BY(mu_);
  // Replaced as a whole, never changed in place, so a reader may keep a list after unlocking.
  std::shared_ptr<const std::vector<DirEntry>> dirs_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<const std::vector<IndexedEntry>> entries_ TESSARON_GUARDED_BY(mu_);
  int64_t tempSkipped_ TESSARON_GUARDED_BY(mu_) = 0;
  int64_t cloudPlaceholdersSkipped_ TESSARON_GUARDED_BY(mu_) = 0;
  int64_t deniedSkipped_ TESSARON_GUARDED_BY(mu_) = 0;
  bool watchedDirCapHit_ TESSARON_GUARDED_BY(mu_) = false;
  core::Time lastCheckedAt_ TESSARON_GUARDED_BY(mu_){};
  uint64_t rootSeq_ TESSARON_GUARDED_BY(mu_) = 0;  // number of the last root change
  // Newer than the oldest running scan's start.
  std::vector<RootChange> rootChanges_ TESSARON_GUARDED_BY(mu_);
  // The rootSeq_ at each running scan's start.
  std::multiset<uint64_t> runningScans_ TESSARON_GUARDED_BY(mu_);
  const NowFunc nowFn_;  // set at creation, read without the lock
  // Frees a replaced catalogue once the scan that replaced it has returned (see commitScan);
  // joined before the next one starts and when the service ends.
  core::Mutex reclaimMu_;
  std::thread reclaimer_ TESSARON_GUARDED_BY(reclaimMu_);
};

// ---- The policy file -----------------------------------------------------------------------

// The folder policy of one identity as stored.
struct PersistedPrefs {
  int64_t Version = 0;  // 1 is written; 0 reads as 1
  std::vector<std::string> Roots;
  std::vector<std::string> PausedPaths;
  std::vector<std::string> ExcludedPaths;
  std::string UpdatedAt;  // RFC 3339, whole seconds, UTC
};

// The file's JSON: keys in field order, every key written, [] for empty lists.
core::Json ToJson(const PersistedPrefs& p);

// <base>/Tessaron/localfs/<16 hex digits>.json, the digits the first 8 bytes of
// SHA-256(trimmed tenant, NUL, trimmed subject). The base is configDir when given, else the
// per-user configuration folder ($XDG_CONFIG_HOME or ~/.config), which needs a subject
// (ErrInvalidPath otherwise). Touches no file.
core::Result<std::string> PrefsPathForIdentity(std::string_view configDir, std::string_view tenant,
                                               std::string_view subject);

struct LoadedPrefs {
  PersistedPrefs Prefs;
  bool Found = false;  // false for a missing file (no error) and on every failure
};

// Reads a policy file leniently: keys matched without regard to case, unknown keys ignored, a
// null document or {} loads as an empty policy. A missing file is Found = false without error.
core::Result<LoadedPrefs> LoadPrefs(std::string_view path);

// Writes the record (version 0 written as 1, a blank time as now) through a ".localfs-prefs-*.tmp"
// file in the same folder, flushed and set to 0600 before it is renamed into place; the folder
// is created 0700. A failed save leaves the earlier file as it was and no temporary file.
core::Error SavePrefsAtomic(std::string_view path, PersistedPrefs prefs);

// Overwrites a regular file with zeros and removes it. A missing path is no error; a link or an
// empty folder is removed without writing (never what a link points to); a non-empty folder
// fails.
core::Error WipePrefs(std::string_view path);

// ---- The folder watcher --------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kDefaultWatchQuietPeriod{250};
inline constexpr int kMaxWatchedDirs = 512;  // folders, roots included
inline constexpr int kMaxWatchDepth = 12;    // levels below a root

// The changed paths of one quiet period, sorted by bytes, each once; folderChanged when a
// folder appeared, vanished or was renamed, or when the system lost events, so the caller
// rescans and calls Sync again. paths is empty only when folderChanged is set.
using BatchFunc = std::function<void(const std::vector<std::string>& paths, bool folderChanged)>;

struct WatchSyncResult {
  // 512 folders reached, or the system ran out of watches: the folders last in breadth-first
  // order stay unwatched. Not an error.
  bool CapHit = false;
  // The first failure to add a folder (a folder that vanished meanwhile is none), the context's
  // error, or ErrWatcherClosed.
  core::Error Err;
};

// Watches the folders of the granted roots, each on its own (at most 512, at most 12 levels
// below a root, the nearest first), and hands their changes, coalesced per quiet period, to one
// callback. Hidden names, temporary and lock files, denied places, links, attribute changes and
// paused or excluded paths never reach it. Reads no file contents.
//
// Ownership and threads: the watcher owns its notifier, its event task and its timers; Close
// (and the destructor) end them, waiting for a batch delivery in progress. The callback runs on
// a task of the watcher, never two at a time, never after Close has returned, with no lock of
// the watcher held: it may call Sync and WatchedDirCount, not Close. Every method may be called
// from any thread; Syncs run one at a time.
class FolderWatcher {
 public:
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Brings the watched folders in line with the policy: roots that CanonicalRoot refuses are
  // dropped, nested roots are watched as the outer one, paused and excluded folders (and what
  // lies below them) are left out. No roots unwatches everything.
  WatchSyncResult Sync(const core::Context& ctx, const std::vector<std::string>& roots,
                       const std::vector<std::string>& pausedPaths,
                       const std::vector<std::string>& excludedPaths);
  int WatchedDirCount() const;
  // Idempotent; returns the notifier's close error the first time.
  core::Error Close();

  struct Impl;

 private:
  friend struct FolderWatcherInternals;
  explicit FolderWatcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// A quiet period of zero or less is 250 ms; an empty callback does nothing. Fails with the
// notifier's error. Nothing is watched until the first Sync.
core::Result<std::unique_ptr<FolderWatcher>> NewFolderWatcher(std::chrono::nanoseconds quietPeriod,
                                                              BatchFunc onBatch);

}  // namespace tessaron::localfs
