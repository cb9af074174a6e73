// topk_bm25 against FTS5's own bm25 on one generated table: the k best values must be bm25's,
// bit for bit, for every question, k and weighting, also for the chunks_fts forms that hold the
// row lengths in memory, and still after this connection or another one changed the rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frontend/desktop/localsearch/query_test_util.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {
namespace {

// Rows of words w0, w1, … drawn from a Zipf-like law, of very different lengths, with titles,
// headers and entity texts, so frequent words match most rows and lengths decide the order.
void fillCorpus(sqlite3* conn) {
  std::mt19937 rng(20240611);
  std::vector<double> weights;
  for (int i = 0; i < 1500; ++i) weights.push_back(1.0 / std::pow(i + 1.0, 1.05));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::uniform_int_distribution<int> bodyLen(3, 400), shortLen(0, 6);
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(word(rng));
    return s;
  };
  ASSERT_TRUE(execSQL(conn, "BEGIN").ok());
  auto chunk = SqlStmt::prepare(conn,
                                "INSERT INTO search_chunks (id, doc_id, ordinal, title, "
                                "context_header, body) VALUES (?, ?, ?, ?, ?, ?)");
  auto entity = SqlStmt::prepare(
      conn,
      "INSERT INTO entities_fts (doc_id, entity_tokens, title, participants) VALUES (?, ?, ?, '')");
  ASSERT_TRUE(chunk.ok() && entity.ok());
  for (int i = 0; i < 4000; ++i) {
    const std::string doc = "d" + std::to_string(i / 8);
    chunk->bind(1, "c" + std::to_string(i));
    chunk->bind(2, doc);
    chunk->bind(3, static_cast<int64_t>(i % 8));
    chunk->bind(4, words(shortLen(rng)));
    chunk->bind(5, words(shortLen(rng)));
    chunk->bind(6, words(bodyLen(rng)));
    ASSERT_TRUE(chunk->run().ok());
    chunk->reset();
    if (i % 8 == 0) {
      entity->bind(1, doc);
      entity->bind(2, words(1 + shortLen(rng)) + " alphabeta" + std::to_string(i % 97));
      entity->bind(3, words(shortLen(rng)));
      ASSERT_TRUE(entity->run().ok());
      entity->reset();
    }
  }
  ASSERT_TRUE(execSQL(conn, "COMMIT").ok());
}

struct scored {
  sqlite3_int64 rowid;
  double value;
};

std::vector<scored> run(sqlite3* db, const std::string& sql, const std::string& expr, int k) {
  std::vector<scored> out;
  auto st = SqlStmt::prepare(db, sql);
  EXPECT_TRUE(st.ok()) << st.error().text() << "\n" << sql;
  if (!st.ok()) return out;
  st->bind(1, expr);
  if (k > 0) st->bind(2, static_cast<int64_t>(k));
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    out.push_back({sqlite3_column_int64(st->get(), 0), sqlite3_column_double(st->get(), 1)});
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db) << "\n" << sql;
  return out;
}

