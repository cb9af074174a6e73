// Local search: the index of one identity's granted files and harvested mail, and the ways it is
// read. Extraction (frontend/desktop/extract) turns files into chunks; this package stores and
// finds them. The header has one section per concern, each with its own rules:
//
//   - the index (Store): the per-identity database, its records, writes, guardrails, mail and
//     the query cache;
//   - the query engine (Store::Query) over its channels, with its requests and hits;
//   - opening a hit with its context (Store::OpenContext) and entity timelines
//     (Store::Timeline);
//   - the folder indexer (Indexer): granted folders into the index;
//   - the local search bridge (LocalSearchBridge): one handle on the index for the program.
//
// The records extraction hands over (ChunkRecord, ExtractedFile, EmailInput, …) and the
// sentinels shared with it are extraction's; they are named here too, since the index's calls
// take and return them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"

namespace tessaron::localsearch {

// Sentinels of the index alone; the others below are extraction's, which the index refuses with
// too.
extern const core::Error ErrPermissionDenied;  // "localsearch: permission denied"
extern const core::Error ErrStoreClosed;       // "localsearch: store is closed"
// "localsearch: excluded by default HIP2 sensitivity firewall"
extern const core::Error ErrSensitiveExcluded;

using extract::ErrCloudPlaceholder;
using extract::ErrExtractionAnswer;
using extract::ErrExtractionCrashed;
using extract::ErrExtractionMemory;
using extract::ErrExtractionTimedOut;
using extract::ErrExtractionTooMuchText;
using extract::ErrExtractionUnavailable;
using extract::ErrFileTooLarge;
using extract::ErrInvalidArgument;
using extract::ErrNotFound;
using extract::ErrPathDenied;
using extract::ErrPathOutsideRoots;
using extract::ErrUnsupportedFileFormat;

// What extraction hands to the index, and the extraction the index runs.
using extract::AttachmentInput;
using extract::ChunkRecord;
using extract::ComputeThreadKey;
using extract::EmailInput;
using extract::ExtractBytes;
using extract::ExtractedFile;
using extract::ExtractEntityTokens;
using extract::ExtractionPool;
using extract::ExtractionPoolOptions;
using extract::ExtractOptions;
using extract::FromJson;
using extract::InferMediaType;
using extract::IsNeverIndexedPath;
using extract::IsSupportedFileExt;
using extract::kDefaultMaxBytes;
using extract::MboxResult;
using extract::OCRPage;
using extract::OCRProvider;
using extract::OpenSpreadsheetRange;
using extract::ParseEMLBytes;
using extract::ParseMboxBytes;
using extract::SpreadsheetRange;
using extract::ToJson;

// ==== The index: the per-identity database, its writes, guardrails and the query cache =======
//
// A Store owns one SQLite database of one tenant, subject and ACL epoch: sources, content
// records (blobs), documents, their chunks with a full-text index and one trigram entity row per
// active document. Every write is one transaction under the store's write lock and clears the
// query cache when it commits; reads run beside it on their own connections.
//
//   auto store = OpenStore(ctx, {.TenantID = t, .SubjectID = s, .ACLEpoch = e});
//   if (!store.ok()) return store.error();
//   core::Error err = (*store)->UpsertBatch(ctx, items);
//   ...
//   (*store)->WipeOnSignOut();   // or Close(), which keeps the files
//
// Files: DefaultDBPath places the database of a subject in a folder of its own under the user's
// cache folder (never a shared temporary folder), so EraseSubjectDatabases can erase every
// database of a person, open or not. Folders are 0700 and files 0600.
//
// Thread-safety: every Store method may be called from any thread at once. Close and
// WipeOnSignOut wait for a running write, stop handing out connections and interrupt running
// reads; a connection still lent out closes when it comes back, never under its query. The
// guardrail functions and the record functions keep no state.
//
// Every failure wraps one of the ten sentinels or is the database's or the system's own
// error, as each function says (the sentinels are at the top of this header). Texts never hold
// document contents.

// ---- Records of the index ---------------------------------------------------------------------
// Times are whole seconds in the database; core::Time{} is "unset" (stored as 0) and is written
// in JSON as "0001-01-01T00:00:00Z".

// A row of search_sources: one folder or connector that feeds the index.
struct SourceRecord {
  std::string ID;
  std::string SourceKind;
  std::string RootPath;
  std::string DisplayName;
  std::string Cursor;
  core::Time LastSyncedAt{};
  core::Time UpdatedAt{};  // set by the store when written
};

// A row of search_blobs: one distinct content, keyed by its SHA-256.
struct BlobRecord {
  std::string SHA256;
  std::string MediaType;
  int64_t ByteSize = 0;
  std::string ExtractStatus;  // "ok" when empty
  int64_t ExtractedChars = 0;
  bool OCRAttempted = false;
  core::Time CreatedAt{};
};

// A row of search_documents.
struct DocumentRecord {
  std::string ID;
  std::string SourceID;
  std::string TenantID;
  std::string DocKind;
  std::string ParentDocID;  // the mail of an attachment
  std::string ThreadKey;
  std::string BlobSHA256;
  std::string ExternalURI;
  std::string FilePath;
  std::string FileName;
  int64_t MtimeUnix = 0;
  int64_t FileSize = 0;
  core::Time OccurredAt{};
  std::string Title;
  std::vector<std::string> Participants;
  std::string EntityTokens;
  std::string VisibilityScope;  // "private", "participants" or "company_shared"
  std::string OwnerSubjectID;
  std::vector<std::string> AllowedSubjects;
  core::Json Provenance = core::Json::object();
  std::optional<core::Time> DeletedAt;  // present: the document is tombstoned
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
};

// One document of a batch with its content record and chunks.
struct UpsertItem {
  std::optional<BlobRecord> Blob;
  DocumentRecord Document;
  std::vector<ChunkRecord> Chunks;
};

struct StoreStats {
  std::string DBPath;
  int64_t Sources = 0;
  int64_t Blobs = 0;
  int64_t Documents = 0;
  int64_t ActiveDocuments = 0;
  int64_t Chunks = 0;
  int64_t NeedsOCRBlobs = 0;
  int64_t CacheEntries = 0;
};

// The records' JSON: keys in field order, empty optional keys left out, times always written.
core::Json ToJson(const SourceRecord& s);
core::Json ToJson(const BlobRecord& b);
core::Json ToJson(const DocumentRecord& d);
core::Json ToJson(const StoreStats& s);

// ---- Guardrails ---------------------------------------------------------------------------------

// The limits of indexing.
struct GuardrailPolicy {
  bool AllowSensitiveEmails = false;
  int64_t MaxFileSizeBytes = 0;  // 0: the store's limit
  int MaxRowChunksPerSheet = 0;
  int MaxDepth = 0;
};
core::Json ToJson(const GuardrailPolicy& p);
// Reads the form ToJson writes; unknown keys and values of the wrong kind are errors.
core::Error FromJson(const core::Json& j, GuardrailPolicy* out);

// Whether the index must never take in a file of this name from a mail: the name's last element
// falls under IsDeniedPath of local file access or under the index's own file-name rules
// (secret stores, password exports, financial and identity documents). Never touches the disk.
bool IsDeniedAttachmentName(std::string_view name);

// The sensitive-mail firewall: whether mail from or to an HR, payroll, benefits, legal or medical
// mailbox must stay out of the index. *reason names the first such address; it is empty when the
// mail may be indexed (always with AllowSensitiveEmails). reason may be null.
bool CheckEmailSensitivity(std::string_view from, const std::vector<std::string>& to,
                           const std::vector<std::string>& cc, const GuardrailPolicy& policy,
                           std::string* reason);

// The visibility scope a document is stored with: "private" for lockbox and local-only material
// (by provenance or by a folder name on the path), else "participants" or "company_shared" when
// asked for (any case, trimmed), else "private".
std::string EnforceVisibility(std::string_view scope, std::string_view filePath,
                              const core::Json& provenance);

// Admits one local file to the index: not denied (as given and as resolved), inside one of the
// roots, a regular file that is neither a cloud placeholder nor an editor's lock file, and at
// most maxBytes large (no limit when maxBytes < 1). Never opens the file. On success *canonical
// receives the resolved path and *info the file's metadata; a file that is only too large also
// fills *info. Refusals wrap ErrInvalidArgument, ErrPathDenied, ErrCloudPlaceholder,
// ErrUnsupportedFileFormat, ErrPathOutsideRoots or ErrFileTooLarge; a path that cannot be
// resolved or read fails with the system's error.
core::Error ValidateLocalFileForIndex(const std::vector<std::string>& roots, std::string_view path,
                                      int64_t maxBytes, std::string* canonical,
                                      localfs::FileInfo* info);

// ---- Queries and their cache --------------------------------------------------------------------

inline constexpr int kMaxQueryOffset = 20000;

struct QueryRequest {
  std::string Query;
  std::optional<core::Time> DateFrom;  // inclusive
  std::optional<core::Time> DateTo;    // inclusive
  std::string Person;
  std::vector<std::string> SourceTypes;
  std::optional<bool> IncludeAttachments;  // absent: true
  std::optional<bool> HistoricalMode;      // absent: detected from the question
  int Limit = 0;                           // below 1: 10; above 100: 100
  // The hits of the ranking passed over before the first one returned, so a screen can page
  // through every match, Limit at a time: below 0 is 0, above kMaxQueryOffset is that.
  int Offset = 0;
  std::string CallerSubjectID;  // required
  std::string CallerTenantID;   // empty: the store's tenant
  std::string ACLEpoch;         // empty: the store's epoch
};

// The citation of a hit.
struct Receipt {
  std::string Label;
  std::string SourceKind;
  std::string DocKind;
  std::string PathOrURI;
  core::Json Locator;  // null when absent, else an object
  std::string Quote;
  core::Time OccurredAt{};
  std::string Visibility;
  std::string DocID;
  std::string ParentDocID;
  std::string ChunkID;
};

struct QueryHit {
  std::string ChunkID;
  std::string DocID;
  std::string ParentDocID;
  std::string ThreadKey;
  std::string DocKind;
  std::string ChunkKind;
  std::string Title;
  std::string ContextHeader;
  std::string Snippet;
  core::Time OccurredAt{};
  double Score = 0;
  std::string VisibilityScope;
  std::string OwnerSubjectID;
  localsearch::Receipt Receipt;
  std::vector<std::string> MatchedSignals;  // sorted
};

struct QueryResponse {
  std::string Query;  // as received, untrimmed
  bool HistoricalMode = false;
  std::vector<int> DetectedYears;
  std::optional<std::vector<QueryHit>> Hits;  // present (maybe empty) on success
  int TotalCandidates = 0;
  // The ranking may hold hits past the ones returned: the next page (Offset + Limit) can
  // find more.
  bool More = false;
  bool CacheHit = false;
  int64_t ElapsedMs = 0;
};

core::Json ToJson(const QueryRequest& r);
core::Json ToJson(const Receipt& r);
core::Json ToJson(const QueryHit& h);
core::Json ToJson(const QueryResponse& r);
// Reads the form ToJson writes; unknown keys and values of the wrong kind are errors.
core::Error FromJson(const core::Json& j, QueryRequest* out);

// ---- Mail ---------------------------------------------------------------------------------------

struct IndexedEmailResult {
  std::string EmailDocID;
  std::string ThreadKey;
  std::vector<std::string> AttachmentDocIDs;  // in attachment order
  int NeedsOCRCount = 0;
};
core::Json ToJson(const IndexedEmailResult& r);

// The most messages one batched e-mail write takes: one transaction each.
inline constexpr size_t kMaxEmailBatch = 24;

// "From: … · Subject: … · Date: … · Attachment: …" for the chunks of one attachment.
std::string BuildAttachmentContextHeader(std::string_view attachmentName, const EmailInput& email);

// ---- Opening a hit with its context, and entity timelines ------------------------------------

// What to open: a document, or a chunk whose document is opened around it.
struct OpenRequest {
  std::string DocID;
  std::string ChunkID;          // used as given; only its blankness is judged after trimming
  std::string CallerSubjectID;  // required
  std::string CallerTenantID;   // empty: the store's tenant
  int64_t ContextWindow = 0;    // chunks on each side of the focal one; below 1: 2
  std::string Sheet;            // spreadsheet range: sheet, first and last row
  int64_t StartRow = 0;
  int64_t EndRow = 0;
};

struct OpenResponse {
  DocumentRecord Document;
  std::optional<DocumentRecord> ParentDocument;
  std::vector<DocumentRecord> ChildAttachments;
  std::optional<ChunkRecord> FocalChunk;
  std::vector<ChunkRecord> SurroundingChunks;  // ordinal order, the focal chunk included
  std::optional<localsearch::SpreadsheetRange> SpreadsheetRange;
  localsearch::Receipt Receipt;
};

// Whether a file may still be read for a caller (granted folders, exclusions). OpenContext asks
// it before reading a spreadsheet range; a path it refuses gets no range.
using PathAllowedFn = std::function<bool(std::string_view path)>;

// The entity to trace and the caller.
struct TimelineRequest {
  std::string Entity;                  // required
  std::optional<core::Time> DateFrom;  // inclusive
  std::optional<core::Time> DateTo;    // inclusive
  std::string CallerSubjectID;         // required
  std::string CallerTenantID;          // empty: the store's tenant
  int64_t Limit = 0;                   // most milestones; below 1: 20
};

struct TimelineMilestone {
  core::Time OccurredAt{};
  std::string Kind;  // departure, onboarding, roster, mention, first_seen or last_seen
  std::string Title;
  std::string Summary;
  std::string DocID;
  std::string ChunkID;
  localsearch::Receipt Receipt;
  double Score = 0;  // three decimals
};

struct TimelineResponse {
  std::string Entity;  // trimmed
  std::optional<core::Time> FirstSeen;
  std::optional<core::Time> LastSeen;
  std::optional<core::Time> ActivityDropOff;
  int64_t TotalMentions = 0;                     // documents counted
  std::map<std::string, int64_t> MonthlyCounts;  // "2024-03" (UTC) → documents
  std::vector<TimelineMilestone> Milestones;     // best first
  int64_t ElapsedMs = 0;
};

// JSON forms: keys in field order, empty optional keys left out.
core::Json ToJson(const OpenRequest& r);
core::Json ToJson(const OpenResponse& r);
core::Json ToJson(const TimelineRequest& r);
core::Json ToJson(const TimelineMilestone& m);
core::Json ToJson(const TimelineResponse& r);
// Read the request forms ToJson writes; unknown keys and values of the wrong kind are errors.
core::Error FromJson(const core::Json& j, OpenRequest* out);
core::Error FromJson(const core::Json& j, TimelineRequest* out);

// ---- The store ----------------------------------------------------------------------------------

struct StoreOptions {
  std::string DBPath;  // blank: DefaultDBPath of the identity
  std::string TenantID;
  std::string SubjectID;
  std::string ACLEpoch;
  int CacheCapacity = 0;              // 0 or less: 256
  int64_t MaxBytes = 0;               // 0 or less: 64 MiB
  std::function<core::Time()> NowFn;  // empty: the system clock
};

// What the folder indexer compares to decide whether a file changed.
struct IndexedFileState {
  std::string DocID;
  int64_t MtimeUnix = 0;
  int64_t FileSize = 0;
};

class Store;

// Opens (creating when needed) the database file and applies the settings and the schema; a
// failure leaves nothing open. Errors: "localsearch: resolve default db path: %w",
// "localsearch: resolve db path: %w", "localsearch: create db directory: %w",
// "localsearch: open sqlite: %w", "localsearch: apply pragma %q: %w",
// "localsearch: apply schema: %w".
core::Result<std::unique_ptr<Store>> OpenStore(const core::Context& ctx, StoreOptions options);

// <cache>/Tessaron/localsearch/<subject folder>/<16 hex>.sqlite: the subject folder is the first
// 16 bytes of the SHA-256 of the trimmed subject and the file name the first 8 bytes of the
// SHA-256 of tenant, NUL, subject, NUL and epoch (each trimmed), both in lower-case hex. Fails
// with "localsearch: resolve default db path: %w" when the user has no cache folder.
core::Result<std::string> DefaultDBPath(std::string_view tenant, std::string_view subject,
                                        std::string_view aclEpoch);

// Erases every database and companion file of a subject (overwritten with zeros, then removed)
// and then its folder. Every file is tried; the first error is returned. No database of the
// subject may be open. Not cancellable: a half-erased folder would keep the person's data.
core::Error EraseSubjectDatabases(std::string_view subject);

// A new time-ordered (version 7) UUID in its canonical text.
std::string NewUUIDv7();

class Store {
 public:
  ~Store();  // closes the store when it is still open
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string DBPath() const;  // absolute
  std::string ACLEpoch() const;
  // Records another epoch (the file stays the same) and wipes the query cache.
  void SetACLEpoch(std::string_view epoch);
  // Wipes the query cache.
  void WipeRAM();

