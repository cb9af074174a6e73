// Query of Store over a fixed table of questions, the cache wiped before each call, on two
// indexes of 100,000 chunks and a small one:
//   - generated: 10,000 documents of 10 chunks, words drawn from a Zipf distribution, people's
//     names, identifiers and dates (frequent words in most chunks: the hard case);
//   - real text: the machine's documentation (manual pages, /usr/share/doc, its PDF files
//     through pdftotext) written by real_text.py, every third document shaped as a mail;
//   - small: the real text's first 2,000 documents of five chunks at most, with the entity
//     tokens the indexer would extract from them, and a generated
//     index of 2,000 documents of ten chunks, where a fixed cost of each question shows
//     (search as you type pays it on every key); the answers' own elapsed_ms is reported
//     beside the clock's.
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
// hits). TESSARON_BENCH_VERBOSE prints each question's times and steps on standard error;
// TESSARON_BENCH_ONLY=TEXT asks only the questions that contain TEXT; TESSARON_BENCH_ROUNDS
// sets the calls per question and contender (5). The Answers benchmarks write every answer to
// the file TESSARON_BENCH_ANSWERS names, for comparing two builds' answers.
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
#include "frontend/desktop/extract/extract.h"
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

// Calls per question and contender.
int rounds() {
  const char* given = std::getenv("TESSARON_BENCH_ROUNDS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 5;
}
const core::Time kNow = bench::kCorpusNow;

// The corpus's index as its owner reads it, at the corpus's time.
core::Result<std::unique_ptr<ls::Store>> openCorpusStore(const core::Context& ctx,
                                                         const std::filesystem::path& db) {
  return ls::OpenStore(ctx, {.DBPath = db.string(),
                             .TenantID = "acme",
                             .SubjectID = "ana",
                             .ACLEpoch = "e1",
                             .NowFn = [] { return kNow; }});
}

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

void addGeneratedQuestions(corpus& out, const std::vector<std::string>& v);

// A generated index of the given number of documents, built through the store's own writes,
// and the text files beside it.
corpus generatedIndex(const std::string& name, int documents) {
  corpus out;
  const fs::path dir = workDir() / name;
  out.dbPath = dir / "index.sqlite";
  out.textDir = dir / "text";
  fs::create_directories(out.textDir);
  const bool kept = alreadyKept(out, dir);
  // Each document also as one text file, for recollindex.
  const std::vector<std::string> v =
      kept ? bench::WordGenerator().words()
           : bench::WriteCorpus(out.dbPath,
                                {.onDocument =
                                     [&](const ls::UpsertItem& item) {
                                       std::string fileText = item.Document.Title + "\n";
                                       for (const ls::ChunkRecord& ch : item.Chunks)
                                         fileText += ch.Body + "\n";
                                       std::ofstream(out.textDir / (item.Document.ID + ".txt"))
                                           << fileText;
                                     },
                                 .documents = documents});
  if (!kept) indexWithRecoll(out, dir);
  addGeneratedQuestions(out, v);
  return out;
}

const corpus& generatedCorpus() {
  static const corpus c = generatedIndex("generated", bench::kCorpusDocs);
  return c;
}

// The small generated index: 2,000 documents of ten chunks.
const corpus& smallGeneratedCorpus() {
  static const corpus c = generatedIndex("small-generated", 2000);
  return c;
}

// The generated questions, over the vocabulary v the corpus was drawn from.
void addGeneratedQuestions(corpus& out, const std::vector<std::string>& v) {
  auto add = [&](auto&&... a) { out.questions.push_back(question(a...)); };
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
}

// The documents of real_text.py (one JSON object a line), written through the store's own
// writes, one chunk per part, with times spread over seven years; at most maxDocs of them (all
// when 0), each with at most maxChunks chunks (all when 0). A document's entity tokens are its
// title and participants, or with extractEntities what the indexer would extract from it (the
// names, identifiers, addresses and dates of its name and first text). Each document also goes
// out as a text file for recollindex.
bool writeRealIndex(const fs::path& jsonl, const corpus& out, size_t maxDocs, size_t maxChunks,
                    bool extractEntities) {
  auto ctx = core::Context::Background();
  auto store = ls::OpenStore(
      ctx,
      {.DBPath = out.dbPath.string(), .TenantID = "acme", .SubjectID = "ana", .ACLEpoch = "e1"});
  if (!store.ok()) return false;
  if (!(*store)->UpsertSource(ctx, {"folder", "folder", "/usr/share", "Docs"}).ok()) return false;
  if (!(*store)->UpsertSource(ctx, {"mail", "email", "", "Mail"}).ok()) return false;
  const int64_t start = 1'546'300'800;  // 2019-01-01
  const int64_t span = core::UnixSeconds(kNow) - start;
  std::ifstream in(jsonl);
  std::string line;
  std::vector<ls::UpsertItem> batch;
  size_t n = 0;
  while ((maxDocs == 0 || n < maxDocs) && std::getline(in, line)) {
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
    std::string entityText = mail ? d.Title + " " + header : d.FileName;
    for (const auto& part : rec["chunks"]) {
      if (maxChunks != 0 && item.Chunks.size() == maxChunks) break;
      ls::ChunkRecord ch;
      ch.ChunkKind = mail ? "email_body" : "text_section";
      ch.Title = d.Title;
      ch.ContextHeader = header;
      ch.Body = part.get<std::string>();
      fileText += ch.Body + "\n";
      entityText += " " + ch.Body;
      item.Chunks.push_back(std::move(ch));
    }
    if (extractEntities) d.EntityTokens = tessaron::extract::ExtractEntityTokens(entityText);
    std::ofstream(out.textDir / (d.ID + ".txt")) << fileText;
    batch.push_back(std::move(item));
    ++n;
    if (batch.size() == 100) {
      if (!(*store)->UpsertBatch(ctx, std::move(batch)).ok()) return false;
      batch.clear();
    }
  }
  if (!batch.empty() && !(*store)->UpsertBatch(ctx, std::move(batch)).ok()) return false;
  return (*store)->Close().ok();
}

// The real text's documents, written once by real_text.py and shared by the real indexes.
const fs::path& realDocs() {
  static const fs::path jsonl = [] {
    fs::path p = workDir() / "real-docs.jsonl";
    if (!fs::exists(p) &&
        !runQuiet({"python3", LOCALSEARCH_BENCH_DIR "/real_text.py", p.string(), "100000"})) {
      fs::remove(p);
    }
    return p;
  }();
  return jsonl;
}

// The real-text questions of both real indexes.
void addRealQuestions(corpus& out) {
  auto add = [&](auto&&... a) { out.questions.push_back(question(a...)); };
  // Frequent words of documentation, alone and together.
  for (const char* q : {"file", "option", "default", "version", "command", "system", "use", "value",
                        "error", "list"})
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
}

// An index of the real text's documents, built once (kept with TESSARON_BENCH_KEEP).
corpus realIndex(const std::string& name, size_t maxDocs, size_t maxChunks, bool extractEntities) {
  corpus out;
  const fs::path dir = workDir() / name;
  out.dbPath = dir / "index.sqlite";
  out.textDir = dir / "text";
  fs::create_directories(out.textDir);
  if (!alreadyKept(out, dir)) {
    if (!fs::exists(realDocs()) ||
        !writeRealIndex(realDocs(), out, maxDocs, maxChunks, extractEntities))
      return out;
    indexWithRecoll(out, dir);
  }
  addRealQuestions(out);
  return out;
}

// The real-text index of 100,000 chunks.
const corpus& realCorpus() {
  static const corpus c = realIndex("real", 0, 0, false);
  return c;
}

// A small index, where a fixed cost of a question shows: the real text's first 2,000
// documents, each cut to its first five chunks, with the entity tokens the indexer extracts.
const corpus& smallCorpus() {
  static const corpus c = realIndex("small", 2000, 5, true);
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
  // TESSARON_BENCH_ONLY keeps the questions it is part of, for profiling a few by hand.
  std::vector<ls::QueryRequest> qs = c.questions;
  if (const char* only = std::getenv("TESSARON_BENCH_ONLY"); only != nullptr) {
    std::erase_if(qs, [&](const ls::QueryRequest& q) {
      return (q.Query + " " + q.Person).find(only) == std::string::npos;
    });
  }
  if (qs.empty()) {
    state.SkipWithError("the corpus could not be built");
    return;
  }
  auto ctx = core::Context::Background();
  auto store = openCorpusStore(ctx, c.dbPath);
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
  std::vector<double> ours, base, elapsed;
  // TESSARON_BENCH_VERBOSE: each question's last timings on standard error.
  const bool verbose = std::getenv("TESSARON_BENCH_VERBOSE") != nullptr;
  int64_t hits = 0;
  ls::QueryStepTimes total;
  std::map<std::string, double> ftsSteps, entitySteps;
  for (auto _ : state) {
    ours.clear();
    base.clear();
    elapsed.clear();
    const int kRounds = rounds();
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
        elapsed.push_back(static_cast<double>(resp->ElapsedMs));
        total.ftsMs += steps.ftsMs;
        total.entityMs += steps.entityMs;
        total.metadataMs += steps.metadataMs;
        total.expandMs += steps.expandMs;
        total.fuseMs += steps.fuseMs;
        total.hitsMs += steps.hitsMs;
        for (const auto& [name, ms] : steps.ftsSteps) ftsSteps[name] += ms;
        for (const auto& [name, ms] : steps.entitySteps) entitySteps[name] += ms;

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
          auto listed = [](const std::vector<std::pair<std::string, double>>& list) {
            std::string out;
            for (const auto& [name, ms] : list) {
              char one[64];
              std::snprintf(one, sizeof one, " %s=%.1f", name.c_str(), ms);
              out += one;
            }
            return out;
          };
          const std::string cascade = listed(steps.ftsSteps);
          const std::string entity = listed(steps.entitySteps);
          std::fprintf(stderr,
                       "%8.2f ms  %8.2f ms  %-36s person=%-16s fts=%.1f [%s ] entity=%.1f [%s ] "
                       "meta=%.1f expand=%.1f fuse=%.1f hits=%.1f\n",
                       ours.back(), base.back(), q.Query.c_str(), q.Person.c_str(), steps.ftsMs,
                       cascade.c_str(), steps.entityMs, entity.c_str(), steps.metadataMs,
                       steps.expandMs, steps.fuseMs, steps.hitsMs);
        }
      }
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(bare);
  (void)(*store)->Close();
  Percentiles o = Summarize(ours), b = Summarize(base), e = Summarize(elapsed);
  const double calls = static_cast<double>(ours.size());
  state.counters["questions"] = static_cast<double>(qs.size());
  state.counters["ours_p50_ms"] = o.p50;
  state.counters["ours_p95_ms"] = o.p95;
  state.counters["bare_p50_ms"] = b.p50;
  state.counters["bare_p95_ms"] = b.p95;
  state.counters["p95_ratio"] = b.p95 > 0 ? o.p95 / b.p95 : 0;
  // The answer's own elapsed_ms, in whole milliseconds as the answer gives it.
  state.counters["elapsed_ms_p95"] = e.p95;
  state.counters["elapsed_p95_ratio"] = b.p95 > 0 ? e.p95 / b.p95 : 0;
  state.counters["hits_per_call"] = static_cast<double>(hits) / calls;
  state.counters["step_fts_ms"] = total.ftsMs / calls;
  state.counters["step_entity_ms"] = total.entityMs / calls;
  state.counters["step_metadata_ms"] = total.metadataMs / calls;
  state.counters["step_expand_ms"] = total.expandMs / calls;
  state.counters["step_fuse_ms"] = total.fuseMs / calls;
  state.counters["step_hits_ms"] = total.hitsMs / calls;
  for (const auto& [name, ms] : ftsSteps) state.counters["fts_" + name + "_ms"] = ms / calls;
  for (const auto& [name, ms] : entitySteps) {
    state.counters["entity_" + name + "_ms"] = ms / calls;
  }
}

