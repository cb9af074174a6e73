// Connector ingest: items harvested from connected services (mail, meetings, chat, cloud-drive
// files) on their way into the local search index.
//
//   - Screening (ScreenDocument): the hard deny list of secret stores, banks, sign-in pages,
//     health portals, personal messaging and the product's own vault; key and credential files;
//     mail and channels of HR, payroll, benefits and legal unless the policy allows them.
//   - Watermarks (WatermarkStore): the per-source sync state in one private JSON file per
//     identity, replaced in one step and erased on sign-out.
//   - Back-off and freshness: the error types an adapter returns to steer retries, the
//     classification into a status and a sentence for the user, the exponential back-off with
//     jitter, and the freshness snapshot the interface shows.
//   - Scheduler: live sync and backfill of every registered source, one step per source at a
//     time (a lease), screening, content-hash dedup, edits and tombstones, watermarks and
//     back-off; freshness reported to a callback after every change.
//   - IngestStatusBridge: the application's one handle on a scheduler; without one it answers
//     an empty snapshot, and stop and wipe do nothing.
//
// Errors begin "localingest: " where this package makes them; the watermark file's errors name
// the step that failed ("rename watermark file: …") and keep the system error as their cause.
//
// Thread-safety: the screening, back-off and snapshot functions keep no state. WatermarkStore,
// Scheduler and IngestStatusBridge may be called from any thread; each takes its lock only to
// read or write its own fields (the scheduler also while it saves, so saves keep the order of
// the changes), never across an adapter, sink or freshness callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::localingest {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

// ---- Screening -----------------------------------------------------------------------------

// Which categories of HR, payroll, benefits and legal mail and chat may pass the screen. The
// hard deny list and the sensitive paths are never affected.
struct SensitivityPolicy {
  bool AllowHR = false;
  bool AllowPayroll = false;
  bool AllowBenefits = false;
  bool AllowLegal = false;
  bool operator==(const SensitivityPolicy&) const = default;
};
core::Json ToJson(const SensitivityPolicy& p);
core::Error FromJson(const core::Json& j, SensitivityPolicy* out);

// One item from an adapter. Times are UTC; core::Time{} is unset and is written as
// "0001-01-01T00:00:00Z".
struct IngestDocument {
  std::string SourceID;
  std::string Provider;
  std::string ExternalUID;
  std::string ContentHash;     // filled by the scheduler when blank
  std::string SupersedesHash;  // set by the scheduler for an edit
  bool IsEdit = false;
  std::string Kind;
  std::string Title;
  std::string Body;
  std::string Sender;
  std::vector<std::string> Recipients;
  std::string Channel;
  std::string OriginURL;
  std::string FilePath;
  int64_t AttachmentCount = 0;
  core::Time OccurredAt{};
  core::Time UpdatedAt{};
  std::map<std::string, std::string> Metadata;
  bool Deleted = false;
  bool operator==(const IngestDocument&) const = default;
};
core::Json ToJson(const IngestDocument& d);
// Unknown keys are ignored; a key of the wrong type is an error naming it.
core::Error FromJson(const core::Json& j, IngestDocument* out);

// The reason codes of a refusal.
inline constexpr char kReasonHardDenylist[] = "o5_hard_denylist";
inline constexpr char kReasonSensitivePath[] = "o5_sensitive_path";
inline constexpr char kReasonHR[] = "hip2_law4_hr";
inline constexpr char kReasonPayroll[] = "hip2_law4_payroll";
inline constexpr char kReasonBenefits[] = "hip2_law4_benefits";
inline constexpr char kReasonLegal[] = "hip2_law4_legal";

// Allowed, or refused with the first rule that hit.
struct Screening {
  bool allowed = true;
  std::string reason;  // empty when allowed
};
Screening ScreenDocument(const SensitivityPolicy& policy, const IngestDocument& doc);

// Trimmed, lower case, without spaces: how provider names and source ids are compared.
std::string normalizeToken(std::string_view text);
// Whether a normalised token is a denied provider token, or equals or contains any entry of
// the denied host and token list.
bool matchesDeniedTokenExactOrHost(std::string_view token);

// ---- Watermarks ----------------------------------------------------------------------------

using SourceStatus = std::string;
inline constexpr char kStatusSynced[] = "synced";
inline constexpr char kStatusBackfilling[] = "backfilling";
inline constexpr char kStatusPaused[] = "paused";
inline constexpr char kStatusRateLimited[] = "rate_limited";
inline constexpr char kStatusError[] = "error";

