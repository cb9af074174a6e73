// The folder indexer on a first index and on an unchanged re-index, in the same run as its
// peers on the same tree:
//   - first index: files/s and PDFs/s, and the bytes this process wrote against the characters
//     extracted, beside recollindex with a private configuration on the same tree, both read
//     from the processes' own I/O counters (/proc/<pid>/io: wchar, every byte handed to write
//     calls; write_bytes, the bytes sent to storage, which is the figure compared);
//   - unchanged re-index: the regular files it opens (none expected), what it writes, how much
//     faster it is than the first, and its time against
//     find ROOT -type f -printf '%s %T@\n'.
// The first index runs over three trees (TESSARON_INDEX_BENCH_ROOT, when set, replaces them all):
//   - generated: a mixed corpus (text, markdown, CSV, workbooks, documents, PDFs with a text
//     layer, single messages and mailboxes);
//   - real_text: the machine's documentation as real_text.py writes it (manual pages,
//     /usr/share/doc, its PDF files through pdftotext), one text file a document;
//   - mixed_real: every file of a kind the indexer reads (text, markdown, PDF, CSV, TSV,
//     workbooks, documents, messages, subtitles) under /usr/share and /usr/lib, hard-linked
//     (the registries' package lists left out).
// The unchanged re-index runs over the generated tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/office_fixtures.h"
#include "frontend/desktop/localsearch/localsearch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace bench = tessaron::localsearch::bench;
namespace fx = tessaron::extract::testing;
using Clock = std::chrono::steady_clock;

// ---- Counting the files this process opens under the tree ---------------------------------

std::atomic<bool> g_counting{false};
std::atomic<long> g_openedFiles{0};
std::string g_countRoot;  // set before counting starts, read only while it runs

void noteOpen(const char* path, int flags) {
  if (!g_counting.load(std::memory_order_relaxed) || path == nullptr) return;
  if ((flags & O_DIRECTORY) != 0) return;  // listing a folder is no opening of a file
  if (std::strncmp(path, g_countRoot.c_str(), g_countRoot.size()) == 0) ++g_openedFiles;
}

