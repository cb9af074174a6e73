// The reference ranker of the search dojo against SQLite FTS5 on the same documents, in one run:
//   - golden: the built-in corpus (85 documents, 38 questions with their principals);
//   - synthetic: 5,000 documents made from it (each a copy of a corpus document with the bodies
//     of two others appended, its identifiers, threads and versions renamed per copy, and its
//     dates moved back a day per copy), asked the same 38 questions.
// Ours: building the index, and one search (limit 5) per question. The peer: a bulk insert of
// the same documents (title, context header, body) in one transaction into two in-memory FTS5
// tables, one with the unicode61 tokenizer and one with trigram, and per question
//   SELECT rowid FROM docs MATCH ? ORDER BY bm25(docs) LIMIT 5
// on each (the question's words quoted and joined with OR; words under three characters left out
// of the trigram form), statements prepared once.
// Reported: the median build and insert times and their ratio, and p50 and p95 per question of
// ours and of each table, with the ratio of our p95 to that of the unicode61 table. The targets
// are a p95 of at most 5 ms on the golden corpus, under 150 ms at 5,000 documents, and a build of
// at most twice the insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace {

namespace sd = tessaron::searchdojo;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double nearestRank(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(idx, v.size() - 1)];
}

double median(std::vector<double> v) { return nearestRank(std::move(v), 0.5); }