  // Waits for a running write, folds the write-ahead log into the database and closes. The files
  // stay. A second call does nothing. Not cancellable.
  core::Error Close();
  // Closes without folding the log and erases the database and its "-wal", "-shm" and
  // "-journal" companions: overwritten with zeros, flushed, removed. Erases the files also after
  // Close. Every file is tried; the first error (closing before erasing) is returned. Not
  // cancellable.
  core::Error WipeOnSignOut();

  // Counts of the tables; ErrStoreClosed when closed. A count that fails stays 0.
  core::Result<StoreStats> Stats(const core::Context& ctx);
  // The content record of a digest; nullopt when there is none.
  core::Result<std::optional<BlobRecord>> GetBlob(const core::Context& ctx,
                                                  std::string_view sha256);

  // Registers or updates a source. ErrInvalidArgument without an id or a kind.
  core::Error UpsertSource(const core::Context& ctx, const SourceRecord& source);
  // Writes documents with their blobs, chunks and entity rows in one transaction: either all
  // items are written or none. An item whose document has DeletedAt is stored as a tombstone
  // without chunks. An empty list does nothing.
  core::Error UpsertBatch(const core::Context& ctx, std::vector<UpsertItem> items);
  // Tombstones a document and its children (the attachments of a mail).
  core::Error TombstoneDocument(const core::Context& ctx, std::string_view docID);
  // Tombstones the source's file documents whose path is not in `present`; the number of
  // documents tombstoned (children not counted).
  core::Result<int> TombstoneMissing(const core::Context& ctx, std::string_view sourceID,
                                     const std::set<std::string, std::less<>>& present);
  // Tombstones the source's file documents at or below any of the folders. Paths are compared
  // exactly (letter case counts), also through the links of the existing part of each path.
  core::Result<int> TombstonePathPrefixes(const core::Context& ctx, std::string_view sourceID,
                                          const std::vector<std::string>& prefixes);
  // Tombstones the source's documents of one file, also when it was reached through a link.
  core::Error TombstoneFile(const core::Context& ctx, std::string_view sourceID,
                            std::string_view filePath);

