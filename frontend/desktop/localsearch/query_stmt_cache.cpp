// The reusable statements of the query engine. Preparing a statement costs about as much as a
// small indexed read, and a question runs up to a dozen of them, so each connection keeps its
// statements prepared by SQL text. A connection is used by one lease at a time; the registry's
// mutex only guards the map, never a statement's run.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/localsearch/open_internal.h"
#include "frontend/desktop/localsearch/query_channels.h"

namespace tessaron::localsearch {

namespace {

using stmtsByText = std::unordered_map<std::string, std::vector<sqlite3_stmt*>>;

struct registry {
  core::Mutex mu;
  std::unordered_map<sqlite3*, stmtsByText> byConn TESSARON_GUARDED_BY(mu);
};

registry& stmtRegistry() {
  static registry* r = new registry();  // outlives every connection, also at exit
  return *r;
}

sqlite3_stmt* takeIdle(sqlite3* db, const std::string& sql) {
  registry& r = stmtRegistry();
  core::MutexLock lock(r.mu);
  auto conn = r.byConn.find(db);
  if (conn == r.byConn.end()) return nullptr;
  auto it = conn->second.find(sql);
  if (it == conn->second.end() || it->second.empty()) return nullptr;
  sqlite3_stmt* st = it->second.back();
  it->second.pop_back();
  return st;
}

void giveIdle(sqlite3* db, const std::string& sql, sqlite3_stmt* st) {
  registry& r = stmtRegistry();
  core::MutexLock lock(r.mu);
  r.byConn[db][sql].push_back(st);
}

}  // namespace

CachedStmt::CachedStmt(CachedStmt&& other) noexcept
    : stmt_(std::move(other.stmt_)), sql_(std::move(other.sql_)) {}

CachedStmt::~CachedStmt() {
  sqlite3_stmt* st = stmt_.release();
  if (st == nullptr) return;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  giveIdle(stmt_.db(), sql_, st);
}

core::Result<CachedStmt> prepareCached(const ConnLease& lease, const std::string& sql) {
  if (sqlite3_stmt* st = takeIdle(lease.db(), sql)) {
    return CachedStmt(SqlStmt::wrap(lease.db(), st, &lease), sql);
  }
  auto fresh = SqlStmt::prepare(lease, sql);
  if (!fresh.ok()) return fresh.error();
  return CachedStmt(std::move(*fresh), sql);
}

size_t cachedStatementCount(sqlite3* db) {
  registry& r = stmtRegistry();
  core::MutexLock lock(r.mu);
  auto conn = r.byConn.find(db);
  if (conn == r.byConn.end()) return 0;
  size_t n = 0;
  for (const auto& [sql, stmts] : conn->second) n += stmts.size();
  return n;
}

void finalizeCachedStatements(sqlite3* db) {
  forgetTimelinePhraseRows(db);
  stmtsByText stmts;
  {
    registry& r = stmtRegistry();
    core::MutexLock lock(r.mu);
    auto conn = r.byConn.find(db);
    if (conn == r.byConn.end()) return;
    stmts = std::move(conn->second);
    r.byConn.erase(conn);
  }
  for (auto& [sql, list] : stmts) {
    for (sqlite3_stmt* st : list) sqlite3_finalize(st);
  }
}

void SqlArgs::bindTo(SqlStmt& st) const {
  int i = 1;
  for (const auto& v : v_) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      st.bind(i++, *s);
    } else {
      st.bind(i++, std::get<int64_t>(v));
    }
  }
}

}  // namespace tessaron::localsearch