sd::GoldenCorpus synthetic(size_t n) {
  const sd::GoldenCorpus golden = sd::BuildGoldenCorpus();
  sd::GoldenCorpus c;
  c.RefNow = golden.RefNow;
  c.Queries = golden.Queries;
  const size_t g = golden.Documents.size();
  auto renamed = [](const std::string& id, size_t copy) {
    return id.empty() ? id : id + "-c" + std::to_string(copy);
  };
  for (size_t i = 0; i < n; ++i) {
    const size_t copy = i / g;
    sd::EvalDocument d = golden.Documents[i % g];
    d.ID = renamed(d.ID, copy);
    d.ParentID = renamed(d.ParentID, copy);
    d.ThreadID = renamed(d.ThreadID, copy);
    d.SupersededByID = renamed(d.SupersededByID, copy);
    d.Body += " " + golden.Documents[(i * 7 + 3) % g].Body + " " +
              golden.Documents[(i * 13 + 5) % g].Body;
    d.CreatedAt -= std::chrono::hours(24 * copy);
    d.UpdatedAt -= std::chrono::hours(24 * copy);
    c.Documents.push_back(std::move(d));
  }
  return c;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

std::string contextOf(const sd::EvalDocument& d) {
  std::string text;
  if (!d.ParentContext.empty()) text += d.ParentContext + " ";
  if (!d.Author.empty()) text += d.Author + " ";
  return text + std::to_string(sd::yearOf(d.CreatedAt));
}

// The FTS5 form of a question: its words quoted and joined with OR.
std::string matchOf(const std::string& query, size_t minBytes) {
  std::string out;
  for (const auto& t : sd::filterStopWords(sd::tokenize(query))) {
    if (t.size() < minBytes) continue;
    if (!out.empty()) out += " OR ";
    out += "\"" + t + "\"";
  }
  return out;
}

struct peer {
  sqlite3* db = nullptr;
  double insertMs = 0;
  peer() { check(sqlite3_open(":memory:", &db), db, "open"); }
  ~peer() { sqlite3_close(db); }
  void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
  void load(const sd::GoldenCorpus& c) {
    exec("CREATE VIRTUAL TABLE docs_u USING fts5(title, context, body, tokenize='unicode61')");
    exec("CREATE VIRTUAL TABLE docs_t USING fts5(title, context, body, tokenize='trigram')");
    const auto t0 = Clock::now();
    exec("BEGIN");
    for (const char* table : {"docs_u", "docs_t"}) {
      std::string sql = std::string("INSERT INTO ") + table + "(rowid, title, context, body) " +
                        "VALUES (?, ?, ?, ?)";
      sqlite3_stmt* st = nullptr;
      check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare insert");
      for (size_t i = 0; i < c.Documents.size(); ++i) {
        const auto& d = c.Documents[i];
        const std::string ctx = contextOf(d);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_text(st, 2, d.Title.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, ctx.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, d.Body.c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(st), db, "insert");
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
    }
    exec("COMMIT");
    insertMs = msSince(t0);
  }
  // The milliseconds of one ranked query, or a negative value for an empty MATCH form.
  double query(const char* table, const std::string& match) {
    if (match.empty()) return -1;
    std::string sql = std::string("SELECT rowid FROM ") + table + " WHERE " + table +
                      " MATCH ? ORDER BY bm25(" + table + ") LIMIT 5";
    sqlite3_stmt*& st = statements[table[5] == 'u' ? 0 : 1];
    if (!st) check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare query");
    const auto t0 = Clock::now();
    sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    check(rc, db, "query");
    sqlite3_reset(st);
    return msSince(t0);
  }
  void finish() {
    for (auto*& st : statements) {
      if (st) sqlite3_finalize(st);
      st = nullptr;
    }
  }
  sqlite3_stmt* statements[2] = {nullptr, nullptr};
};

void compare(benchmark::State& state, const sd::GoldenCorpus& corpus, int builds, int rounds) {
  const sd::SearchPolicy policy = sd::DefaultPolicy();
  std::vector<double> buildMs, insertMs, ours, uni, tri;
  for (auto _ : state) {
    for (int b = 0; b < builds; ++b) {
      const auto t0 = Clock::now();
      sd::searchIndex index(corpus, policy);
      buildMs.push_back(msSince(t0));
      benchmark::DoNotOptimize(index.indexedCount());
      peer p;
      p.load(corpus);
      insertMs.push_back(p.insertMs);
      p.finish();
    }
    sd::searchIndex index(corpus, policy);
    peer p;
    p.load(corpus);
    for (int r = 0; r < rounds; ++r) {
      for (const auto& q : corpus.Queries) {
        const auto t0 = Clock::now();
        auto hits = index.search(q.Query, 5, q.Principal.UserID, q.Principal.TenantID,
                                 q.Principal.Roles, q.Principal.Teams);
        ours.push_back(msSince(t0));
        benchmark::DoNotOptimize(hits.data());
        if (double ms = p.query("docs_u", matchOf(q.Query, 1)); ms >= 0) uni.push_back(ms);
        if (double ms = p.query("docs_t", matchOf(q.Query, 3)); ms >= 0) tri.push_back(ms);
      }
    }
    p.finish();
  }
  const double build = median(buildMs), insert = median(insertMs);
  state.counters["documents"] = static_cast<double>(corpus.Documents.size());
  state.counters["ours_build_ms"] = build;
  state.counters["fts5_insert_ms"] = insert;
  state.counters["build_ratio"] = insert > 0 ? build / insert : 0;
  state.counters["ours_p50_ms"] = nearestRank(ours, 0.5);
  state.counters["ours_p95_ms"] = nearestRank(ours, 0.95);
  state.counters["unicode61_p50_ms"] = nearestRank(uni, 0.5);
  state.counters["unicode61_p95_ms"] = nearestRank(uni, 0.95);
  state.counters["trigram_p50_ms"] = nearestRank(tri, 0.5);
  state.counters["trigram_p95_ms"] = nearestRank(tri, 0.95);
  const double uniP95 = nearestRank(uni, 0.95);
  state.counters["p95_ratio"] = uniP95 > 0 ? nearestRank(ours, 0.95) / uniP95 : 0;
}

void BM_Golden(benchmark::State& state) {
  static const sd::GoldenCorpus corpus = sd::BuildGoldenCorpus();
  compare(state, corpus, 50, 50);
}

void BM_Synthetic5000(benchmark::State& state) {
  static const sd::GoldenCorpus corpus = synthetic(5000);
  compare(state, corpus, 5, 5);
}

BENCHMARK(BM_Golden)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Synthetic5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