  // Indexes one parsed message with its attachments in one batch. A mail that the firewall holds
  // back fails with ErrSensitiveExcluded and writes nothing; denied attachments are left out.
  // With a pool the attachments are extracted in its helpers (one that harms its helper is
  // indexed as "unsupported"), else in the helper of a pool made for the call.
  core::Result<IndexedEmailResult> IndexEmailWithAttachments(const core::Context& ctx,
                                                             const GuardrailPolicy& policy,
                                                             std::shared_ptr<OCRProvider> ocr,
                                                             const EmailInput& email,
                                                             ExtractionPool* pool = nullptr);
  // Indexes up to kMaxEmailBatch
  // messages, each as
  // IndexEmailWithAttachments would, in
  // one transaction. A message that
  // fails before its write (one the
  // firewall holds back) has its error
  // in its place and the others are
  // written; when the write fails none
  // is, and that is the error. More than
  // kMaxEmailBatch messages:
  // ErrInvalidArgument, nothing written.
  core::Result<std::vector<core::Result<IndexedEmailResult>>> IndexEmailsWithAttachments(
      const core::Context& ctx, const GuardrailPolicy& policy, std::shared_ptr<OCRProvider> ocr,
      const std::vector<EmailInput>& emails, ExtractionPool* pool = nullptr);

