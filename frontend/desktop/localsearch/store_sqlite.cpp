// The SQLite layer of the store: connections with their settings, statements, transactions and
// the pool that lends connections to readers and writers.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

const char* const kWriteAheadPragma = "PRAGMA journal_mode=WAL;";

const std::vector<std::string>& pragmaStatements() {
  // Reads map the file instead of copying each page out of the kernel: a frequent name's chunks
  // are spread over more pages than the page cache holds, and the copies were a third of a
  // timeline's read. The file never shrinks under a mapping (the store never vacuums; the
  // checkpoint truncates only the WAL, which is not mapped).
  static const std::vector<std::string> kPragmas = {
      kWriteAheadPragma,
      "PRAGMA synchronous=NORMAL;",
      "PRAGMA foreign_keys=ON;",
      "PRAGMA busy_timeout=5000;",
      "PRAGMA temp_store=MEMORY;",
      "PRAGMA cache_size=-16000;",
      "PRAGMA mmap_size=1073741824;",
  };
  return kPragmas;
}

const std::vector<std::string>& schemaStatements() {
  static const std::vector<std::string> kSchema = {
      R"(CREATE TABLE IF NOT EXISTS search_sources (
  id TEXT PRIMARY KEY,
  source_kind TEXT NOT NULL,
  root_path TEXT NOT NULL DEFAULT '',
  display_name TEXT NOT NULL DEFAULT '',
  cursor TEXT NOT NULL DEFAULT '',
  last_synced_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);)",
      R"(CREATE TABLE IF NOT EXISTS search_blobs (
  sha256 TEXT PRIMARY KEY,
  media_type TEXT NOT NULL DEFAULT '',
  byte_size INTEGER NOT NULL DEFAULT 0,
  extract_status TEXT NOT NULL DEFAULT 'ok',
  extracted_chars INTEGER NOT NULL DEFAULT 0,
  ocr_attempted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);)",
      R"(CREATE TABLE IF NOT EXISTS search_documents (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL DEFAULT '',
  tenant_id TEXT NOT NULL DEFAULT '',
  doc_kind TEXT NOT NULL,
  parent_doc_id TEXT NOT NULL DEFAULT '',
  thread_key TEXT NOT NULL DEFAULT '',
  blob_sha256 TEXT NOT NULL DEFAULT '',
  external_uri TEXT NOT NULL DEFAULT '',
  file_path TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  mtime_unix INTEGER NOT NULL DEFAULT 0,
  file_size INTEGER NOT NULL DEFAULT 0,
  occurred_at INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL DEFAULT '',
  participants_json TEXT NOT NULL DEFAULT '[]',
  entity_tokens TEXT NOT NULL DEFAULT '',
  visibility_scope TEXT NOT NULL DEFAULT 'private',
  owner_subject_id TEXT NOT NULL DEFAULT '',
  allowed_subjects_json TEXT NOT NULL DEFAULT '[]',
  provenance_json TEXT NOT NULL DEFAULT '{}',
  deleted_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);)",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_parent ON search_documents(parent_doc_id);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_thread ON search_documents(thread_key);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_file_path ON search_documents(file_path);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_source_path ON search_documents(source_id, "
      "file_path);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_source_uri ON search_documents(source_id, "
      "external_uri);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_occurred ON search_documents(occurred_at);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_acl ON search_documents(tenant_id, "
      "visibility_scope, owner_subject_id);",
      "CREATE INDEX IF NOT EXISTS idx_search_documents_blob ON search_documents(blob_sha256);",
      R"(CREATE TABLE IF NOT EXISTS search_chunks (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  doc_id TEXT NOT NULL,
  parent_doc_id TEXT NOT NULL DEFAULT '',
  thread_key TEXT NOT NULL DEFAULT '',
  tenant_id TEXT NOT NULL DEFAULT '',
  occurred_at INTEGER NOT NULL DEFAULT 0,
  visibility_scope TEXT NOT NULL DEFAULT 'private',
  owner_subject_id TEXT NOT NULL DEFAULT '',
  chunk_kind TEXT NOT NULL DEFAULT 'body',
  ordinal INTEGER NOT NULL DEFAULT 0,
  locator_json TEXT NOT NULL DEFAULT '{}',
  title TEXT NOT NULL DEFAULT '',
  context_header TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  sha256 TEXT NOT NULL DEFAULT '',
  FOREIGN KEY(doc_id) REFERENCES search_documents(id) ON DELETE CASCADE
);)",
      "CREATE INDEX IF NOT EXISTS idx_search_chunks_doc_ord ON search_chunks(doc_id, ordinal);",
      "CREATE INDEX IF NOT EXISTS idx_search_chunks_parent ON search_chunks(parent_doc_id);",
      "CREATE INDEX IF NOT EXISTS idx_search_chunks_thread ON search_chunks(thread_key);",
      "CREATE INDEX IF NOT EXISTS idx_search_chunks_occurred ON search_chunks(occurred_at);",
      "CREATE INDEX IF NOT EXISTS idx_search_chunks_acl ON search_chunks(tenant_id, "
      "visibility_scope, owner_subject_id);",
      "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(title, context_header, body, "
      "content='search_chunks', content_rowid='rowid', tokenize='porter unicode61 "
      "remove_diacritics 2');",
      R"(CREATE TRIGGER IF NOT EXISTS search_chunks_ai AFTER INSERT ON search_chunks BEGIN
  INSERT INTO chunks_fts(rowid, title, context_header, body)
  VALUES (new.rowid, new.title, new.context_header, new.body);
