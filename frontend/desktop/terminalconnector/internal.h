// Internals of the terminal connector shared between its files, its tests, its fuzz targets and
// its driver: the ledger's keys, validity rules and limits, the guard and older journal files,
// the store over SQLite, and the steps of opening and migrating a ledger. Not for other packages.
#pragma once

#include <cstddef>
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

#include "core/mutex.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaron::terminalconnector {

namespace fs = std::filesystem;

// ---- Limits and names ----------------------------------------------------------------------

inline constexpr int64_t kLedgerMaxBytes = int64_t{1} << 30;  // the store file
inline constexpr int64_t kMaxActiveSessions = 64;
inline constexpr int64_t kMaxEffectBytes = 65536;
inline constexpr size_t kMaxOwnerFieldBytes = 512;
inline constexpr size_t kLedgerFileLimit = size_t{8} << 20;  // the guard and the older journal
inline constexpr size_t kLedgerJSONDepth = 16;
inline constexpr size_t kLedgerJSONEntries = 32768;
inline constexpr size_t kPageBytes = 61440;
inline constexpr int64_t kMaxPageSize = 128;
inline constexpr int64_t kDefaultPageSize = 64;
inline constexpr size_t kMaxPageTokenBytes = 1024;

inline constexpr std::string_view kStoreFile = "sessions.db";
inline constexpr std::string_view kGuardFile =
    "sessions.json";  // or, before migration, the journal
inline constexpr std::string_view kBackupFile = "sessions.v1.backup.json";
inline constexpr std::string_view kLockFile = ".lock";
inline constexpr std::string_view kTempPrefix = ".ledger-";

inline constexpr std::string_view kMigrationFresh = "fresh";
inline constexpr std::string_view kMigrationLegacy = "legacy";

// ---- Records -------------------------------------------------------------------------------

// Integer members only as integers (1.0 is not one); a missing or null member leaves *out.
core::Error readJsonInteger(const core::Json& object, std::string_view key, int64_t* out);
core::Error readJsonTime(const core::Json& object, std::string_view key,
                         std::optional<core::Time>* out);

// A UUID in any of the forms a record may carry: 36 characters with hyphens, braced, with the
// prefix "urn:uuid:", or 32 bare hexadecimal digits.
bool ledgerUUID(std::string_view text);
// A ledger's identifier: the 36-character lower-case form, never the all-zero UUID.
bool ledgerIdentifier(std::string_view text);
bool ledgerSessionValid(const Session& session);
bool ledgerOperationValid(const LedgerOperation& operation);
// The owner's key: the SHA-256, in hexadecimal, of its compact JSON.
std::string ledgerScope(const Scope& owner);
// The creation time with exactly nine fraction digits, "/", the identifier: a session's place
// among its owner's, oldest first.
std::string ledgerOrder(const Session& session);
std::string ledgerOrderTime(core::Time t);
// The page token continuing below a session, and the order key a token names (its owner's).
std::string ledgerPageToken(const Scope& owner, std::string_view orderKey);
core::Result<std::string> ledgerPageCursor(std::string_view token, const Scope& owner);

// ---- The guard and the older journal ---------------------------------------------------------

struct LedgerGuard {
  int64_t Version = 0;  // 2
  std::string LedgerID;
};

struct LedgerJournal {
  int64_t Version = 0;  // 1
  std::vector<Session> Sessions;
  std::map<std::string, Receipt> Receipts;  // by operation identifier; each an input operation
};

core::Json ToJson(const LedgerGuard& guard);
core::Json ToJson(const LedgerJournal& journal);

// Exactly one JSON value and white space, at most 16 levels deep, no container of more than
// 32,768 entries, no object naming a member twice.
bool ledgerUniqueJSON(std::string_view content);
// ledgerUniqueJSON, then a strict decode (unknown members refused); ErrInvalidRequest otherwise.
core::Error ledgerDecode(std::string_view content, LedgerGuard* out);
core::Error ledgerDecode(std::string_view content, LedgerJournal* out);
// The integer "version" of a JSON object, without building it; nullopt when the content is not
// an object or its version is not an integer.
std::optional<int64_t> ledgerVersion(std::string_view content);

struct LedgerFile {
  bool present = false;
  std::string content;
};
// Not present when nothing is at the path; otherwise a regular file (a link is not followed) of
// at most 8 MiB, or ErrMetadataUnavailable.
core::Result<LedgerFile> ledgerReadFile(const fs::path& path);
// A temporary file beside the target, flushed, then moved over it; the folder is flushed too,
// and a failure of any step (that one included) is returned.
core::Error ledgerAtomicFile(const fs::path& path, std::string_view content);
core::Error replaceJournal(const fs::path& temporary, const fs::path& target);
// The folder's ".lock", held exclusively; a holder elsewhere (this process included) refuses
// at once. The function releases it.
core::Result<std::function<void()>> lockDirectory(const fs::path& directory);

// ---- The store -----------------------------------------------------------------------------

// The SQLite error of a write that would take the file past its maximum size.
extern const core::Error ErrStoreFull;  // "terminal ledger: database reached maximum size"

enum class Bucket { kMeta, kSessions, kOperations, kActive };

// One connection to the store file with its prepared statements; used by one thread at a time.
class LedgerStore {
 public:
  // Opens an existing file: WAL, synchronous writes, a 1 s wait for the store's own lock, no
  // memory-mapped reads, a page cap of maxBytes. A reader is refused every write.
  static core::Result<std::unique_ptr<LedgerStore>> Open(const fs::path& path, int64_t maxBytes,
                                                         bool reader);
  ~LedgerStore();
  LedgerStore(const LedgerStore&) = delete;
  LedgerStore& operator=(const LedgerStore&) = delete;

