// OpenContext and Timeline of Store on a generated index of 100,000 chunks (10,000 documents of
// 10 chunks: words drawn from a Zipf distribution, people's names, identifiers and dates; every
// fifteenth document an attachment of the mail before it). One person, Dana Whitfield, is named in
// exactly 1,000 documents, a few of them farewells and welcomes.
//   - OpenContext: 2,000 openings by chunk id and by document id, p50 and p95, beside the bare
//     read of the same document's first 500 chunks by id on the same database;
//   - Timeline of Dana Whitfield and of names of the name table, p50 and p95, against the bare
//     full-text AND query of the same terms grouped by document ("SELECT c.doc_id,
//     MIN(c.occurred_at) FROM chunks_fts JOIN search_chunks c … WHERE chunks_fts MATCH ? GROUP BY
//     c.doc_id", prepared once) in the same run; the ratio of our p95 to the bare one, and the
//     mean time of each of the timeline's steps (step_<name>_ms; a connection's first call also
//     reads the documents and chunks it keeps, within envelope.chunks).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/open_internal.h"

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace bench = tessaron::localsearch::bench;
namespace core = tessaron::core;

using bench::kCorpusDocs;
using bench::MsSince;
using bench::Percentiles;
using bench::Summarize;

constexpr int kOpenings = 2'000;
// Rounds of each timeline: enough calls that the p95 is not the second-slowest of a handful.
constexpr int kTimelineRounds = 100;
const core::Time kNow = bench::kCorpusNow;

const fs::path& workDir() {
  static const fs::path dir = bench::TempWorkDir("localsearch-open-bench-", bench::BenchBase());
  return dir;
}

const fs::path& theIndex() {
  static const fs::path path = [] {
    fs::path p = workDir() / "index.sqlite";
    (void)bench::WriteCorpus(p, {.attachmentsAndDana = true});
    return p;
  }();
  return path;
}

std::unique_ptr<ls::Store> openStore(benchmark::State& state) {
  auto store = ls::OpenStore(core::Context::Background(), {.DBPath = theIndex().string(),
                                                           .TenantID = "acme",
                                                           .SubjectID = "ana",
                                                           .ACLEpoch = "e1",
                                                           .NowFn = [] { return kNow; }});
  if (!store.ok()) {
    state.SkipWithError(store.error().text().c_str());
    return nullptr;
  }
  return std::move(*store);
}

