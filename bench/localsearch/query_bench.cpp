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
namespace core = tessaron::core;

constexpr int kDocs = 10'000;
constexpr int kChunksPerDoc = 10;
constexpr int kWordsPerChunk = 55;
constexpr int kVocabulary = 20'000;
constexpr int kRounds = 5;                                     // calls per question and contender
const core::Time kNow = core::FromUnixSeconds(1'781'524'800);  // 2026-06-15T12:00:00Z

const fs::path& workDir() {
  static const fs::path* dir = [] {
    const char* base = std::getenv("TESSARON_BENCH_DIR");
    auto* d = new fs::path(fs::path(base != nullptr ? base : "/var/tmp") /
                           ("localsearch-query-bench-" + std::to_string(getpid())));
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

// A reproducible corpus: a vocabulary of made-up words with Zipf-like frequencies (s = 1).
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
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

struct corpus {
  fs::path dbPath;
  fs::path textDir;
  fs::path recollConf;
  bool recollReady = false;
  std::vector<std::string> vocabulary;
};

std::string ymd(core::Time t) { return core::FormatRFC3339(t).substr(0, 10); }

// Builds the database through the store's own writes and the text files beside it.
const corpus& theCorpus() {
  static const corpus c = [] {
    corpus out;
    out.dbPath = workDir() / "index.sqlite";
    out.textDir = workDir() / "text";
    fs::create_directories(out.textDir);
    generator g;
    out.vocabulary = g.words();
    auto ctx = core::Context::Background();
    auto store = ls::OpenStore(
        ctx,
        {.DBPath = out.dbPath.string(), .TenantID = "acme", .SubjectID = "ana", .ACLEpoch = "e1"});
    if (!store.ok()) std::abort();
    if (!(*store)->UpsertSource(ctx, {"folder", "folder", "/home/ana", "Home"}).ok()) std::abort();
    if (!(*store)->UpsertSource(ctx, {"mail", "email", "", "Mail"}).ok()) std::abort();
    const int64_t start = core::UnixSeconds(core::FromUnixSeconds(1'546'300'800));  // 2019-01-01
    const int64_t span = core::UnixSeconds(kNow) - start;
    std::vector<ls::UpsertItem> batch;
    for (int n = 0; n < kDocs; ++n) {
      ls::UpsertItem item;
      ls::DocumentRecord& d = item.Document;
      d.ID = "doc-" + std::to_string(n);
      const bool mail = n % 3 == 0;
      d.SourceID = mail ? "mail" : "folder";
      d.DocKind = mail ? "email" : (n % 3 == 1 ? "document" : "pdf");
      d.ThreadKey = mail ? "thr-" + std::to_string(n / 12) : "";
      d.OccurredAt = core::FromUnixSeconds(start + (static_cast<int64_t>(n) * 7919) % span);
      std::string a = g.person(), b = g.person();
      d.Participants = {a, b};
      const std::string inv = "INV-" + std::to_string(10000 + n);
      const std::string prj = "PRJ-" + std::to_string(100 + n % 400);
      d.Title = (mail ? "Re: " : "") + g.word() + " " + g.word() + " " + prj;
      d.FileName = mail ? "" : d.Title + ".txt";
      d.EntityTokens = inv + " | " + prj + " | " + a + " | " + b + " | " + ymd(d.OccurredAt);
      // Mostly shared with the company, some private to the caller and some to others.
      d.VisibilityScope = n % 10 < 7 ? "company_shared" : "private";
      d.OwnerSubjectID = n % 10 == 9 ? "bob" : "ana";
      std::string fileText = d.Title + "\n";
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
        }
        ch.Body = body;
        fileText += body + "\n";
        item.Chunks.push_back(std::move(ch));
      }
      std::ofstream(out.textDir / (d.ID + ".txt")) << fileText;
      batch.push_back(std::move(item));
      if (batch.size() == 200) {
        if (!(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
        batch.clear();
      }
    }
    if (!batch.empty() && !(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
    if (!(*store)->Close().ok()) std::abort();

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

struct percentiles {
  double p50 = 0, p95 = 0;
};

percentiles summarize(std::vector<double> ms) {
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
        ours.push_back(msSince(t0));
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
        base.push_back(msSince(t0));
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
  percentiles o = summarize(ours), b = summarize(base);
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
      ms.push_back(msSince(t0));
    }
  }
  percentiles p = summarize(ms);
  state.counters["recollq_p50_ms"] = p.p50;
  state.counters["recollq_p95_ms"] = p.p95;
}

}  // namespace

BENCHMARK(BM_Query_OursVsBareFTS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Query_Recollq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