TEST(TopKBM25, TopKValuesAreBM25s) {
  testing::SchemaDB db;
  ASSERT_TRUE(registerRankingFunctions(db.db()).ok());
  fillCorpus(db.db());

  struct question {
    std::string table, expr, weights;
    std::string filter;  // a condition on the joined chunk, as the filtered fetches use
    bool anyOf = false;  // an OR of phrases over every match: topk_bm25_any must agree too
  };
  const std::vector<question> questions = {
      {"chunks_fts", R"("w0")", "10.0, 5.0, 1.0", ""},  // in most rows
      {"chunks_fts", R"("w3")", "10.0, 5.0, 1.0", ""},
      {"chunks_fts", R"("w40")", "10.0, 5.0, 1.0", ""},
      {"chunks_fts", R"("w1200")", "10.0, 5.0, 1.0", ""},        // rare
      {"chunks_fts", R"("w0" AND "w1")", "10.0, 5.0, 1.0", ""},  // two frequent
      {"chunks_fts", R"("w2" AND "w30" AND "w300")", "10.0, 5.0, 1.0", ""},
      {"chunks_fts", R"("w5" OR "w90" OR "w700")", "10.0, 5.0, 1.0", "", true},  // OR forms
      {"chunks_fts", R"("w0" OR "w1" OR "w2" OR "w3" OR "w4" OR "w5")", "10.0, 5.0, 1.0", "", true},
      {"chunks_fts", R"("w1"* OR "w7")", "10.0, 5.0, 1.0", "", true},  // prefix
      // A word of most rows beside rarer ones: the rarer rows set the bar, for k below and
      // above their number.
      {"chunks_fts", R"("w0" OR "w40")", "10.0, 5.0, 1.0", "", true},
      {"chunks_fts", R"("w0" OR "w300")", "10.0, 5.0, 1.0", "", true},
      {"chunks_fts", R"("w0" OR "w1" OR "w150" OR "w1400")", "10.0, 5.0, 1.0", "", true},
      {"chunks_fts", R"("w0" OR "w60"*)", "", "", true},
      {"chunks_fts", R"("w12"* AND "w0")", "10.0, 5.0, 1.0", ""},
      {"chunks_fts", R"("w0")", "", ""},                  // no weights
      {"chunks_fts", R"("w8" OR "w9")", "1.0, 0.5", ""},  // a column unweighted
      {"chunks_fts", R"("w0")", "10.0, 5.0, 1.0", "c.ordinal % 3 = 0"},
      {"chunks_fts", R"("w2" OR "w60")", "10.0, 5.0, 1.0", "c.ordinal < 2"},
      {"entities_fts", R"("w10")", "", ""},  // trigram table
      {"entities_fts", R"("alphabeta")", "", ""},
      {"entities_fts", R"("w12" OR "w33" OR "beta1")", "", "", true},
      {"entities_fts", R"("w0" OR "alphabeta1")", "", "", true},
  };
  for (const question& q : questions) {
    for (int k : {1, 7, 30, 50, 200}) {
      SCOPED_TRACE(q.table + " " + q.expr + " weights(" + q.weights + ") filter(" + q.filter +
                   ") k=" + std::to_string(k));
      const std::string w = q.weights.empty() ? "" : ", " + q.weights;
      std::string from = "FROM " + q.table + " f";
      std::string where = " WHERE " + q.table + " MATCH ?";
      if (!q.filter.empty()) {
        from += " JOIN search_chunks c ON c.rowid = f.rowid";
        where += " AND " + q.filter;
      }
      const std::string ours = "SELECT f.rowid, topk_bm25(" + q.table + ", " + std::to_string(k) +
                               w + ") AS s " + from + where + " ORDER BY s LIMIT ?";
      const std::string theirs =
          "SELECT f.rowid, bm25(" + q.table + w + ") AS s " + from + where + " ORDER BY s LIMIT ?";
      const std::string every = "SELECT f.rowid, bm25(" + q.table + w + ") AS s " + from + where;
      const std::vector<scored> want = run(db.db(), theirs, q.expr, k);
      std::map<sqlite3_int64, double> all;
      for (const scored& s : run(db.db(), every, q.expr, 0)) all[s.rowid] = s.value;
      ASSERT_FALSE(want.empty());
      std::vector<std::string> forms = {ours};
      std::vector<std::string> names = {"topk_bm25_any"};
      if (q.table == "chunks_fts") {
        names = {"topk_bm25_any", "topk_bm25_chunks_any"};
        forms.push_back("SELECT f.rowid, topk_bm25_chunks(" + q.table + ", " + std::to_string(k) +
                        w + ") AS s " + from + where + " ORDER BY s LIMIT ?");
      }
      for (const std::string& name : names) {
        if (!q.anyOf) break;
        forms.push_back("SELECT f.rowid, " + name + "(" + q.table + ", " + std::to_string(k) + w +
                        ") AS s " + from + where + " ORDER BY s LIMIT ?");
      }
      for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        const std::vector<scored> got = run(db.db(), form, q.expr, k);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          // Exact: the same value as bm25, and the value bm25 gives that very row.
          EXPECT_EQ(got[i].value, want[i].value) << "place " << i;
          ASSERT_TRUE(all.count(got[i].rowid));
          EXPECT_EQ(got[i].value, all[got[i].rowid]) << "rowid " << got[i].rowid;
        }
      }
    }
  }
}

