// The local-file state that App keeps for the signed-in identity, and the bridges through which
// it reaches the subsystems that consume local files.
//
//   - LocalFilesState: the local file service, the spreadsheet and folder watchers, the engine
//     runner, the running scan, the background index runs into local search and the key of the
//     identity whose folder policy is loaded. Every field is guarded by `localfsMu`, which is
//     held only to read or write them and to create a component: never across a scan, a local
//     search call, a wait or an event emission, and never together with App's own lock.
//   - The bridges (LocalSearchBridge, ToolRadarBridge, SearchDojoBridge, EngineRunner): what
//     local files ask of local search, the tool radar, the search dojo and the local engine
//     (connector ingest's bridge is localingest's own). App holds none until their packages make
//     one; an absent bridge is skipped.
//   - OperationLock: one mutex per service in a process-wide map, serialising inventory reads,
//     policy changes, hydration and folder-watch batches of one service.
//
// Thread-safety: the bridges are called from any thread and must be safe for that. The
// operation-lock map takes its own lock only to look a mutex up or drop it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"

namespace tessaron::localfs_bridge {

using Emitter = std::function<void(std::string_view name, const core::Json& payload)>;

// The identity local search is opened for.
struct LocalSearchIdentity {
  std::string tenant;
  std::string subject;
  std::string aclEpoch;
};

// Local search, opened per identity over the local file service.
class LocalSearchBridge {
 public:
  virtual ~LocalSearchBridge() = default;
  // Opens the identity's index (reusing an open one of the same identity and epoch) and indexes
  // the roots into it; an empty list means the service's granted roots.
  virtual core::Error IndexRoots(const core::Context& ctx, const LocalSearchIdentity& id,
                                 const std::vector<std::string>& roots) = 0;
  virtual core::Error IndexFile(const core::Context& ctx, const LocalSearchIdentity& id,
                                const std::string& path) = 0;
  // Marks deleted every local-folder document under one of the paths; nothing without an open
  // index. Returns the count.
  virtual core::Result<int64_t> TombstonePaths(const core::Context& ctx,
                                               const std::vector<std::string>& paths) = 0;
  virtual core::Result<int64_t> TombstoneAllLocalFiles(const core::Context& ctx) = 0;
  virtual core::Error TombstoneFile(const core::Context& ctx, const std::string& path) = 0;
  virtual bool IsOpen() = 0;
  // A spreadsheet watcher event; "localfs:dashboard-updated" re-indexes its workbook.
  virtual core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                                       const core::Json& payload) = 0;
  // Closes the open index and keeps its files.
  virtual core::Error Close() = 0;
  // Forgets the open index and erases its files, and every other database of the person.
  virtual core::Error WipeOnSignOut() = 0;
};

// The tool radar: tool mentions mined from local repositories, browser signals and scans.
class ToolRadarBridge {
 public:
  virtual ~ToolRadarBridge() = default;
  virtual core::Error IngestSignals(const std::vector<std::string>& repositories,
                                    const core::Json& browserSignals,
                                    const localfs::ScanResult& scan) = 0;
  virtual core::Error WipeOnSignOut() = 0;
};

