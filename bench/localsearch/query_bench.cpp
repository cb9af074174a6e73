// Query of Store on a generated index of 100,000 chunks (10,000 documents of 10 chunks: words
// drawn from a Zipf distribution, people's names, identifiers and dates), over a fixed table of
// questions (words, identifiers, misspelled names, person and date filters), the cache wiped
// before each call. Compared in the same run against:
//   - the bare full-text query "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ? ORDER BY
//     bm25(chunks_fts) LIMIT 30" on the same database, with the question's search tokens quoted
//     and joined as FTS5's implicit AND (a statement prepared once);
//   - recollq answering the same questions on the same text, written out as one text file per
//     document and indexed by recollindex beforehand (each answer is a process of its own, so
//     its figure includes the start of the program).
// Reported: p50 and p95 in milliseconds of each, and the ratio of our p95 to the bare one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace bench = tessaron::localsearch::bench;
namespace core = tessaron::core;

using bench::MsSince;
using bench::Percentiles;
using bench::Summarize;

constexpr int kRounds = 5;  // calls per question and contender
const core::Time kNow = bench::kCorpusNow;

const fs::path& workDir() {
  static const fs::path dir = bench::TempWorkDir("localsearch-query-bench-", bench::BenchBase());
  return dir;
}

struct corpus {
  fs::path dbPath;
  fs::path textDir;
  fs::path recollConf;
  bool recollReady = false;
  std::vector<std::string> vocabulary;
};

// Builds the database through the store's own writes and the text files beside it.
const corpus& theCorpus() {
  static const corpus c = [] {
    corpus out;
    out.dbPath = workDir() / "index.sqlite";
    out.textDir = workDir() / "text";
    fs::create_directories(out.textDir);
    // Each document also as one text file, for recollindex.
    out.vocabulary = bench::WriteCorpus(out.dbPath, {.onDocument = [&](const ls::UpsertItem& item) {
                                          std::string fileText = item.Document.Title + "\n";
                                          for (const ls::ChunkRecord& ch : item.Chunks)
                                            fileText += ch.Body + "\n";
                                          std::ofstream(out.textDir / (item.Document.ID + ".txt"))
                                              << fileText;
                                        }});

    // recollindex over the same text, in a configuration folder of its own.
    out.recollConf = workDir() / "recoll";
    fs::create_directories(out.recollConf);
    std::ofstream(out.recollConf / "recoll.conf")
        << "topdirs = " << out.textDir.string() << "\nloglevel = 1\nidxflushmb = 50\n";
    std::vector<std::string> argv = {"recollindex", "-c", out.recollConf.string()};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "recollindex", &fa, nullptr, args.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      out.recollReady = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&fa);
    return out;
  }();
  return c;
}

// The fixed table of questions.
std::vector<ls::QueryRequest> questions() {
  const corpus& c = theCorpus();
  const auto& v = c.vocabulary;
  std::vector<ls::QueryRequest> qs;
  auto add = [&](std::string q, std::string person = "", int fromYear = 0, int toYear = 0) {
    ls::QueryRequest r;
    r.Query = std::move(q);
    r.Person = std::move(person);
    if (fromYear > 0) {
      r.DateFrom = *core::ParseRFC3339(std::to_string(fromYear) + "-01-01T00:00:00Z");
    }
    if (toYear > 0) r.DateTo = *core::ParseRFC3339(std::to_string(toYear) + "-12-31T23:59:59Z");
    r.CallerSubjectID = "ana";
    qs.push_back(std::move(r));
  };
  // Frequent, middling and rare words, alone and together.
  for (int i : {0, 3, 12, 40, 150, 600, 2500, 9000, 15000, 19000}) add(v[i]);
  for (int i = 0; i < 8; ++i) add(v[i * 7 + 1] + " " + v[i * 113 + 50]);
  for (int i = 0; i < 4; ++i) add(v[i * 11 + 2] + " " + v[i * 301 + 90] + " " + v[i * 1777 + 400]);
  // Identifiers.
  for (int n : {17, 4242, 9999}) add("invoice INV-" + std::to_string(10000 + n));
  add("PRJ-123 status");
  add("PRJ-377");
  // Names, exact and misspelled.
  add("Kowalczyk contract");
  add("Kowalcyk");
  add("Lindqvsit");
  add("Bergstrom notes");
  add("Hartman");
  add("Ferriera " + v[5]);
  // Person filters.
  add(v[2], "Marta Lindqvist");
  add(v[30] + " " + v[300], "Rui Santos");
  add("", "Piotr Kowalczyk");
  add("", "Ingrid");
  add(v[9], "Tomasz Novak");
  // Date filters and years.
  add(v[1], "", 2021, 2021);
  add(v[20] + " " + v[200], "", 2024, 0);
  add("", "", 2025, 2026);
  add(v[4] + " 2022");
  add(v[6] + " 2020 2021");
  add("what happened in 2019");
  add(v[60] + " last year");
  // Stop words only, and a question that matches nothing.
  add("what is the");
  add("zzqx");
  add(v[700] + " zzqx");
  add(v[3] + " " + v[33] + " " + v[333] + " " + v[3333]);
  add(v[8] + " " + v[80]);
  add(v[10] + " INV-" + std::to_string(10000 + 777));
  return qs;
}