void BM_Query_Generated_OursVsBareFTS(benchmark::State& state) {
  queryVsBare(state, generatedCorpus());
}
void BM_Query_RealText_OursVsBareFTS(benchmark::State& state) { queryVsBare(state, realCorpus()); }
void BM_Query_Small_OursVsBareFTS(benchmark::State& state) { queryVsBare(state, smallCorpus()); }
void BM_Query_SmallGenerated_OursVsBareFTS(benchmark::State& state) {
  queryVsBare(state, smallGeneratedCorpus());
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

// ---- Names and typos -------------------------------------------------------------------------

// One statement over the corpus database, its first column of every row as text.
std::vector<std::string> column(sqlite3* db, const std::string& sql, const std::string& bind = "") {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
  if (!bind.empty()) sqlite3_bind_text(st, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  return out;
}

// The corpus's documents its caller, ana, may see.
constexpr const char* kVisible =
    "(d.visibility_scope = 'company_shared' OR d.owner_subject_id = 'ana')";

// The documents the caller may see whose chunks match the phrase in the full-text table.
size_t documentsWith(sqlite3* db, const std::string& phrase) {
  return column(db,
                std::string("SELECT DISTINCT c.doc_id FROM chunks_fts JOIN search_chunks c ON "
                            "c.rowid = chunks_fts.rowid JOIN search_documents d ON d.id = "
                            "c.doc_id WHERE chunks_fts MATCH ? AND ") +
                    kVisible,
                "\"" + phrase + "\"")
      .size();
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// People named in the text with their address ("First Last <address>", as change logs,
// copyright lines and author lists give them), named in at most three documents: a person one
// would look up by name.
std::vector<std::string> pickNames(sqlite3* db, size_t want) {
  std::vector<std::string> out;
  for (const std::string& body :
       column(db, std::string("SELECT c.body FROM search_chunks c JOIN search_documents d ON "
                              "d.id = c.doc_id WHERE ") +
                      kVisible + " ORDER BY c.rowid")) {
    for (size_t lt = body.find(" <"); lt != std::string::npos && out.size() < want;
         lt = body.find(" <", lt + 2)) {
      // Back over two or three capitalised words before the address.
      size_t start = lt, words = 0;
      while (words < 3 && start > 0) {
        size_t end = start;
        size_t b = end;
        while (b > 0 && body[b - 1] >= 'a' && body[b - 1] <= 'z') --b;
        if (b == 0 || b == end || body[b - 1] < 'A' || body[b - 1] > 'Z') break;
        --b;
        start = b;
        ++words;
        if (start == 0 || body[start - 1] != ' ') break;
        --start;
      }
      if (words < 2) continue;
      while (body[start] == ' ') ++start;
      std::string name = body.substr(start, lt - start);
      // The distribution's name often stands between a person and the address.
      if (name.find("Debian") != std::string::npos) continue;
      if (std::find(out.begin(), out.end(), name) != out.end()) continue;
      const size_t docs = documentsWith(db, name);
      if (docs >= 1 && docs <= 3) out.push_back(name);
    }
    if (out.size() >= want) break;
  }
  return out;
}

// A one-letter slip in a word: a letter changed, dropped, doubled or swapped with the next, in
// turn.
std::string typoOf(const std::string& w, size_t kind) {
  std::string t = w;
  const size_t mid = w.size() / 2;
  switch (kind % 4) {
    case 0:
      t[mid] = static_cast<char>('a' + (t[mid] - 'a' + 7) % 26);
      break;
    case 1:
      t.erase(mid, 1);
      break;
    case 2:
      t.insert(mid, 1, t[mid]);
      break;
    default:
      std::swap(t[mid - 1], t[mid]);
      break;
  }
  return t;
}

struct typo {
  std::string word, typed;
};

// Words of documents the caller may see, of six to twelve letters, in at most three documents
// and not part of a picked name, each with a slip that matches no word of the index: words of
// the documents' names and entity texts (what the typo search reads), or with fromText words
// of their text that no entity text holds.
std::vector<typo> pickTypos(sqlite3* db, const std::vector<std::string>& names, size_t want,
                            bool fromText) {
  std::vector<typo> out;
  std::vector<std::string> seen;
  const std::string source =
      fromText ? std::string(
                     "SELECT c.body FROM search_chunks c JOIN search_documents d ON d.id = "
                     "c.doc_id WHERE ") +
                     kVisible + " ORDER BY c.rowid"
               : std::string(
                     "SELECT d.title || ' ' || d.entity_tokens FROM search_documents d "
                     "WHERE ") +
                     kVisible + " ORDER BY d.rowid";
  auto inEntityText = [&](const std::string& w) {
    return !column(db, "SELECT 1 FROM entities_fts WHERE entities_fts MATCH ? LIMIT 1",
                   "\"" + w + "\"")
                .empty();
  };
  for (const std::string& text : column(db, source)) {
    for (size_t i = 0; i < text.size() && out.size() < want;) {
      if (!isLetter(text[i])) {
        ++i;
        continue;
      }
      size_t start = i;
      while (i < text.size() && isLetter(text[i])) ++i;
      if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) continue;
      std::string w = core::ToLower(text.substr(start, i - start));
      if (w.size() < 6 || w.size() > 12) continue;
      if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
      seen.push_back(w);
      bool inName = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return core::ToLower(n).find(w) != std::string::npos;
      });
      if (inName) continue;
      const size_t docs = documentsWith(db, w);
      if (docs < 1 || docs > 3 || (fromText && inEntityText(w))) continue;
      std::string typed = typoOf(w, out.size());
      if (documentsWith(db, typed) != 0 || inEntityText(typed)) continue;
      out.push_back({w, typed});
    }
    if (out.size() >= want) break;
  }
  return out;
}

