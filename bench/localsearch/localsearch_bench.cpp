// Local search extracts every granted PDF and every harvested message on the first index, so
// both readers have to keep up with the common tools on the same inputs:
//   - PDF pages per second against pdftotext (poppler-utils), over the text PDFs of the Debian
//     documentation packages installed here and a generated 500-page document; and ten-page
//     documents per second on their own (the first index wants 50 PDFs a second in all);
//   - messages per second of ParseMboxBytes against python3's mailbox.mbox with
//     email.message_from_bytes over the same generated 50 MB mbox.
// The peers run as child processes, timed in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "core/crypto.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"

// Benchmarks the product's PDF and mail readers against command-line peers on identical inputs,
// reporting the results as counters. Each input set is built once, on first use, and kept in
// function-local statics both in memory and under a temporary work directory: our readers take the
// bytes, the peers take the path. The PDF part first measures plain extraction speed, then
// compares the words found with those of pdftotext, then times a full index run with helpers. The
// mail part generates one mbox with a known message count and has it parsed in process, by the
// helper pool and by python3. A missing tool, a failed run or a wrong message count marks the
// benchmark as failed through SkipWithError.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ls = tessaron::localsearch;
namespace ex = tessaron::extract;
namespace bench = tessaron::localsearch::bench;

// One input document in both forms. saved() fills path and bytes from the same data, so both sides
// of a comparison read the same document.
struct pdfFile {
  std::string path;   // on disk, for the peer
  std::string bytes;  // in memory, for us
  int pages = 0;      // as pdfinfo counts them
};

// Removed at exit; the path is never destroyed, so the clean-up can still read it.
const fs::path& workDir() {
  static const fs::path dir = bench::TempWorkDir("localsearch-bench-", fs::temp_directory_path());
  return dir;
}