  // For the package's folder indexer:
  // UpsertBatch inside one write
  // transaction that spans several
  // calls, each batch a savepoint of it,
  // so a folder run commits (and
  // rewrites index pages) once per group
  // instead of once per batch. The group
  // is committed once it holds
  // kWriteGroupTextBytes of chunk text
  // or is kWriteGroupAge old, by
  // commitWriteGroup, and by any other
  // write, Close or WipeOnSignOut (which
  // drops it). A failed batch is rolled
  // back alone and the batches before it
  // are committed. Readers see a batch
  // once its group is committed; a crash
  // loses the batches of the open group,
  // each whole.
  core::Error upsertBatchGrouped(const core::Context& ctx, std::vector<UpsertItem> items);
  // Commits the open group, if any; the
  // failure of an earlier commit of the
  // group when nothing reported it yet.
  core::Error commitWriteGroup();
  // For the package's folder indexer: a
  // first index into a database that
  // holds no document is written with a
  // rollback journal instead of the
  // write-ahead log, so its pages are
  // written once (the journal keeps only
  // the pages that existed before each
  // group) instead of to the log and then
  // again into the file. Only when no
  // other connection reads the log at
  // that moment; whether it switched.
  bool beginFirstIndex(const core::Context& ctx);
  // Commits the open group and returns
  // the database to the write-ahead log
  // (tried again at the next call when a
  // reader keeps it busy too long).
  void endFirstIndex();

