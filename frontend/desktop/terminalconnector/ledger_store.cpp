// The ledger's store over SQLite: one file, five tables in place of buckets, WAL with a
// synchronous commit, no memory-mapped reads (a truncated file then fails a read instead of
// killing the program), and a page cap for the file's maximum size.
#include <sqlite3.h>

#include "core/format.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

const core::Error ErrStoreFull = core::Error::New("terminal ledger: database reached maximum size");

namespace {

// The buckets, in the order they are made. "scopes" holds one owner's entries under its scope
// key, ordered by the order key; BINARY is byte order, so walks run both ways over that order.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TABLE sessions (id TEXT PRIMARY KEY NOT NULL, record BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TABLE operations (id TEXT PRIMARY KEY NOT NULL, record BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TABLE scopes (scope TEXT NOT NULL, ord TEXT NOT NULL, session TEXT NOT NULL, "
    "PRIMARY KEY (scope, ord)) WITHOUT ROWID",
    "CREATE TABLE active (id TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID",
};
constexpr std::string_view kTables[] = {"meta", "sessions", "operations", "scopes", "active"};

std::string_view TableOf(Bucket b) {
  switch (b) {
    case Bucket::kMeta:
      return "meta";
    case Bucket::kSessions:
      return "sessions";
    case Bucket::kOperations:
      return "operations";
    case Bucket::kActive:
      return "active";
  }
  return "";
}

std::string_view KeyColumn(Bucket b) { return b == Bucket::kMeta ? "key" : "id"; }
std::string_view ValueColumn(Bucket b) {
  switch (b) {
    case Bucket::kMeta:
      return "value";
    case Bucket::kActive:
      return "''";
    default:
      return "record";
  }
}

void BindText(sqlite3_stmt* st, int at, std::string_view text) {
  sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* st, int at, std::string_view bytes) {
  sqlite3_bind_blob(st, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string_view Column(sqlite3_stmt* st, int at) {
  const void* p = sqlite3_column_blob(st, at);
  int n = sqlite3_column_bytes(st, at);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

}  // namespace

core::Error LedgerStore::Fail(int rc, std::string_view what) {
  std::string text =
      core::Format("terminal ledger: %s: %s", std::string(what), std::string(sqlite3_errmsg(db_)));
  if ((rc & 0xff) == SQLITE_FULL) return core::Wrap(ErrStoreFull, text);
  return core::Error::New(text);
}

core::Result<std::unique_ptr<LedgerStore>> LedgerStore::Open(const fs::path& path, int64_t maxBytes,
                                                             bool reader) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<LedgerStore> store(new LedgerStore(db));
  if (rc != SQLITE_OK) return store->Fail(rc, "open " + path.string());
  // The store's own lock, which the folder's lock already keeps for us, waits at most 1 s.
  sqlite3_busy_timeout(db, 1000);
  // Neither SQL in the file (a schema another program wrote) nor a pragma may change the file
  // behind the ledger's back.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  int64_t pages = maxBytes / 4096;
  std::string setup = core::Format(
      "PRAGMA mmap_size=0; PRAGMA cell_size_check=ON; PRAGMA synchronous=FULL; "
      "PRAGMA max_page_count=%d;",
      pages < 1 ? 1 : pages);
  if (core::Error err = store->Exec(setup)) return err;
  if (reader) {
    if (core::Error err = store->Exec("PRAGMA query_only=ON;")) return err;
  } else {
    // Pages are 4 KiB (the cap above counts them); a file made elsewhere keeps its own size.
    if (core::Error err = store->Exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"))
      return err;
  }
  return store;
}

LedgerStore::~LedgerStore() { (void)Close(); }

core::Error LedgerStore::Close() {
  if (db_ == nullptr) return {};
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
  int rc = sqlite3_close(db_);
  core::Error err;
  if (rc != SQLITE_OK) {
    err = core::Error::New(
        core::Format("terminal ledger: close: %s", std::string(sqlite3_errstr(rc))));
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return err;
}

bool LedgerStore::InTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

core::Error LedgerStore::Exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(rc, text);
  return {};
}

core::Result<sqlite3_stmt*> LedgerStore::Statement(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return Fail(rc, "prepare");
  statements_.emplace(std::string(sql), st);
  return st;
}

core::Result<std::optional<std::string>> LedgerTx::Get(Bucket b, std::string_view key) {
  auto st =
      store_.Statement(core::Format("SELECT %s FROM %s WHERE %s = ?1", std::string(ValueColumn(b)),
                                    std::string(TableOf(b)), std::string(KeyColumn(b))));
  if (!st.ok()) return st.error();
  BindText(*st, 1, key);
  int rc = sqlite3_step(*st);
  std::optional<std::string> out;
  if (rc == SQLITE_ROW) out = std::string(Column(*st, 0));
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store_.Fail(rc, "read");
  sqlite3_reset(*st);
  return out;
}

core::Error LedgerTx::Put(Bucket b, std::string_view key, std::string_view value) {
  std::string sql =
      b == Bucket::kActive
          ? std::string("INSERT OR REPLACE INTO active (id) VALUES (?1)")
          : core::Format("INSERT OR REPLACE INTO %s VALUES (?1, ?2)", std::string(TableOf(b)));
  auto st = store_.Statement(sql);
  if (!st.ok()) return st.error();
  BindText(*st, 1, key);
  if (b != Bucket::kActive) BindBlob(*st, 2, value);
  int rc = sqlite3_step(*st);
  sqlite3_reset(*st);
  if (rc != SQLITE_DONE) return store_.Fail(rc, "write");
  return {};
}

core::Error LedgerTx::Delete(Bucket b, std::string_view key) {
  auto st = store_.Statement(core::Format("DELETE FROM %s WHERE %s = ?1", std::string(TableOf(b)),
                                          std::string(KeyColumn(b))));
  if (!st.ok()) return st.error();
  BindText(*st, 1, key);
  int rc = sqlite3_step(*st);
  sqlite3_reset(*st);
  if (rc != SQLITE_DONE) return store_.Fail(rc, "delete");
  return {};
}

core::Result<int64_t> LedgerTx::Count(Bucket b) {
  auto st = store_.Statement(core::Format("SELECT count(*) FROM %s", std::string(TableOf(b))));
  if (!st.ok()) return st.error();
  int rc = sqlite3_step(*st);
  if (rc != SQLITE_ROW) return store_.Fail(rc, "count");
  int64_t n = sqlite3_column_int64(*st, 0);
  sqlite3_reset(*st);
  return n;
}

core::Error LedgerTx::ForEach(
    Bucket b, const std::function<core::Error(std::string_view, std::string_view)>& fn) {
  // fn may read through the other statements, never through this one (which a second use of
  // the same text would reset under the walk).
  std::string sql =
      core::Format("SELECT %s, %s FROM %s ORDER BY %s", std::string(KeyColumn(b)),
                   std::string(ValueColumn(b)), std::string(TableOf(b)), std::string(KeyColumn(b)));
  auto prepared = store_.Statement(sql);
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* st = *prepared;
  core::Error err;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      err = store_.Fail(rc, "walk");
      break;
    }
    if ((err = fn(Column(st, 0), Column(st, 1)))) break;
  }
  sqlite3_reset(st);
  return err;
}

