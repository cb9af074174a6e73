// The index's write path and its erasure against what SQLite's own shell and coreutils do:
//   - UpsertBatch in batches of 24 documents (3 chunks of about 1.5 KB each) into a fresh
//     database, against the sqlite3 shell running the same statements with the same rows in
//     transactions of 24 on the same schema and settings; and the bytes our process writes
//     (its I/O counters) per byte of chunk text;
//   - WipeOnSignOut of a 512 MiB database against `shred -n 0 -z -u` of a copy.
// The peers run as child processes in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace bench = tessaron::localsearch::bench;
namespace core = tessaron::core;

constexpr int kBatch = 24;
constexpr int kBatches = 100;
constexpr int kChunksPerDoc = 3;
constexpr size_t kChunkBytes = 1500;

// On the disk the program's cache lives on (not a memory file system), removed at exit.
const fs::path& workDir() {
  static const fs::path dir = bench::TempWorkDir("localsearch-store-bench-", bench::BenchBase());
  return dir;
}

struct ioCounters {
  int64_t wchar = 0;
  int64_t writeBytes = 0;
};

ioCounters selfIO() {
  ioCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v) {
    if (key == "wchar:") c.wchar = v;
    if (key == "write_bytes:") c.writeBytes = v;
  }
  return c;
}