  // For the package's folder indexer:
  // the active top-level file documents
  // of a source by path.
  core::Result<std::map<std::string, IndexedFileState>> loadIndexedFilesForSource(
      const core::Context& ctx, std::string_view sourceID);

  // ---- Hybrid query ----
  // Answers a question from the index of
  // this identity: the full-text, entity
  // and metadata channels fused by rank,
  // at most two hits per document, each
  // with a snippet and a receipt.
  // Repeated questions come from the
  // cache. Errors: ErrPermissionDenied
  // without a caller subject;
  // ErrStoreClosed; the context's error
  // when it ends the call; the first
  // failed channel's error when every
  // channel that ran failed. An answer
  // missing a failed channel is returned
  // but not cached.
  core::Result<QueryResponse> Query(const core::Context& ctx, QueryRequest request);

  // ---- Open with context and timelines
  // ---- Opens a document or chunk with
  // its parent, attachments,
  // neighbouring chunks, spreadsheet
  // rows and receipt. Refusals:
  // ErrPermissionDenied (no caller, or a
  // document the caller may not see),
  // ErrStoreClosed, ErrInvalidArgument
  // (no id), ErrNotFound (unknown or
  // tombstoned); the database's errors
  // for the document and chunk reads
  // pass through. Parts that fail to
  // read are left out without error.
  // rangeAllowed, when set, must accept
  // the file of a spreadsheet range.
  core::Result<OpenResponse> OpenContext(const core::Context& ctx, const OpenRequest& request,
                                         const PathAllowedFn& rangeAllowed = {});
  // What the index holds about a person
  // or name over time. Refusals:
  // ErrPermissionDenied (no caller),
  // ErrInvalidArgument (no entity),
  // ErrStoreClosed; failed reads only
  // narrow the answer.
  core::Result<TimelineResponse> Timeline(const core::Context& ctx, const TimelineRequest& request);

  // The identity and limits the store
  // was opened with, and its clock
  // (UTC).
  const std::string& tenantID() const;
  const std::string& subjectID() const;
  int64_t maxBytes() const;
  core::Time now() const;

  // The package's own view of the
  // store's state (store_internal.h).
  struct State;
  State& state() { return *s_; }

