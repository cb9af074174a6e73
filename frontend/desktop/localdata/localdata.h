// Local data: the user's granted folders and everything kept of them for the signed-in
// identity. One LocalData per process, owned by App for its life.
//
// It owns the local file service, the spreadsheet watcher of pinned workbooks, the folder
// watcher, the local engine's runner, the running scan, the background index runs into local
// search and the re-index of saved files, the folder policy of the identity (hydration and
// saving), the one road of the "localfs:" events and the teardown at identity changes. The
// subsystems that consume local files are reached through what LocalData is given: local search
// as a localsearch::FolderIndex, the tool radar as a ToolRadarBridge, the engine through its
// factory. Each of them erases its own data at sign-out (App's lifecycle steps); the teardown
// here erases only the folder policy files.
//
//   localdata::LocalData data(host);           // App: once, in its constructor
//   data.SetSearch(bridge);                    // while App is built
//   auto [scan, err] = data.Scan(folders, {}); // an interface operation
//   data.Teardown(/*wipe=*/true);              // sign-out
//
// Threads and locks: every public member may be called from any thread. `mu_` guards the state
// and is held only to read or write it and to make a component: never across a scan, a local
// search call, a wait or an event emission, and never together with App's lock (the Host's
// functions are called without it). The operation lock of the service (LockOperation) serialises
// the inventory, policy changes, hydration and folder-watch batches; it is held across their
// scans and saves. Hydrations, index runs and re-indexes run on tasks of LocalData's own, ended
// by StopTasks with a bounded wait.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/identity/gate.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "platform/opener/opener.h"