using CursorKind = std::string;
inline constexpr char kCursorOpaque[] = "opaque";

// The newest-changes side of a source.
struct LiveCursor {
  CursorKind Kind;
  std::string Position;
  std::string ETag;
  core::Time LastSyncAt{};
  int64_t DeltaCount = 0;
  int64_t TombstoneEpoch = 0;
  bool operator==(const LiveCursor&) const = default;
};

// The history side of a source.
struct BackfillCursor {
  std::string Position;
  core::Time OldestIndexedAt{};
  core::Time NewestIndexedAt{};
  int64_t TotalDocs = 0;
  int64_t TotalAttachments = 0;
  bool BackfillComplete = false;
  int64_t BackfillDepthYears = 0;
  core::Time LastStepAt{};
  bool operator==(const BackfillCursor&) const = default;
};

// The sync state of one source, as the scheduler keeps it and the file holds it.
struct SourceWatermark {
  std::string SourceID;
  std::string Provider;
  SourceStatus Status;
  bool Paused = false;
  LiveCursor Live;
  BackfillCursor Backfill;
  int64_t SupersededCount = 0;
  int64_t TombstoneCount = 0;
  int64_t FilteredCount = 0;
  int64_t DedupedCount = 0;
  int64_t ConsecutiveErrors = 0;
  core::Time NextRetryAt{};
  std::string LastError;
  core::Time UpdatedAt{};
  // Dedup key (provider, NUL, external id) → content hash; HashOrder lists the keys oldest first.
  std::map<std::string, std::string> ContentHashes;
  std::vector<std::string> HashOrder;
  bool operator==(const SourceWatermark&) const = default;
};
using WatermarkMap = std::map<std::string, SourceWatermark>;

// 32 lower-case hex characters: the first 16 bytes of SHA-256(trim(tenant) NUL trim(subject)).
std::string TenantSubjectHash(std::string_view tenant, std::string_view subject);
// base/Tessaron/ingest-watermarks/<hash>.json; the base is used as given.
fs::path WatermarkPathInDir(const fs::path& base, std::string_view tenant,
                            std::string_view subject);
// The same under the user's cache folder; "resolve user cache dir: …" when it is unknown.
core::Result<fs::path> DefaultWatermarkPath(std::string_view tenant, std::string_view subject);

// The watermark file of one identity. Nothing touches the disk until Load, Save or
// WipeOnSignOut; each holds the store's lock for its whole run.
class WatermarkStore {
 public:
  const fs::path& Path() const { return path_; }
  // A missing or empty file is an empty map. A record keeps its own source id as its key.
  core::Result<WatermarkMap> Load();
  // Writes every record to a ".wm-…tmp" file in the folder (0600, flushed) and renames it over
  // the file; on any failure the temporary file is removed and the old file stays. A zero
  // time is the current time.
  core::Error Save(const WatermarkMap& watermarks, core::Time now);
  // Removes the file (a missing one is fine); the folder stays.
  core::Error WipeOnSignOut();

 private:
  friend core::Result<std::shared_ptr<WatermarkStore>> NewWatermarkStore(std::string_view,
                                                                         std::string_view,
                                                                         std::string_view);
  WatermarkStore(fs::path path) : path_(std::move(path)), dir_(path_.parent_path()) {}
  core::Mutex mu_;
  const fs::path path_;
  const fs::path dir_;
};
// A blank base folder selects the user's cache folder. Blank tenant or subject:
// "localingest: tenantID and subjectID are required for watermark store".
core::Result<std::shared_ptr<WatermarkStore>> NewWatermarkStore(std::string_view baseDir,
                                                                std::string_view tenant,
                                                                std::string_view subject);

// The file's text for these records: two-space indent, fields in their fixed order, map keys
// ascending, "<" ">" "&" and control characters escaped, a final line feed. Decode reads it back
// (unknown keys ignored); both are what Save and Load use.
std::string EncodeWatermarkFile(const WatermarkMap& watermarks, core::Time savedAt);
core::Result<WatermarkMap> DecodeWatermarkFile(std::string_view text);

// ---- Errors, back-off and freshness --------------------------------------------------------

struct BackoffConfig {
  Duration BaseDelay{0};
  Duration MaxDelay{0};
  double JitterRatio = 0;
};

