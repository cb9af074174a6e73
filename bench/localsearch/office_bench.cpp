// Office documents on the first index: every granted workbook, document and CSV file is
// extracted, so the readers have to beat the common Python readers on the same files:
//   - extractXLSXBytes on a workbook written by openpyxl (200,000 rows x 8 columns) against
//     openpyxl.load_workbook(read_only=True) iterating every row, and the peak memory growth of
//     our extraction against the file's size;
//   - extractDOCXBytes against python-docx reading every paragraph and table cell of the same
//     document of about 2 MB;
//   - extractCSVBytes against python3's csv.reader over the same file.
// The peers run as child processes in the same run and time their own reading, interpreter start
// and imports left out. Files are generated once per run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/localsearch/bench_support.h"
#include "frontend/desktop/extract/internal.h"

extern char** environ;

// Live heap bytes of the whole process, C libraries included (libzip, expat and zlib allocate
// with malloc), so the memory of one extraction can be measured as growth over a baseline. The
// glibc entry points stay the allocator; these wrappers only count.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Counting is on only while one measurement runs, so the other benchmarks pay one relaxed load.
std::atomic<bool> heapTracking{false};
std::atomic<int64_t> heapLive{0};
std::atomic<int64_t> heapPeak{0};

void counted(void* p) {
  if (p == nullptr || !heapTracking.load(std::memory_order_relaxed)) return;
  int64_t now = heapLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}
