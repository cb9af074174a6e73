// Test support for the index: stores opened in a temporary home's cache folder, documents to
// write, and direct reads of the database file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch::testing {

// The shared test support (the temporary home whose cache folder the store uses) is reached from
// here too.
using namespace ::tessaron::testing;

inline std::unique_ptr<Store> mustOpen(StoreOptions options) {
  auto s = OpenStore(core::Context::Background(), std::move(options));
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? std::move(*s) : nullptr;
}

// A document with `chunks` body chunks.
inline UpsertItem makeItem(const std::string& id, int chunks = 1, const std::string& text = "") {
  UpsertItem item;
  item.Document.ID = id;
  item.Document.SourceID = "src";
  item.Document.Title = "Title " + id;
  item.Document.EntityTokens = "INV-" + id;
  for (int i = 0; i < chunks; ++i) {
    ChunkRecord c;
    c.Body = text.empty() ? "body " + id + " part " + std::to_string(i) : text;
    item.Chunks.push_back(c);
  }
  return item;
}

// Direct reads of a database file beside the store.
class RawDB {
 public:
  explicit RawDB(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDB() { sqlite3_close(db_); }
  RawDB(const RawDB&) = delete;
  RawDB& operator=(const RawDB&) = delete;

  // The rows of a query, each row's columns joined with "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    if (st == nullptr) return out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i > 0) row += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "" : r.front();
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tessaron::localsearch::testing