END;)",
      R"(CREATE TRIGGER IF NOT EXISTS search_chunks_ad AFTER DELETE ON search_chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, title, context_header, body)
  VALUES ('delete', old.rowid, old.title, old.context_header, old.body);
END;)",
      R"(CREATE TRIGGER IF NOT EXISTS search_chunks_au AFTER UPDATE ON search_chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, title, context_header, body)
  VALUES ('delete', old.rowid, old.title, old.context_header, old.body);
  INSERT INTO chunks_fts(rowid, title, context_header, body)
  VALUES (new.rowid, new.title, new.context_header, new.body);
END;)",
      "CREATE VIRTUAL TABLE IF NOT EXISTS entities_fts USING fts5(doc_id UNINDEXED, "
      "entity_tokens, title, participants, tokenize='trigram');",
  };
  return kSchema;
}

namespace {

// The two full-text indexes, whose configuration tables FTS5 names "<table>_config".
constexpr const char* kFullTextTables[] = {"chunks_fts", "entities_fts"};

}  // namespace

core::Error setFullTextAutomerge(sqlite3* db, int level) {
  for (const char* table : kFullTextTables) {
    const std::string sql = core::Format("INSERT INTO %s(%s, rank) VALUES('automerge', %d)", table,
                                         table, static_cast<int64_t>(level));
    if (core::Error err = execSQL(db, sql)) return err;
  }
  return {};
}

core::Error restoreFullTextAutomerge(sqlite3* db) {
  bool off = false;
  for (const char* table : kFullTextTables) {
    auto st =
        SqlStmt::prepare(db, core::Format("SELECT v FROM %s_config WHERE k = 'automerge'", table));
    if (!st.ok()) return st.error();
    int rc = st->step();
    if (rc == SQLITE_DONE) continue;  // never set: FTS5's default
    if (rc != SQLITE_ROW) return st->error(rc);
    off = off || st->int64(0) == kFirstIndexAutomerge;
  }
  return off ? setFullTextAutomerge(db, kDefaultAutomerge) : core::Error();
}

core::Error migrateEntityRowids(sqlite3* db) {
  {
    auto version = SqlStmt::prepare(db, "PRAGMA user_version");
    if (!version.ok()) return version.error();
    int rc = version->step();
    if (rc != SQLITE_ROW) return version->error(rc);
    if (version->int64(0) >= 1) return {};
  }
  core::Error err =
      execSQL(db,
              "BEGIN IMMEDIATE;"
              "CREATE TEMP TABLE entity_rows AS SELECT d.rowid AS doc_rowid, e.doc_id, "
              "e.entity_tokens, e.title, e.participants FROM entities_fts e JOIN "
              "search_documents d ON d.id = e.doc_id GROUP BY e.doc_id;"
              "DELETE FROM entities_fts;"
              "INSERT INTO entities_fts (rowid, doc_id, entity_tokens, title, participants) "
              "SELECT doc_rowid, doc_id, entity_tokens, title, participants FROM "
              "temp.entity_rows;"
              "DROP TABLE temp.entity_rows;"
              "PRAGMA user_version = 1;"
              "COMMIT;");
  if (err) (void)execSQL(db, "ROLLBACK");
  return err;
}

core::Error sqliteError(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  // errmsg describes the last call on the connection; a code it does not match (a failed open
  // without a handle) gets the library's text for the code.
  if (msg == nullptr || (sqlite3_errcode(db) & 0xff) != (rc & 0xff)) msg = sqlite3_errstr(rc);
  return core::Error::New(msg != nullptr ? msg : "sqlite error");
}

core::Error execSQL(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  return {};
}

// ---- SqlStmt ------------------------------------------------------------------------------

SqlStmt::~SqlStmt() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

SqlStmt& SqlStmt::operator=(SqlStmt&& other) noexcept {
  if (this != &other) {
    if (st_ != nullptr) sqlite3_finalize(st_);
    db_ = other.db_;
    st_ = other.st_;
    lease_ = other.lease_;
    other.st_ = nullptr;
  }
  return *this;
}