// Whether the document holds the text (letter case aside) in its name, entity text or chunks.
bool documentHolds(sqlite3* db, const std::string& docID, const std::string& text) {
  const std::string want = core::ToLower(text);
  for (const std::string& t : column(db,
                                     "SELECT title || ' ' || entity_tokens FROM search_documents "
                                     "WHERE id = ?1 UNION ALL SELECT body FROM search_chunks "
                                     "WHERE doc_id = ?1",
                                     docID)) {
    if (core::ToLower(t).find(want) != std::string::npos) return true;
  }
  return false;
}

// recollq's first three documents for the text (their ids, from the text files' names).
std::vector<std::string> recollTop3(const fs::path& conf, const std::string& text) {
  std::vector<std::string> out;
  std::string cmd = "recollq -c '" + conf.string() + "' -n 3 -b -- '" + text + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    size_t slash = l.rfind('/'), dot = l.rfind(".txt");
    if (slash != std::string::npos && dot != std::string::npos && dot > slash) {
      out.push_back(l.substr(slash + 1, dot - slash - 1));
    }
  }
  pclose(p);
  return out;
}

// Thirty people's names and thirty one-letter slips of words the documents are named by (and,
// apart, thirty of words of their text): how many find a document that holds the name or the
// word among the first three hits, ours and recollq's on the same text.
// TESSARON_BENCH_VERBOSE lists the misses.
void namesAndTypos(benchmark::State& state, const corpus& c) {
  sqlite3* db = nullptr;
  if (c.questions.empty() ||
      sqlite3_open_v2(c.dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("the corpus could not be built");
    return;
  }
  const std::vector<std::string> names = pickNames(db, 30);
  const std::vector<typo> typos = pickTypos(db, names, 30, false);
  const std::vector<typo> textTypos = pickTypos(db, names, 30, true);
  auto ctx = core::Context::Background();
  auto store = openCorpusStore(ctx, c.dbPath);
  if (!store.ok()) {
    sqlite3_close(db);
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  const bool verbose = std::getenv("TESSARON_BENCH_VERBOSE") != nullptr;
  int namesFound = 0, typosFound = 0, recollNames = 0, recollTypos = 0, textTyposFound = 0,
      recollTextTypos = 0;
  std::vector<double> ms;
  auto ours = [&](const std::string& q, const std::string& target) {
    (*store)->WipeRAM();
    auto t0 = std::chrono::steady_clock::now();
    auto resp = (*store)->Query(ctx, question(q));
    ms.push_back(MsSince(t0));
    if (!resp.ok()) return false;
    std::vector<std::string> docs;
    for (const ls::QueryHit& h : *resp->Hits) {
      if (std::find(docs.begin(), docs.end(), h.DocID) == docs.end()) docs.push_back(h.DocID);
      if (docs.size() == 3) break;
    }
    for (const std::string& d : docs) {
      if (documentHolds(db, d, target)) return true;
    }
    if (verbose) std::fprintf(stderr, "missed: %-24s (%s)\n", q.c_str(), target.c_str());
    return false;
  };
  auto theirs = [&](const std::string& q, const std::string& target) {
    if (!c.recollReady) return false;
    for (const std::string& d : recollTop3(c.recollConf, q)) {
      if (documentHolds(db, d, target)) return true;
    }
    return false;
  };
  if (verbose) {
    for (const std::string& n : names) std::fprintf(stderr, "name: %s\n", n.c_str());
    for (const typo& t : typos) {
      std::fprintf(stderr, "typo: %s for %s\n", t.typed.c_str(), t.word.c_str());
    }
  }
  for (auto _ : state) {
    for (const std::string& n : names) {
      namesFound += ours(n, n);
      recollNames += theirs(n, n);
    }
    for (const typo& t : typos) {
      typosFound += ours(t.typed, t.word);
      recollTypos += theirs(t.typed, t.word);
    }
    for (const typo& t : textTypos) {
      textTyposFound += ours(t.typed, t.word);
      recollTextTypos += theirs(t.typed, t.word);
    }
  }
  (void)(*store)->Close();
  sqlite3_close(db);
  Percentiles p = Summarize(ms);
  state.counters["names"] = static_cast<double>(names.size());
  state.counters["names_top3"] = namesFound;
  state.counters["typos"] = static_cast<double>(typos.size());
  state.counters["typos_top3"] = typosFound;
  state.counters["recollq_names_top3"] = recollNames;
  state.counters["recollq_typos_top3"] = recollTypos;
  // Slips of words only the chunks' text holds: no channel reads that text letter by letter.
  state.counters["text_typos"] = static_cast<double>(textTypos.size());
  state.counters["text_typos_top3"] = textTyposFound;
  state.counters["recollq_text_typos_top3"] = recollTextTypos;
  state.counters["ours_p50_ms"] = p.p50;
  state.counters["ours_p95_ms"] = p.p95;
}

// ---- Answers ---------------------------------------------------------------------------------

// Every question of the corpus, its names and its slips (of entity and of text words), each
// answered with the first page and the second one, written as one line per hit (the question,
// the rank, document, chunk, score, signals, total candidates and whether more follow) to the
// file TESSARON_BENCH_ANSWERS names: two builds' files are the same when a change of how the
// answer is computed leaves every answer as it was.
void writeAnswers(benchmark::State& state, const corpus& c) {
  const char* path = std::getenv("TESSARON_BENCH_ANSWERS");
  if (path == nullptr) {
    state.SkipWithError("TESSARON_BENCH_ANSWERS names no file");
    return;
  }
  sqlite3* db = nullptr;
  if (c.questions.empty() ||
      sqlite3_open_v2(c.dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("the corpus could not be built");
    return;
  }
  std::vector<ls::QueryRequest> qs = c.questions;
  const std::vector<std::string> names = pickNames(db, 30);
  for (const std::string& n : names) qs.push_back(question(n));
  for (bool fromText : {false, true}) {
    for (const typo& t : pickTypos(db, names, 30, fromText)) qs.push_back(question(t.typed));
  }
  sqlite3_close(db);
  auto ctx = core::Context::Background();
  auto store = openCorpusStore(ctx, c.dbPath);
  if (!store.ok()) {
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  std::ofstream out(path);
  for (auto _ : state) {
    for (ls::QueryRequest q : qs) {
      for (int offset : {0, 10}) {
        q.Offset = offset;
        (*store)->WipeRAM();
        auto resp = (*store)->Query(ctx, q);
        const std::string asked = q.Query + " | " + q.Person + " | " + std::to_string(offset);
        if (!resp.ok()) {
          out << asked << "\terror " << resp.error().text() << "\n";
          continue;
        }
        int rank = 0;
        for (const ls::QueryHit& h : *resp->Hits) {
          char score[32];
          std::snprintf(score, sizeof score, "%.4f", h.Score);
          out << asked << "\t" << rank++ << "\t" << h.DocID << "\t" << h.ChunkID << "\t" << score
              << "\t";
          for (const std::string& s : h.MatchedSignals) out << s << ",";
          out << "\t" << h.Snippet.size() << "\n";
        }
        out << asked << "\ttotal " << resp->TotalCandidates << " more " << resp->More << "\n";
      }
    }
  }
  (void)(*store)->Close();
  state.counters["questions"] = static_cast<double>(qs.size());
}

void BM_Query_Small_Answers(benchmark::State& state) { writeAnswers(state, smallCorpus()); }
void BM_Query_RealText_Answers(benchmark::State& state) { writeAnswers(state, realCorpus()); }

void BM_Query_Small_NamesAndTypos(benchmark::State& state) { namesAndTypos(state, smallCorpus()); }
void BM_Query_RealText_NamesAndTypos(benchmark::State& state) {
  namesAndTypos(state, realCorpus());
}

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
BENCHMARK(BM_Query_Small_OursVsBareFTS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_SmallGenerated_OursVsBareFTS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_Small_NamesAndTypos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_RealText_NamesAndTypos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Query_Small_Answers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Query_RealText_Answers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