// Unpacks a whole gzip file into memory. gzread returns 0 at the end and a negative number on an
// error, and both end the loop, so a damaged file gives the part read so far and an unopenable one
// gives an empty string.
std::string readGzip(const std::string& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Runs a shell command and returns its standard output. The exit status is not looked at, so a
// command that is not installed gives empty text, which the callers take as zero pages or no
// words.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads the page count from pdfinfo's report, or 0 when there is none. The line break in the
// search text ties the match to the start of a line.
int pdfinfoPages(const std::string& path) {
  std::string info = capture("pdfinfo '" + path + "' 2>/dev/null");
  size_t at = info.find("\nPages:");
  if (at == std::string::npos) return 0;
  // Seven is the length of the search text with its line break; atoi then skips the padding blanks
  // before the number.
  return std::atoi(info.c_str() + at + 7);
}

// Runs a program to its end with its output thrown away; false when it failed.
bool runQuiet(const std::vector<std::string>& argv) {
  // The argument vector borrows the strings of argv, which outlive the child's start, and has to
  // end in a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The p variant looks the program up in PATH. A program that cannot be started either gives an
  // error here or a non-zero exit status below, and both come back as false.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string deflate(const std::string& data) {
  // compressBound gives the largest size the result can have. compress2 then overwrites size with
  // the real length, and the string is cut to it. The output has the zlib wrapper, which is the
  // form FlateDecode expects.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// A text PDF as office tools write one: a page tree, a font, deflated content streams and a
// cross-reference table.
std::string generatedPDF(int pages) {
  static const char* const words[] = {
      "quarterly", "revenue", "forecast", "Acme",   "Corp",       "invoice",    "INV-2044",
      "shipment",  "delayed", "approved", "budget", "2024-03-05", "$12,400.00", "review",
      "the",       "and",     "of",       "with",   "team",       "schedule"};
  std::vector<std::string> objects;
  // Returns the object's number, which is its index plus one because PDF object numbers start at
  // 1.
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  // Holds number 2 for the page tree, since the page objects must name their parent before the
  // list of pages is known.
  add("");  // the page tree, filled in below
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  // A fixed seed makes every run produce the same text, so rates from different runs are measured
  // on the same document.
  unsigned seed = 7;
  for (int p = 0; p < pages; ++p) {
    // Lines start at height 760 and step down by 14, so the last of the 48 sits at 760 - 47 * 14 =
    // 102, still on the 792 point page.
    std::string content = "BT /F1 10 Tf 14 TL 72 760 Td\n";
    for (int line = 0; line < 48; ++line) {
      std::string text;
      for (int w = 0; w < 11; ++w) {
        seed = seed * 1103515245 + 12345;
        if (w > 0) text += ' ';
        // The modulus must match the number of entries in words. The upper bits are used because
        // the low bits of such a generator repeat quickly.
        text += words[(seed >> 16) % 20];
      }
      // Every sixth line is shown as two strings with an adjustment between them. At 10 points,
      // -250 opens a gap of 250 / 1000 * 10 = 2.5 points. The cut is at half the length and can
      // fall inside a word.
      if (line % 6 == 5) {
        content += "[(" + text.substr(0, text.size() / 2) + ") -250 (" +
                   text.substr(text.size() / 2) + ")] TJ T*\n";
      } else {
        content += "(" + text + ") Tj T*\n";
      }
    }
    content += "ET\n";
    std::string packed = deflate(content);
    int c = add("<< /Length " + std::to_string(packed.size()) +
                " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream");
    int pg =
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
            ">> >> /Contents " +
            std::to_string(c) + " 0 R >>");
    kids += std::to_string(pg) + " 0 R ";
  }
  // Only now are all page numbers known, so the entry held for object 2 is filled.
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset has to be taken before the object is appended, as the cross-reference table
    // points at the first byte of each "N 0 obj" line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The table also lists object 0, the head of the free list, hence one entry more than there are
  // objects. /Size in the trailer counts the same way.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char buf[32];
    // Every entry must be exactly 20 bytes, because readers find an entry by multiplying. Ten
    // digits, a blank, five digits, a blank, the letter, a blank and the line break add up to
    // that.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Writes the document to the work directory and counts its pages there. The stream is a temporary,
// closed at the end of its statement, so the file is complete before pdfinfo opens it.
pdfFile saved(const std::string& name, std::string bytes) {
  pdfFile f;
  f.path = (workDir() / name).string();
  std::ofstream(f.path, std::ios::binary) << bytes;
  f.bytes = std::move(bytes);
  f.pages = pdfinfoPages(f.path);
  return f;
}

// The text PDFs of the documentation packages installed here (those pdftotext reads too).
const std::vector<pdfFile>& debianDocs() {
  // The walk runs once per process. With the error code overloads a missing or unreadable start
  // directory ends the loop instead of throwing, and the benchmarks then report that no PDF was
  // found.
  static const std::vector<pdfFile> files = [] {
    std::vector<pdfFile> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string p = it->path().string();
      std::string bytes;
      if (p.size() > 7 && p.compare(p.size() - 7, 7, ".pdf.gz") == 0) {
        bytes = readGzip(p);
      } else if (p.size() > 4 && p.compare(p.size() - 4, 4, ".pdf") == 0) {
        std::ifstream in(p, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else {
        continue;
      }
      // Drops files whose content is not a PDF whatever their name says, and also those that could
      // not be read, whose bytes are empty.
      if (bytes.compare(0, 5, "%PDF-") != 0) continue;
      // The number in front keeps files of the same name from different packages apart. A former
      // .pdf.gz keeps that ending here although its bytes are already unpacked.
      pdfFile f = saved(std::to_string(out.size()) + "-" + it->path().filename().string(),
                        std::move(bytes));
      // Only documents in which pdfinfo counts at least one page are kept. A rejected one leaves
      // its number to the next file.
      if (f.pages > 0) out.push_back(std::move(f));
    }
    return out;
  }();
  return files;
}

// A list of one document, so that it fits the same helpers as the installed PDFs.
const std::vector<pdfFile>& generated500() {
  static const std::vector<pdfFile> files = {saved("generated-500.pdf", generatedPDF(500))};
  return files;
}

const std::vector<pdfFile>& generated10() {
  static const std::vector<pdfFile> files = {saved("generated-10.pdf", generatedPDF(10))};
  return files;
}

// Both sides are rated with this same count, so their pages per second can be compared directly.
int totalPages(const std::vector<pdfFile>& files) {
  int n = 0;
  for (const auto& f : files) n += f.pages;
  return n;
}

// Extracts every document in this process, from memory, once per iteration. The page rate is pages
// times iterations over the measured time.
void extractAll(benchmark::State& state, const std::vector<pdfFile>& files) {
  if (files.empty()) {
    state.SkipWithError("no PDF found");
    return;
  }
  const ls::ExtractOptions options = ls::ExtractOptions{}.withDefaults();
  int64_t chars = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      ls::ExtractedFile r =
          ex::extractPDFBytes(tessaron::core::Context::Background(), "f.pdf", f.bytes, options);
      chars += r.ExtractedChars;
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["pages_per_second"] = benchmark::Counter(
      static_cast<double>(totalPages(files)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(files.size());
  // chars adds up over all iterations, so it is divided by iterations times files. A high page
  // rate reached with little text shows up here.
  state.counters["chars_per_file"] =
      static_cast<double>(chars) / static_cast<double>(state.iterations() * files.size());
}

// The peer's side of extractAll. It starts one process per file, so process start is part of the
// time: it weighs on many small files and hardly on one of 500 pages.
void pdftotextAll(benchmark::State& state, const std::vector<pdfFile>& files) {
  if (files.empty()) {
    state.SkipWithError("no PDF found");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) {
      if (!runQuiet({"pdftotext", "-q", f.path, "/dev/null"})) {
        state.SkipWithError("pdftotext failed");
        // SkipWithError does not leave the loop by itself, so the return is needed.
        return;
      }
    }
  }
  state.counters["pages_per_second"] = benchmark::Counter(
      static_cast<double>(totalPages(files)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The document list is an argument, so it is built before the timed loop begins. The first
// benchmark that asks for it pays the cost, outside the measured time.
void BM_PDF_DebianDocs_Ours(benchmark::State& s) { extractAll(s, debianDocs()); }
void BM_PDF_DebianDocs_Pdftotext(benchmark::State& s) { pdftotextAll(s, debianDocs()); }
void BM_PDF_Generated500_Ours(benchmark::State& s) { extractAll(s, generated500()); }
void BM_PDF_Generated500_Pdftotext(benchmark::State& s) { pdftotextAll(s, generated500()); }
BENCHMARK(BM_PDF_DebianDocs_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is needed here: the work of a child process does not count as CPU time of this
// one, and a rate over CPU time would make the peer look far too fast.
BENCHMARK(BM_PDF_DebianDocs_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PDF_Generated500_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PDF_Generated500_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PDF_TenPages_Ours(benchmark::State& state) {
  // Calling generated10() before the loop keeps building and saving the document out of the
  // measured time.
  const std::string& bytes = generated10()[0].bytes;
  const ls::ExtractOptions options = ls::ExtractOptions{}.withDefaults();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ex::extractPDFBytes(tessaron::core::Context::Background(), "ten.pdf", bytes, options));
  }
  state.counters["pdfs_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PDF_TenPages_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- PDF words against pdftotext, and the indexer's PDF throughput with its helpers ----

// The words of a text in lower case: runs of ASCII letters and digits and of non-ASCII bytes,
// with the ligature forms spelt out on both sides.
std::map<std::string, int64_t> wordCounts(std::string_view text) {
  std::map<std::string, int64_t> words;
  std::string plain = ex::decomposeLigatures(text);
  std::string w;
  for (char ch : plain) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up belong to UTF-8 sequences. Counting them as word bytes keeps a word with
    // an accented letter in one piece.
    if (std::isalnum(c) || c >= 0x80) {
      w.push_back(static_cast<char>(std::tolower(c)));
    } else if (!w.empty()) {
      ++words[w];
      w.clear();
    }
  }
  // A word that runs up to the end of the text has no separator after it to store it.
  if (!w.empty()) ++words[w];
  return words;
}

// Per file, the share of pdftotext's words (counted with their repeats) that our chunks hold;
// a file that pdftotext reads and we leave "needs_ocr" counts apart.
void BM_PDF_DebianDocs_WordsVsPdftotext(benchmark::State& state) {
  const auto& files = debianDocs();
  if (files.empty()) {
    state.SkipWithError("no PDF found");
    return;
  }
  const ls::ExtractOptions options = ls::ExtractOptions{}.withDefaults();
  double worst = 1.0, sum = 0;
  int below = 0, needsOCR = 0, compared = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      std::map<std::string, int64_t> theirs =
          wordCounts(capture("pdftotext -q '" + f.path + "' - 2>/dev/null"));
      int64_t total = 0;
      for (const auto& [w, n] : theirs) total += n;
      // A document in which pdftotext finds no words gives nothing to compare, and its share would
      // be a division by zero.
      if (total == 0) continue;
      ls::ExtractedFile r =
          ex::extractPDFBytes(tessaron::core::Context::Background(), "f.pdf", f.bytes, options);
      // The file still goes on to the share below, so it also weighs on the worst and the mean
      // value.
      if (r.ExtractStatus == "needs_ocr") ++needsOCR;
      std::string text;
      for (const auto& c : r.Chunks) {
        // The line break keeps the last word of one chunk from joining the first word of the next.
        if (c.ChunkKind == "pdf_page") text += c.Body + "\n";
      }
      std::map<std::string, int64_t> ours = wordCounts(text);
      int64_t found = 0;
      for (const auto& [w, n] : theirs) {
        auto it = ours.find(w);
        // A word counts at most as often as pdftotext has it. If it has "the" 5 times, our 3 give
        // 3 and our 9 give 5, so surplus words cannot make up for missing ones and the share never
        // exceeds 1. Word order is not compared.
        if (it != ours.end()) found += std::min(n, it->second);
      }
      const double share = static_cast<double>(found) / static_cast<double>(total);
      std::fprintf(stderr, "  words %6.2f%% of %7lld  %s\n", 100.0 * share,
                   static_cast<long long>(total), fs::path(f.path).filename().c_str());
      worst = std::min(worst, share);
      sum += share;
      // A file with 198 of 200 words has exactly 0.99 and is not counted here.
      if (share < 0.99) ++below;
      ++compared;
    }
  }
  state.counters["files"] = compared;
  // If no file could be compared, this stays at its starting value of 1 while the mean is 0, so
  // read both together with the files counter.
  state.counters["worst_word_share"] = worst;
  state.counters["mean_word_share"] = compared > 0 ? sum / compared : 0;
  state.counters["files_below_99pct"] = below;
  state.counters["needs_ocr_that_pdftotext_reads"] = needsOCR;
}
// One iteration is enough and also required for the counts: the tallies live outside the loop, and
// a second pass would count every file again.
BENCHMARK(BM_PDF_DebianDocs_WordsVsPdftotext)->Iterations(1)->Unit(benchmark::kMillisecond);

// The documentation PDFs as a granted folder, indexed from scratch by the indexer with its pool
// of helpers, against pdftotext over the same files one after the other.
void BM_PDF_DebianDocs_IndexerVsPdftotext(benchmark::State& state) {
  const auto& files = debianDocs();
  if (files.empty()) {
    state.SkipWithError("no PDF found");
    return;
  }
  // All documents go into one flat folder. Their number prefixes from debianDocs() keep the names
  // distinct, and overwriting lets the function run more than once in a process.
  const fs::path tree = workDir() / "tree";
  fs::create_directories(tree);
  for (const auto& f : files) {
    fs::copy_file(f.path, tree / fs::path(f.path).filename(), fs::copy_options::overwrite_existing);
  }
  std::vector<double> ours, theirs;
  int workers = 0;
  for (auto _ : state) {
    const std::string db = (workDir() / "index.sqlite").string();
    // SQLite keeps its write-ahead log and shared memory beside the database. All three files must
    // go, so that each iteration starts with an empty index and no leftover log.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    auto store = ls::OpenStore(tessaron::core::Context::Background(),
                               {.DBPath = db, .TenantID = "bench", .SubjectID = "bench"});
    if (!store.ok()) {
      state.SkipWithError("cannot open the index");
      return;
    }
    auto pool = ls::ExtractionPool::New({});
    if (!pool.ok()) {
      state.SkipWithError(pool.error().text().c_str());
      return;
    }
    workers = (*pool)->Workers();
    // The store is shared between the indexer and this function, which closes it itself once the
    // indexing is done.
    std::shared_ptr<ls::Store> shared = std::move(*store);
    auto ix = ls::NewIndexer({.Store = shared, .Roots = {tree.string()}, .Extraction = *pool});
    if (!ix.ok()) {
      state.SkipWithError(ix.error().text().c_str());
      return;
    }
    // The clock starts after the store, the pool and the indexer are set up, and stops after
    // Close, so whatever closing the store costs is part of our time.
    auto start = std::chrono::steady_clock::now();
    ls::IndexReport report;
    tessaron::core::Error err =
        (*ix)->IndexRoots(tessaron::core::Context::Background(), {}, &report);
    (void)shared->Close();
    ours.push_back(bench::MsSince(start));
    // An error for a single file fails the whole benchmark too, since a run that left documents
    // out would look faster than it is.
    if (err || !report.Errors.empty()) {
      state.SkipWithError(("the index failed: " + (err ? err.text() : report.Errors[0])).c_str());
      return;
    }
    start = std::chrono::steady_clock::now();
    for (const auto& f : files) {
      if (!runQuiet({"pdftotext", "-q", f.path, "/dev/null"})) {
        state.SkipWithError("pdftotext failed");
        return;
      }
    }
    theirs.push_back(bench::MsSince(start));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // The medians: with three iterations, index 3 / 2 = 1 is the middle value, so one slow run does
  // not distort the result.
  const double oursMs = ours[ours.size() / 2], theirsMs = theirs[theirs.size() / 2];
  const double pages = totalPages(files);
  state.counters["helpers"] = workers;
  state.counters["ours_pages_per_s"] = pages * 1000.0 / oursMs;
  state.counters["pdftotext_pages_per_s"] = pages * 1000.0 / theirsMs;
  // Above 1 the indexer is faster: 8000 ms for pdftotext against 2000 ms for ours gives 4.
  state.counters["throughput_ratio"] = theirsMs / oursMs;
}
// The time the framework prints covers both sides and the setup of each iteration. The result is
// in the counters.
BENCHMARK(BM_PDF_DebianDocs_IndexerVsPdftotext)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- mail ----

std::string generatedMessage(int i) {
  static const std::string paragraph =
      "Thanks for the update on the rollout. The numbers for the quarter look good, and the "
      "shipment for PO-4411 left the warehouse on 2024-03-05. Let me know if the schedule "
      "moves; otherwise we review the budget of $12,400.00 with Acme Corp next week.\n";
  std::string id = "<m" + std::to_string(i) + "@mail.example.com>";
  std::string head = "From: Person " + std::to_string(i % 50) + " <p" + std::to_string(i % 50) +
                     "@example.com>\nTo: Team <team@example.com>, \"Lee, Ann\" <ann@example.com>\n"
                     "Subject: =?utf-8?q?Re=3A_Rollout_plan_w=C3=B6chentlich?= " +
                     std::to_string(i / 10) +
                     "\nDate: Tue, 5 Mar 2024 10:" + std::to_string(10 + i % 50) +
                     ":00 +0100\nMessage-ID: " + id + "\n";
  // Messages form threads of ten: 20 opens one, and 21 to 29 all answer it directly. The i / 10 in
  // the subject gives the whole thread the same subject.
  if (i % 10 != 0) head += "In-Reply-To: <m" + std::to_string(i - i % 10) + "@mail.example.com>\n";
  head += "MIME-Version: 1.0\n";
  std::string body;
  for (int k = 0; k < 6 + i % 8; ++k) body += paragraph;
  switch (i % 4) {
    case 0:
      return head + "Content-Type: text/plain; charset=utf-8\n\n" + body;
    case 1: {
      std::string qp;
      // An equals sign starts an escape in quoted-printable, so one in the text has to be escaped
      // itself. The greeting is added after this loop because its =FC and =DF are meant as
      // escapes; they stand for ISO-8859-1 bytes, so the reader must convert the charset as well.
      for (char c : body) qp += c == '=' ? std::string("=3D") : std::string(1, c);
      return head + "Content-Type: multipart/alternative; boundary=\"alt" + std::to_string(i) +
             "\"\n\n--alt" + std::to_string(i) +
             "\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
             "quoted-printable\n\n" +
             qp + "Gr=FC=DFe\n--alt" + std::to_string(i) +
             "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>" + body +
             "</p><div>Gr&uuml;&szlig;e</div></body></html>\n--alt" + std::to_string(i) + "--\n";
    }
    case 2:
      return head +
             "Content-Type: text/html; charset=utf-8\n\n<html><head><style>p{margin:0}"
             "</style></head><body><h1>Update</h1><p>" +
             body + "</p><ul><li>one</li><li>two</li></ul></body></html>\n";
    default: {
      std::string attachment(6000, '\0');
      // The cast keeps the low eight bits. As 31 is odd, the pattern runs through all 256 byte
      // values, so the content is binary data and not a real PDF.
      for (size_t k = 0; k < attachment.size(); ++k) attachment[k] = static_cast<char>(k * 31 + i);
      std::string b64 = tessaron::core::Base64Encode(attachment);
      std::string wrapped;
      // Lines of 76 characters are the MIME limit for base64. The 6000 bytes become 8000
      // characters, which makes 105 full lines and a last one of 20.
      for (size_t k = 0; k < b64.size(); k += 76) wrapped += b64.substr(k, 76) + "\n";
      return head +
             "Content-Type: multipart/mixed; boundary=mx\n\n--mx\nContent-Type: text/plain\n\n" +
             body +
             "--mx\nContent-Type: application/pdf; name=\"report.pdf\"\n"
             "Content-Disposition: attachment; filename=\"report.pdf\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             wrapped + "--mx--\n";
    }
  }
}

struct mboxFile {
  std::string path;
  std::string bytes;
  // The number of messages written, against which every mbox benchmark checks its reader.
  int messages = 0;
};

const mboxFile& generatedMbox() {
  static const mboxFile file = [] {
    mboxFile f;
    // The size is tested before each message, so the file ends with a whole message and slightly
    // exceeds 50 MB.
    while (f.bytes.size() < 50'000'000) {
      f.bytes += "From p@example.com Tue Mar  5 10:00:00 2024\n";
      std::string m = generatedMessage(f.messages++);
      // Body lines that begin with "From " are escaped, as mbox writers do.
      size_t at = 0;
      while ((at = m.find("\nFrom ", at)) != std::string::npos) m.insert(++at, ">");
      // The message ends in a line break already, so this one makes the empty line that separates
      // it from the next "From " line.
      f.bytes += m + "\n";
    }
    f.path = (workDir() / "generated.mbox").string();
    std::ofstream(f.path, std::ios::binary) << f.bytes;
    return f;
  }();
  return file;
}

void BM_Mbox_Ours(benchmark::State& state) {
  const mboxFile& f = generatedMbox();
  size_t parsed = 0;
  for (auto _ : state) {
    ls::MboxResult r = ls::ParseMboxBytes(f.bytes);
    parsed = r.messages.size();
    benchmark::DoNotOptimize(r);
  }
  // Checks the count of the last iteration. A parser that drops or wrongly splits messages fails
  // here instead of showing a good rate.
  if (static_cast<int>(parsed) != f.messages) state.SkipWithError("messages lost");
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(f.messages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["megabytes"] = static_cast<double>(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_Mbox_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same mbox as the folder indexer reads it: cut into runs parsed by the extraction helpers
// side by side, the messages copied back over their sockets.
void BM_Mbox_Helpers(benchmark::State& state) {
  const mboxFile& f = generatedMbox();
  // The pool is created once, before the loop, so setting it up is not part of the rate.
  auto pool = ls::ExtractionPool::New({});
  if (!pool.ok()) {
    state.SkipWithError(pool.error().text().c_str());
    return;
  }
  size_t parsed = 0;
  for (auto _ : state) {
    // The callback adds up the pieces of one pass, so the sum has to start from zero in each
    // iteration.
    parsed = 0;
    tessaron::core::Error err =
        (*pool)->ParseMail(tessaron::core::Context::Background(), "generated.mbox", f.bytes, true,
                           [&](ls::ExtractionPool::MailPiece piece) {
                             parsed += piece.messages.size();
                             return tessaron::core::Error();
                           });
    if (err) state.SkipWithError(err.text().c_str());
  }
  if (static_cast<int>(parsed) != f.messages) state.SkipWithError("messages lost");
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(f.messages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // The rate depends on how many helpers ran, so the number is reported beside it.
  state.counters["helpers"] = static_cast<double>((*pool)->Workers());
}
BENCHMARK(BM_Mbox_Helpers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mbox_PythonMailbox(benchmark::State& state) {
  const mboxFile& f = generatedMbox();
  const std::string script = (workDir() / "read_mbox.py").string();
  // The script exits with 1 when its message count differs from the expected one, so runQuiet's
  // check of the exit status also checks the count. With create=False a missing file is an error
  // rather than a new empty mailbox.
  std::ofstream(script) << "import email, mailbox, sys\n"
                           "box = mailbox.mbox(sys.argv[1], create=False)\n"
                           "n = 0\n"
                           "for key in box.iterkeys():\n"
                           "    email.message_from_bytes(box.get_bytes(key))\n"
                           "    n += 1\n"
                           "sys.exit(0 if n == int(sys.argv[2]) else 1)\n";
  for (auto _ : state) {
    // The measured time includes starting the interpreter and its imports, once per pass over the
    // whole mbox.
    if (!runQuiet({"python3", script, f.path, std::to_string(f.messages)})) {
      state.SkipWithError("python3 mailbox failed or counted otherwise");
      return;
    }
  }
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(f.messages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mbox_PythonMailbox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