 private:
  explicit Store(std::unique_ptr<State> state);
  friend core::Result<std::unique_ptr<Store>> OpenStore(const core::Context& ctx,
                                                        StoreOptions options);
  std::unique_ptr<State> s_;
};

// ==== The folder indexer: granted folders into the index of one identity =====================
//
// An Indexer walks the granted folders depth first in name order, keeps out what the guardrails
// and the user's folder choices refuse, skips files whose modification second and size match the
// index, extracts the rest and writes them in batches of 24; at the end of a whole pass it
// tombstones the documents of files that are gone. Mail files (.eml, .mbox) become one document
// per message.
//
//   auto indexer = NewIndexer({.Store = store, .Roots = {"/home/ana/Reports"},
//                              .IsPaused = pausedFn, .IsExcluded = excludedFn});
//   IndexReport report;
//   core::Error err = (*indexer)->IndexRoots(ctx, {}, &report);
//
// Thread-safety: every method may be called from any thread. A reader-writer lock guards only
// the configuration; a run copies it and works without any lock of the indexer, so a change of
// roots during a run takes effect with the next one. The predicates are called from the running
// task and must be safe from any thread. Writes serialise on the store's write lock, batch by
// batch.

// A path test of the user's folder choices; absent counts as false.
using PathPredicate = std::function<bool(std::string_view path)>;

// What one folder run did. Every counter counts files, except that Indexed also counts the mails
// written from mail files and NeedsOCR the mail attachments that need OCR.
struct IndexReport {
  std::string SourceID;
  int64_t Indexed = 0;
  int64_t SkippedUnchanged = 0;
  int64_t SkippedCloudPlaceholder = 0;
  int64_t SkippedDenied = 0;
  int64_t SkippedSensitive = 0;
  int64_t SkippedUnsupported = 0;
  int64_t NeedsOCR = 0;
  int64_t Tombstoned = 0;
  // Folders that exist but could not be read; what the index held under them is kept.
  int64_t UnreadableFolders = 0;
  // "<file name>: <error text>", one per failed file, and "<folder path>: <error text>" for
  // each unreadable folder.
  std::vector<std::string> Errors;
  int64_t ElapsedMs = 0;
};
// Keys "source_id", "indexed", "skipped_unchanged", "skipped_cloud_placeholder",
// "skipped_denied", "skipped_sensitive", "skipped_unsupported", "needs_ocr", "tombstoned",
// "unreadable_folders" and "errors" (each left out when zero or empty), "elapsed_ms".
core::Json ToJson(const IndexReport& r);

// How far a folder run is: the files done of those the walk has found so far (every file it
// would index, unchanged ones included, each mail file once), and the mail file being read, if
// any (its path; empty otherwise). The last report of a run is Finished; at the end of a whole
// run FilesDone equals FilesFound.
struct IndexProgress {
  int64_t FilesDone = 0;
  int64_t FilesFound = 0;
  std::string MailFile;
  bool Finished = false;
};
// Called on the run's thread with no lock of the indexer or the store held.
using IndexProgressFn = std::function<void(const IndexProgress&)>;

struct IndexerOptions {
  std::shared_ptr<localsearch::Store> Store;  // required
  std::vector<std::string> Roots;             // non-empty: applied with SetRoots
  std::string SourceID;                       // blank: "local_fs:default"
  std::string TenantID;                       // blank: the store's tenant
  std::string OwnerSubjectID;                 // blank: the store's subject
  GuardrailPolicy Policy;
  std::shared_ptr<OCRProvider> OCR;  // none: scanned PDFs end "needs_ocr"
  PathPredicate IsPaused;
  PathPredicate IsExcluded;
  // Where files are extracted; none: a pool with the default options, made by NewIndexer.
  std::shared_ptr<ExtractionPool> Extraction;
  // The least time between two progress reports of a run; the last report is always sent.
  std::chrono::milliseconds ProgressInterval{250};
};

class Indexer;

// Errors: "localsearch: invalid argument: store is required"; SetRoots' errors.
core::Result<std::shared_ptr<Indexer>> NewIndexer(IndexerOptions options);

class Indexer : public std::enable_shared_from_this<Indexer> {
 public:
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Canonicalises every root (CanonicalRoot of local file access) and refuses denied ones
  // (ErrPathDenied, as given and as resolved); duplicates are dropped. A failure keeps the
  // previous roots; an empty list clears them.
  core::Error SetRoots(const std::vector<std::string>& roots);
  void SetPathPolicy(PathPredicate isPaused, PathPredicate isExcluded);
  std::string SourceID() const;
  std::vector<std::string> AuthorizedRoots() const;
  // The helpers the indexer extracts in; null when they cannot be started.
  ExtractionPool* Extraction() const { return extraction_.get(); }

