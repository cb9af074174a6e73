// Hostile files of a few KB against the readers' budgets: each file is generated and extracted
// in a fresh process of this program (so its peak resident memory is its own), and must end
// within 10 s and 512 MiB, either extracted with every chunk within its bound or refused with
// an error. Then one folder run over all of them beside ordinary files must complete and index
// the ordinary ones. Counters: peak_mib (the child's whole peak, generating the file included),
// seconds (the extraction alone; the whole run for the folder run), file_kib, and the ratios to
// the budgets.
//
//   shared_string   one 1 MiB shared string named by 4,000 cells
//   xlsx_nesting    40 million nested elements in a worksheet
//   docx_nesting    40 million nested elements in a document
//   sheet_entries   100 sheet entries naming one worksheet part of 200,000 cells
//   subject         a 560 KB Subject of encoded words that never end
//   long_line       a message whose body is one line of 60 MiB
//   qp_error        a quoted-printable error in the middle part of three
//   mbox_line       an mbox whose middle message holds a 33 MiB line
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "core/context.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "platform/zipxml/test_zip_writer.h"

extern char** environ;

namespace {

namespace ls = tessaron::localsearch;
namespace fs = std::filesystem;
using tessaron::zipxml::testing::ZipWriter;

constexpr double kBudgetMiB = 512;
constexpr double kBudgetSeconds = 10;
constexpr int kOrdinaryFiles = 20;

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A part of head, unit n times and tail, generated while the archive is written.
ZipWriter::Generator repeated(std::string head, std::string unit, uint64_t n,
                              std::string tail = "") {
  struct stream {
    std::string head, unit, tail;
    uint64_t n = 0, pos = 0;
  };
  auto st =
      std::make_shared<stream>(stream{std::move(head), std::move(unit), std::move(tail), n, 0});
  return [st](char* buf, size_t cap) {
    const uint64_t body = st->head.size() + st->n * st->unit.size();
    const uint64_t total = body + st->tail.size();
    size_t w = 0;
    while (w < cap && st->pos < total) {
      const bool inHead = st->pos < st->head.size(), inTail = st->pos >= body;
      const std::string& piece = inHead ? st->head : inTail ? st->tail : st->unit;
      uint64_t off = inHead   ? st->pos
                     : inTail ? st->pos - body
                              : (st->pos - st->head.size()) % st->unit.size();
      size_t take = static_cast<size_t>(std::min<uint64_t>(cap - w, piece.size() - off));
      std::memcpy(buf + w, piece.data() + off, take);
      w += take;
      st->pos += take;
    }
    return w;
  };
}

std::string workbook(const std::string& sheets) {
  return std::string("<workbook xmlns=\"") + kMain +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets>" +
         sheets + "</sheets></workbook>";
}

const std::string kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "</Relationships>";

std::string sharedString() {
  std::string rows;
  for (int r = 2; r <= 4001; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  }
  return ZipWriter()
      .Add("xl/workbook.xml", workbook("<sheet name=\"S\" r:id=\"rId1\"/>"))
      .Add("xl/_rels/workbook.xml.rels", kRels)
      .Add("xl/sharedStrings.xml", "<sst><si><t>" + std::string(1 << 20, 'w') + "</t></si></sst>")
      .Add("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>")
      .Build();
}

std::string xlsxNesting() {
  return ZipWriter()
      .Add("xl/workbook.xml", workbook("<sheet name=\"S\" r:id=\"rId1\"/>"))
      .Add("xl/_rels/workbook.xml.rels", kRels)
      .AddGenerated("xl/worksheets/sheet1.xml",
                    repeated("<worksheet><sheetData>", "<a>", 40'000'000))
      .Build();
}

std::string docxNesting() {
  return ZipWriter()
      .AddGenerated("word/document.xml",
                    repeated("<w:document xmlns:w=\"w\"><w:body>", "<w:p>", 40'000'000))
      .Build();
}

std::string sheetEntries() {
  std::string entries;
  for (int i = 0; i < 100; ++i) {
    entries += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  }
  std::string row = "<row>";
  for (int c = 0; c < 10; ++c)
    row += "<c t=\"inlineStr\"><is><t>cell text " + std::to_string(c) + "</t></is></c>";
  row += "</row>";
  return ZipWriter()
      .Add("xl/workbook.xml", workbook(entries))
      .Add("xl/_rels/workbook.xml.rels", kRels)
      .AddGenerated("xl/worksheets/sheet1.xml",
                    repeated("<worksheet><sheetData>", row, 20'000, "</sheetData></worksheet>"))
      .Build();
}

std::string subject() {
  std::string s;
  while (s.size() < 560'000) s += "=?utf-8?q?\x01";
  return "From: a@example.com\nSubject: " + s + "?=\n\nbody\n";
}

std::string longLine() {
  std::string words;
  while (words.size() < (60u << 20)) words += "plan budget review ";
  return "From: a@example.com\nSubject: long\n\n" + words + "\n";
}

std::string qpError() {
  return "From: a@example.com\nSubject: parts\nContent-Type: multipart/mixed; boundary=q\n\n"
         "--q\n\nfirst part\n--q\nContent-Transfer-Encoding: quoted-printable\n\nbad \x01 byte\n"
         "--q\n\nlast part\n--q--\n";
}

std::string mboxLine() {
  return "From x\nFrom: a@example.com\nSubject: one\n\nfirst\nFrom y\nSubject: two\n\n" +
         std::string((32u << 20) + 1024, 'a') +
         "\nFrom z\nFrom: c@example.com\nSubject: three\n\n"
         "third\n";
}

struct Hostile {
  const char* name;
  const char* file;
  std::function<std::string()> make;
};

const std::vector<Hostile>& hostiles() {
  static const std::vector<Hostile> all = {
      {"shared_string", "shared.xlsx", sharedString},
      {"xlsx_nesting", "nesting.xlsx", xlsxNesting},
      {"docx_nesting", "nesting.docx", docxNesting},
      {"sheet_entries", "entries.xlsx", sheetEntries},
      {"subject", "subject.eml", subject},
      {"long_line", "long.eml", longLine},
      {"qp_error", "parts.eml", qpError},
      {"mbox_line", "box.mbox", mboxLine},
  };
  return all;
}

// The child's side: one extraction. It prints the file's size and the extraction's own
// seconds (so generating the file is not counted), then the outcome.
int runCase(const std::string& name) {
  for (const Hostile& h : hostiles()) {
    if (name != h.name) continue;
    const std::string bytes = h.make();
    std::printf("%zu\n", bytes.size());
    auto t0 = std::chrono::steady_clock::now();
    auto took = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Mail is parsed in the extraction helpers, as the folder indexer parses it.
    const std::string_view file(h.file);
    if (file.ends_with(".mbox") || file.ends_with(".eml")) {
      auto pool = ls::ExtractionPool::New({.Workers = 1});
      if (!pool.ok()) {
        std::printf("0\npool: %s\n", pool.error().text().c_str());
        return 3;
      }
      size_t messages = 0, widest = 0, lost = 0;
      tessaron::core::Error err =
          (*pool)->ParseMail(tessaron::core::Context::Background(), h.file, bytes,
                             file.ends_with(".mbox"), [&](ls::ExtractionPool::MailPiece piece) {
                               messages += piece.messages.size();
                               lost += piece.lost.size();
                               for (const ls::EmailInput& m : piece.messages)
                                 widest = std::max(widest, m.Body.size());
                               return tessaron::core::Error();
                             });
      double seconds = took();
      if (err) {
        std::printf("%.6f\nrefused: %s\n", seconds, err.text().c_str());
      } else {
        std::printf("%.6f\nmessages=%zu lost=%zu widest_body=%zu\n", seconds, messages, lost,
                    widest);
      }
      return 0;
    }
    auto f = ls::ExtractBytes(tessaron::core::Context::Background(), h.file, "", bytes, {});
    double seconds = took();
    if (!f.ok()) {
      std::printf("%.6f\nrefused: %s\n", seconds, f.error().text().c_str());
      return 0;
    }
    size_t widest = 0;
    for (const ls::ChunkRecord& c : f->Chunks) widest = std::max(widest, c.Body.size());
    std::printf("%.6f\nstatus=%s chunks=%zu chars=%lld widest_chunk=%zu\n", seconds,
                f->ExtractStatus.c_str(), f->Chunks.size(),
                static_cast<long long>(f->ExtractedChars), widest);
    return 0;
  }
  return 2;
}

// The child's side of the folder run: every hostile file and 20 ordinary ones in one folder.
int runIndex(const std::string& dir) {
  fs::create_directories(dir + "/work");
  size_t total = 0;
  for (const Hostile& h : hostiles()) {
    std::string bytes = h.make();
    total += bytes.size();
    std::ofstream(dir + "/work/" + h.file) << bytes;
  }
  std::printf("%zu\n", total);
  for (int i = 0; i < kOrdinaryFiles; ++i) {
    std::ofstream(dir + "/work/note" + std::to_string(i) + ".txt")
        << "Ordinary note " << i << " about INV-" << 1000 + i << "\n";
  }
  auto store = ls::OpenStore(tessaron::core::Context::Background(),
                             {.DBPath = dir + "/index.sqlite", .TenantID = "t", .SubjectID = "s"});
  if (!store.ok()) {
    std::printf("store: %s\n", store.error().text().c_str());
    return 3;
  }
  std::shared_ptr<ls::Store> shared(std::move(*store));
  auto ix = ls::NewIndexer({.Store = shared, .Roots = {dir + "/work"}});
  if (!ix.ok()) {
    std::printf("indexer: %s\n", ix.error().text().c_str());
    return 3;
  }
  ls::IndexReport report;
  auto t0 = std::chrono::steady_clock::now();
  tessaron::core::Error err = (*ix)->IndexRoots(tessaron::core::Context::Background(), {}, &report);
  std::printf("%.6f\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::printf("run=%s indexed=%lld errors=%zu\n", err ? err.text().c_str() : "complete",
              static_cast<long long>(report.Indexed), report.Errors.size());
  for (const std::string& e : report.Errors) std::printf("  %s\n", e.substr(0, 160).c_str());
  (void)shared->Close();
  return 0;
}

struct Outcome {
  double seconds = 0;
  double peakMiB = 0;
  std::string output;
  int status = -1;
};

Outcome spawnSelf(const std::vector<std::string>& args) {
  Outcome o;
  int out[2];
  if (::pipe(out) != 0) return o;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{self.data()};
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return o;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) o.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// timeBudget: false for the folder run, whose time is mostly the writes of the files that are
// indexed (a 60 MiB message makes 35,000 chunks); it must complete and index the others.
void report(benchmark::State& state, const Outcome& o, bool timeBudget = true) {
  state.counters["peak_mib"] = o.peakMiB;
  state.counters["seconds"] = o.seconds;
  state.counters["peak_of_budget"] = o.peakMiB / kBudgetMiB;
  state.counters["time_of_budget"] = o.seconds / kBudgetSeconds;
  std::string line = o.output;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  bool within =
      o.status == 0 && o.peakMiB <= kBudgetMiB && (!timeBudget || o.seconds <= kBudgetSeconds);
  if (!timeBudget) {
    size_t at = line.find("indexed=");
    within = within && line.rfind("run=complete", 0) == 0 && at != std::string::npos &&
             std::stoll(line.substr(at + 8)) >= kOrdinaryFiles;
  }
  state.SetLabel((within ? "within budget; " : "OVER BUDGET; ") + line);
  if (!within) {
    char figures[96];
    std::snprintf(figures, sizeof figures, "over budget (%.0f MiB, %.1f s, exit %d): ", o.peakMiB,
                  o.seconds, o.status);
    state.SkipWithError((figures + line).c_str());
  }
}

// The child prints the input's size and its own seconds (generating the files left out) before
// the outcome.
void measure(benchmark::State& state, const std::vector<std::string>& args,
             bool timeBudget = true) {
  for (auto _ : state) {
    Outcome o = spawnSelf(args);
    size_t first = o.output.find('\n');
    size_t second = first == std::string::npos ? first : o.output.find('\n', first + 1);
    if (second != std::string::npos) {
      state.counters["file_kib"] = std::stod(o.output.substr(0, first)) / 1024.0;
      o.seconds = std::stod(o.output.substr(first + 1, second - first - 1));
      o.output = o.output.substr(second + 1);
    }
    report(state, o, timeBudget);
  }
}

void BM_Hostile(benchmark::State& state, const char* name) { measure(state, {"--case", name}); }

void BM_IndexRun(benchmark::State& state) {
  // Under /tmp: the folders below /var are refused as roots.
  fs::path dir =
      tessaron::localsearch::bench::TempWorkDir("hostile-index-", fs::temp_directory_path());
  measure(state, {"--index", dir.string()}, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) return runCase(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--index") == 0) return runIndex(argv[2]);
  for (const Hostile& h : hostiles()) {
    benchmark::RegisterBenchmark(h.name, BM_Hostile, h.name)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("index_run", BM_IndexRun)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
