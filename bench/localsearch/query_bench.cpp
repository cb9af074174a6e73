// Query of Store over a fixed table of questions, the cache wiped before each call, on two
// indexes of 100,000 chunks:
//   - generated: 10,000 documents of 10 chunks, words drawn from a Zipf distribution, people's
//     names, identifiers and dates (frequent words in most chunks: the hard case);
//   - real text: the machine's documentation (manual pages, /usr/share/doc, its PDF files
//     through pdftotext) written by real_text.py, every third document shaped as a mail.
// Compared in the same run against:
//   - the bare ranked top-k query "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ? ORDER
//     BY bm25(chunks_fts) LIMIT 30" on the same database, with the question's search tokens
//     quoted and joined as FTS5's implicit AND (a statement prepared once);
//   - recollq answering the same questions on the same text, written out as one text file per
//     document and indexed by recollindex beforehand (each answer is a process of its own, so
//     its figure includes the start of the program).
// Reported: p50 and p95 in milliseconds of each, the ratio of our p95 to the bare one, and
// where Query's time went: the mean milliseconds per call of each step (full-text channel and
// each of its cascade's expressions, entity and metadata channels, thread expansion, fusion,
// hits). TESSARON_BENCH_VERBOSE prints each question's times and steps on standard error.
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
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/query_channels.h"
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

// TESSARON_BENCH_KEEP names a folder that keeps both corpora (and recoll's index) between runs,
// for timing one change after another; without it they are built anew and removed at exit.
const char* keptDir() { return std::getenv("TESSARON_BENCH_KEEP"); }

const fs::path& workDir() {
  static const fs::path dir =
      keptDir() != nullptr ? fs::path(keptDir())
                           : bench::TempWorkDir("localsearch-query-bench-", bench::BenchBase());
  return dir;
}

struct corpus {
  fs::path dbPath;
  fs::path textDir;
  fs::path recollConf;
  bool recollReady = false;
  std::vector<ls::QueryRequest> questions;
};

// Whether a kept corpus is already there (its database and recoll's configuration).
bool alreadyKept(corpus& c, const fs::path& dir) {
  if (keptDir() == nullptr || !fs::exists(c.dbPath) || !fs::exists(dir / "recoll" / "recoll.conf"))
    return false;
  c.recollConf = dir / "recoll";
  c.recollReady = true;
  return true;
}

// Runs a program with its output discarded; whether it ended with status 0.
bool runQuiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  bool ok = false;
  if (posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&fa);
  return ok;
}

// recollindex over the corpus's text folder, in a configuration folder of its own.
void indexWithRecoll(corpus& c, const fs::path& dir) {
  c.recollConf = dir / "recoll";
  fs::create_directories(c.recollConf);
  std::ofstream(c.recollConf / "recoll.conf")
      << "topdirs = " << c.textDir.string() << "\nloglevel = 1\nidxflushmb = 50\n";
  c.recollReady = runQuiet({"recollindex", "-c", c.recollConf.string()});
}

ls::QueryRequest question(std::string q, std::string person = "", int fromYear = 0,
                          int toYear = 0) {
  ls::QueryRequest r;
  r.Query = std::move(q);
  r.Person = std::move(person);
  if (fromYear > 0) r.DateFrom = *core::ParseRFC3339(std::to_string(fromYear) + "-01-01T00:00:00Z");
  if (toYear > 0) r.DateTo = *core::ParseRFC3339(std::to_string(toYear) + "-12-31T23:59:59Z");
  r.CallerSubjectID = "ana";
  return r;
}

// The generated index, built through the store's own writes, and the text files beside it.
const corpus& generatedCorpus() {
  static const corpus c = [] {
    corpus out;
    const fs::path dir = workDir() / "generated";
    out.dbPath = dir / "index.sqlite";
    out.textDir = dir / "text";
    fs::create_directories(out.textDir);
    const bool kept = alreadyKept(out, dir);
    // Each document also as one text file, for recollindex.
    const std::vector<std::string> v =
        kept ? bench::WordGenerator().words()
             : bench::WriteCorpus(out.dbPath, {.onDocument = [&](const ls::UpsertItem& item) {
                                    std::string fileText = item.Document.Title + "\n";
                                    for (const ls::ChunkRecord& ch : item.Chunks)
                                      fileText += ch.Body + "\n";
                                    std::ofstream(out.textDir / (item.Document.ID + ".txt"))
                                        << fileText;
                                  }});
    if (!kept) indexWithRecoll(out, dir);

    auto add = [&](auto&&... a) { out.questions.push_back(question(a...)); };
    // Frequent, middling and rare words, alone and together.
    for (int i : {0, 3, 12, 40, 150, 600, 2500, 9000, 15000, 19000}) add(v[i]);
    for (int i = 0; i < 8; ++i) add(v[i * 7 + 1] + " " + v[i * 113 + 50]);
    for (int i = 0; i < 4; ++i)
      add(v[i * 11 + 2] + " " + v[i * 301 + 90] + " " + v[i * 1777 + 400]);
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
    return out;
  }();
  return c;
}