  // One folder run over the roots (a non-empty list replaces them first). *report (may be null)
  // receives the counts so far also when the run ends early: on missing roots
  // (localfs::ErrNoRoots), on a failed source write or read of the index, on cancellation (the
  // context's error), on a failed batch write or tombstone pass. A run cut short tombstones
  // nothing. A failure of one file never ends the run. progress (may be empty) hears how far
  // the run is at most once per ProgressInterval, and once more as the run ends, however it ends.
  core::Error IndexRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                         IndexReport* report, const IndexProgressFn& progress = {});
  // Re-indexes one file without the change test. A paused file is no error and writes nothing;
  // an excluded one is ErrPathDenied with its name; the guardrails' refusals pass unchanged.
  core::Error IndexFile(const core::Context& ctx, std::string_view path);

  // Re-indexes the file of a "localfs:dashboard-updated" event; any other name or payload does
  // nothing. The payload is the event's JSON (its "file_path"), the event itself, or a pointer
  // to it (null: no path).
  core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                               const core::Json& payload);
  core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                               const localwatch::UpdateEvent& event);
  core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                               const localwatch::UpdateEvent* event);

 private:
  friend core::Result<std::shared_ptr<Indexer>> NewIndexer(IndexerOptions options);
  friend struct IndexerInternals;  // the walk, the file reads and the mail files
  explicit Indexer(std::shared_ptr<localsearch::Store> store) : store_(std::move(store)) {}

  const std::shared_ptr<localsearch::Store> store_;
  mutable core::SharedMutex mu_;
  std::vector<std::string> roots_ TESSARON_GUARDED_BY(mu_);
  std::string sourceID_ TESSARON_GUARDED_BY(mu_);
  std::string tenantID_ TESSARON_GUARDED_BY(mu_);
  std::string ownerSubjectID_ TESSARON_GUARDED_BY(mu_);
  GuardrailPolicy policy_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<OCRProvider> ocr_ TESSARON_GUARDED_BY(mu_);
  PathPredicate isPaused_ TESSARON_GUARDED_BY(mu_);
  PathPredicate isExcluded_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<ExtractionPool> extraction_;       // set once by NewIndexer
  core::Error extractionUnavailable_;                // why there is none
  std::chrono::milliseconds progressInterval_{250};  // set once by NewIndexer
};

// ==== The local search bridge: one handle on the index for the whole program =================
//
// LocalSearchBridge keeps at most one Store and one Indexer open, for one identity (tenant,
// subject and ACL epoch, each trimmed). A call naming another identity closes the open pair (its
// files stay) and opens the file of the new one; the calls that name no identity use what is
// open and do nothing when nothing is. It hands out shared ownership of the pair, so a pair
// closed under a running call lives until that call returns (the store itself is closed then:
// a call that starts after the close gets ErrStoreClosed).
//
//   localsearch::LocalSearchBridge bridge({.LocalFS = service});
//   auto report = bridge.IndexRoots(ctx, tenant, subject, epoch, {});  // the granted roots
//   ...
//   bridge.WipeOnSignOut();  // erases the subject's databases, open or not
//
// Thread-safety: every method may be called from any thread. One mutex guards the pair and the
// identity; EnsureOpen holds it through a switch (closing the old store and opening the new
// pair), every other method only to read or clear the fields. The options' SignedInSubject is
// called without it.

// Open-with-context and the entity timeline.
struct OpenRequest;
struct OpenResponse;
struct TimelineRequest;
struct TimelineResponse;

struct LocalSearchBridgeOptions {
  std::shared_ptr<localfs::Service> LocalFS;  // may be null
  GuardrailPolicy Policy;                     // for the indexer and the mail indexing
  std::shared_ptr<OCRProvider> OCR;           // may be null
  std::string DBPathOverride;                 // blank: the identity's default database path
  std::function<core::Time()> NowFn;          // empty: the system clock
  // The subject signed in now, or empty. WipeOnSignOut erases its databases too, so a database
  // of the person left on disk by an earlier run or another epoch goes with the open one.
  std::function<std::string()> SignedInSubject;
};

// What local data asks of local search: folder runs, single files and tombstones for one
// identity, and the close and erasure at identity changes. LocalSearchBridge is the one
// implementation; tests of local data stand in for it.
class FolderIndex {
 public:
  virtual ~FolderIndex() = default;
  // An empty list of roots means the local file service's granted roots. *report (may be null)
  // is filled as the indexer fills it, also on failure; progress as the indexer calls it.
  virtual core::Error IndexRoots(const core::Context& ctx, std::string_view tenant,
                                 std::string_view subject, std::string_view aclEpoch,
                                 const std::vector<std::string>& roots, IndexReport* report,
                                 const IndexProgressFn& progress = {}) = 0;
  virtual core::Error IndexFile(const core::Context& ctx, std::string_view tenant,
                                std::string_view subject, std::string_view aclEpoch,
                                std::string_view path) = 0;
  // With nothing open these succeed doing nothing.
  virtual core::Result<int64_t> TombstonePaths(const core::Context& ctx,
                                               const std::vector<std::string>& paths) = 0;
  virtual core::Result<int64_t> TombstoneAllLocalFiles(const core::Context& ctx) = 0;
  virtual core::Error TombstoneFile(const core::Context& ctx, std::string_view path) = 0;
  virtual bool IsOpen() = 0;
  virtual core::Error WipeOnSignOut() = 0;
  virtual core::Error Close() = 0;
};