// The k best of the chunks_fts form equal bm25's (values and rows) for a word of most rows
// and an OR beside it.
void expectChunkFormsAgree(sqlite3* db) {
  for (const auto& [name, expr] : std::vector<std::pair<std::string, std::string>>{
           {"topk_bm25_chunks", R"("w0")"}, {"topk_bm25_chunks_any", R"("w0" OR "w700")"}}) {
    SCOPED_TRACE(name + " " + expr);
    const std::vector<scored> got = run(db,
                                        "SELECT rowid, " + name +
                                            "(chunks_fts, 40, 10.0, 5.0, 1.0) AS s FROM chunks_fts "
                                            "WHERE chunks_fts MATCH ? ORDER BY s LIMIT ?",
                                        expr, 40);
    const std::vector<scored> want = run(db,
                                         "SELECT rowid, bm25(chunks_fts, 10.0, 5.0, 1.0) AS s FROM "
                                         "chunks_fts WHERE chunks_fts MATCH ? ORDER BY s LIMIT ?",
                                         expr, 40);
    ASSERT_EQ(got.size(), want.size());
    std::map<sqlite3_int64, double> all;
    for (const scored& s : run(db,
                               "SELECT rowid, bm25(chunks_fts, 10.0, 5.0, 1.0) FROM chunks_fts "
                               "WHERE chunks_fts MATCH ?",
                               expr, 0)) {
      all[s.rowid] = s.value;
    }
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value, want[i].value) << "place " << i;
      EXPECT_EQ(got[i].value, all[got[i].rowid]) << "rowid " << got[i].rowid;
    }
  }
}

TEST(TopKBM25, ChunkLengthsHeldInMemoryFollowEveryCommit) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                     ("topk-lengths-" + std::to_string(::getpid()) + ".sqlite");
  std::filesystem::remove(path);
  sqlite3 *a = nullptr, *b = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &a), SQLITE_OK);
  ASSERT_TRUE(execSQL(a, "PRAGMA journal_mode=WAL").ok());
  for (const std::string& stmt : schemaStatements()) ASSERT_TRUE(execSQL(a, stmt).ok());
  fillCorpus(a);
  ASSERT_EQ(sqlite3_open(path.c_str(), &b), SQLITE_OK);
  ASSERT_TRUE(registerRankingFunctions(a).ok());
  ASSERT_TRUE(registerRankingFunctions(b).ok());

  // The first asking reads the lengths whole; the next ones use them.
  expectChunkFormsAgree(a);
  expectChunkFormsAgree(a);
  // Short rows of the frequent word, which rank first, and the best rows made long: written by
  // this connection, then by the other one, each time read again by the first.
  auto change = [](const std::string& n) {
    return "INSERT INTO search_chunks (id, doc_id, ordinal, title, context_header, body) SELECT "
           "'n" +
           n +
           "-' || rowid, 'dn', rowid, '', '', 'w0 w0' FROM search_chunks WHERE rowid % "
           "97 = " +
           n +
           "; UPDATE search_chunks SET body = body || ' w0 w0 w0 ' || body WHERE "
           "rowid % 89 = " +
           n + "; DELETE FROM search_chunks WHERE rowid % 83 = " + n + ";";
  };
  for (sqlite3* writer : {a, b}) {
    ASSERT_TRUE(execSQL(writer, change(writer == a ? "1" : "2")).ok()) << sqlite3_errmsg(writer);
    expectChunkFormsAgree(a);
    expectChunkFormsAgree(b);
  }
  sqlite3_close(b);
  sqlite3_close(a);
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}

TEST(TopKBM25, NoKScoresEveryRowAndAMissingKIsAnError) {
  testing::SchemaDB db;
  ASSERT_TRUE(registerRankingFunctions(db.db()).ok());
  db.addDocument("a", "alpha", {"alpha beta", "beta gamma beta"});
  const std::vector<scored> got = run(
      db.db(), "SELECT rowid, topk_bm25(chunks_fts, 0) FROM chunks_fts WHERE chunks_fts MATCH ?",
      "beta", 0);
  const std::vector<scored> want =
      run(db.db(), "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?",
          "beta", 0);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].value, want[i].value);

  auto st = SqlStmt::prepare(
      db.db(), "SELECT topk_bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH 'beta'");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->step(), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db.db()), "topk_bm25: k is required");
}

}  // namespace
}  // namespace tessaron::localsearch