core::Error LedgerTx::PutScope(std::string_view scope, std::string_view order,
                               std::string_view id) {
  auto st = store_.Statement("INSERT OR REPLACE INTO scopes VALUES (?1, ?2, ?3)");
  if (!st.ok()) return st.error();
  BindText(*st, 1, scope);
  BindText(*st, 2, order);
  BindText(*st, 3, id);
  int rc = sqlite3_step(*st);
  sqlite3_reset(*st);
  if (rc != SQLITE_DONE) return store_.Fail(rc, "write");
  return {};
}

core::Error LedgerTx::ClearActive() { return store_.Exec("DELETE FROM active"); }

core::Error LedgerTx::WalkScope(
    std::string_view scope, std::optional<std::string_view> below,
    const std::function<core::Result<bool>(std::string_view, std::string_view)>& fn) {
  auto prepared = store_.Statement(
      below ? "SELECT ord, session FROM scopes WHERE scope = ?1 AND ord < ?2 ORDER BY ord DESC"
            : "SELECT ord, session FROM scopes WHERE scope = ?1 ORDER BY ord DESC");
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* st = *prepared;
  BindText(st, 1, scope);
  if (below) BindText(st, 2, *below);
  core::Error err;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      err = store_.Fail(rc, "walk");
      break;
    }
    core::Result<bool> more = fn(Column(st, 0), Column(st, 1));
    if (!more.ok()) {
      err = more.error();
      break;
    }
    if (!*more) break;
  }
  sqlite3_reset(st);
  return err;
}

core::Error LedgerTx::CreateBuckets() {
  for (std::string_view sql : kSchema) {
    if (core::Error err = store_.Exec(sql)) return err;
  }
  return {};
}

core::Error LedgerTx::CheckBuckets() {
  auto prepared = store_.Statement("SELECT type, name, sql FROM sqlite_schema ORDER BY rowid");
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* st = *prepared;
  size_t i = 0;
  core::Error err;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      err = store_.Fail(rc, "schema");
      break;
    }
    if (i >= std::size(kSchema) || Column(st, 0) != "table" || Column(st, 1) != kTables[i] ||
        Column(st, 2) != kSchema[i]) {
      err = core::Error::New("terminal ledger: not the ledger's tables");
      break;
    }
    ++i;
  }
  sqlite3_reset(st);
  if (!err && i != std::size(kSchema))
    err = core::Error::New("terminal ledger: a table is missing");
  return err;
}

core::Error LedgerTx::CheckIntegrity() {
  auto prepared = store_.Statement("PRAGMA integrity_check(1)");
  if (!prepared.ok()) return prepared.error();
  sqlite3_stmt* st = *prepared;
  int rc = sqlite3_step(st);
  std::string verdict = rc == SQLITE_ROW ? std::string(Column(st, 0)) : "";
  sqlite3_reset(st);
  if (rc != SQLITE_ROW) return store_.Fail(rc, "integrity check");
  if (verdict != "ok") return core::Error::New("terminal ledger: integrity check: " + verdict);
  return {};
}

}  // namespace tessaron::terminalconnector