// What an adapter returns when the provider limits its rate. Its text: the message, else
// "rate limited (status %d, retry after %s)".
struct RateLimitError {
  int StatusCode = 0;
  Duration RetryAfter{0};
  std::string Message;
  std::string Error() const;
};
// A passing failure; it wraps its cause. Its text: the message, else the cause's text, else
// "transient provider error (status %d)".
struct TransientError {
  int StatusCode = 0;
  Duration RetryAfter{0};
  std::string Message;
  core::Error Err;
  std::string Error() const;
  core::Error Unwrap() const { return Err; }
};
// The error values that carry them; core::As<RateLimitError> finds them through any wrapping.
core::Error AsError(RateLimitError e);
core::Error AsError(TransientError e);

struct FetchErrorClass {
  SourceStatus status;
  Duration retryAfter{0};
  std::string message;
};
FetchErrorClass classifyFetchError(const core::Error& err);

// The delay before retry number `attempt`: base × 2^(attempt-1) up to the maximum, spread by
// the jitter ratio with r in [0, 1], raised to a retry-after of at most an hour.
Duration ComputeBackoff(int64_t attempt, Duration retryAfter, const BackoffConfig& config,
                        double r);

// One source as the interface shows it. Absent times are left out of the JSON form.
struct SourceFreshness {
  std::string SourceID;
  std::string Provider;
  SourceStatus Status;
  std::string LiveCursor;
  std::string BackfillCursor;
  int64_t LiveDeltaCount = 0;
  int64_t TotalDocs = 0;
  int64_t TotalAttachments = 0;
  int64_t SupersededCount = 0;
  int64_t TombstoneCount = 0;
  int64_t FilteredCount = 0;
  std::optional<core::Time> OldestIndexedAt;
  std::optional<core::Time> NewestIndexedAt;
  bool BackfillComplete = false;
  int64_t BackfillDepthYears = 0;
  double BackfillProgressPct = 0;
  std::optional<core::Time> LastLiveSyncAt;
  std::optional<core::Time> LastBackfillAt;
  std::optional<core::Time> NextRetryAt;
  int64_t ConsecutiveErrors = 0;
  std::string LastError;
  core::Time UpdatedAt{};
  bool operator==(const SourceFreshness&) const = default;
};

// Every source with the counts by status. The zero value has no source list (JSON null); a
// snapshot built from watermarks always has one, empty when there are none.
struct FreshnessSnapshot {
  core::Time GeneratedAt{};
  std::optional<std::vector<SourceFreshness>> Sources;
  int64_t ActiveLiveCount = 0;
  int64_t Backfilling = 0;
  int64_t RateLimited = 0;
  int64_t Errored = 0;
  int64_t Paused = 0;
  bool operator==(const FreshnessSnapshot&) const = default;
};
core::Json ToJson(const SourceFreshness& f);
core::Json ToJson(const FreshnessSnapshot& s);

FreshnessSnapshot buildFreshnessSnapshot(const WatermarkMap& watermarks, core::Time now);
// 100 when complete; otherwise how much of the depth the oldest indexed time covers, at most 99.9.
double computeBackfillProgress(const SourceWatermark& w, core::Time now);

// ---- The scheduler -------------------------------------------------------------------------

extern const core::Error ErrSourceNotRegistered;  // "localingest: source not registered"
extern const core::Error ErrSyncInProgress;       // "localingest: source sync already in progress"
extern const core::Error ErrSourceBlocked;  // "localingest: source blocked by O5 hard denylist"

// A deletion for the sink.
struct Tombstone {
  std::string SourceID;
  std::string Provider;
  std::string ExternalUID;
  core::Time DeletedAt{};
  int64_t TombstoneEpoch = 0;
  std::string Reason;  // the scheduler's default is "deleted_at_source"
  bool operator==(const Tombstone&) const = default;
};
core::Json ToJson(const Tombstone& t);
core::Error FromJson(const core::Json& j, Tombstone* out);

// One fetch of an adapter.
struct PageResult {
  std::vector<IngestDocument> Documents;
  std::vector<Tombstone> Tombstones;
  std::string NextCursor;
  std::string NextETag;
  bool HasMore = false;
  bool ReachedOldest = false;
  core::Time OldestSeenAt{};
  core::Time NewestSeenAt{};
};
// The JSON form adapters that read pages from files use: "documents", "tombstones",
// "next_cursor", "next_etag", "has_more", "reached_oldest", "oldest_seen_at", "newest_seen_at".
core::Error FromJson(const core::Json& j, PageResult* out);

struct UpsertStats {
  int64_t Upserted = 0;
  int64_t Superseded = 0;
};

