// Test support for the query engine: an in-memory database with the index's schema (the same
// FTS5 tables and tokenizers as a store), rows inserted directly, and expressions run on it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch::testing {

// Owns one SQLite connection for its whole life. A ":memory:" database belongs to the connection
// that opened it, so two instances share no rows. Copying is deleted because two owners would
// close the same handle.
class SchemaDB {
 public:
  // Checks with EXPECT because the fatal ASSERT macros return from the function and cannot be used
  // in a constructor. After a failed statement the remaining ones still run, so one broken table
  // can produce several failures.
  SchemaDB() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    for (const std::string& stmt : schemaStatements()) {
      core::Error err = execSQL(db_, stmt);
      EXPECT_TRUE(err.ok()) << err.text();
    }
  }
  // sqlite3_close refuses while a prepared statement is still open, so a statement made through
  // db() has to be finalized before this object goes away.
  ~SchemaDB() { sqlite3_close(db_); }
  SchemaDB(const SchemaDB&) = delete;
  SchemaDB& operator=(const SchemaDB&) = delete;

  sqlite3* db() const { return db_; }

  // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for a fatal
  // failure itself.
  void exec(const std::string& sql) {
    core::Error err = execSQL(db_, sql);
    ASSERT_TRUE(err.ok()) << err.text() << "\n" << sql;
  }

  // One document with one chunk per body, and its entity row.
  void addDocument(const std::string& id, const std::string& title,
                   const std::vector<std::string>& bodies, const std::string& entityTokens = "",
                   const std::string& participants = "[]") {
    // No insert in this method names chunks_fts, although match() searches it, so its rows depend
    // on what the schema does when search_chunks changes.
    auto st = SqlStmt::prepare(db_,
                               "INSERT INTO search_documents (id, doc_kind, title, "
                               "participants_json, entity_tokens, created_at, updated_at) "
                               "VALUES (?, 'document', ?, ?, ?, 1, 1)");
    ASSERT_TRUE(st.ok()) << st.error().text();
    st->bind(1, id);
    st->bind(2, title);
    st->bind(3, participants);
    st->bind(4, entityTokens);
    core::Error err = st->run();
    ASSERT_TRUE(err.ok()) << err.text();
    // With no bodies the document has no chunks and can be found only through entities_fts.
    for (size_t i = 0; i < bodies.size(); ++i) {
      auto ch = SqlStmt::prepare(db_,
                                 "INSERT INTO search_chunks (id, doc_id, ordinal, title, body) "
                                 "VALUES (?, ?, ?, ?, ?)");
      ASSERT_TRUE(ch.ok()) << ch.error().text();
      // The ordinal makes the chunk ids unique within a document: the first two of "d1" are "d1#0"
      // and "d1#1".
      ch->bind(1, id + "#" + std::to_string(i));
      ch->bind(2, id);
      ch->bind(3, static_cast<int64_t>(i));
      ch->bind(4, title);
      ch->bind(5, bodies[i]);
      err = ch->run();
      ASSERT_TRUE(err.ok()) << err.text();
    }
    // entities_fts is filled by hand with the same tokens, title and participants as the document
    // row, so both describe one document.
    auto en = SqlStmt::prepare(db_,
                               "INSERT INTO entities_fts (doc_id, entity_tokens, title, "
                               "participants) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(en.ok()) << en.error().text();
    en->bind(1, id);
    en->bind(2, entityTokens);
    en->bind(3, title);
    en->bind(4, participants);
    err = en->run();
    ASSERT_TRUE(err.ok()) << err.text();
  }

  // The ids matched by expr on one of the two FTS tables; *error gets a failure's message.
  std::vector<std::string> match(const std::string& table, const std::string& expr,
                                 std::string* error = nullptr) {
    // Any table name other than "chunks_fts" searches entities_fts. The chunk query returns one
    // row per matching chunk, so a document with two matching chunks is listed twice. The sort by
    // id lets tests compare whole lists.
    std::string sql = table == "chunks_fts"
                          ? "SELECT c.doc_id FROM chunks_fts JOIN search_chunks c ON c.rowid = "
                            "chunks_fts.rowid WHERE chunks_fts MATCH ? ORDER BY c.doc_id"
                          : "SELECT doc_id FROM entities_fts WHERE entities_fts MATCH ? ORDER "
                            "BY doc_id";
    std::vector<std::string> ids;
    auto st = SqlStmt::prepare(db_, sql);
    if (!st.ok()) {
      if (error) *error = st.error().text();
      return ids;
    }
    st->bind(1, expr);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) ids.push_back(st->text(0));
    // The expression is a bound value, so bad MATCH syntax shows up while stepping, not in
    // prepare. Rows read before the failure are still returned, and *error is left untouched on
    // success, so callers start with an empty string.
    if (rc != SQLITE_DONE && error) *error = sqlite3_errmsg(db_);
    return ids;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tessaron::localsearch::testing
