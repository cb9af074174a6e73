// Arbitrary bytes as a question (first line) and a person (the rest): every expression of every
// builder runs on an in-memory database with the index's FTS5 tables, both tokenizers, without
// a syntax error, and every token and expression is valid UTF-8; detected years are sane.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace {

namespace ls = tessaron::localsearch;

// The database is built once, on the first call, from the store's own schema statements, so the
// expressions meet the real table definitions.
sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    for (const std::string& stmt : ls::schemaStatements()) {
      if (!ls::execSQL(d, stmt).ok()) std::abort();
    }
    // The document row goes in before the chunk that refers to it. The body holds FTS5 operator
    // words and "col:x" as plain text.
    const char* rows =
        "INSERT INTO search_documents (id, doc_kind, created_at, updated_at) VALUES "
        "('d1', 'document', 1, 1);"
        "INSERT INTO search_chunks (id, doc_id, title, body) VALUES "
        "('c1', 'd1', 'Quarterly plan', 'Straße Köln invoice INV-4471 marketing budget NEAR "
        "AND OR NOT col:x');"
        "INSERT INTO entities_fts (doc_id, entity_tokens, title, participants) VALUES "
        "('d1', 'INV-4471 | acme', 'Quarterly plan', '[\"Sale Ops\"]');";
    if (!ls::execSQL(d, rows).ok()) std::abort();
    return d;
  }();
  return db;
}

// Checks one expression and runs it against both tables, whichever one its builder is meant for,
// so it has to parse under either. An empty expression is accepted without being run.
void runOnBoth(const std::string& expr) {
  if (!tessaron::core::ValidUTF8(expr)) std::abort();
  if (expr.empty()) return;
  for (const char* sql : {"SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH ?",
                          "SELECT count(*) FROM entities_fts WHERE entities_fts MATCH ?"}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(database(), sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_text64(st, 1, expr.data(), expr.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // The expression is a bound value, so FTS5 parses it here and not in prepare. count(*) yields
    // a row even when nothing matches, so any result but SQLITE_ROW is an error, such as bad
    // syntax.
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string query = in.substr(0, nl);
  // Without a newline, query is the whole input and person is empty. The test is needed because
  // npos + 1 wraps to 0 and would make the whole input the person as well.
  std::string person = nl == std::string::npos ? "" : in.substr(nl + 1);
  const std::vector<std::string> tokens = ls::extractSearchTokens(query, person);
  for (const std::string& t : tokens) {
    if (t.size() < 2 || !tessaron::core::ValidUTF8(t)) std::abort();
  }
  // Years are sorted, distinct and within 1990 and next year (2025 here).
  ls::QueryRequest request;
  request.Query = query;
  // The clock is fixed in June 2025, which is why the upper bound below can be the constant 2026.
  // A different timestamp needs a different bound.
  ls::HistoricalIntent intent =
      ls::detectHistoricalIntent(tessaron::core::FromUnixSeconds(1750000000), request);
  for (size_t i = 0; i < intent.years.size(); ++i) {
    int y = intent.years[i];
    // Using >= rejects a repeated year as well as a falling one.
    if (y < 1990 || y > 2026 || (i > 0 && intent.years[i - 1] >= y)) std::abort();
  }
  auto ctx = tessaron::core::Context::Background();
  runOnBoth(ls::buildSelectiveChunksFTSExpr(tokens).expr);
  // This builder also takes the database, so it may run after the schema is in place; database()
  // sees to that.
  runOnBoth(ls::buildTargetedPrefixANDExpr(ctx, database(), tokens));
  runOnBoth(ls::buildChunksFTSExactORExpr(tokens));
  runOnBoth(ls::buildChunksFTSMatchExpr(tokens));
  runOnBoth(ls::buildSelectiveTrigramExpr(tokens, person).expr);
  runOnBoth(ls::buildPersonTrigramExpr(person));
  runOnBoth(ls::buildWholeTokenTrigramExpr(tokens));
  runOnBoth(ls::buildSelectiveTypoTrigramExpr(tokens, 8));
  return 0;
}