  core::Error Exec(std::string_view sql);
  // The statement for sql, prepared once and reset for reuse.
  core::Result<sqlite3_stmt*> Statement(std::string_view sql);
  core::Error Close();
  bool InTransaction() const;
  // The error of the connection's last failed call.
  core::Error Fail(int rc, std::string_view what);

 private:
  explicit LedgerStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// The operations inside one transaction of a LedgerStore.
class LedgerTx {
 public:
  explicit LedgerTx(LedgerStore& store) : store_(store) {}

  core::Result<std::optional<std::string>> Get(Bucket bucket, std::string_view key);
  core::Error Put(Bucket bucket, std::string_view key, std::string_view value);
  core::Error Delete(Bucket bucket, std::string_view key);
  core::Result<int64_t> Count(Bucket bucket);
  // Every key and value, in key order; fn's error ends the walk.
  core::Error ForEach(Bucket bucket,
                      const std::function<core::Error(std::string_view, std::string_view)>& fn);
  core::Error PutScope(std::string_view scope, std::string_view order, std::string_view id);
  core::Error ClearActive();
  // The owner's entries from the newest down, strictly below `below` when given; fn answers
  // whether to go on.
  core::Error WalkScope(
      std::string_view scope, std::optional<std::string_view> below,
      const std::function<core::Result<bool>(std::string_view order, std::string_view id)>& fn);
  // The five tables, made in their order; an existing one fails.
  core::Error CreateBuckets();
  // Exactly the five tables, as CreateBuckets makes them, and nothing else.
  core::Error CheckBuckets();
  // The store's own consistency check.
  core::Error CheckIntegrity();

  // The record under key, decoded and checked (its own key, the validity rules):
  // ErrSessionUnavailable when missing, ErrMetadataUnavailable when it does not hold up.
  core::Result<Session> GetSession(std::string_view id);
  core::Result<LedgerOperation> GetOperation(std::string_view id);
  // The session with its owner's entry and its place in "active".
  core::Error PutSession(const Session& session);
  core::Error PutOperation(const LedgerOperation& operation);

 private:
  LedgerStore& store_;
};

class Ledger::Impl {
 public:
  using TxFn = std::function<core::Error(LedgerTx&)>;

  Impl(std::string id, fs::path path, int64_t maxBytes, std::unique_ptr<LedgerStore> writer);

  // One write transaction under mu, with the context checked before and after fn and the
  // outcome mapped (and made the sticky fault) as the ledger's rules say.
  core::Error write(const core::Context& ctx, const TxFn& fn) TESSARON_EXCLUDES(mu);
  // One read transaction on a reader connection; takes no ledger lock.
  core::Error read(const core::Context& ctx, const TxFn& fn) TESSARON_EXCLUDES(mu, poolMu);
  core::Error close() TESSARON_EXCLUDES(mu, poolMu);
  void setUnlock(std::function<void()> unlock) TESSARON_EXCLUDES(mu);

  const std::string id;

 private:
  std::unique_ptr<LedgerStore> takeReader() TESSARON_EXCLUDES(poolMu);
  void giveBack(std::unique_ptr<LedgerStore> reader) TESSARON_EXCLUDES(poolMu);

  const fs::path path_;
  const int64_t maxBytes_;

  core::Mutex mu;
  std::unique_ptr<LedgerStore> writer_ TESSARON_GUARDED_BY(mu);
  core::Error fault_ TESSARON_GUARDED_BY(mu);
  bool closed_ TESSARON_GUARDED_BY(mu) = false;
  std::function<void()> unlock_ TESSARON_GUARDED_BY(mu);

  core::Mutex poolMu;
  std::vector<std::unique_ptr<LedgerStore>> idle_ TESSARON_GUARDED_BY(poolMu);
  bool poolClosed_ TESSARON_GUARDED_BY(poolMu) = false;
};

struct LedgerAccess {
  static std::unique_ptr<Ledger> Make(std::unique_ptr<Ledger::Impl> impl) {
    return std::unique_ptr<Ledger>(new Ledger(std::move(impl)));
  }
  static Ledger::Impl& Of(Ledger& ledger) { return *ledger.impl_; }
};

// ---- Opening -------------------------------------------------------------------------------

// What loadLedger found in "sessions.json" and beside it.
struct LedgerLoad {
  enum class Journal { kNone, kLegacy, kGuard };
  Journal journal = Journal::kNone;
  LedgerJournal legacy;
  bool backupPresent = false;
};

// The decision table over the folder's files (the lock already held).
core::Result<std::unique_ptr<Ledger>> loadLedger(const fs::path& directory,
                                                 std::string_view expected);
// Opens, checks or creates the store; every refusal is ErrMetadataUnavailable.
core::Result<std::unique_ptr<Ledger>> openLedgerDB(const fs::path& path,
                                                   std::string_view identifier, bool create,
                                                   int64_t maxBytes = kLedgerMaxBytes);
// The migration transaction's body.
core::Error ledgerMigrate(LedgerTx& tx, const LedgerLoad& load);
core::Error validateLedgerLegacy(const LedgerJournal& journal);
core::Error importLedgerLegacy(LedgerTx& tx, const LedgerJournal& journal);
core::Error verifyLedgerLegacy(LedgerTx& tx, const LedgerJournal& journal);

// ---- For the driver ------------------------------------------------------------------------

// A value of the "meta" bucket; empty when it is not set.
core::Result<std::string> ledgerMeta(Ledger& ledger, const core::Context& ctx,
                                     std::string_view key);
// Every owner with a stored session, in the order of their keys.
core::Result<std::vector<Scope>> ledgerOwners(Ledger& ledger, const core::Context& ctx);

}  // namespace tessaron::terminalconnector