std::string bareExpr(const ls::QueryRequest& r) {
  std::string e;
  for (const std::string& t : ls::extractSearchTokens(r.Query, r.Person)) {
    std::string term = ls::sanitizeFTSTerm(t);
    if (term.empty()) continue;
    if (!e.empty()) e += ' ';
    e += "\"" + term + "\"";
  }
  return e;
}

void BM_Query_OursVsBareFTS(benchmark::State& state) {
  const corpus& c = theCorpus();
  const std::vector<ls::QueryRequest> qs = questions();
  auto ctx = core::Context::Background();
  auto store = ls::OpenStore(ctx, {.DBPath = c.dbPath.string(),
                                   .TenantID = "acme",
                                   .SubjectID = "ana",
                                   .ACLEpoch = "e1",
                                   .NowFn = [] { return kNow; }});
  if (!store.ok()) {
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  sqlite3* bare = nullptr;
  if (sqlite3_open_v2(c.dbPath.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("open bare connection");
    return;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(bare,
                     "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ? ORDER BY "
                     "bm25(chunks_fts) LIMIT 30",
                     -1, &st, nullptr);
  std::vector<double> ours, base;
  // TESSARON_BENCH_VERBOSE: each question's last timings on standard error.
  const bool verbose = std::getenv("TESSARON_BENCH_VERBOSE") != nullptr;
  int64_t hits = 0;
  for (auto _ : state) {
    ours.clear();
    base.clear();
    for (int round = 0; round < kRounds; ++round) {
      for (const ls::QueryRequest& q : qs) {
        (*store)->WipeRAM();
        auto t0 = std::chrono::steady_clock::now();
        auto resp = (*store)->Query(ctx, q);
        ours.push_back(MsSince(t0));
        if (!resp.ok()) {
          state.SkipWithError(resp.error().text().c_str());
          return;
        }
        hits += static_cast<int64_t>(resp->Hits->size());

        const std::string expr = bareExpr(q);
        t0 = std::chrono::steady_clock::now();
        if (!expr.empty()) {
          sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
          while (sqlite3_step(st) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
          sqlite3_reset(st);
        }
        base.push_back(MsSince(t0));
        if (verbose && round == kRounds - 1) {
          std::fprintf(stderr, "%8.2f ms  %8.2f ms  %-40s person=%s\n", ours.back(), base.back(),
                       q.Query.c_str(), q.Person.c_str());
        }
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(bare);
  (void)(*store)->Close();
  Percentiles o = Summarize(ours), b = Summarize(base);
  state.counters["questions"] = static_cast<double>(qs.size());
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_p50_ms"] = b.p50;
  state.counters["bare_p95_ms"] = b.p95;
  state.counters["p95_ratio"] = b.p95 > 0 ? o.p95 / b.p95 : 0;
  state.counters["hits_per_call"] = static_cast<double>(hits) / static_cast<double>(ours.size());
}

// Runs recollq for one question, its output discarded.
bool recollq(const fs::path& conf, const std::string& query) {
  std::vector<std::string> argv = {"recollq", "-c", conf.string(), "-n", "30", "-b", query};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "recollq", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

void BM_Query_Recollq(benchmark::State& state) {
  const corpus& c = theCorpus();
  if (!c.recollReady) {
    state.SkipWithError("recollindex failed or is not installed (scripts/bench installs it)");
    return;
  }
  const std::vector<ls::QueryRequest> qs = questions();
  std::vector<double> ms;
  for (auto _ : state) {
    for (const ls::QueryRequest& q : qs) {
      std::string text = q.Query + (q.Person.empty() ? "" : " " + q.Person);
      if (core::TrimSpace(text).empty()) continue;
      auto t0 = std::chrono::steady_clock::now();
      if (!recollq(c.recollConf, text)) {
        state.SkipWithError("recollq failed");
        return;
      }
      ms.push_back(MsSince(t0));
    }
  }
  Percentiles p = Summarize(ms);
  state.counters["recollq_p50_ms"] = p.p50;
  state.counters["recollq_p95_ms"] = p.p95;
}

}  // namespace

BENCHMARK(BM_Query_OursVsBareFTS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Query_Recollq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