namespace tessaron::localdata {

using Emitter = std::function<void(std::string_view name, const core::Json& payload)>;

// The tool radar: tool mentions mined from local repositories, browser signals and scans.
class ToolRadarBridge {
 public:
  virtual ~ToolRadarBridge() = default;
  virtual core::Error IngestSignals(const std::vector<std::string>& repositories,
                                    const core::Json& browserSignals,
                                    const localfs::ScanResult& scan) = 0;
  virtual core::Error WipeOnSignOut() = 0;
};

// The local engine's background runner over the local file service.
class EngineRunner {
 public:
  virtual ~EngineRunner() = default;
  // Cancels the discovery run in progress without waiting and clears the run's state.
  virtual void Reset() = 0;
};
using EngineFactory =
    std::function<std::shared_ptr<EngineRunner>(std::shared_ptr<localfs::Service> service)>;

// A granted root of a stored policy that could not be opened when the policy was loaded (an
// unplugged drive, an unmounted share): it stays in the policy, with the paths stored beneath
// it, and is neither scanned nor watched until it opens again.
struct UnavailableRoot {
  std::string root;  // as stored
  std::vector<std::string> pausedPaths;
  std::vector<std::string> excludedPaths;
};
// Whether a stored root's refusal is one of not being able to open it now, rather than a rule
// (a denied or system folder, a malformed path, a file), which drops the root for good.
bool RootIsUnavailable(const core::Error& canonicalRootError);
// Whether the path lies at or below the root, by its text.
bool LiesUnder(std::string_view path, std::string_view root);

// A deep copy: the run shares no list with the caller.
localfs::ScanResult cloneLocalFSScanResult(const localfs::ScanResult& result);

// Whether the program may read the user's work folders, as the interface shows it.
struct DiskAccessStatus {
  bool Granted = false;
  std::string Platform;
  bool NeedsSystemSettings = false;
  std::string Detail;
};
core::Json ToJson(const DiskAccessStatus& s);

// A change of the folder policy the interface asks for.
struct DataMutationRequest {
  std::string Action;
  std::string Path;                // left out of the JSON when empty
  std::vector<std::string> Paths;  // left out of the JSON when empty
};
core::Json ToJson(const DataMutationRequest& r);
// Lenient, as the page's own record reads it: a missing or mistyped field reads as empty.
DataMutationRequest DataMutationRequestFromJson(const core::Json& j);

// ---- What the local-file operations check and compute ----

// Fixed errors of the local-file operations, tested by identity.
extern const core::Error ErrCloudPlaceholder;  // "localfs: cloud-only placeholder cannot be
                                               // opened or watched without hydrating"
extern const core::Error ErrNotRegularFile;    // "localfs: path is not a regular local file"
// Never reaches the interface: a cancelled pick answers "".
extern const core::Error ErrFolderPickerCancelled;  // "localfs: folder picker cancelled"
// "open the desktop application to select a local folder"
extern const core::Error ErrNoDesktopWindow;

// The resolved form of a file the interface may watch, parse or open: inside a granted root and
// off the deny list (the service's own refusal, unchanged), not excluded (ErrPathExcluded), not
// a cloud-only placeholder (ErrCloudPlaceholder) and a regular file by lstat, a link at the
// resolved path included (ErrNotRegularFile; lstat's error unchanged). Paused files pass.
core::Result<std::string> validateLocalRegularFile(const localfs::Service& service,
                                                   std::string_view path);

// The folders of a scan: the granted roots, then the requested folders, each trimmed; blanks
// and texts seen earlier are dropped.
std::vector<std::string> mergeScanRoots(const std::vector<std::string>& granted,
                                        const std::vector<std::string>& requested);
// The canonical forms, in order, of the folders that can be listed now (an empty folder is
// kept); duplicates dropped.
std::vector<std::string> filterReadableLocalRoots(const std::vector<std::string>& folders);
// The request's path, then its paths: trimmed, blanks and later exact duplicates dropped.
std::vector<std::string> collectMutationPaths(std::string_view path,
                                              const std::vector<std::string>& paths);
// The trimmed path when not blank, else the first non-blank entry of paths (trimmed), else "".
std::string firstNonEmptyPath(std::string_view path, const std::vector<std::string>& paths);
// For each path, its canonical root form; when that fails, the path cleaned and made absolute
// and, when its links resolve, the resolved path. One entry out per entry in.
std::vector<std::string> resolveCanonicalOrCleanPaths(const std::vector<std::string>& paths);
// For each path, its contained form in the service, else resolveCanonicalOrCleanPaths's.
std::vector<std::string> resolveContainedOrCleanPaths(const localfs::Service& service,
                                                      const std::vector<std::string>& paths);
// Whether the path, cleaned and link-resolved, is one of the roots (likewise resolved) or lies
// below one. False for no roots or a blank path.
bool isPathWithinAnyRoot(const std::vector<std::string>& roots, std::string_view path);
// Stops live watching every watched file that is excluded or paused, lies within no granted
// root, or lies within one of paths. Nothing without a watcher.
void unwatchAffectedFiles(const localfs::Service& service, localwatch::Watcher* watcher,
                          const std::vector<std::string>& paths);

// The operation lock of a service: held for as long as the object lives.
class OperationLock {
 public:
  explicit OperationLock(std::shared_ptr<std::mutex> m) : m_(std::move(m)), lock_(*m_) {}