core::Result<SqlStmt> SqlStmt::prepare(sqlite3* db, std::string_view sql) {
  SqlStmt s;
  s.db_ = db;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.st_, nullptr);
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  return s;
}

core::Result<SqlStmt> SqlStmt::prepare(const ConnLease& lease, std::string_view sql) {
  SqlStmt s;
  s.db_ = lease.db();
  s.lease_ = &lease;
  int rc = sqlite3_prepare_v2(s.db_, sql.data(), static_cast<int>(sql.size()), &s.st_, nullptr);
  if (rc != SQLITE_OK) return lease.error(rc);
  return s;
}

SqlStmt SqlStmt::wrap(sqlite3* db, sqlite3_stmt* st, const ConnLease* lease) {
  SqlStmt s;
  s.db_ = db;
  s.st_ = st;
  s.lease_ = lease;
  return s;
}

sqlite3_stmt* SqlStmt::release() { return std::exchange(st_, nullptr); }

core::Error SqlStmt::error(int rc) const {
  return lease_ != nullptr ? lease_->error(rc) : sqliteError(db_, rc);
}

void SqlStmt::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT: the statement keeps its own copy, so callers may bind temporaries.
  sqlite3_bind_text64(st_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqlStmt::bind(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }

void SqlStmt::bindNull(int i) { sqlite3_bind_null(st_, i); }

int SqlStmt::step() { return sqlite3_step(st_); }

core::Error SqlStmt::run() {
  int rc;
  while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
  }
  sqlite3_reset(st_);
  if (rc != SQLITE_DONE) return error(rc);
  return {};
}

void SqlStmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::string SqlStmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

int64_t SqlStmt::int64(int col) const { return sqlite3_column_int64(st_, col); }

bool SqlStmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

// ---- Connections --------------------------------------------------------------------------

core::Result<sqlite3*> openConnection(const std::string& path, JournalKind journal) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    core::Error err = sqliteError(db, rc);
    sqlite3_close(db);
    return core::Errorf("localsearch: open sqlite: %w", err);
  }
  // The busy wait comes first: setting the journal mode reads the database, and without a wait
  // that read fails at once while another process holds a lock (closing its last connection,
  // checkpointing) instead of waiting the moment out.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Takes effect only on a new, empty file, so it comes before the journal mode writes the
  // file's first page. A chunk row of 1.6 to 2 KB of text leaves half of a 4 KB page empty (two
  // do not fit); 16 KB pages hold seven, so the file and all that is written for it shrink by
  // about a third.
  (void)execSQL(db, "PRAGMA page_size=16384;");
  for (const std::string& pragma : pragmaStatements()) {
    // A connection of a first index follows the file's journal, whichever it is: asking for
    // the log would switch the file back, and asking for the rollback journal fails while
    // another connection still reads the log.
    if (journal == JournalKind::rollback && pragma == kWriteAheadPragma) continue;
    if (core::Error err = execSQL(db, pragma)) {
      sqlite3_close(db);
      return core::Errorf("localsearch: open sqlite: %w", err);
    }
  }
  // With a rollback journal a commit is durable only when synced in full, and a write
  // transaction that spilled its pages into the file would lock readers out until its commit.
  if (journal == JournalKind::rollback) {
    if (core::Error err = execSQL(db, "PRAGMA synchronous=FULL; PRAGMA cache_spill=OFF;")) {
      sqlite3_close(db);
      return core::Errorf("localsearch: open sqlite: %w", err);
    }
  }
  if (core::Error err = registerRankingFunctions(db)) {
    sqlite3_close(db);
    return core::Errorf("localsearch: open sqlite: %w", err);
  }
  return db;
}

// ---- Leases -------------------------------------------------------------------------------

ConnLease::ConnLease(std::shared_ptr<ConnPool> pool, sqlite3* db, const core::Context& ctx)
    : pool_(std::move(pool)), db_(db), ctx_(ctx) {
  // sqlite3_interrupt may be called from any thread while the connection is open; the callback
  // is removed (and known not to run) before the connection goes back.
  interrupt_ = std::make_unique<core::ScopedOnDone>(ctx_, [db] { sqlite3_interrupt(db); });
}

ConnLease::~ConnLease() { release(); }

ConnLease& ConnLease::operator=(ConnLease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    db_ = std::exchange(other.db_, nullptr);
    ctx_ = other.ctx_;
    interrupt_ = std::move(other.interrupt_);
    broken_ = other.broken_;
  }
  return *this;
}

void ConnLease::release() {
  interrupt_.reset();
  if (pool_ != nullptr && db_ != nullptr) pool_->giveBack(db_, broken_);
  pool_.reset();
  db_ = nullptr;
}

