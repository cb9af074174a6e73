// Internals of the index shared by the store's files and tests: the SQLite helpers, the
// connection pool, the store's state, the query cache, the row scanners and the helpers of the
// writes, the guardrails and the mail indexer. Not for other packages.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

// ---- SQLite -----------------------------------------------------------------------------------

inline constexpr int kMaxConnections = 4;
inline constexpr int kBusyTimeoutMs = 5000;
// How long Close and WipeOnSignOut wait for interrupted reads to hand their connection back.
inline constexpr std::chrono::milliseconds kLeaseReturnBound{kBusyTimeoutMs};

// The first of the settings: the write-ahead log.
extern const char* const kWriteAheadPragma;
// The six settings every connection gets, in order.
const std::vector<std::string>& pragmaStatements();
// The 22 statements of the schema, in order; each creates its object only when missing.
const std::vector<std::string>& schemaStatements();

// The database's error for a failed call on db: its message, and its code as the errno-like
// detail is left out (the texts are the library's own).
core::Error sqliteError(sqlite3* db, int rc);
// Runs one or more statements without parameters, discarding rows.
core::Error execSQL(sqlite3* db, const std::string& sql);

// A prepared statement, finalized on destruction. Binds are 1-based, columns 0-based.
class ConnLease;

class SqlStmt {
 public:
  SqlStmt() = default;
  ~SqlStmt();
  SqlStmt(SqlStmt&& other) noexcept : db_(other.db_), st_(other.st_), lease_(other.lease_) {
    other.st_ = nullptr;
  }
  SqlStmt& operator=(SqlStmt&& other) noexcept;
  SqlStmt(const SqlStmt&) = delete;
  SqlStmt& operator=(const SqlStmt&) = delete;

  static core::Result<SqlStmt> prepare(sqlite3* db, std::string_view sql);
  // On a lent connection: failures are told apart as ConnLease::error does.
  static core::Result<SqlStmt> prepare(const ConnLease& lease, std::string_view sql);
  // Takes over a statement prepared elsewhere (one of a connection's reusable statements);
  // release() gives it up again without finalizing it.
  static SqlStmt wrap(sqlite3* db, sqlite3_stmt* st, const ConnLease* lease);
  sqlite3_stmt* release();

  void bind(int i, std::string_view text);
  void bind(int i, int64_t v);
  void bindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Runs a statement that returns no rows to its end, then resets it for the next use.
  core::Error run();
  void reset();
  // The error of a failed step.
  core::Error error(int rc) const;

  std::string text(int col) const;
  int64_t int64(int col) const;
  bool isNull(int col) const;

  sqlite3_stmt* get() const { return st_; }
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  const ConnLease* lease_ = nullptr;
};

// Opens one connection and applies the six settings; the library is told not to fold the log
// when the connection closes (Close does that itself, and a connection that closes after its
// files were erased must not write to, or delete, files at a path that may be reused).
// The journal of the connections a pool opens. A rollback journal is used only while a first
// index is written into an empty database (Store::beginFirstIndex): its connections leave the
// file's journal mode as it is, sync fully on commit and never spill a write transaction's
// pages before its commit, so readers keep reading the file until the writer commits.
enum class JournalKind { writeAhead, rollback };
core::Result<sqlite3*> openConnection(const std::string& path,
                                      JournalKind journal = JournalKind::writeAhead);
// Adds the query engine's FTS5 ranking function topk_bm25 to the connection (fts_rank.cpp).
core::Error registerRankingFunctions(sqlite3* db);

class ConnPool;

// One connection lent out by the pool; handed back when the lease goes. While it lives, a
// cancelled context interrupts the running statement.
class ConnLease {
 public:
  ConnLease() = default;
  ConnLease(std::shared_ptr<ConnPool> pool, sqlite3* db, const core::Context& ctx);
  ~ConnLease();
  ConnLease(ConnLease&&) noexcept = default;
  ConnLease& operator=(ConnLease&&) noexcept;
  ConnLease(const ConnLease&) = delete;
  ConnLease& operator=(const ConnLease&) = delete;