 private:
  std::shared_ptr<std::mutex> m_;
  std::unique_lock<std::mutex> lock_;
};
// Looks up (or makes) the service's mutex and locks it.
std::unique_ptr<OperationLock> LockOperation(const localfs::Service* service);
// Forgets the service's mutex: the next operation gets a fresh one. A holder of the old one
// keeps it until it lets go.
void DropOperationLock(const localfs::Service* service);

// The replaceable hooks of the local-file operations; unset, each operation's default applies.
using PickDialogHook = std::function<core::Result<std::string>(const core::Context& ctx)>;
using OpenFileHook = std::function<core::Error(const std::string& path)>;
using CheckDiskAccessHook = std::function<DiskAccessStatus()>;
using OpenDiskAccessHook = std::function<core::Error()>;

// What local data asks of the application that holds it. Given once; every function is called
// without LocalData's lock.
struct Host {
  // App's lifetime context: every scan, batch, hydration and index run derives from it, and it
  // ends when the window closes.
  core::Context lifetime;
  // Whether a session is usable (in local mode: the simulated one).
  std::function<bool()> signedIn;
  // The identity gate in front of the index: the verified identity with its ACL epoch, the
  // index opened for it.
  std::function<core::Result<identity::Identity>(const core::Context&)> ensureSearchReady;
  // The gate's policy form: who is signed in, or nothing (*moved set when the identity changed
  // during the lookup).
  std::function<std::optional<identity::Identity>(const core::Context&, bool* moved)>
      lookUpIdentity;
  // Whether the identity generation is still `generation` and a preview identity is held.
  std::function<bool(uint64_t generation)> identityCurrent;
  // Whom the program holds as signed in, from its own fields and no backend call: the preview
  // identity (with the signed-in organisation as tenant) and the identity the gate passed last.
  std::function<std::vector<identity::Identity>()> knownIdentities;
  // The window's emission; an event without a window is dropped.
  Emitter emitWindow;
  // The chat dojo's copy of every local-file event.
  Emitter recordToChatDojo;
  // Named points of the work, with its context, where a test places a sign-out or a slow step:
  // "rescanned" and "checked" (hydration), "batch-rescan" (a folder-watch batch), "scan-started".
  std::function<void(std::string_view point, const core::Context& ctx)> point;
};

// A scan, its folders merged with the granted roots.
struct ScanAnswer {
  localfs::ScanResult result;
  core::Error err;
};

class LocalData {
 public:
  explicit LocalData(Host host);
  ~LocalData();
  LocalData(const LocalData&) = delete;
  LocalData& operator=(const LocalData&) = delete;

  // ---- Set while App is built, or by tests before use ----
  void SetSearch(std::shared_ptr<localsearch::FolderIndex> search);
  void SetToolRadar(std::shared_ptr<ToolRadarBridge> radar);
  void SetEngineFactory(EngineFactory factory);
  // Replaces the window's emission (tests); null restores it.
  void SetEmitter(Emitter emit);
  void SetWatchOptions(localwatch::Options options);
  // A configuration folder for the policy files in place of the user's.
  void SetConfigDir(std::string dir);
  void SetPickDialog(PickDialogHook hook);
  void SetOpenFile(OpenFileHook hook);
  void SetCheckDiskAccess(CheckDiskAccessHook hook);
  void SetOpenDiskAccess(OpenDiskAccessHook hook);
  // The home folder the default work folders are looked for in; empty means the user's.
  void SetHomeDir(std::string home);
  std::string HomeDir();

  // ---- Components, each made on first use ----
  // Made once and kept for the life of the process: teardown clears it, so holders stay valid.
  std::shared_ptr<localfs::Service> Service();
  core::Result<std::shared_ptr<localwatch::Watcher>> EnsureSheetWatcher();
  std::shared_ptr<localwatch::Watcher> SheetWatcher();  // never makes one
  std::shared_ptr<EngineRunner> Engine();
  localfs::FolderWatcher* FolderWatcher();  // never makes one
  std::unique_ptr<OperationLock> LockOperation();

  // ---- The one road of the "localfs:" events ----
  // The chat dojo's copy, then the page (the injected emitter or the window); a dashboard update
  // then re-indexes its workbook once, on LocalData's task.
  void Emit(std::string_view name, const core::Json& payload);
  // "localfs:site-sync" goes to the page only: no chat-dojo copy.
  void EmitSiteSync(const core::Json& status);