core::Error ConnLease::error(int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    if (ctx_.Done()) return ctx_.Err();
    if (pool_ != nullptr && pool_->closed()) return ErrStoreClosed;
  }
  return sqliteError(db_, rc);
}

// ---- Pool ---------------------------------------------------------------------------------

ConnPool::~ConnPool() {
  for (sqlite3* db : idle_) {
    finalizeCachedStatements(db);
    sqlite3_close(db);
  }
}

void ConnPool::adopt(sqlite3* db) {
  core::MutexLock lock(mu_);
  idle_.push_back(db);
}

bool ConnPool::closed() const {
  core::MutexLock lock(mu_);
  return closed_;
}

size_t ConnPool::leasedForTest() const {
  core::MutexLock lock(mu_);
  return leased_.size();
}

core::Result<ConnLease> ConnPool::lease(const core::Context& ctx) {
  // Registered before the lock is taken: the callback takes the lock itself, and removing it
  // waits for a running callback.
  std::unique_ptr<core::ScopedOnDone> wake;
  for (;;) {
    core::MutexLock lock(mu_);
    if (closed_) return ErrStoreClosed;
    if (ctx.Done()) return ctx.Err();
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      leased_.insert(db);
      lock.Unlock();
      return ConnLease(shared_from_this(), db, ctx);
    }
    if (static_cast<int>(leased_.size()) + opening_ < kMaxConnections) {
      ++opening_;
      const JournalKind journal = journal_;
      lock.Unlock();
      auto opened = openConnection(path_, journal);
      lock.Lock();
      --opening_;
      if (!opened.ok()) {
        cv_.NotifyAll();
        return opened.error();
      }
      if (closed_) {
        cv_.NotifyAll();
        lock.Unlock();
        sqlite3_close(*opened);
        return ErrStoreClosed;
      }
      if (journal != journal_) retiring_.insert(*opened);  // the journal changed meanwhile
      leased_.insert(*opened);
      lock.Unlock();
      return ConnLease(shared_from_this(), *opened, ctx);
    }
    if (wake == nullptr) {
      lock.Unlock();
      wake = std::make_unique<core::ScopedOnDone>(ctx, [this] {
        { core::MutexLock g(mu_); }
        cv_.NotifyAll();
      });
      continue;
    }
    cv_.Wait(mu_);
  }
}

void ConnPool::giveBack(sqlite3* db, bool broken) {
  bool close = false;
  {
    core::MutexLock lock(mu_);
    leased_.erase(db);
    const bool retired = retiring_.erase(db) != 0;
    if (closed_ || broken || retired) {
      close = true;
    } else {
      idle_.push_back(db);
    }
  }
  cv_.NotifyAll();
  if (close) {
    finalizeCachedStatements(db);
    sqlite3_close(db);
  }
}

void ConnPool::setJournal(JournalKind journal) {
  std::vector<sqlite3*> idle;
  {
    core::MutexLock lock(mu_);
    journal_ = journal;
    retiring_ = leased_;
    idle = std::exchange(idle_, {});
  }
  for (sqlite3* db : idle) {
    finalizeCachedStatements(db);
    sqlite3_close(db);
  }
}

std::vector<sqlite3*> ConnPool::shutdown(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  core::MutexLock lock(mu_);
  closed_ = true;
  // Under the lock, so none of these connections can be closed meanwhile (a connection leaves
  // leased_ under the lock before it is closed). The call only raises a flag.
  for (sqlite3* db : leased_) sqlite3_interrupt(db);
  while ((!leased_.empty() || opening_ != 0) && cv_.WaitUntil(mu_, until)) {
  }
  return std::exchange(idle_, {});
}

// ---- Transactions -------------------------------------------------------------------------

core::Error inTransaction(ConnLease& lease, std::string_view beginPrefix,
                          std::string_view commitPrefix, const std::function<core::Error()>& fn) {
  sqlite3* db = lease.db();
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    if (beginPrefix.empty()) return lease.error(rc);
    return core::Errorf("%s: %w", beginPrefix, lease.error(rc));
  }
  auto rollback = [&] {
    // Some failures end the transaction on their own; a rollback that fails leaves the
    // connection in an unknown state, so it is not reused.
    if (sqlite3_get_autocommit(db) == 0 &&
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      lease.markBroken();
    }
  };
  core::Error err = fn();
  if (err) {
    rollback();
    return err;
  }
  rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    core::Error commitErr = lease.error(rc);
    rollback();
    if (commitPrefix.empty()) return commitErr;
    return core::Errorf("%s: %w", commitPrefix, commitErr);
  }
  return {};
}

}  // namespace tessaron::localsearch