class LocalSearchBridge final : public FolderIndex {
 public:
  explicit LocalSearchBridge(LocalSearchBridgeOptions options = {});
  ~LocalSearchBridge();
  LocalSearchBridge(const LocalSearchBridge&) = delete;
  LocalSearchBridge& operator=(const LocalSearchBridge&) = delete;

  struct OpenPair {
    std::shared_ptr<Store> store;
    std::shared_ptr<Indexer> indexer;
  };
  // The pair of the identity, opening it when another identity (or none) is open. A blank
  // subject fails with ErrPermissionDenied and changes nothing; a failure to open leaves nothing
  // open.
  core::Result<OpenPair> EnsureOpen(const core::Context& ctx, std::string_view tenant,
                                    std::string_view subject, std::string_view aclEpoch);

  // ---- Calls that open the identity's pair on demand ----
  // An empty list of roots means the local file service's granted roots (none without one).
  // *report (may be null) is filled as the indexer's IndexRoots fills it, also on failure.
  core::Error IndexRoots(const core::Context& ctx, std::string_view tenant,
                         std::string_view subject, std::string_view aclEpoch,
                         const std::vector<std::string>& roots, IndexReport* report,
                         const IndexProgressFn& progress = {}) override;
  core::Error IndexFile(const core::Context& ctx, std::string_view tenant, std::string_view subject,
                        std::string_view aclEpoch, std::string_view path) override;
  // The message is written as the call's tenant and subject, whatever it names itself.
  core::Result<IndexedEmailResult> IndexEmail(const core::Context& ctx, std::string_view tenant,
                                              std::string_view subject, std::string_view aclEpoch,
                                              EmailInput email);
  // The messages written as IndexEmail writes each, in one transaction (see
  // Store::IndexEmailsWithAttachments).
  core::Result<std::vector<core::Result<IndexedEmailResult>>> IndexEmails(
      const core::Context& ctx, std::string_view tenant, std::string_view subject,
      std::string_view aclEpoch, std::vector<EmailInput> emails);

  // ---- Reads as the caller: the request's caller identity is overwritten with the call's ----
  // Query sets CallerTenantID, CallerSubjectID and ACLEpoch; OpenContext and Timeline set
  // CallerTenantID and CallerSubjectID. Each runs the store's operation of the same name.
  core::Result<QueryResponse> Query(const core::Context& ctx, std::string_view tenant,
                                    std::string_view subject, std::string_view aclEpoch,
                                    QueryRequest request);
  core::Result<OpenResponse> OpenContext(const core::Context& ctx, std::string_view tenant,
                                         std::string_view subject, std::string_view aclEpoch,
                                         OpenRequest request);
  core::Result<TimelineResponse> Timeline(const core::Context& ctx, std::string_view tenant,
                                          std::string_view subject, std::string_view aclEpoch,
                                          TimelineRequest request);

  // ---- Calls on what is open; with nothing open they succeed doing nothing ----
  core::Result<int64_t> TombstonePaths(const core::Context& ctx,
                                       const std::vector<std::string>& paths) override;
  core::Result<int64_t> TombstoneAllLocalFiles(const core::Context& ctx) override;
  core::Error TombstoneFile(const core::Context& ctx, std::string_view path) override;
  bool IsOpen() override;
  core::Error HandleWatchEvent(const core::Context& ctx, std::string_view name,
                               const core::Json& payload);
  core::Result<StoreStats> Stats(const core::Context& ctx);
  void WipeRAM();
  // Forgets the open pair and erases its database, then every database of the subject it was
  // opened for (also after Close) and of SignedInSubject. Every erasure is tried; the first
  // error is returned.
  core::Error WipeOnSignOut() override;
  // Forgets the open pair and closes its store; the files stay.
  core::Error Close() override;

  // A sheet range of a granted file, refused when the local file service excludes the path as
  // given or as resolved; needs no open store.
  core::Result<SpreadsheetRange> OpenSpreadsheetRange(std::string_view path, std::string_view sheet,
                                                      int64_t startRow, int64_t endRow);

  // The open indexer's roots, then the local file service's, each once, in that order.
  std::vector<std::string> authorizedRoots();

 private:
  OpenPair current();
  std::string sourceIDOf(const std::shared_ptr<Indexer>& indexer) const;

  const LocalSearchBridgeOptions opts_;
  core::Mutex mu_;
  std::shared_ptr<Store> store_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Indexer> indexer_ TESSARON_GUARDED_BY(mu_);
  std::string tenantID_ TESSARON_GUARDED_BY(mu_);
  std::string subjectID_ TESSARON_GUARDED_BY(mu_);
  std::string aclEpoch_ TESSARON_GUARDED_BY(mu_);
  std::string identityKey_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::localsearch
