// OpenContext and Timeline of Store on a generated index of 100,000 chunks (10,000 documents of
// 10 chunks: words drawn from a Zipf distribution, people's names, identifiers and dates; every
// fifteenth document an attachment of the mail before it). One person, Dana Whitfield, is named in
// exactly 1,000 documents, a few of them farewells and welcomes.
//   - OpenContext: 2,000 openings by chunk id and by document id, p50 and p95, beside the bare
//     read of the same document's first 500 chunks by id on the same database;
//   - Timeline of Dana Whitfield and of names of the name table, p50 and p95, against the bare
//     full-text AND query of the same terms grouped by document ("SELECT c.doc_id,
//     MIN(c.occurred_at) FROM chunks_fts JOIN search_chunks c … WHERE chunks_fts MATCH ? GROUP BY
//     c.doc_id", prepared once) in the same run; the ratio of our p95 to the bare one.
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

#include "core/context.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace core = tessaron::core;

constexpr int kDocs = 10'000;
constexpr int kChunksPerDoc = 10;
constexpr int kWordsPerChunk = 55;
constexpr int kVocabulary = 20'000;
constexpr int kOpenings = 2'000;
constexpr int kTimelineRounds = 20;
const core::Time kNow = core::FromUnixSeconds(1'781'524'800);  // 2026-06-15T12:00:00Z

const fs::path& workDir() {
  static const fs::path* dir = [] {
    const char* base = std::getenv("TESSARON_BENCH_DIR");
    auto* d = new fs::path(fs::path(base != nullptr ? base : "/var/tmp") /
                           ("localsearch-open-bench-" + std::to_string(getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

const char* const kFirst[] = {"Marta", "Rui",   "Ana",    "Piotr", "Ingrid", "Tomasz",
                              "Lucia", "Oskar", "Amelie", "Jonas", "Sofia",  "Mateo"};
const char* const kLast[] = {"Lindqvist", "Santos",   "Duarte",   "Kowalczyk", "Bergstrom",
                             "Novak",     "Ferreira", "Hartmann", "Moreau",    "Castillo"};

// A reproducible corpus: made-up words with Zipf-like frequencies (s = 1).
class generator {
 public:
  generator() : rng_(20260615) {
    static const char* const syl[] = {"ka",  "lo", "mi",  "ren", "tu", "sa",  "vel",
                                      "dor", "in", "que", "pa",  "zu", "mor", "te",
                                      "li",  "an", "bri", "sto", "el", "um"};
    for (int i = 0; i < kVocabulary; ++i) {
      std::string w;
      int n = 2 + (i % 3);
      for (int k = 0, x = i; k < n; ++k, x /= 20) w += syl[(x + k * 7) % 20];
      if (i >= 400) w += syl[(i / 400) % 20];
      words_.push_back(w);
    }
    double sum = 0;
    for (int i = 0; i < kVocabulary; ++i) {
      sum += 1.0 / (i + 1);
      cdf_.push_back(sum);
    }
    for (double& c : cdf_) c /= sum;
  }
  const std::string& word() {
    double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    size_t i = std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin();
    return words_[std::min(i, words_.size() - 1)];
  }
  std::string person() {
    return std::string(kFirst[pick(std::size(kFirst))]) + " " + kLast[pick(std::size(kLast))];
  }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

std::string ymd(core::Time t) { return core::FormatRFC3339(t).substr(0, 10); }

const fs::path& theIndex() {
  static const fs::path path = [] {
    fs::path p = workDir() / "index.sqlite";
    generator g;
    auto ctx = core::Context::Background();
    auto store = ls::OpenStore(
        ctx, {.DBPath = p.string(), .TenantID = "acme", .SubjectID = "ana", .ACLEpoch = "e1"});
    if (!store.ok()) std::abort();
    if (!(*store)->UpsertSource(ctx, {"folder", "folder", "/home/ana", "Home"}).ok()) std::abort();
    if (!(*store)->UpsertSource(ctx, {"mail", "email", "", "Mail"}).ok()) std::abort();
    const int64_t start = 1'546'300'800;  // 2019-01-01
    const int64_t span = core::UnixSeconds(kNow) - start;
    std::vector<ls::UpsertItem> batch;
    for (int n = 0; n < kDocs; ++n) {
      ls::UpsertItem item;
      ls::DocumentRecord& d = item.Document;
      d.ID = "doc-" + std::to_string(n);
      const bool attachment = n % 15 == 1;
      const bool mail = !attachment && n % 3 == 0;
      d.SourceID = mail || attachment ? "mail" : "folder";
      d.DocKind = attachment ? "attachment" : mail ? "email" : (n % 3 == 1 ? "document" : "pdf");
      if (attachment) d.ParentDocID = "doc-" + std::to_string(n - 1);
      d.ThreadKey = mail || attachment ? "thr-" + std::to_string(n / 12) : "";
      d.OccurredAt = core::FromUnixSeconds(start + (static_cast<int64_t>(n) * 7919) % span);
      const bool dana = n % 10 == 7;
      std::string a = g.person(), b = dana ? "Dana Whitfield" : g.person();
      d.Participants = {a, b};
      const std::string inv = "INV-" + std::to_string(10000 + n);
      const std::string prj = "PRJ-" + std::to_string(100 + n % 400);
      d.Title = (mail ? "Re: " : "") + g.word() + " " + g.word() + " " + prj;
      if (dana && n % 200 == 7) d.Title = "Farewell " + d.Title;
      d.FileName = mail ? "" : d.Title + (attachment ? ".pdf" : ".txt");
      d.BlobSHA256 = attachment ? "sha-" + std::to_string(n) : "";
      d.EntityTokens = inv + " | " + prj + " | " + a + " | " + b + " | " + ymd(d.OccurredAt);
      d.VisibilityScope = n % 10 < 7 ? "company_shared" : "private";
      d.OwnerSubjectID = n % 10 == 9 ? "bob" : "ana";
      for (int k = 0; k < kChunksPerDoc; ++k) {
        ls::ChunkRecord ch;
        ch.ChunkKind = "text_section";
        ch.Title = d.Title;
        std::string body;
        for (int w = 0; w < kWordsPerChunk; ++w) {
          body += g.word();
          body += ' ';
          if (w == 20 && k % 3 == 0) body += (k % 2 ? a : b) + " ";
          if (w == 30 && k == 1) body += inv + " ";
          if (w == 40 && k == 2) body += ymd(d.OccurredAt) + " ";
          if (dana && w == 45 && k == 4) {
            body += n % 200 == 7   ? "her last day is " + ymd(d.OccurredAt) + " "
                    : n % 90 == 17 ? "welcome to the team "
                                   : "";
          }
        }
        ch.Body = body;
        item.Chunks.push_back(std::move(ch));
      }
      batch.push_back(std::move(item));
      if (batch.size() == 200) {
        if (!(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
        batch.clear();
      }
    }
    if (!batch.empty() && !(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
    if (!(*store)->Close().ok()) std::abort();
    return p;
  }();
  return path;
}

struct percentiles {
  double p50 = 0, p95 = 0;
};

percentiles summarize(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size()))) - 1;
    return ms[std::min(i, ms.size() - 1)];
  };
  return {at(0.50), at(0.95)};
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
      int n = static_cast<int>(rng() % kDocs);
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
      ours.push_back(msSince(t0));
      if (!got.ok()) {
        state.SkipWithError(got.error().text().c_str());
        return;
      }
      surrounding += static_cast<int64_t>(got->SurroundingChunks.size());
      t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(bare.run(doc));
      base.push_back(msSince(t0));
    }
  }
  percentiles o = summarize(ours), b = summarize(base);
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
  for (auto _ : state) {
    for (int round = 0; round < kTimelineRounds; ++round) {
      for (const std::string& entity : entities) {
        auto t0 = std::chrono::steady_clock::now();
        auto got = store->Timeline(ctx, {.Entity = entity, .CallerSubjectID = "ana"});
        ours.push_back(msSince(t0));
        if (!got.ok()) {
          state.SkipWithError(got.error().text().c_str());
          return;
        }
        mentions += got->TotalMentions;
        t0 = std::chrono::steady_clock::now();
        bareDocs += bare.run(bareExpr(entity));
        base.push_back(msSince(t0));
      }
    }
  }
  percentiles o = summarize(ours), b = summarize(base);
  const double calls = static_cast<double>(std::max<size_t>(ours.size(), 1));
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_p50_ms"] = b.p50;
  state.counters["bare_p95_ms"] = b.p95;
  state.counters["p95_ratio"] = b.p95 > 0 ? o.p95 / b.p95 : 0;
  state.counters["mentions_per_call"] = static_cast<double>(mentions) / calls;
  state.counters["bare_docs_per_call"] = static_cast<double>(bareDocs) / calls;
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