// One connected source. The scheduler calls one fetch of a source at a time, from its loop or
// from a forced step, on the caller's or the loop's thread. A RateLimitError or TransientError
// (also wrapped) steers the back-off.
class SourceAdapter {
 public:
  virtual ~SourceAdapter() = default;
  virtual std::string SourceID() const = 0;
  virtual std::string Provider() const = 0;
  virtual localingest::CursorKind CursorKind() const = 0;
  // The changes after the cursor.
  virtual core::Result<PageResult> FetchLive(const core::Context& ctx, const LiveCursor& cursor,
                                             int pageSize) = 0;
  // The next older page, going no further back than the cutoff.
  virtual core::Result<PageResult> FetchBackfill(const core::Context& ctx,
                                                 const BackfillCursor& cursor, core::Time cutoff,
                                                 int pageSize) = 0;
};

// Where documents go. Called from several sources' steps, possibly at once.
class IndexSink {
 public:
  virtual ~IndexSink() = default;
  virtual core::Result<UpsertStats> UpsertDocuments(const core::Context& ctx,
                                                    const std::vector<IngestDocument>& docs) = 0;
  virtual core::Error ApplyTombstones(const core::Context& ctx,
                                      const std::vector<Tombstone>& tombstones) = 0;
};

// A field at 0 or less, or absent, takes its default.
struct SchedulerConfig {
  std::shared_ptr<WatermarkStore> Store;  // without it nothing persists
  std::shared_ptr<IndexSink> Sink;        // required
  SensitivityPolicy Sensitivity;
  Duration LiveInterval{0};      // 30 s: the live tick, and the age at which a live sync is due
  Duration BackfillInterval{0};  // 5 s
  int LivePageSize = 0;          // 50
  int BackfillPageSize = 0;      // 50
  int BackfillDepthYears = 0;    // 5, at most 10
  BackoffConfig Backoff;         // 2 s, 900 s, 0.25 when both delays are 0 or less
  int MaxContentHashes = 0;      // 50,000 per source
  core::Clock* Clock = nullptr;  // the system clock; every time stored comes from it
  std::function<double()> RandFloat64;  // uniform in [0, 1)
  std::function<void(const FreshnessSnapshot&)> OnFreshness;
};

// SHA-256 hex over the provider (trimmed, lower case), the external id, kind, title, body,
// sender, the recipients joined with ",", the channel and, when set, the update time, each
// followed by a NUL byte.
std::string ComputeContentHash(const IngestDocument& doc);
// The provider trimmed and lower-cased, a NUL, the external id trimmed.
std::string dedupKey(std::string_view provider, std::string_view externalUID);

class SchedulerTestPeer;

class Scheduler {
 public:
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  core::Error RegisterSource(std::shared_ptr<SourceAdapter> adapter);
  void SetSensitivityPolicy(const localingest::SensitivityPolicy& policy);
  localingest::SensitivityPolicy SensitivityPolicy() const;
  core::Error PauseSource(const std::string& sourceID);
  core::Error ResumeSource(const std::string& sourceID);
  // Runs the background loop under a child of ctx; a second Start while it runs does nothing.
  void Start(const core::Context& ctx);
  // Cancels the loop and waits for it (bounded); without a loop it returns at once.
  void Stop();
  // One live sync or backfill step now: waits for the source's lease and ignores a pending
  // retry time, but keeps to pausing and completion.
  core::Error SyncLiveNow(const core::Context& ctx, const std::string& sourceID);
  core::Error StepBackfillNow(const core::Context& ctx, const std::string& sourceID);
  localingest::FreshnessSnapshot FreshnessSnapshot() const;
  // Stops, forgets every source and watermark, removes the file and reports an empty snapshot.
  core::Error WipeOnSignOut();

 private:
  friend core::Result<std::shared_ptr<Scheduler>> NewScheduler(SchedulerConfig config);
  friend class SchedulerTestPeer;
  struct Lease;
  struct RegisteredSource {
    std::shared_ptr<SourceAdapter> adapter;
    std::shared_ptr<Lease> lease;
  };
  enum class PageKind { kLive, kBackfill };