// A vocabulary of made-up words, drawn with a skew like that of real text.
class textSource {
 public:
  textSource() : rng_(42) {
    static const char* const syllables[] = {"ka", "lo",  "mi", "ren", "tu",  "sa", "vel", "dor",
                                            "in", "que", "pa", "zu",  "mor", "te", "li",  "an"};
    for (int i = 0; i < 6000; ++i) {
      std::string w;
      int n = 1 + (i % 4);
      for (int k = 0, x = i; k < n; ++k, x /= 16) w += syllables[(x + k * 7) % 16];
      words_.push_back(w + std::to_string(i % 97));
    }
  }
  std::string text(size_t bytes) {
    std::string out;
    std::uniform_real_distribution<double> u(0, 1);
    while (out.size() < bytes) {
      double r = u(rng_);
      size_t i = static_cast<size_t>(r * r * r * static_cast<double>(words_.size()));
      out += words_[std::min(i, words_.size() - 1)];
      out += (out.size() % 13 == 0) ? ".\n" : " ";
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

struct corpus {
  std::vector<std::vector<ls::UpsertItem>> batches;
  int64_t textBytes = 0;
};

const corpus& theCorpus() {
  static const corpus c = [] {
    corpus out;
    textSource src;
    for (int b = 0; b < kBatches; ++b) {
      std::vector<ls::UpsertItem> items;
      for (int i = 0; i < kBatch; ++i) {
        int n = b * kBatch + i;
        ls::UpsertItem item;
        ls::DocumentRecord& d = item.Document;
        d.ID = "doc-" + std::to_string(n);
        d.SourceID = "local";
        d.DocKind = "document";
        d.FilePath = "/home/ann/Documents/report-" + std::to_string(n) + ".md";
        d.FileName = "report-" + std::to_string(n) + ".md";
        d.MtimeUnix = 1'700'000'000 + n;
        d.FileSize = kChunksPerDoc * static_cast<int64_t>(kChunkBytes);
        d.OccurredAt = core::FromUnixSeconds(d.MtimeUnix);
        d.Title = d.FileName;
        d.EntityTokens = "INV-" + std::to_string(10000 + n) + " | Acme Corp | 2024-03-05";
        d.Provenance = core::Json::object({{"source_kind", "local_fs"}, {"local_only", true}});
        std::string all;
        for (int k = 0; k < kChunksPerDoc; ++k) {
          ls::ChunkRecord ch;
          ch.ChunkKind = "text_section";
          ch.Body = src.text(kChunkBytes);
          ch.Locator = core::Json::object({{"line_start", k * 20 + 1}, {"line_end", k * 20 + 20}});
          all += ch.Body;
          out.textBytes += static_cast<int64_t>(ch.Body.size());
          item.Chunks.push_back(std::move(ch));
        }
        item.Blob = ls::BlobRecord{.SHA256 = core::Sha256Hex(all),
                                   .MediaType = "text/markdown",
                                   .ByteSize = static_cast<int64_t>(all.size()),
                                   .ExtractStatus = "ok",
                                   .ExtractedChars = static_cast<int64_t>(all.size())};
        items.push_back(std::move(item));
      }
      out.batches.push_back(std::move(items));
    }
    return out;
  }();
  return c;
}

std::string sqlText(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The statements UpsertBatch runs, with the values in place, as one script for the shell.
std::string peerScript() {
  std::string sql;
  for (const auto& p : ls::pragmaStatements()) sql += p + "\n";
  for (const auto& s : ls::schemaStatements()) sql += s + "\n";
  const int64_t now = 1'700'000'000;
  int chunkNo = 0;
  for (const auto& batch : theCorpus().batches) {
    sql += "BEGIN IMMEDIATE;\n";
    for (const ls::UpsertItem& item : batch) {
      const ls::DocumentRecord& d = item.Document;
      const ls::BlobRecord& b = *item.Blob;
      sql +=
          "INSERT INTO search_blobs (sha256, media_type, byte_size, extract_status, "
          "extracted_chars, ocr_attempted, created_at) VALUES (" +
          sqlText(b.SHA256) + "," + sqlText(b.MediaType) + "," + std::to_string(b.ByteSize) +
          ",'ok'," + std::to_string(b.ExtractedChars) + ",0," + std::to_string(now) +
          ") ON CONFLICT(sha256) DO UPDATE SET media_type = CASE WHEN excluded.media_type <> "
          "'' THEN excluded.media_type ELSE search_blobs.media_type END, byte_size = CASE "
          "WHEN excluded.byte_size > 0 THEN excluded.byte_size ELSE search_blobs.byte_size "
          "END, extract_status = CASE WHEN search_blobs.extract_status = 'ok' THEN 'ok' ELSE "
          "excluded.extract_status END, extracted_chars = MAX(search_blobs.extracted_chars, "
          "excluded.extracted_chars), ocr_attempted = MAX(search_blobs.ocr_attempted, "
          "excluded.ocr_attempted);\n";
      std::string provenance = core::WriteJsonOrNull(d.Provenance);
      sql +=
          "INSERT INTO search_documents (id, source_id, tenant_id, doc_kind, parent_doc_id, "
          "thread_key, blob_sha256, external_uri, file_path, file_name, mtime_unix, "
          "file_size, occurred_at, title, participants_json, entity_tokens, "
          "visibility_scope, owner_subject_id, allowed_subjects_json, provenance_json, "
          "deleted_at, created_at, updated_at) VALUES (" +
          sqlText(d.ID) + "," + sqlText(d.SourceID) + ",'acme','document','',''," +
          sqlText(b.SHA256) + ",''," + sqlText(d.FilePath) + "," + sqlText(d.FileName) + "," +
          std::to_string(d.MtimeUnix) + "," + std::to_string(d.FileSize) + "," +
          std::to_string(d.MtimeUnix) + "," + sqlText(d.Title) + ",'[]'," +
          sqlText(d.EntityTokens) + ",'private','ann','[\"ann\"]'," + sqlText(provenance) +
          ",NULL," + std::to_string(now) + "," + std::to_string(now) +
          ") ON CONFLICT(id) DO UPDATE SET source_id = excluded.source_id, tenant_id = "
          "excluded.tenant_id, doc_kind = excluded.doc_kind, parent_doc_id = "
          "excluded.parent_doc_id, thread_key = excluded.thread_key, blob_sha256 = "
          "excluded.blob_sha256, external_uri = excluded.external_uri, file_path = "
          "excluded.file_path, file_name = excluded.file_name, mtime_unix = "
          "excluded.mtime_unix, file_size = excluded.file_size, occurred_at = "
          "excluded.occurred_at, title = excluded.title, participants_json = "
          "excluded.participants_json, entity_tokens = excluded.entity_tokens, "
          "visibility_scope = excluded.visibility_scope, owner_subject_id = "
          "excluded.owner_subject_id, allowed_subjects_json = excluded.allowed_subjects_json, "
          "provenance_json = excluded.provenance_json, deleted_at = excluded.deleted_at, "
          "updated_at = excluded.updated_at;\n";
      sql += "DELETE FROM search_chunks WHERE doc_id = " + sqlText(d.ID) + ";\n";
      sql += "DELETE FROM entities_fts WHERE doc_id = " + sqlText(d.ID) + ";\n";
      for (size_t k = 0; k < item.Chunks.size(); ++k) {
        const ls::ChunkRecord& c = item.Chunks[k];
        std::string material = d.Title + std::string(1, '\0') + std::string(1, '\0') + c.Body;
        sql +=
            "INSERT INTO search_chunks (id, doc_id, parent_doc_id, thread_key, tenant_id, "
            "occurred_at, visibility_scope, owner_subject_id, chunk_kind, ordinal, "
            "locator_json, title, context_header, body, sha256) VALUES (" +
            sqlText("chunk-" + std::to_string(chunkNo++)) + "," + sqlText(d.ID) +
            ",'','',"
            "'acme'," +
            std::to_string(d.MtimeUnix) + ",'private','ann','text_section'," + std::to_string(k) +
            "," + sqlText(core::WriteJsonOrNull(c.Locator)) + "," + sqlText(d.Title) + ",''," +
            sqlText(c.Body) + "," + sqlText(core::Sha256Hex(material)) + ");\n";
      }
      sql += "INSERT INTO entities_fts (doc_id, entity_tokens, title, participants) VALUES (" +
             sqlText(d.ID) + "," + sqlText(d.EntityTokens) + "," + sqlText(d.Title) + ",'');\n";
    }
    sql += "COMMIT;\n";
  }
  return sql;
}

// Runs argv with stdin from a file (or none) and its output discarded; its blocks written
// through rusage, -1 when it failed.
int64_t runPeer(const std::vector<std::string>& argv, const std::string& stdinPath) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdinPath.empty())
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<int64_t>(ru.ru_oublock) * 512;
}

void BM_UpsertBatch_Ours(benchmark::State& state) {
  const corpus& c = theCorpus();
  auto ctx = core::Context::Background();
  int run = 0;
  double bytesPerText = 0, wcharPerText = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path db = workDir() / ("ours-" + std::to_string(run++) + ".sqlite");
    auto store =
        ls::OpenStore(ctx, {.DBPath = db.string(), .TenantID = "acme", .SubjectID = "ann"});
    if (!store.ok()) {
      state.SkipWithError(store.error().text().c_str());
      return;
    }
    auto copies = c.batches;  // UpsertBatch takes its items by value
    ioCounters before = selfIO();
    state.ResumeTiming();
    for (auto& batch : copies) {
      if (core::Error err = (*store)->UpsertBatch(ctx, std::move(batch))) {
        state.SkipWithError(err.text().c_str());
        return;
      }
    }
    (void)(*store)->Close();
    state.PauseTiming();
    ioCounters after = selfIO();
    bytesPerText = static_cast<double>(after.writeBytes - before.writeBytes) /
                   static_cast<double>(c.textBytes);
    wcharPerText =
        static_cast<double>(after.wchar - before.wchar) / static_cast<double>(c.textBytes);
    store->reset();
    fs::remove(db);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    state.ResumeTiming();
  }
  state.counters["documents"] = kBatch * kBatches;
  state.counters["text_MB"] = static_cast<double>(c.textBytes) / 1e6;
  state.counters["write_bytes_per_text_byte"] = bytesPerText;
  state.counters["wchar_per_text_byte"] = wcharPerText;
}

void BM_UpsertBatch_Sqlite3Shell(benchmark::State& state) {
  fs::path script = workDir() / "peer.sql";
  { std::ofstream(script, std::ios::binary) << peerScript(); }
  int run = 0;
  int64_t written = 0;
  for (auto _ : state) {
    fs::path db = workDir() / ("peer-" + std::to_string(run++) + ".sqlite");
    written = runPeer({"sqlite3", "-batch", "-bail", db.string()}, script.string());
    if (written < 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    state.PauseTiming();
    fs::remove(db);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    state.ResumeTiming();
  }
  state.counters["documents"] = kBatch * kBatches;
  state.counters["write_bytes_per_text_byte"] =
      static_cast<double>(written) / static_cast<double>(theCorpus().textBytes);
}

void syncFile(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Grows a database with a table of random pages until the file holds `bytes`.
void fillTo(const std::string& path, int64_t bytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS pad (x BLOB)", nullptr, nullptr, nullptr);
  while (static_cast<int64_t>(fs::file_size(path)) < bytes) {
    sqlite3_exec(db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) "
                 "INSERT INTO pad SELECT randomblob(1048576) FROM n",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

// A 512 MiB database: the schema, a few documents and pages of random bytes, flushed to disk.
fs::path bigDatabase(const std::string& name) {
  fs::path db = workDir() / name;
  auto ctx = core::Context::Background();
  {
    auto store = ls::OpenStore(ctx, {.DBPath = db.string()});
    if (!store.ok()) return {};
    (void)(*store)->UpsertBatch(ctx, theCorpus().batches.front());
    (void)(*store)->Close();
  }
  fillTo(db.string(), int64_t{512} << 20);
  syncFile(db);
  return db;
}

void BM_WipeOnSignOut_Ours(benchmark::State& state) {
  auto ctx = core::Context::Background();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path db = bigDatabase("wipe-ours.sqlite");
    auto store = ls::OpenStore(ctx, {.DBPath = db.string()});
    if (!store.ok()) {
      state.SkipWithError(store.error().text().c_str());
      return;
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(db)) / (1 << 20);
    state.ResumeTiming();
    if (core::Error err = (*store)->WipeOnSignOut()) {
      state.SkipWithError(err.text().c_str());
      return;
    }
  }
}

void BM_WipeOnSignOut_Shred(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::path db = bigDatabase("wipe-peer.sqlite");
    fs::path copy = workDir() / "wipe-copy.sqlite";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    syncFile(copy);
    fs::remove(db);
    state.counters["MiB"] = static_cast<double>(fs::file_size(copy)) / (1 << 20);
    state.ResumeTiming();
    if (runPeer({"shred", "-n", "0", "-z", "-u", copy.string()}, "") < 0) {
      state.SkipWithError("shred failed");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_UpsertBatch_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UpsertBatch_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WipeOnSignOut_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WipeOnSignOut_Shred)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