struct bareDB {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  bareDB(const char* sql) {
    sqlite3_open_v2(theIndex().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  }
  ~bareDB() {
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  // Runs the statement with one text parameter to its end; the number of rows.
  int64_t run(const std::string& param) {
    sqlite3_bind_text(st, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      ++n;
    }
    sqlite3_reset(st);
    return n;
  }
};

void BM_OpenContext(benchmark::State& state) {
  auto store = openStore(state);
  if (store == nullptr) return;
  bareDB bare("SELECT * FROM search_chunks WHERE doc_id = ? ORDER BY ordinal LIMIT 500");
  std::mt19937 rng(7);
  auto ctx = core::Context::Background();
  std::vector<double> ours, base;
  int64_t surrounding = 0;
  for (auto _ : state) {
    for (int i = 0; i < kOpenings; ++i) {
      // Only documents the caller may see: the private ones of another owner are refused early.
      int n = static_cast<int>(rng() % kCorpusDocs);
      if (n % 10 == 9) --n;
      ls::OpenRequest r;
      r.CallerSubjectID = "ana";
      const std::string doc = "doc-" + std::to_string(n);
      if (i % 2 == 0) {
        r.DocID = doc;
      } else {
        // Chunk ids are time-ordered UUIDs: take one of the document through an opening.
        auto first = store->OpenContext(ctx, {.DocID = doc, .CallerSubjectID = "ana"});
        if (!first.ok() || first->SurroundingChunks.empty()) continue;
        r.ChunkID = first->SurroundingChunks.back().ID;
      }
      auto t0 = std::chrono::steady_clock::now();
      auto got = store->OpenContext(ctx, r);
      ours.push_back(MsSince(t0));
      if (!got.ok()) {
        state.SkipWithError(got.error().text().c_str());
        return;
      }
      surrounding += static_cast<int64_t>(got->SurroundingChunks.size());
      t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(bare.run(doc));
      base.push_back(MsSince(t0));
    }
  }
  Percentiles o = Summarize(ours), b = Summarize(base);
  state.counters["openings"] = static_cast<double>(ours.size());
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_chunks_p95_ms"] = b.p95;
  state.counters["chunks_per_open"] =
      static_cast<double>(surrounding) / static_cast<double>(std::max<size_t>(ours.size(), 1));
  (void)store->Close();
}

// The bare expression: the entity's words quoted and joined with AND.
std::string bareExpr(const std::string& entity) {
  std::string e;
  size_t start = 0;
  while (start < entity.size()) {
    size_t sp = entity.find(' ', start);
    std::string w = entity.substr(start, sp == std::string::npos ? sp : sp - start);
    if (!w.empty()) e += (e.empty() ? "\"" : " AND \"") + w + "\"";
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return e;
}

void timelineBench(benchmark::State& state, const std::vector<std::string>& entities) {
  auto store = openStore(state);
  if (store == nullptr) return;
  bareDB bare(
      "SELECT c.doc_id, MIN(c.occurred_at) FROM chunks_fts JOIN search_chunks c ON c.rowid = "
      "chunks_fts.rowid WHERE chunks_fts MATCH ? GROUP BY c.doc_id");
  auto ctx = core::Context::Background();
  std::vector<double> ours, base;
  int64_t mentions = 0, bareDocs = 0;
  // The mean time of each of the timeline's steps, printed beside the totals.
  ls::TimelineStepTimes steps;
  for (auto _ : state) {
    for (int round = 0; round < kTimelineRounds; ++round) {
      for (const std::string& entity : entities) {
        ls::timelineStepTimesOfThisThread() = &steps;
        auto t0 = std::chrono::steady_clock::now();
        auto got = store->Timeline(ctx, {.Entity = entity, .CallerSubjectID = "ana"});
        ours.push_back(MsSince(t0));
        ls::timelineStepTimesOfThisThread() = nullptr;
        if (!got.ok()) {
          state.SkipWithError(got.error().text().c_str());
          return;
        }
        mentions += got->TotalMentions;
        t0 = std::chrono::steady_clock::now();
        bareDocs += bare.run(bareExpr(entity));
        base.push_back(MsSince(t0));
      }
    }
  }
  Percentiles o = Summarize(ours), b = Summarize(base);
  const double calls = static_cast<double>(std::max<size_t>(ours.size(), 1));
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_p50_ms"] = b.p50;
  state.counters["bare_p95_ms"] = b.p95;
  state.counters["p95_ratio"] = b.p95 > 0 ? o.p95 / b.p95 : 0;
  state.counters["mentions_per_call"] = static_cast<double>(mentions) / calls;
  state.counters["bare_docs_per_call"] = static_cast<double>(bareDocs) / calls;
  for (const auto& [step, ms] : steps.steps) {
    std::string name = "step_" + step + "_ms";
    std::replace(name.begin(), name.end(), ' ', '_');
    state.counters[name] = ms / calls;
  }
  (void)store->Close();
}

void BM_Timeline_Named1000(benchmark::State& state) { timelineBench(state, {"Dana Whitfield"}); }

void BM_Timeline_NameTable(benchmark::State& state) {
  timelineBench(
      state, {"Marta Lindqvist", "Rui Santos", "Piotr Kowalczyk", "Sofia Moreau", "Jonas Novak"});
}

}  // namespace

BENCHMARK(BM_OpenContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Timeline_Named1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Timeline_NameTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