  Scheduler() = default;
  void loop(const core::Context& ctx);
  bool hasDueLiveSync() const;
  void tickLiveAll(const core::Context& ctx);
  void tickBackfillOne(const core::Context& ctx);
  core::Error syncLive(const core::Context& ctx, const std::string& sourceID, bool forced);
  core::Error stepBackfill(const core::Context& ctx, const std::string& sourceID, bool forced);
  core::Error applyPage(const core::Context& ctx, const std::string& sourceID, PageKind kind,
                        const PageResult& page);
  core::Error handleFetchError(const std::string& sourceID, const core::Error& err);
  void emitFreshness() const;
  core::Result<RegisteredSource> lookupSource(const std::string& sourceID) const;
  std::vector<std::string> sortedSourceIDs() const TESSARON_REQUIRES_SHARED(mu_);
  core::Error acquireSourceLease(const core::Context& ctx, Lease& lease, bool forced) const;
  int64_t depthYears(const SourceWatermark& w) const TESSARON_REQUIRES_SHARED(mu_);
  core::Error saveLocked(core::Time now) TESSARON_REQUIRES(mu_);

  mutable core::SharedMutex mu_;
  std::shared_ptr<WatermarkStore> store_;
  std::shared_ptr<IndexSink> sink_;
  localingest::SensitivityPolicy sensitivity_ TESSARON_GUARDED_BY(mu_);
  Duration liveInterval_{0};
  Duration backfillInterval_{0};
  int livePageSize_ = 0;
  int backfillPageSize_ = 0;
  int backfillDepthYears_ = 0;
  BackoffConfig backoff_;
  int maxContentHashes_ = 0;
  core::Clock* clock_ = nullptr;
  std::function<double()> randFloat64_;
  std::function<void(const localingest::FreshnessSnapshot&)> onFreshness_;
  std::map<std::string, RegisteredSource> sources_ TESSARON_GUARDED_BY(mu_);
  WatermarkMap watermarks_ TESSARON_GUARDED_BY(mu_);

  // The running loop, one Task per run: Stop takes it out under runMu_ and waits for it outside
  // the lock, so a Start meanwhile makes a task of its own.
  core::Mutex runMu_;
  std::unique_ptr<core::Task> loop_ TESSARON_GUARDED_BY(runMu_);
};

// Fails without a sink ("localingest: IndexSink is required") or when the store's file does
// not load.
core::Result<std::shared_ptr<Scheduler>> NewScheduler(SchedulerConfig config);

// ---- The ingest-status bridge --------------------------------------------------------------

// The application's handle on at most one scheduler. Without one, FreshnessSnapshot is the
// empty snapshot stamped now, Stop and WipeOnSignOut do nothing, and every other operation
// reports "localingest: scheduler not configured".
class IngestStatusBridge {
 public:
  using Emitter = std::function<void(std::string_view name, const core::Json& payload)>;
  explicit IngestStatusBridge(Emitter emit, core::Clock* clock = nullptr);

  // Makes the identity's watermark store and a new scheduler whose freshness reports go to the
  // caller's callback and then to the interface as "localingest:freshness"; the previous
  // scheduler is stopped once the new one is in place. The new one is not started.
  core::Error Configure(std::string_view baseDir, std::string_view tenant, std::string_view subject,
                        std::shared_ptr<IndexSink> sink, SchedulerConfig config);
  core::Error RegisterSource(std::shared_ptr<SourceAdapter> adapter);
  core::Error Start(const core::Context& ctx);
  void Stop();
  localingest::FreshnessSnapshot FreshnessSnapshot();
  std::pair<localingest::FreshnessSnapshot, core::Error> PauseSource(const std::string& sourceID);
  std::pair<localingest::FreshnessSnapshot, core::Error> ResumeSource(const std::string& sourceID);
  std::pair<localingest::FreshnessSnapshot, core::Error> SyncLiveNow(const core::Context& ctx,
                                                                     const std::string& sourceID);
  std::pair<localingest::FreshnessSnapshot, core::Error> StepBackfillNow(
      const core::Context& ctx, const std::string& sourceID);
  core::Error SetSensitivityPolicy(const SensitivityPolicy& policy);
  // Takes the scheduler out of the bridge, then wipes it.
  core::Error WipeOnSignOut();

 private:
  core::Result<std::shared_ptr<Scheduler>> currentScheduler();
  localingest::FreshnessSnapshot emptySnapshot();

  core::Mutex mu_;
  std::shared_ptr<Scheduler> scheduler_ TESSARON_GUARDED_BY(mu_);
  Emitter emit_ TESSARON_GUARDED_BY(mu_);
  core::Clock* clock_;
};

// The interface event that carries a FreshnessSnapshot.
inline constexpr char kFreshnessEvent[] = "localingest:freshness";

}  // namespace tessaron::localingest