  // ---- The interface operations' bodies ----
  // A folder picked through the hook or `dialog` (the window's; empty without a window) and
  // granted; "" when the user cancelled.
  core::Result<std::string> SelectFolder(const PickDialogHook& dialog, const core::Context& ctx);
  DiskAccessStatus CheckDiskAccess(const DiskAccessStatus& platformDefault);
  core::Error OpenDiskAccessSettings();
  ScanAnswer AutoScan(const localfs::ScanOptions& options);
  std::vector<std::string> DefaultRoots();
  // Cancels the running scan, merges the granted roots in, reports progress and, when it found
  // roots, starts the index run, brings the folder watcher in line and saves the policy.
  ScanAnswer Scan(const std::vector<std::string>& folders, const localfs::ScanOptions& options);
  void CancelScan();
  bool ScanRunning();
  std::vector<localfs::FileEntry> SearchCatalogue(const std::string& query, int64_t limit);
  core::Result<localwatch::DashboardSnapshot> WatchFile(const core::Context& ctx,
                                                        const std::string& path);
  core::Error UnwatchFile(const std::string& path);
  core::Result<localwatch::DashboardSnapshot> Snapshot(const core::Context& ctx,
                                                       const std::string& path);
  std::vector<std::string> WatchedFiles();
  core::Error OpenFile(const core::Context& ctx, const std::string& path);
  core::Result<localfs::InventorySnapshot> Inventory();
  core::Result<localfs::InventorySnapshot> Mutate(const DataMutationRequest& request);

  // ---- The folder policy of the identity ----
  // Raised by every teardown; the identity lookup notes it before it starts the hydration, so a
  // teardown meanwhile is never undone.
  uint64_t TeardownCount();
  // Loads the identity's policy on a task of its own.
  void StartHydration(const std::string& tenant, const std::string& subject, uint64_t generation,
                      uint64_t teardownsNoted);
  // teardownsNoted: the count noted when the identity lookup began; read here when not given.
  void Hydrate(const std::string& tenant, const std::string& subject, uint64_t generation,
               bool checkGeneration, std::optional<uint64_t> teardownsNoted = std::nullopt);
  // The policy scope of the signed-in identity (the hydrated one when there is one), or the
  // anonymous scope with a configuration override.
  std::optional<identity::Identity> PolicyScope(const core::Context& ctx);
  core::Error SavePolicy(const std::string& tenant, const std::string& subject);
  std::string HydratedKey();
  // The grants of the policy that could not be opened when it was loaded.
  std::vector<std::string> UnavailableRoots();
  // Disconnecting a grant that cannot be opened now: it leaves the policy at the next save.
  bool ForgetUnavailableRoot(const std::string& root);

  // ---- The folder watcher and the index runs ----
  void SyncFolderWatcher();
  // Runs on the folder watcher's task.
  void HandleFolderWatchBatch(const std::vector<std::string>& paths, bool folderChanged);
  // A background index run over the roots; a newer run cancels the older instead of queueing.
  void LaunchIndexRun(const std::vector<std::string>& roots, const localfs::ScanResult& scan);
  size_t IndexRunsInFlight();
  uint64_t IndexRunCount();

  // ---- Teardown ----
  // The whole state goes (scan, index runs, watchers, the engine's run, the service's contents,
  // the hydrated key); with wipe, also the identity's policy files. Never stops early; the
  // failures of the wipe come back as one error.
  core::Error Teardown(bool wipe);
  // Ends every task with a bounded wait.
  void StopTasks();

 private:
  struct IndexRun {
    core::CancelFunc cancel;
    core::Context done;  // ends when the run has ended
  };
  struct FolderWatchRef {
    std::shared_ptr<localfs::FolderWatcher> watcher;
    uint64_t seq = 0;
    core::Context ctx;
  };
  // What a file was when it was last indexed: a save that changes nothing is not indexed again.
  struct FileStamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };

  core::Result<FolderWatchRef> ensureFolderWatch();
  void syncFolderWatcher(const core::Context& ctx, const std::shared_ptr<localfs::Service>& svc);
  // Under the service's operation lock, which the caller shows it holds; takes mu_ itself.
  void hydrateUnder(const OperationLock& held, const core::Context& ctx, const std::string& tenant,
                    const std::string& subject, const std::string& key, uint64_t generation,
                    bool checkGeneration, bool emit, uint64_t teardownsAtStart)
      TESSARON_EXCLUDES(mu_);
  bool identityStillValid(uint64_t generation, bool checkGeneration);
  bool reviveUnavailableRoots();
  localfs::InventorySnapshot inventoryOf(const localfs::Service& service);
  void indexRootsWithScan(const core::Context& ctx, const std::vector<std::string>& roots,
                          const localfs::ScanResult& scan);
  void tombstonePaths(const core::Context& ctx, const std::vector<std::string>& paths, bool all);
  std::vector<std::string> policyFilesToWipe(const std::string& configDir,
                                             const std::vector<std::string>& hydratedKeys);
  void queueReindex(std::string path);
  void drainReindex(const core::Context& ctx, uint64_t number);
  // Indexes the file unless it is as it was at its last index; `id` is the verified identity.
  void reindexFile(const core::Context& ctx, const identity::Identity& id, const std::string& path);
  void startTask(std::string name, const core::Context& parent,
                 std::function<void(const core::Context&)> fn);
  void point(std::string_view name, const core::Context& ctx);

  const Host host_;
  // Starts the default application of a file and reaps it.
  opener::Opener opener_;

  core::Mutex mu_;
  std::shared_ptr<localfs::Service> service_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<localwatch::Watcher> sheets_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<localfs::FolderWatcher> folders_ TESSARON_GUARDED_BY(mu_);
  // Numbers each folder watcher, so a batch can tell the one it came from is still current.
  uint64_t folderWatchSeq_ TESSARON_GUARDED_BY(mu_) = 0;
  // Ends the work of the current folder watcher's batches; teardown calls it before it closes
  // the watcher, so the close waits for a cancelled rescan and never for a whole one.
  core::Context folderWatchCtx_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc folderWatchCancel_ TESSARON_GUARDED_BY(mu_);
  std::string configDir_ TESSARON_GUARDED_BY(mu_);
  std::string hydratedKey_ TESSARON_GUARDED_BY(mu_);
  std::string lastHydratedKey_ TESSARON_GUARDED_BY(mu_);
  std::vector<UnavailableRoot> unavailableRoots_ TESSARON_GUARDED_BY(mu_);
  uint64_t teardowns_ TESSARON_GUARDED_BY(mu_) = 0;
  std::shared_ptr<EngineRunner> engine_ TESSARON_GUARDED_BY(mu_);
  EngineFactory engineFactory_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc scanCancel_ TESSARON_GUARDED_BY(mu_);
  uint64_t scanSeq_ TESSARON_GUARDED_BY(mu_) = 0;
  Emitter emit_ TESSARON_GUARDED_BY(mu_);
  std::optional<localwatch::Options> watchOpts_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc newestRunCancel_ TESSARON_GUARDED_BY(mu_);
  uint64_t runSeq_ TESSARON_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, IndexRun> runs_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<localsearch::FolderIndex> search_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<ToolRadarBridge> radar_ TESSARON_GUARDED_BY(mu_);
  PickDialogHook pickDialog_ TESSARON_GUARDED_BY(mu_);
  OpenFileHook openFile_ TESSARON_GUARDED_BY(mu_);
  CheckDiskAccessHook checkDiskAccess_ TESSARON_GUARDED_BY(mu_);
  OpenDiskAccessHook openDiskAccess_ TESSARON_GUARDED_BY(mu_);
  std::string homeDir_ TESSARON_GUARDED_BY(mu_);
  // Saved files waiting for their re-index, in order, and whether the task that drains them runs.
  std::vector<std::string> reindexQueue_ TESSARON_GUARDED_BY(mu_);
  std::optional<IndexRun> reindexRun_ TESSARON_GUARDED_BY(mu_);
  uint64_t reindexSeq_ TESSARON_GUARDED_BY(mu_) = 0;
  std::map<std::string, FileStamp> indexed_ TESSARON_GUARDED_BY(mu_);

  // Hydrations, index runs and re-indexes; finished ones are let go when the next starts.
  core::Mutex tasksMu_;
  std::vector<std::unique_ptr<core::Task>> tasks_ TESSARON_GUARDED_BY(tasksMu_);
};

}  // namespace tessaron::localdata