int forwardOpen(const char* path, int flags, mode_t mode) {
  noteOpen(path, flags);
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

// Interposed so that the indexer's and the database's opens are seen; they forward to the
// system call unchanged.
extern "C" {
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  return forwardOpen(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  return forwardOpen(path, flags, mode);
}
int __open_2(const char* path, int flags) { return forwardOpen(path, flags, 0); }
int __open64_2(const char* path, int flags) { return forwardOpen(path, flags, 0); }
}

namespace {

// ---- The corpus ----------------------------------------------------------------------------

const char* const kWords[] = {"budget",   "invoice", "quarter",  "forecast", "contract", "review",
                              "schedule", "vendor",  "margin",   "payroll",  "launch",   "audit",
                              "pipeline", "renewal", "estimate", "shipment"};

std::string sentence(int seed, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += kWords[(seed * 7 + i * 13) % 16];
    if (i % 9 == 4) s += tessaron::core::Format(" INV-%d", 1000 + (seed + i) % 9000);
  }
  return s + ".";
}

std::string paragraph(int seed, int sentences) {
  std::string p;
  for (int i = 0; i < sentences; ++i) p += sentence(seed + i, 14) + (i % 4 == 3 ? "\n" : " ");
  return p;
}

// A PDF with a text layer on `pages` pages, with a correct cross-reference table.
std::string makePDF(int seed, int pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int p = 0; p < pages; ++p) kids += tessaron::core::Format("%d 0 R ", 4 + 2 * p);
  objects.push_back(tessaron::core::Format("<< /Type /Pages /Kids [%s] /Count %d >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int p = 0; p < pages; ++p) {
    objects.push_back(tessaron::core::Format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>",
        5 + 2 * p));
    std::string content = "BT /F1 11 Tf 72 740 Td 14 TL\n";
    for (int line = 0; line < 40; ++line) {
      content += "(" + sentence(seed * 31 + p * 53 + line, 11) + ") Tj T*\n";
    }
    content += "ET\n";
    objects.push_back(
        tessaron::core::Format("<< /Length %d >>\nstream\n%sendstream", content.size(), content));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += tessaron::core::Format("%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = out.size();
  out += tessaron::core::Format("xref\n0 %d\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += tessaron::core::Format("%010d 00000 n \n", off);
  out += tessaron::core::Format("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n",
                                objects.size() + 1, xref);
  return out;
}

std::string makeMessage(int seed, bool mboxSeparator) {
  std::string m;
  if (mboxSeparator) m += "From sender@example.com Tue Mar  5 10:00:00 2024\n";
  m += tessaron::core::Format(
      "From: Person %d <p%d@example.com>\nTo: team@example.com\nSubject: %s\n"
      "Message-ID: <m%d@example.com>\nDate: Tue, 5 Mar 2024 10:%02d:00 +0000\n\n%s\n\n",
      seed % 40, seed % 40, sentence(seed, 5), seed, seed % 60, paragraph(seed, 6));
  return m;
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

struct corpusInfo {
  std::string root;
  long files = 0;
  long pdfs = 0;
};

// The regular files and PDFs of a tree.
corpusInfo counted(const std::string& root) {
  corpusInfo c;
  c.root = fs::canonical(root).string();
  for (auto it = fs::recursive_directory_iterator(c.root); it != fs::end(it); ++it) {
    if (!it->is_regular_file() || it->path().filename().string().starts_with(".")) continue;
    ++c.files;
    if (it->path().extension() == ".pdf") ++c.pdfs;
  }
  return c;
}

const corpusInfo* givenCorpus() {
  static const corpusInfo* given = []() -> const corpusInfo* {
    const char* root = std::getenv("TESSARON_INDEX_BENCH_ROOT");
    if (root == nullptr || *root == '\0') return nullptr;
    return new corpusInfo(counted(root));
  }();
  return given;
}

const corpusInfo& corpus() {
  static const corpusInfo info = [] {
    if (const corpusInfo* given = givenCorpus()) return *given;
    corpusInfo c;
    c.root = (fs::temp_directory_path() / "tessaron-indexer-bench" / "corpus").string();
    const fs::path root(c.root);
    const fs::path done = root / "mail" / "done.eml";
    auto count = [&](const std::string&) { ++c.files; };
    const bool made = fs::exists(done);
    auto write = [&](const fs::path& p, const auto& make) {
      if (!made) put(p, make());
      count(p.string());
    };
    for (int i = 0; i < 1600; ++i) {
      fs::path dir = root / tessaron::core::Format("projects/p%02d/notes", i % 40);
      if (i % 2 == 0) {
        write(dir / tessaron::core::Format("note%04d.md", i),
              [&] { return "# " + sentence(i, 4) + "\n\n" + paragraph(i, 12) + "\n"; });
      } else {
        write(dir / tessaron::core::Format("log%04d.txt", i), [&] { return paragraph(i, 16); });
      }
    }
    for (int i = 0; i < 300; ++i) {
      write(root / tessaron::core::Format("reports/r%02d/report%04d.pdf", i % 15, i),
            [&] { return makePDF(i, 1 + i % 3); });
      ++c.pdfs;
    }
    for (int i = 0; i < 150; ++i) {
      write(root / tessaron::core::Format("sheets/s%02d/ledger%04d.csv", i % 10, i), [&] {
        std::string csv = "date,vendor,invoice,amount\n";
        for (int r = 0; r < 60; ++r) {
          csv += tessaron::core::Format("2024-03-%02d,%s,INV-%d,%d.%02d\n", 1 + r % 28,
                                        kWords[(i + r) % 16], 1000 + i * 60 + r, r * 17, r % 100);
        }
        return csv;
      });
    }
    for (int i = 0; i < 80; ++i) {
      write(root / tessaron::core::Format("sheets/wb/plan%04d.xlsx", i), [&] {
        std::string rows;
        for (int r = 1; r <= 80; ++r) {
          rows += tessaron::core::Format(
              "<row r=\"%d\"><c r=\"A%d\" t=\"inlineStr\"><is><t>%s</t></is></c>"
              "<c r=\"B%d\"><v>%d</v></c></row>",
              r, r, kWords[(i + r) % 16], r, r * 31 + i);
        }
        return fx::makeXLSX({{"Plan", rows}});
      });
    }
    for (int i = 0; i < 80; ++i) {
      write(root / tessaron::core::Format("docs/d%02d/memo%04d.docx", i % 8, i), [&] {
        std::string body;
        for (int p = 0; p < 20; ++p) body += fx::docxParagraph(sentence(i * 20 + p, 18));
        return fx::makeDOCX(body);
      });
    }
    for (int i = 0; i < 20; ++i) {
      write(root / tessaron::core::Format("mail/box%02d.mbox", i), [&] {
        std::string box;
        for (int m = 0; m < 10; ++m) box += makeMessage(i * 10 + m, true);
        return box;
      });
    }
    for (int i = 0; i < 49; ++i) {
      write(root / tessaron::core::Format("mail/single%02d.eml", i),
            [&] { return makeMessage(1000 + i, false); });
    }
    write(done, [&] { return makeMessage(5000, false); });
    return c;
  }();
  return info;
}

// ---- Measuring -----------------------------------------------------------------------------

// A counter of /proc/self/io: "wchar:" counts every byte this process handed to write calls,
// "write_bytes:" the bytes it caused to be sent to storage (a page rewritten before it reached
// the disk counts once).
int64_t ioCounter(const std::string& name) {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return -1;
}
int64_t bytesWritten() { return ioCounter("wchar:"); }
int64_t bytesStored() { return ioCounter("write_bytes:"); }

// The write counters of a finished child, read from /proc/<pid>/io before it is reaped (they
// include the children it reaped itself, such as recollindex's filters).
struct childWrites {
  int64_t wchar = -1;
  int64_t writeBytes = -1;
};

bool runQuiet(const std::vector<std::string>& argv, const std::string& outFile = "/dev/null",
              childWrites* writes = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  if (writes != nullptr) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/io");
      std::string key;
      int64_t value = 0;
      while (in >> key >> value) {
        if (key == "wchar:") writes->wchar = value;
        if (key == "write_bytes:") writes->writeBytes = value;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int64_t scalar(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      out = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// The documentation as real_text.py writes it, one text file a document (an empty tree when
// the script fails).
const corpusInfo& realTextCorpus() {
  static const corpusInfo info = [] {
    if (const corpusInfo* given = givenCorpus()) return *given;
    const fs::path root = fs::temp_directory_path() / "tessaron-indexer-bench" / "real-text";
    const fs::path done = root / ".done";
    if (!fs::exists(done)) {
      fs::remove_all(root);
      fs::create_directories(root);
      const fs::path jsonl = root.parent_path() / "real-text.jsonl";
      if (!runQuiet({"python3", LOCALSEARCH_BENCH_DIR "/real_text.py", jsonl.string(), "100000"})) {
        return counted(root.string());
      }
      std::ifstream in(jsonl);
      std::string line;
      while (std::getline(in, line)) {
        tessaron::core::Json rec = tessaron::core::Json::parse(line, nullptr, false);
        if (rec.is_discarded()) continue;
        std::string text = rec["title"].get<std::string>() + "\n";
        for (const auto& part : rec["chunks"]) text += part.get<std::string>() + "\n";
        const std::string id = rec["id"].get<std::string>();
        put(root / id.substr(0, 6) / (id + ".txt"), text);
      }
      fs::remove(jsonl);
      put(done, "");
    }
    return counted(root.string());
  }();
  return info;
}

// The files of the kinds the indexer reads under /usr/share and /usr/lib, as hard links.
const corpusInfo& mixedRealCorpus() {
  static const corpusInfo info = [] {
    if (const corpusInfo* given = givenCorpus()) return *given;
    const fs::path root = fs::temp_directory_path() / "tessaron-indexer-bench" / "mixed-real";
    const fs::path done = root / ".done";
    if (!fs::exists(done)) {
      fs::remove_all(root);
      static const char* const kKinds[] = {".pdf",  ".txt",  ".md",  ".markdown", ".csv", ".tsv",
                                           ".docx", ".xlsx", ".eml", ".mbox",     ".vtt", ".srt"};
      for (const char* top : {"/usr/share", "/usr/lib"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 top, fs::directory_options::skip_permission_denied, ec);
             it != fs::end(it); it.increment(ec)) {
          // The package lists there are the machine's registry indexes, not documents.
          if (it->path().filename() == "package-lists" && it->is_directory(ec)) {
            it.disable_recursion_pending();
            continue;
          }
          if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
          const std::string ext = tessaron::core::ToLower(it->path().extension().string());
          if (std::find(std::begin(kKinds), std::end(kKinds), ext) == std::end(kKinds)) continue;
          const fs::path to = root / it->path().relative_path();
          fs::create_directories(to.parent_path(), ec);
          fs::create_hard_link(it->path(), to, ec);
        }
      }
      put(done, "");
    }
    return counted(root.string());
  }();
  return info;
}

const fs::path& workDir() {
  static const fs::path dir = fs::temp_directory_path() / "tessaron-indexer-bench";
  return dir;
}

struct indexRun {
  std::shared_ptr<ls::Store> store;
  std::shared_ptr<ls::Indexer> indexer;
  std::string db;
};

indexRun openFresh(const std::string& name, const std::string& root) {
  indexRun r;
  r.db = (workDir() / (name + ".sqlite")).string();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(r.db + suffix);
  auto store = ls::OpenStore(tessaron::core::Context::Background(),
                             {.DBPath = r.db, .TenantID = "bench", .SubjectID = "bench"});
  if (!store.ok()) return r;
  r.store = std::move(*store);
  auto ix = ls::NewIndexer({.Store = r.store, .Roots = {root}});
  if (ix.ok()) r.indexer = *ix;
  return r;
}

// Recoll with a configuration folder of its own, so nothing of the user's is read or written.
bool recollIndex(const std::string& root, childWrites* writes = nullptr) {
  const fs::path conf = workDir() / "recoll";
  fs::remove_all(conf);
  fs::create_directories(conf);
  std::ofstream(conf / "recoll.conf") << "topdirs = " << root << "\n"
                                      << "loglevel = 1\n";
  return runQuiet({"recollindex", "-c", conf.string(), "-z"}, "/dev/null", writes);
}

// The corpus is made when the benchmark runs (a function, not a value made at registration).
void firstIndexVsRecoll(benchmark::State& state, const corpusInfo& (*tree)()) {
  const corpusInfo& c = tree();
  if (c.files == 0) {
    state.SkipWithError("the corpus could not be made");
    return;
  }
  std::vector<double> ours, recoll, written, stored, extracted, dbBytes, recollWritten,
      recollStored;
  for (auto _ : state) {
    indexRun run = openFresh("first", c.root);
    if (!run.indexer) {
      state.SkipWithError("cannot open the index");
      return;
    }
    int64_t before = bytesWritten(), beforeStored = bytesStored();
    auto start = Clock::now();
    ls::IndexReport report;
    tessaron::core::Error err =
        run.indexer->IndexRoots(tessaron::core::Context::Background(), {}, &report);
    (void)run.store->Close();  // the log folded into the database is part of the cost
    ours.push_back(bench::MsSince(start));
    written.push_back(static_cast<double>(bytesWritten() - before));
    stored.push_back(static_cast<double>(bytesStored() - beforeStored));
    dbBytes.push_back(static_cast<double>(fs::file_size(run.db)));
    if (err || !report.Errors.empty()) {
      state.SkipWithError(("the index failed: " + (err ? err.text() : report.Errors[0])).c_str());
      return;
    }
    extracted.push_back(static_cast<double>(
        scalar(run.db,
               "SELECT SUM(b.extracted_chars) FROM search_blobs b WHERE EXISTS (SELECT 1 FROM "
               "search_documents d WHERE d.blob_sha256 = b.sha256)") +
        scalar(run.db,
               "SELECT COALESCE(SUM(LENGTH(CAST(body AS BLOB))), 0) FROM search_chunks WHERE "
               "chunk_kind = 'email_body'")));
    start = Clock::now();
    childWrites peer;
    if (!recollIndex(c.root, &peer)) {
      state.SkipWithError("recollindex failed (recollcmd: scripts/bench)");
      return;
    }
    recoll.push_back(bench::MsSince(start));
    recollWritten.push_back(static_cast<double>(peer.wchar));
    recollStored.push_back(static_cast<double>(peer.writeBytes));
  }
  const double oursMs = median(ours), recollMs = median(recoll);
  state.counters["files"] = static_cast<double>(c.files);
  state.counters["ours_files_per_s"] = c.files * 1000.0 / oursMs;
  state.counters["ours_pdfs_per_s"] = c.pdfs * 1000.0 / oursMs;  // all of the run's time
  state.counters["recoll_files_per_s"] = c.files * 1000.0 / recollMs;
  state.counters["files_per_s_ratio"] = recollMs / oursMs;
  state.counters["bytes_written"] = median(written);
  state.counters["extracted_chars"] = median(extracted);
  state.counters["written_per_char"] = median(written) / median(extracted);
  state.counters["stored_bytes"] = median(stored);
  state.counters["stored_per_char"] = median(stored) / median(extracted);
  state.counters["db_per_char"] = median(dbBytes) / median(extracted);
  // The peer's counters over the same characters: the same text ends up in both indexes.
  state.counters["recoll_bytes_written"] = median(recollWritten);
  state.counters["recoll_stored_bytes"] = median(recollStored);
  state.counters["recoll_stored_per_char"] = median(recollStored) / median(extracted);
  state.counters["stored_ratio_vs_recoll"] = median(stored) / median(recollStored);
  state.counters["written_ratio_vs_recoll"] = median(written) / median(recollWritten);
}
BENCHMARK_CAPTURE(firstIndexVsRecoll, generated, &corpus)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstIndexVsRecoll, real_text, &realTextCorpus)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstIndexVsRecoll, mixed_real, &mixedRealCorpus)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_UnchangedReindexVsFind(benchmark::State& state) {
  const corpusInfo& c = corpus();
  indexRun run = openFresh("again", c.root);
  if (!run.indexer) {
    state.SkipWithError("cannot open the index");
    return;
  }
  auto start = Clock::now();
  ls::IndexReport first;
  if (run.indexer->IndexRoots(tessaron::core::Context::Background(), {}, &first)) {
    state.SkipWithError("the first index failed");
    return;
  }
  const double firstMs = bench::MsSince(start);
  const std::string findOut = (workDir() / "find.out").string();
  std::vector<double> ours, find, written;
  long opened = 0, changedRows = -1, unchanged = 0;
  const int64_t stamp = scalar(run.db, "SELECT MAX(updated_at) FROM search_documents");
  g_countRoot = c.root + "/";
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      g_openedFiles = 0;
      int64_t before = bytesWritten();
      g_counting = true;
      auto t = Clock::now();
      ls::IndexReport again;
      tessaron::core::Error err =
          run.indexer->IndexRoots(tessaron::core::Context::Background(), {}, &again);
      ours.push_back(bench::MsSince(t));
      g_counting = false;
      written.push_back(static_cast<double>(bytesWritten() - before));
      opened = std::max(opened, g_openedFiles.load());
      unchanged = again.SkippedUnchanged;
      if (err || again.Indexed != 0) {
        state.SkipWithError("the re-index changed something");
        return;
      }
      t = Clock::now();
      if (!runQuiet({"find", c.root, "-type", "f", "-printf", "%s %T@\\n"}, findOut)) {
        state.SkipWithError("find failed");
        return;
      }
      find.push_back(bench::MsSince(t));
    }
  }
  changedRows = scalar(
      run.db,
      tessaron::core::Format("SELECT COUNT(*) FROM search_documents WHERE updated_at > %d", stamp));
  (void)run.store->Close();
  const double oursMs = median(ours), findMs = median(find);
  state.counters["files"] = static_cast<double>(c.files);
  state.counters["skipped_unchanged"] = static_cast<double>(unchanged);
  state.counters["files_opened"] = static_cast<double>(opened);
  state.counters["documents_rewritten"] = static_cast<double>(changedRows);
  state.counters["bytes_written"] = median(written);
  state.counters["first_ms"] = firstMs;
  state.counters["reindex_ms"] = oursMs;
  state.counters["find_ms"] = findMs;
  state.counters["speedup_vs_first"] = firstMs / oursMs;
  state.counters["ratio_vs_find"] = oursMs / findMs;
}
BENCHMARK(BM_UnchangedReindexVsFind)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