class SearchDojoBridge {
 public:
  virtual ~SearchDojoBridge() = default;
  // Forgets the recorder's episodes and feedback; its policy stays.
  virtual void Reset() = 0;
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

// The policy scope of an identity: its tenant, its subject and the key "tenant NUL subject".
struct PolicyScope {
  std::string tenant;
  std::string subject;
  std::string key;
};
std::string PolicyKey(std::string_view tenant, std::string_view subject);
// Splits a key at its first NUL; a key without one is all tenant.
PolicyScope SplitPolicyKey(std::string_view key);

// The preview identity (subject, NUL, organisation) trimmed and split at its first NUL, each
// part trimmed.
struct PreviewIdentity {
  std::string subject;
  std::string organization;
};
PreviewIdentity splitPreviewIdentity(std::string_view preview);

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

// One background index run that has not ended: its cancel function and its done signal (a
// context ended when the run has ended).
struct IndexRun {
  core::CancelFunc cancel;
  core::Context done;
};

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

// The replaceable hooks of the local-file operations; unset, each operation's default applies.
using PickDialogHook = std::function<core::Result<std::string>(const core::Context& ctx)>;
using OpenFileHook = std::function<core::Error(const std::string& path)>;
using CheckDiskAccessHook = std::function<DiskAccessStatus()>;
using OpenDiskAccessHook = std::function<core::Error()>;

// The fields of the local-file state. Read and written only under localfsMu.
struct LocalFilesState {
  core::Mutex localfsMu;
  std::shared_ptr<localfs::Service> localfsSvc TESSARON_GUARDED_BY(localfsMu);
  std::shared_ptr<localwatch::Watcher> localfsWatch TESSARON_GUARDED_BY(localfsMu);
  std::shared_ptr<localfs::FolderWatcher> localfsFolderWatch TESSARON_GUARDED_BY(localfsMu);
  // Numbers each folder watcher, so a batch can tell the one it came from is still current.
  uint64_t localfsFolderWatchSeq TESSARON_GUARDED_BY(localfsMu) = 0;
  // Ends the work of the current folder watcher's batches; teardown calls it before it closes
  // the watcher, so the close waits for a cancelled rescan and never for a whole one.
  core::Context localfsFolderWatchCtx TESSARON_GUARDED_BY(localfsMu);
  core::CancelFunc localfsFolderWatchCancel TESSARON_GUARDED_BY(localfsMu);
  std::string localfsConfigDir TESSARON_GUARDED_BY(localfsMu);
  std::string localfsHydratedKey TESSARON_GUARDED_BY(localfsMu);
  std::vector<UnavailableRoot> localfsUnavailableRoots TESSARON_GUARDED_BY(localfsMu);
  // Raised by every teardown; a hydration that sees it change stops short of setting its key.
  uint64_t localfsTeardowns TESSARON_GUARDED_BY(localfsMu) = 0;
  std::shared_ptr<EngineRunner> localfsEngine TESSARON_GUARDED_BY(localfsMu);
  EngineFactory localfsEngineFactory TESSARON_GUARDED_BY(localfsMu);
  core::CancelFunc localfsScanCancel TESSARON_GUARDED_BY(localfsMu);
  uint64_t localfsScanSeq TESSARON_GUARDED_BY(localfsMu) = 0;
  Emitter localfsEmit TESSARON_GUARDED_BY(localfsMu);
  std::optional<localwatch::Options> localfsWatchOpts TESSARON_GUARDED_BY(localfsMu);
  core::CancelFunc localSearchRootCancel TESSARON_GUARDED_BY(localfsMu);
  uint64_t localSearchBgSeq TESSARON_GUARDED_BY(localfsMu) = 0;
  std::map<uint64_t, IndexRun> localSearchBg TESSARON_GUARDED_BY(localfsMu);
  PickDialogHook localfsPickDialog TESSARON_GUARDED_BY(localfsMu);
  OpenFileHook localfsOpenFile TESSARON_GUARDED_BY(localfsMu);
  CheckDiskAccessHook localfsCheckDiskAccess TESSARON_GUARDED_BY(localfsMu);
  OpenDiskAccessHook localfsOpenDiskAccess TESSARON_GUARDED_BY(localfsMu);
  // The home folder the default work folders are looked for in; empty means the user's.
  std::string localfsHomeDir TESSARON_GUARDED_BY(localfsMu);
};

// Stand-ins for App's functions of other subsystems, set by tests before App runs: each one
// that is set is called in place of App's own function, so a test sees the calls and their order.
struct NeighbourSeams {
  std::function<void(std::string_view name, const core::Json& payload)>
      recordLocalFSEventToChatDojo;
  std::function<void()> resetChatDojo;
  std::function<void()> resetProductionDojoState;
  std::function<void()> wipeApprovedDraftsDir;
  std::function<void()> clearBrowserNeedsLogin;
  std::function<void()> clearPilotDashboards;
  std::function<void()> resetOnboardingSync;
  std::function<core::Result<LocalSearchIdentity>(const core::Context&)> ensureLocalSearchReady;
  // Called at named points with the work's context, so a test can place a sign-out or a slow
  // step there: "rescanned" (hydration, after its rescan), "checked" (hydration, after its last
  // identity check), "batch-rescan" (a folder-watch batch, before its rescan).
  std::function<void(std::string_view point, const core::Context& ctx)> at;
};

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

}  // namespace tessaron::localfs_bridge
