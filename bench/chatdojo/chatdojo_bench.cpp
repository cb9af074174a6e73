// What the chat dojo's scrubbing and recording cost:
//   - RedactTextWithTerms over 10 MB of mail-like text (addresses, web addresses, home paths,
//     tokens of every shape, phone numbers, company names) against a python3 script that applies
//     the same patterns and reductions with `re` to the same text, timed inside the script so
//     neither side pays for start-up or reading; goal at least 3x python3's throughput;
//   - RecordTurn with eight threads recording at once and tracing on: the 99th percentile of one
//     call; goal at most 1 ms.
// Run by hand: scripts/bench chatdojo_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frontend/desktop/chatdojo/chatdojo.h"

namespace {

namespace fs = std::filesystem;
namespace chatdojo = tessaron::chatdojo;
using Clock = std::chrono::steady_clock;

// Goes both to the redactor and, as trailing arguments, to the script. In the script the company
// rule runs before the terms, so it has already turned "Globex Corp" into [ORG].
const std::vector<std::string> kTerms = {"Globex"};

// The folder is made on the first call, one per process, and removed at exit. The path is never
// freed because the exit handler calls this function again: a plain static object would be
// destroyed before that handler runs.
const fs::path& workDir() {
  static const fs::path* dir = [] {
    auto* d =
        new fs::path(fs::temp_directory_path() / ("chatdojo-bench-" + std::to_string(getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

// The fixed seed keeps the text the same from run to run, so figures can be compared. Each line is
// 14 plain words, one sample and a full stop.
std::string makeCorpus(size_t bytes) {
  std::mt19937 rng(42);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto chars = [&](std::string_view alphabet, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::vector<std::string> words = {
      "please", "find",    "attached", "the",      "updated", "forecast", "for",
      "next",   "quarter", "thanks",   "regards",  "meeting", "notes",    "follow",
      "up",     "on",      "invoice",  "shipment", "delayed", "review",   "before",
      "Friday", "and",     "let",      "me",       "know",    "if",       "questions"};
  const std::vector<std::string> names = {"ann", "bob", "carla", "dmitri", "eve", "femi"};
  const std::vector<std::string> companies = {"Acme Widget Holdings", "Globex Corp.",
                                              "Initech LLC",          "Northwind Partners",
                                              "Tessaron Labs",        "Umbrella Group"};
  std::string out;
  // The loop stops only once the size is reached, so the last line may overshoot; the slack covers
  // it.
  out.reserve(bytes + 1024);
  while (out.size() < bytes) {
    std::string line;
    for (int i = 0; i < 14; ++i) line += pick(words) + " ";
    // Values 0 to 10 have their own case and 11 falls to the default, so the twelve kinds come up
    // about equally often.
    switch (rng() % 12) {
      case 0:
        line += pick(names) + "." + pick(names) + "@example.com";
        break;
      case 1:
        line += "https://docs.example.com/d/" + chars(alnum, 20) + "/edit?usp=sharing";
        break;
      case 2:
        // The space matters: the script's match ends there, giving "[PATH]/Q3 plan.xlsx".
        line += "/home/" + pick(names) + "/Documents/Q3 plan.xlsx";
        break;
      case 3:
        line += "C:\\Users\\" + pick(names) + "\\Desktop\\report.docx";
        break;
      case 4:
        line += "sk-proj-" + chars(alnum, 32);
        break;
      case 5:
        line += "ghp_" + chars(alnum, 36);
        break;
      case 6:
        // The script's bearer pattern accepts dots, so it also swallows the line's closing full
        // stop.
        line += "Authorization: Bearer " + chars(alnum, 40);
        break;
      case 7:
        // 1000 plus 0 to 8999 is always four digits, which the script's phone pattern requires.
        line += "(415) 555-" + std::to_string(1000 + rng() % 9000);
        break;
      case 8:
        line += "+44 20 7946 " + std::to_string(1000 + rng() % 9000);
        break;
      case 9:
        // The script leaves "Tessaron Labs" as it is, unless the word before it is "Friday": the
        // match then starts there and becomes [ORG].
        line += pick(companies);
        break;
      case 10:
        // The script keeps the labels and replaces the values: api_key=[SECRET] org_id=[ORG].
        line += "api_key=\"" + chars(alnum, 24) + "\" org_id=" + chars(alnum, 10);
        break;
      default:
        line += "eyJ" + chars(alnum, 20) + ".eyJ" + chars(alnum, 30) + "." + chars(alnum, 20);
    }
    out += line + ".\n";
  }
  return out;
}

// Built once and kept for the process, outside the timed sections.
const std::string& corpus() {
  static const std::string* c = new std::string(makeCorpus(10'000'000));
  return *c;
}

// The rules run in order, each over the text the one before it left, so order is part of the
// result: web addresses go before mail addresses, so that a user@host inside a URL is reduced as a
// URL. split_punct hands back sentence punctuation that a greedy match took in. The clock starts
// after the file is read and the rules are compiled; terms of two bytes or fewer are skipped. The
// one line printed, seconds then length, is what runPython parses.
constexpr const char* kPythonScript = R"PY(
import re, sys, time, posixpath
from urllib.parse import urlsplit
A = re.ASCII
def split_punct(m):
    end = len(m)
    while end > 0 and m[end-1] in '.,!:;?':
        end -= 1
    return m[:end], m[end:]
def red_url(mo):
    m, suf = split_punct(mo.group(0))
    try:
        u = urlsplit(m)
        host = u.netloc.rsplit('@', 1)[-1]
    except ValueError:
        return mo.group(0)
    if not u.scheme or not host:
        return mo.group(0)
    if (u.path not in ('', '/')) or u.query or u.fragment or '@' in u.netloc:
        return u.scheme + '://' + host + '/[REDACTED]' + suf
    return u.scheme + '://' + host + suf
def red_unix(mo):
    m, suf = split_punct(mo.group(0))
    c = posixpath.normpath(m)
    last = posixpath.basename(c.rstrip('/')) or '/'
    parts = c.lstrip('/').split('/')
    if len(parts) <= 2 and parts[0] in ('Users', 'home'):
        return '[PATH]' + suf
    if last in ('', '.', '/', '~'):
        return '[PATH]' + suf
    return '[PATH]/' + last + suf
def red_win(mo):
    m, suf = split_punct(mo.group(0))
    parts = m.split('\\')
    while parts and parts[-1] == '':
        parts.pop()
    if not parts or (len(parts) in (2, 3) and parts[1].lower() in ('users', 'documents and settings')):
        return '[PATH]' + suf
    return '[PATH]/' + parts[-1] + suf
def company(mo):
    if mo.group(0).strip().lower().startswith('tessaron '):
        return mo.group(0)
    return '[ORG]'
RULES = [
 (r"(?i)\b(?:authorization\s*:\s*)?(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,}", '[SECRET]'),
 (r"\b(?:sk-(?:proj-|ant-|live-|test-)?[A-Za-z0-9_-]{10,}|(?:ghp|gho|ghu|ghs|ghr|github_pat)_[A-Za-z0-9_]{10,}|xox[baprs]-[A-Za-z0-9-]{8,}|AIza[A-Za-z0-9_-]{16,}|(?:AKIA|ASIA)[A-Z0-9]{16})\b", '[SECRET]'),
 (r"\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{6,}(?:\.[A-Za-z0-9_-]{4,})?\b", '[SECRET]'),
 (r"\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_.-]{8,}\b", '[SECRET]'),
 (r"(?i)\b((?:api[_-]?key|secret(?:[_-]?key)?|access[_-]?token|refresh[_-]?token|auth[_-]?token|password|passwd|client[_-]?secret|stripe[_-]?secret[_-]?key)\s*[:=]\s*)[\"']?[A-Za-z0-9._/+~=-]{6,}[\"']?", r'\g<1>[SECRET]'),
 (r"https?://[^\s\"'<>)\]]+", red_url),
 (r"\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b", '[EMAIL]'),
 (r"/(?:Users|home)/[^\s\"'<>(),;/]+(?:(?:[ \t]+[^\s\"'<>(),;/]+){1,3}/)?[^\s\"'<>(),;]*", red_unix),
 (r"(?:~|/(?:root|Volumes|mnt|opt|private/var|var/folders))(?:/[^\s\"'<>(),;]+)+", red_unix),
 (r"[A-Za-z]:\\(?:Users|Documents and Settings)\\[^\s\"'<>(),;\\]+(?:(?:[ \t]+[^\s\"'<>(),;\\]+){1,3}\\)?[^\s\"'<>(),;]*", red_win),
 (r"[A-Za-z]:\\(?:ProgramData|Work|Data)(?:\\[^\s\"'<>(),;]+)+", red_win),
 (r"(?:\+\d{1,3}[\s.-]?)?(?:\(\d{3}\)|\b\d{3})[\s.-]\d{3}[\s.-]\d{4}\b", '[PHONE]'),
 (r"\+\d{1,3}(?:[\s.-]\d{2,4}){2,4}\b", '[PHONE]'),
 (r"(?i)\b((?:org_id|tenant_id|organization_id|workspace_id|company_id|customer_id|account_id)\s*[:=]\s*)[\"']?[A-Za-z0-9_-]{4,}[\"']?", r'\g<1>[ORG]'),
 (r"\b(?:org|tenant|cus|acct|workspace)_[A-Za-z0-9_-]{5,}\b", '[ORG]'),
 (r"\b(?:[A-Z][A-Za-z0-9&'-]+\s+){1,3}(?:Inc\.?|Corp\.?|Corporation|LLC|L\.L\.C\.|Ltd\.?|Limited|GmbH|PLC|P\.L\.C\.|Co\.|Holdings|Enterprises|Industries|Group|Partners|Labs)\b", company),
]
COMPILED = [(re.compile(p, A), r) for p, r in RULES]
text = open(sys.argv[1], encoding='utf-8').read()
terms = sys.argv[2:]
start = time.perf_counter()
for rx, rep in COMPILED:
    text = rx.sub(rep, text)
for t in terms:
    t = t.strip()
    if len(t.encode()) > 2:
        text = re.compile(r'(?i)\b' + re.escape(t) + r'\b', A).sub('[ORG]', text)
elapsed = time.perf_counter() - start
sys.stdout.write('%.6f %d\n' % (elapsed, len(text)))
)PY";

// Returns the seconds the script measured for itself, or -1 on failure; outLen counts only on
// success. Paths and terms are put between single quotes for the shell, so none may contain one.
double runPython(const fs::path& script, const fs::path& input, size_t* outLen) {
  std::string cmd = "python3 '" + script.string() + "' '" + input.string() + "'";
  for (const std::string& t : kTerms) cmd += " '" + t + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  double secs = -1;
  // popen succeeds as long as a shell starts, so a missing python3 shows up only here, as output
  // without the two numbers.
  if (std::fscanf(p, "%lf %zu", &secs, outLen) != 2) secs = -1;
  ::pclose(p);
  return secs;
}

// Both sides run in each iteration, so a change in the machine's load tends to touch both. Read
// the counters, not the library's own time, which also takes in starting python3.
void BM_RedactCorpusAgainstPython(benchmark::State& state) {
  const std::string& text = corpus();
  const fs::path input = workDir() / "corpus.txt";
  const fs::path script = workDir() / "redact.py";
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // python3 opens them.
  std::ofstream(input, std::ios::binary) << text;
  std::ofstream(script, std::ios::binary) << kPythonScript;
  double ours = 0, theirs = 0;
  size_t oursLen = 0, theirsLen = 0;
  int n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string out = chatdojo::RedactTextWithTerms(text, kTerms);
    // Read before the output is freed, so only the call and its returned string are timed.
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    oursLen = out.size();
    benchmark::DoNotOptimize(out);
    double py = runPython(script, input, &theirsLen);
    if (py < 0) {
      state.SkipWithError("python3 did not run");
      return;
    }
    theirs += py;
    ++n;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  // Total bytes over total seconds: three rounds of 10 MB in 0.3 s would give 100 MB/s.
  state.counters["ours_MBps"] = mb * n / ours;
  state.counters["python_MBps"] = mb * n / theirs;
  // Both sides handle the same bytes, so the ratio of times is the ratio of throughputs: 1.5 s
  // against 0.3 s gives 5.
  state.counters["ratio_x"] = theirs / ours;
  // The two outputs' lengths: equal when both sides reduce the same matches.
  state.counters["ours_out_bytes"] = static_cast<double>(oursLen);
  // Python counts characters and the other side bytes; the two compare directly because the corpus
  // is plain ASCII.
  state.counters["python_out_bytes"] = static_cast<double>(theirsLen);
}
BENCHMARK(BM_RedactCorpusAgainstPython)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordTurnEightThreads(benchmark::State& state) {
  // The thread count comes from the arguments, so the eight in the name holds for just two of the
  // three registered cases.
  const int kThreads = static_cast<int>(state.range(1));
  constexpr int kEach = 2000;
  for (auto _ : state) {
    // First argument 1: tracing on; 0: the rings alone, to show what the trace line costs. The
    // second: the recording threads (one shows a call's own cost, without contention).
    const fs::path dir = workDir() / ("traces-" + std::to_string(rand()));
    chatdojo::Recorder r(state.range(0) ? dir.string() : "", chatdojo::DefaultPolicy());
    // One list per thread, sized before any thread starts, so the threads write without a lock and
    // the outer vector never moves.
    std::vector<std::vector<double>> lat(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        lat[t].reserve(kEach);
        for (int i = 0; i < kEach; ++i) {
          chatdojo::TurnEpisode e;
          // Thread and index together keep the id unique within a round, such as "req-3-17".
          e.RequestID = "req-" + std::to_string(t) + "-" + std::to_string(i);
          e.Page = "inbox";
          e.RedactedPromptPattern =
              "Summarise the thread from ann@example.com about /home/ann/Q3 plan.xlsx and "
              "draft a reply to Globex Corp. with the figures from https://docs.example.com/d/x";
          e.Tools = {{"search.query", 12, true, "", "", false, ""},
                     {"read_spreadsheet", 30, true, "", "sheet", false, ""}};
          e.Artifacts = {"draft"};
          // The episode is built before the clock starts, so only RecordTurn is timed. It is moved
          // away, hence a new one each time.
          auto t0 = Clock::now();
          r.RecordTurn(std::move(e));
          lat[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    // All threads must end before the lists are merged and before the recorder they use goes out
    // of scope.
    for (auto& th : threads) th.join();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Each round overwrites these counters, so the report shows the last round, not an average.
    state.counters["p50_us"] = all[all.size() / 2];
    // Eight threads give 16000 sorted times, so this is index 15840, with 159 entries after it.
    // The 1 ms goal reads as 1000 here.
    state.counters["p99_us"] = all[all.size() * 99 / 100];
    state.counters["max_us"] = all.back();
  }
}
BENCHMARK(BM_RecordTurnEightThreads)
    ->Args({1, 8})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