void uncounted(void* p) {
  if (p == nullptr || !heapTracking.load(std::memory_order_relaxed)) return;
  heapLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  counted(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  counted(p);
  return p;
}
void* realloc(void* old, size_t size) {
  uncounted(old);
  void* p = __libc_realloc(old, size);
  if (p != nullptr) {
    counted(p);
  } else if (old != nullptr && size != 0) {
    counted(old);  // the old block is still there
  }
  return p;
}
void free(void* p) {
  uncounted(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  counted(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

namespace fs = std::filesystem;
namespace ex = tessaron::extract;
namespace bench = tessaron::localsearch::bench;

const fs::path& workDir() {
  static const fs::path dir =
      bench::TempWorkDir("localsearch-office-bench-", fs::temp_directory_path());
  return dir;
}

// The system's interpreter, which has the Debian peers; a user's own python3 may not.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a peer script that prints the seconds its own reading took (interpreter start and imports
// left out, so the comparison does not flatter us); negative when it failed.
double runTimed(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[256];
  std::string out;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0 || out.empty()) return -1;
  return std::atof(out.c_str());
}

std::string writeScript(const std::string& name, const std::string& text) {
  std::string path = (workDir() / name).string();
  std::ofstream(path) << text;
  return path;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct benchFile {
  std::string path;
  std::string bytes;
};

constexpr int kRows = 200'000;

// One generator for both the workbook and the CSV file, so they hold the same kind of data:
// names and regions as repeated texts, an id, amounts, counts, a date and a status.
const char* const kGenerator = R"(
import csv, datetime, random, sys
random.seed(7)
regions = ["North", "South", "East", "West", "Central"]
status = ["open", "paid", "overdue", "cancelled"]
customers = ["Customer %d" % i for i in range(2000)]
def rows(n):
    base = datetime.date(2023, 1, 1)
    for i in range(n):
        yield ["INV-%06d" % i, random.choice(customers), random.choice(regions),
               round(random.uniform(10, 9000), 2), random.randint(1, 40),
               base + datetime.timedelta(days=i % 700), random.choice(status),
               "note %d" % (i % 97)]
header = ["Invoice", "Customer", "Region", "Amount", "Units", "Due", "Status", "Note"]
kind, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "xlsx":
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Invoices")
    ws.append(header)
    for r in rows(n):
        ws.append(r)
    wb.save(path)
else:
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        for r in rows(n):
            w.writerow(r)
)";

const benchFile& workbook() {
  static const benchFile f = [] {
    benchFile b;
    b.path = (workDir() / "invoices.xlsx").string();
    std::string gen = writeScript("generate.py", kGenerator);
    if (runQuiet({python(), gen, "xlsx", b.path, std::to_string(kRows)})) b.bytes = readAll(b.path);
    return b;
  }();
  return f;
}

const benchFile& csvFile() {
  static const benchFile f = [] {
    benchFile b;
    b.path = (workDir() / "invoices.csv").string();
    std::string gen = writeScript("generate.py", kGenerator);
    if (runQuiet({python(), gen, "csv", b.path, std::to_string(kRows)})) b.bytes = readAll(b.path);
    return b;
  }();
  return f;
}

// A report as people write them: headings, body paragraphs of varied words and tables, grown
// until the saved file is about 2 MB.
const benchFile& document() {
  static const benchFile f = [] {
    benchFile b;
    b.path = (workDir() / "report.docx").string();
    std::string gen = writeScript("generate_docx.py", R"(
import io, random, sys
import docx
random.seed(11)
words = ("quarterly revenue forecast Acme Corp invoice INV-2044 shipment delayed approved budget "
         "2024-03-05 $12,400.00 review the and of with team schedule risk owner milestone "
         "customer contract renewal Globex warehouse").split()
doc = docx.Document()
target = int(sys.argv[2])
section = 0
while True:
    for _ in range(50):
        section += 1
        doc.add_heading("Section %d" % section, level=1 + section % 2)
        for _ in range(6):
            doc.add_paragraph(" ".join(random.choice(words) for _ in range(random.randint(20, 70))))
        if section % 3 == 0:
            t = doc.add_table(rows=4, cols=3)
            for row in t.rows:
                for cell in row.cells:
                    cell.text = " ".join(random.choice(words) for _ in range(3))
    buf = io.BytesIO()
    doc.save(buf)
    if buf.tell() >= target:
        break
doc.save(sys.argv[1])
)");
    if (runQuiet({python(), gen, b.path, "2000000"})) b.bytes = readAll(b.path);
    return b;
  }();
  return f;
}

// ---- XLSX ----

void BM_XLSX_Ours(benchmark::State& state) {
  const benchFile& f = workbook();
  if (f.bytes.empty()) {
    state.SkipWithError("openpyxl could not write the workbook");
    return;
  }
  const ex::ExtractOptions options = ex::ExtractOptions{}.withDefaults();
  size_t chunks = 0;
  for (auto _ : state) {
    auto r = ex::extractXLSXBytes("invoices.xlsx", f.bytes, options);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    chunks = r->Chunks.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["file_mb"] = static_cast<double>(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_XLSX_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak growth of the live heap during one extraction, the workbook's bytes already in memory.
void BM_XLSX_Ours_PeakMemory(benchmark::State& state) {
  const benchFile& f = workbook();
  if (f.bytes.empty()) {
    state.SkipWithError("openpyxl could not write the workbook");
    return;
  }
  const ex::ExtractOptions options = ex::ExtractOptions{}.withDefaults();
  double growth = 0;
  for (auto _ : state) {
    // Blocks from before that are freed during the run count against it: the growth is the
    // highest the live heap rose above where it stood.
    heapLive.store(0);
    heapPeak.store(0);
    heapTracking.store(true);
    {
      auto r = ex::extractXLSXBytes("invoices.xlsx", f.bytes, options);
      benchmark::DoNotOptimize(r);
    }
    heapTracking.store(false);
    growth = static_cast<double>(heapPeak.load());
  }
  state.counters["peak_growth_mb"] = growth / 1e6;
  state.counters["file_mb"] = static_cast<double>(f.bytes.size()) / 1e6;
  state.counters["growth_per_file_byte"] = growth / static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_XLSX_Ours_PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_XLSX_Openpyxl(benchmark::State& state) {
  const benchFile& f = workbook();
  if (f.bytes.empty()) {
    state.SkipWithError("openpyxl could not write the workbook");
    return;
  }
  std::string script = writeScript("read_xlsx.py", R"(
import sys, time, openpyxl
t = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
n = 0
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        n += 1
wb.close()
print(time.perf_counter() - t)
sys.exit(0 if n == int(sys.argv[2]) else 1)
)");
  for (auto _ : state) {
    double secs = runTimed({python(), script, f.path, std::to_string(kRows + 1)});
    if (secs < 0) {
      state.SkipWithError("openpyxl failed or counted otherwise");
      return;
    }
    state.SetIterationTime(secs);
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XLSX_Openpyxl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// ---- DOCX ----

void BM_DOCX_Ours(benchmark::State& state) {
  const benchFile& f = document();
  if (f.bytes.empty()) {
    state.SkipWithError("python-docx could not write the document");
    return;
  }
  size_t chunks = 0;
  for (auto _ : state) {
    auto r = ex::extractDOCXBytes("report.docx", f.bytes, {});
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    chunks = r->Chunks.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["file_mb"] = static_cast<double>(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_DOCX_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DOCX_PythonDocx(benchmark::State& state) {
  const benchFile& f = document();
  if (f.bytes.empty()) {
    state.SkipWithError("python-docx could not write the document");
    return;
  }
  std::string script = writeScript("read_docx.py", R"(
import sys, time, docx
start = time.perf_counter()
d = docx.Document(sys.argv[1])
n = 0
for p in d.paragraphs:
    n += len(p.text)
for table in d.tables:
    for row in table.rows:
        for cell in row.cells:
            n += len(cell.text)
print(time.perf_counter() - start)
sys.exit(0 if n > 0 else 1)
)");
  for (auto _ : state) {
    double secs = runTimed({python(), script, f.path});
    if (secs < 0) {
      state.SkipWithError("python-docx failed");
      return;
    }
    state.SetIterationTime(secs);
  }
}
BENCHMARK(BM_DOCX_PythonDocx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// ---- CSV ----

void BM_CSV_Ours(benchmark::State& state) {
  const benchFile& f = csvFile();
  if (f.bytes.empty()) {
    state.SkipWithError("the CSV file could not be written");
    return;
  }
  const ex::ExtractOptions options = ex::ExtractOptions{}.withDefaults();
  for (auto _ : state) {
    ex::ExtractedFile r = ex::extractCSVBytes("invoices.csv", f.bytes, options);
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["file_mb"] = static_cast<double>(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_CSV_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CSV_PythonCsvReader(benchmark::State& state) {
  const benchFile& f = csvFile();
  if (f.bytes.empty()) {
    state.SkipWithError("the CSV file could not be written");
    return;
  }
  std::string script = writeScript("read_csv.py", R"(
import csv, sys, time
t = time.perf_counter()
n = 0
with open(sys.argv[1], newline="") as f:
    for row in csv.reader(f):
        n += 1
print(time.perf_counter() - t)
sys.exit(0 if n == int(sys.argv[2]) else 1)
)");
  for (auto _ : state) {
    double secs = runTimed({python(), script, f.path, std::to_string(kRows + 1)});
    if (secs < 0) {
      state.SkipWithError("csv.reader failed or counted otherwise");
      return;
    }
    state.SetIterationTime(secs);
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CSV_PythonCsvReader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