// The real-text index: real_text.py writes the documents (one JSON object a line), and they go
// in through the store's writes, one chunk per part, with times spread over seven years.
const corpus& realCorpus() {
  static const corpus c = [] {
    corpus out;
    const fs::path dir = workDir() / "real";
    out.dbPath = dir / "index.sqlite";
    out.textDir = dir / "text";
    fs::create_directories(out.textDir);
    const fs::path jsonl = dir / "docs.jsonl";
    if (!alreadyKept(out, dir)) {
      if (!runQuiet({"python3", LOCALSEARCH_BENCH_DIR "/real_text.py", jsonl.string(), "100000"})) {
        return out;
      }
      auto ctx = core::Context::Background();
      auto store = ls::OpenStore(ctx, {.DBPath = out.dbPath.string(),
                                       .TenantID = "acme",
                                       .SubjectID = "ana",
                                       .ACLEpoch = "e1"});
      if (!store.ok()) std::abort();
      if (!(*store)->UpsertSource(ctx, {"folder", "folder", "/usr/share", "Docs"}).ok())
        std::abort();
      if (!(*store)->UpsertSource(ctx, {"mail", "email", "", "Mail"}).ok()) std::abort();
      const int64_t start = 1'546'300'800;  // 2019-01-01
      const int64_t span = core::UnixSeconds(kNow) - start;
      std::ifstream in(jsonl);
      std::string line;
      std::vector<ls::UpsertItem> batch;
      int n = 0;
      while (std::getline(in, line)) {
        core::Json rec = core::Json::parse(line, nullptr, false);
        if (rec.is_discarded()) continue;
        ls::UpsertItem item;
        ls::DocumentRecord& d = item.Document;
        const bool mail = rec["kind"] == "email";
        d.ID = rec["id"].get<std::string>();
        d.SourceID = mail ? "mail" : "folder";
        d.DocKind = mail ? "email" : "document";
        d.Title = rec["title"].get<std::string>();
        d.FilePath = mail ? "" : rec["path"].get<std::string>();
        d.FileName = mail ? "" : fs::path(d.FilePath).filename().string();
        d.ThreadKey = mail ? "thr-" + std::to_string(n / 9) : "";
        d.OccurredAt = core::FromUnixSeconds(start + (static_cast<int64_t>(n) * 7919) % span);
        d.VisibilityScope = n % 10 < 7 ? "company_shared" : "private";
        d.OwnerSubjectID = n % 10 == 9 ? "bob" : "ana";
        std::string header;
        if (mail) {
          d.Participants.push_back(rec["from"].get<std::string>());
          for (const auto& to : rec["to"]) d.Participants.push_back(to.get<std::string>());
          header = "From: " + d.Participants[0] + " To: " + d.Participants[1];
        }
        d.EntityTokens = d.Title;
        for (const std::string& p : d.Participants) d.EntityTokens += " | " + p;
        std::string fileText = d.Title + "\n";
        for (const auto& part : rec["chunks"]) {
          ls::ChunkRecord ch;
          ch.ChunkKind = mail ? "email_body" : "text_section";
          ch.Title = d.Title;
          ch.ContextHeader = header;
          ch.Body = part.get<std::string>();
          fileText += ch.Body + "\n";
          item.Chunks.push_back(std::move(ch));
        }
        std::ofstream(out.textDir / (d.ID + ".txt")) << fileText;
        batch.push_back(std::move(item));
        ++n;
        if (batch.size() == 100) {
          if (!(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
          batch.clear();
        }
      }
      if (!batch.empty() && !(*store)->UpsertBatch(ctx, std::move(batch)).ok()) std::abort();
      if (!(*store)->Close().ok()) std::abort();
      indexWithRecoll(out, dir);
    }

    auto add = [&](auto&&... a) { out.questions.push_back(question(a...)); };
    // Frequent words of documentation, alone and together.
    for (const char* q : {"file", "option", "default", "version", "command", "system", "use",
                          "value", "error", "list"})
      add(q);
    for (const char* q : {"file option", "default value", "command line", "error message",
                          "configuration file", "new version", "system call", "list of files"})
      add(q);
    for (const char* q : {"return value of the function", "set the default option",
                          "bug fix release notes", "the command line options"})
      add(q);
    // Middling and rare words, and names of programs.
    for (const char* q :
         {"bzip2", "kerberos", "unicode normalization", "gzip compression level", "sqlite", "utf-8",
          "ipv6 address", "locale", "signal handler", "timezone", "checksum", "symlink"})
      add(q);
    // Identifiers, misspellings and prefixes.
    for (const char* q :
         {"rfc2822", "iso8859", "x86_64", "compresion", "configuraton", "recursiv", "Kowalczyk"})
      add(q);
    // Mail: people and dates.
    add("release", "Marta Lindqvist");
    add("file", "Rui Santos");
    add("", "Piotr Kowalczyk");
    add("option", "", 2021, 2021);
    add("version", "", 2024, 0);
    add("changes 2022");
    add("what happened in 2019");
    add("what is the");
    add("zzqx");
    return out;
  }();
  return c;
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

void queryVsBare(benchmark::State& state, const corpus& c) {
  const std::vector<ls::QueryRequest>& qs = c.questions;
  if (qs.empty()) {
    state.SkipWithError("the corpus could not be built");
    return;
  }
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
  ls::QueryStepTimes total;
  std::map<std::string, double> ftsSteps;
  for (auto _ : state) {
    ours.clear();
    base.clear();
    for (int round = 0; round < kRounds; ++round) {
      for (const ls::QueryRequest& q : qs) {
        (*store)->WipeRAM();
        ls::QueryStepTimes steps;
        ls::queryStepTimesOfThisThread() = &steps;
        auto t0 = std::chrono::steady_clock::now();
        auto resp = (*store)->Query(ctx, q);
        ours.push_back(MsSince(t0));
        ls::queryStepTimesOfThisThread() = nullptr;
        if (!resp.ok()) {
          state.SkipWithError(resp.error().text().c_str());
          return;
        }
        hits += static_cast<int64_t>(resp->Hits->size());
        total.ftsMs += steps.ftsMs;
        total.entityMs += steps.entityMs;
        total.metadataMs += steps.metadataMs;
        total.expandMs += steps.expandMs;
        total.fuseMs += steps.fuseMs;
        total.hitsMs += steps.hitsMs;
        for (const auto& [name, ms] : steps.ftsSteps) ftsSteps[name] += ms;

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
          std::string cascade;
          for (const auto& [name, ms] : steps.ftsSteps) {
            char one[64];
            std::snprintf(one, sizeof one, " %s=%.1f", name.c_str(), ms);
            cascade += one;
          }
          std::fprintf(stderr,
                       "%8.2f ms  %8.2f ms  %-36s person=%-16s fts=%.1f [%s ] entity=%.1f "
                       "meta=%.1f expand=%.1f fuse=%.1f hits=%.1f\n",
                       ours.back(), base.back(), q.Query.c_str(), q.Person.c_str(), steps.ftsMs,
                       cascade.c_str(), steps.entityMs, steps.metadataMs, steps.expandMs,
                       steps.fuseMs, steps.hitsMs);
        }
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(bare);
  (void)(*store)->Close();
  Percentiles o = Summarize(ours), b = Summarize(base);
  const double calls = static_cast<double>(ours.size());
  state.counters["questions"] = static_cast<double>(qs.size());
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_p50_ms"] = b.p50;
  state.counters["bare_p95_ms"] = b.p95;
  state.counters["p95_ratio"] = b.p95 > 0 ? o.p95 / b.p95 : 0;
  state.counters["hits_per_call"] = static_cast<double>(hits) / calls;
  state.counters["step_fts_ms"] = total.ftsMs / calls;
  state.counters["step_entity_ms"] = total.entityMs / calls;
  state.counters["step_metadata_ms"] = total.metadataMs / calls;
  state.counters["step_expand_ms"] = total.expandMs / calls;
  state.counters["step_fuse_ms"] = total.fuseMs / calls;
  state.counters["step_hits_ms"] = total.hitsMs / calls;
  for (const auto& [name, ms] : ftsSteps) state.counters["fts_" + name + "_ms"] = ms / calls;
}

void BM_Query_Generated_OursVsBareFTS(benchmark::State& state) {
  queryVsBare(state, generatedCorpus());
}
void BM_Query_RealText_OursVsBareFTS(benchmark::State& state) { queryVsBare(state, realCorpus()); }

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

void recollqBench(benchmark::State& state, const corpus& c) {
  if (!c.recollReady) {
    state.SkipWithError("recollindex failed or is not installed (scripts/bench installs it)");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (const ls::QueryRequest& q : c.questions) {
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

void BM_Query_Generated_Recollq(benchmark::State& state) { recollqBench(state, generatedCorpus()); }
void BM_Query_RealText_Recollq(benchmark::State& state) { recollqBench(state, realCorpus()); }

}  // namespace

BENCHMARK(BM_Query_Generated_OursVsBareFTS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_Generated_Recollq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Query_RealText_OursVsBareFTS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_RealText_Recollq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