  sqlite3* db() const { return db_; }
  // The error of a failed call: the context's error when it ended the call, ErrStoreClosed when
  // the store closed under it, else the database's error.
  core::Error error(int rc) const;
  // The connection is closed instead of reused (a transaction that could not be rolled back).
  void markBroken() { broken_ = true; }

 private:
  void release();
  std::shared_ptr<ConnPool> pool_;
  sqlite3* db_ = nullptr;
  core::Context ctx_;
  std::unique_ptr<core::ScopedOnDone> interrupt_;
  bool broken_ = false;
};

// A read transaction over the lease's connection for the life of the object: the reads of one
// call see one snapshot and take the file's read lock once, not once a statement. Without one (a
// failed BEGIN, or a transaction already open) each read is its own snapshot, as before.
class ReadTransaction {
 public:
  explicit ReadTransaction(const ConnLease& lease) : db_(lease.db()) {
    open_ = sqlite3_get_autocommit(db_) != 0 &&
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ReadTransaction() {
    // Nothing was written: ending it cannot lose anything, and an interrupted read may have
    // ended it already.
    if (open_ && sqlite3_get_autocommit(db_) == 0) {
      (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool open_ = false;
};

// At most kMaxConnections connections, opened when needed and kept while the pool is open.
class ConnPool : public std::enable_shared_from_this<ConnPool> {
 public:
  explicit ConnPool(std::string path) : path_(std::move(path)) {}
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  // Adopts an open connection as idle (the one the store was set up with).
  void adopt(sqlite3* db);
  // A connection: an idle one, a new one while fewer than the maximum exist, else the next one
  // handed back. ErrStoreClosed once shut down; the context's error when it ends the wait.
  core::Result<ConnLease> lease(const core::Context& ctx) TESSARON_EXCLUDES(mu_);
  // Stops lending, interrupts the statements of lent connections and waits up to `bound` for
  // them to come back; returns the idle connections for the caller to close. Connections that
  // come back later close themselves.
  std::vector<sqlite3*> shutdown(std::chrono::milliseconds bound) TESSARON_EXCLUDES(mu_);
  bool closed() const TESSARON_EXCLUDES(mu_);
  // Connections opened from now on get this journal; idle ones are closed now and lent ones
  // when they come back, so none keeps the other's settings.
  void setJournal(JournalKind journal) TESSARON_EXCLUDES(mu_);
  size_t leasedForTest() const TESSARON_EXCLUDES(mu_);

 private:
  friend class ConnLease;
  void giveBack(sqlite3* db, bool broken) TESSARON_EXCLUDES(mu_);

  const std::string path_;
  mutable core::Mutex mu_;
  core::CondVar cv_;
  std::vector<sqlite3*> idle_ TESSARON_GUARDED_BY(mu_);
  std::set<sqlite3*> leased_ TESSARON_GUARDED_BY(mu_);
  int opening_ TESSARON_GUARDED_BY(mu_) = 0;
  JournalKind journal_ TESSARON_GUARDED_BY(mu_) = JournalKind::writeAhead;
  std::set<sqlite3*> retiring_ TESSARON_GUARDED_BY(mu_);  // closed when they come back
  bool closed_ TESSARON_GUARDED_BY(mu_) = false;
};

// Runs fn inside one immediate transaction on the lease: committed when fn succeeds, rolled back
// otherwise. beginPrefix and commitPrefix wrap the begin and commit failures.
core::Error inTransaction(ConnLease& lease, std::string_view beginPrefix,
                          std::string_view commitPrefix, const std::function<core::Error()>& fn);

// The reusable statements of the query engine, per connection (query_stmt_cache.cpp). They
// must be finalized before the connection closes, else the close fails as busy.
void finalizeCachedStatements(sqlite3* db);

// ---- Query cache ------------------------------------------------------------------------------

struct CacheKey {
  std::string TenantID;
  std::string SubjectID;
  std::string ACLEpoch;
  std::string QueryHash;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const;
};

// The key of a request: tenant, subject and epoch (trimmed) and the hash of the question's
// canonical text. The caller passes the effective tenant and epoch and a clamped limit and
// offset (an offset of 0 leaves the text of a first page as it always was).
CacheKey makeQueryCacheKey(std::string_view tenant, std::string_view subject,
                           std::string_view aclEpoch, const QueryRequest& request);
// The canonical text makeQueryCacheKey hashes (for tests).
std::string queryCacheText(const QueryRequest& request);

// A deep copy: the result shares nothing with its source.
QueryResponse cloneQueryResponse(const QueryResponse& response);

// The bytes of responses the store's cache keeps at most. Entries alone would not bound it: one
// answer of many hits, each with its passage, is a thousand times one of a single hit.
inline constexpr int64_t kDefaultQueryCacheBytes = 2 << 20;

// About the bytes a response holds: its texts and the records that carry them.
int64_t approxBytes(const QueryResponse& response);

// The store's response cache: least recently used entries leave beyond the capacity or beyond
// the byte budget, and a response larger than the whole budget is not kept. Every Wipe moves
// the generation on; a Put made with a generation read before the last Wipe is dropped, so a
// query that read the index before a write cannot cache what the write removed.
class QueryLRUCache {
 public:
  explicit QueryLRUCache(int capacity, int64_t maxBytes = kDefaultQueryCacheBytes)
      : capacity_(capacity), maxBytes_(maxBytes) {}

  std::optional<QueryResponse> Get(const CacheKey& key);
  // Stores a copy with CacheHit false, unless the cache was wiped since `generation` was read.
  void Put(const CacheKey& key, const QueryResponse& response, uint64_t generation);
  // Zeroes and drops every entry and moves the generation on.
  void Wipe();
  int Len() const;
  int64_t Bytes() const;
  uint64_t Generation() const;

 private:
  struct LruEntry {
    CacheKey key;
    QueryResponse value;
    int64_t bytes = 0;
  };
  // Zeroes and drops the entry.
  void drop(std::list<LruEntry>::iterator it) TESSARON_REQUIRES(mu_);
  mutable core::Mutex mu_;
  const int capacity_;
  const int64_t maxBytes_;
  uint64_t generation_ TESSARON_GUARDED_BY(mu_) = 0;
  int64_t bytes_ TESSARON_GUARDED_BY(mu_) = 0;
  std::list<LruEntry> order_ TESSARON_GUARDED_BY(mu_);  // most recent first
  std::unordered_map<CacheKey, std::list<LruEntry>::iterator, CacheKeyHash> items_
      TESSARON_GUARDED_BY(mu_);
};

// ---- The store's state ------------------------------------------------------------------------

// The bounds of a write group (Store::upsertBatchGrouped): the chunk text its batches hold and
// the time since it began, checked after each batch.
inline constexpr int64_t kWriteGroupTextBytes = 32 << 20;
inline constexpr std::chrono::seconds kWriteGroupAge{15};
// The text bound of a group of a first index, whose pages stay in memory until its commit.
// Each later group rewrites (and journals) the pages of the earlier ones that its rows land
// in, the chunk and document indexes' above all, so fewer, larger groups write less: on the
// documentation of a machine (45 MB of text) 32 MiB wrote 120 MB where 16 MiB wrote 143 MB,
// for about 40 MB more memory while a group is open.
inline constexpr int64_t kFirstIndexGroupTextBytes = 32 << 20;

// One step of a write group: a batch, or the end of a mail file. It is given the connection
// and the context to stop on, and holds copies of what it writes, so that it can be run again.
using GroupStep = std::function<core::Error(ConnLease& lease, const core::Context& ctx)>;

// A write transaction kept open across batches, with what it holds so far. A group of a first
// index runs its steps without savepoints (each one makes the full-text tables write out what
// they hold in memory, a segment and its merges) and keeps them until its commit: should a step
// fail, the group is rolled back and its earlier steps are run again.
struct WriteGroup {
  ConnLease lease;
  int64_t textBytes = 0;
  std::chrono::steady_clock::time_point began;
  bool plain = false;
  std::vector<GroupStep> steps;  // of a plain group
};

struct Store::State {
  // Serialises every write, Close and WipeOnSignOut. It is held across a write's transaction,
  // which calls nothing outside the store.
  core::Mutex writeMu;
  // Taken after writeMu, never before.
  mutable core::SharedMutex mu TESSARON_ACQUIRED_AFTER(writeMu);
  std::shared_ptr<ConnPool> db TESSARON_GUARDED_BY(mu);
  // The path, identity, limit and clock are set at opening and only read.
  std::string dbPath;
  std::string tenantID;
  std::string subjectID;
  std::string aclEpoch TESSARON_GUARDED_BY(mu);
  int64_t maxBytes = 0;
  std::function<core::Time()> nowFn;
  QueryLRUCache cache;
  bool closed TESSARON_GUARDED_BY(mu) = false;
  // The open write group and the failure of a group commit that no grouped write has reported
  // yet.
  std::optional<WriteGroup> group TESSARON_GUARDED_BY(writeMu);
  core::Error groupFailure TESSARON_GUARDED_BY(writeMu);
  // The group's text bound; tests lower it to make many groups of a small tree.
  int64_t groupTextBytes = kWriteGroupTextBytes;
  // A first index is being written with a rollback journal (Store::beginFirstIndex).
  bool firstIndex TESSARON_GUARDED_BY(writeMu) = false;

  explicit State(int cacheCapacity) : cache(cacheCapacity) {}
  // The pool, or ErrStoreClosed.
  core::Result<std::shared_ptr<ConnPool>> getDB() const TESSARON_EXCLUDES(mu);
  // A connection of the open store.
  core::Result<ConnLease> lease(const core::Context& ctx) const TESSARON_EXCLUDES(mu);
};

// Commits the open write group. A failed commit rolls the group back; its error is also kept in
// groupFailure for the grouped writer, which may not be the caller.
core::Error endWriteGroup(Store::State& s) TESSARON_REQUIRES(s.writeMu);
// Rolls the open write group back and lets its connection go.
void abandonWriteGroup(Store::State& s) TESSARON_REQUIRES(s.writeMu);
// Runs fn as one savepoint of the open write group (opening one when none is open). A failure
// rolls back fn's writes alone, commits the group's earlier ones and is returned; the context
// ends fn's statements.
core::Error inWriteGroup(Store::State& s, const core::Context& ctx, GroupStep fn)
    TESSARON_REQUIRES(s.writeMu);

// ---- Rows -------------------------------------------------------------------------------------

// The columns the scanners read, in their order, for the callers' SELECT lists.
extern const char* const kDocumentColumns;
extern const char* const kChunkColumns;
// Read 23 or 15 columns from `first` on. Malformed JSON columns leave their fields empty.
DocumentRecord scanDocumentRecord(const SqlStmt& row, int first = 0);
ChunkRecord scanChunkRecord(const SqlStmt& row, int first = 0);

// ---- Helpers ----------------------------------------------------------------------------------

// The entity row of a document shares the document's rowid, so it is found through the
// documents' key: the full-text table cannot index its document id column. One parameter: the
// document id.
extern const char* const kDeleteEntityRowSQL;

// The three writes that tombstone one document: its row marked deleted at `now`, its chunks and
// its entity row removed; prepared once for the many documents of one transaction.
class DocumentTombstone {
 public:
  static core::Result<DocumentTombstone> prepare(const ConnLease& db);
  core::Error apply(const std::string& id, int64_t now);

 private:
  SqlStmt mark_, chunks_, entities_;
};
// Gives every entity row its document's rowid, once per database (user_version 0 to 1); rows of
// documents that no longer exist are dropped.
core::Error migrateEntityRowids(sqlite3* db);

// The full-text indexes' merging of their segments (FTS5's "automerge"), kept in each index's
// configuration table. A first index writes it off (kFirstIndexAutomerge): every write group
// would otherwise merge the segments the groups before it had written, rewriting and journaling
// their pages again (about a tenth of a first index's bytes). Its end, and the opening of a
// database a first index left off (the program stopped during one), set FTS5's own default back,
// and later writes merge what the first index left as they go.
inline constexpr int kFirstIndexAutomerge = 0;
inline constexpr int kDefaultAutomerge = 4;
core::Error setFullTextAutomerge(sqlite3* db, int level);
// Sets kDefaultAutomerge again where a first index left merging off; writes nothing otherwise.
core::Error restoreFullTextAutomerge(sqlite3* db);

std::string sha256Hex(std::string_view bytes);
// A UUID text from the first 16 bytes of the SHA-256 of text, version 5 and variant bits set.
std::string deterministicUUID(std::string_view text);
// Whole seconds since 1970 (rounded down), 0 for core::Time{}.
int64_t unixSeconds(core::Time t);
// The time of stored seconds: core::Time{} for 0 and less.
core::Time timeFromSeconds(int64_t s);
// RFC 3339 in UTC, "0001-01-01T00:00:00Z" for core::Time{}.
core::Json timeJson(core::Time t);

// Erases one file: a regular file is overwritten with zeros in place (so every hard link reads
// zeros) and flushed, then the entry is removed; a link or special file is removed without
// being followed or opened. A missing file is no error.
core::Error secureRemoveFile(const std::string& path);

// The value's JSON text, or the fallback for null, for a failed encoding and for "null".
std::string marshalJSONString(const core::Json& value, std::string_view fallback);
// The trimmed owner first, then each trimmed, non-blank allowed subject, each once.
std::vector<std::string> normalizeAllowedSubjects(std::string_view owner,
                                                  const std::vector<std::string>& allowed);

// The path forms a tombstone compares: each path cleaned and made absolute, and the same with
// the links of its existing part resolved; the first of equal forms kept, compared exactly.
std::vector<std::string> buildPrefixCandidates(const std::vector<std::string>& paths);
std::string evalExistingSymlinkPrefix(const std::string& path);
bool matchesAnyPathPrefix(const std::string& path, const std::vector<std::string>& prefixes);
bool matchesExactPath(const std::string& path, const std::vector<std::string>& candidates);
bool isSameOrDescendant(const std::string& prefix, const std::string& path);

// Guardrails.
std::vector<std::string> extractEmailAddresses(std::string_view text);
bool isLockboxOrLocalOnly(std::string_view filePath, const core::Json& provenance);
bool isTempOfficeFile(std::string_view name);

// Mail.
std::string combineEntityStrings(std::string_view attachmentTokens, std::string_view emailTokens);
// The e-mail document id: from the Message-ID when there is one, else from the message's
// content, so the same message always gets the same id.
std::string emailDocumentID(const EmailInput& email);
// The items IndexEmailWithAttachments writes for one message, appended to *out without writing
// them (the mail first, then its attachments; they belong in one batch). Fails as it does
// before its write. The attachments are extracted in the pool's helpers; without a pool, in
// the helper of a pool made for the call (none found: each is kept as "unsupported").
core::Result<IndexedEmailResult> buildEmailItems(const Store& store, const core::Context& ctx,
                                                 const GuardrailPolicy& policy,
                                                 std::shared_ptr<OCRProvider> ocr,
                                                 const EmailInput& email,
                                                 std::vector<UpsertItem>* out,
                                                 ExtractionPool* pool = nullptr);

// The data version of the connection's main database: it moves with every commit, of this
// connection or another, and holds still through one read transaction. What a connection keeps
// in memory from the database answers only for the version it was read at.
inline bool connectionDataVersion(sqlite3* db, unsigned int* out) {
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, out) == SQLITE_OK;
}

}  // namespace tessaron::localsearch
