// The batch save against what does the same work outside it, in the same run: a batch of 160
// e-mails, 150 chats and 25 meetings with 1,400-character transcripts written by
// saveSiteSyncBatchAtomic, against python3 writing the same data with json.dump(indent=2), a
// flush, fsync of the file and of the folder, and a rename (goal: at most 1.5 times python's
// time; python's is measured inside python, so its start is not counted). The ratio is reported
// as a counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/onboarding/batch.h"
#include "platform/process/process.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
// Both sides save this many times and report the mean; python gets the number as its third
// argument, so one change here keeps them equal.
constexpr int kRounds = 200;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("onboarding-bench"); }

// Returns exactly n bytes, and the same text for the same n and seed, so runs stay comparable. n
// must not be negative: the cast before resize would turn it into a huge size.
std::string words(int n, int seed) {
  static const char* kWords[] = {"deploy",  "review",  "ticket", "invoice", "customer", "budget",
                                 "roadmap", "meeting", "follow", "up",      "Friday",   "release"};
  std::string out;
  for (int i = 0; static_cast<int>(out.size()) < n; ++i) {
    if (!out.empty()) out += ' ';
    // 7 shares no factor with 12, so twelve steps visit twelve different words before the cycle
    // repeats. Seed 0 gives indexes 0, 7, 2, 9: "deploy meeting ticket up". Seeds 12 apart give
    // the same text.
    out += kWords[(i * 7 + seed) % 12];
  }
  // The loop stops at or past n bytes, so the last word is usually cut short here.
  out.resize(static_cast<size_t>(n));
  return out;
}

// IDs, times and texts are constants or follow from the loop index, so the same bytes of input go
// to both writers in any run.
onboarding::SiteSyncBatch bigBatch() {
  onboarding::SiteSyncBatch b;
  b.SchemaVersion = std::string(onboarding::kSiteSyncSchemaVersion);
  b.BatchID = "0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21";
  b.SiteID = "gmail";
  b.Provider = "gmail";
  b.Origin = "https://mail.google.com";
  b.DownloadedAt = core::FromUnixMillis(1'797'000'000'123);
  b.PagesScanned = 12;
  for (int i = 0; i < 160; ++i) {
    localengine::EmailSignal e;
    e.Provider = "gmail";
    e.Subject = "Re: " + words(40, i);
    e.Sender = "person" + std::to_string(i) + "@acme.io";
    e.Recipients = {"me@acme.io", "team@acme.io"};
    e.Snippet = words(200, i);
    // The offset is an int product, added to the 64-bit base afterwards; 159 * 60,000 fits easily.
    e.ReceivedAt = core::FromUnixMillis(1'796'000'000'000 + i * 60'000);
    e.OriginURL = "https://mail.google.com/mail/u/0/#inbox/" + std::to_string(100000 + i);
    e.IsUnreplied = i % 3 == 0;
    b.Emails.push_back(std::move(e));
  }
  for (int i = 0; i < 150; ++i) {
    localengine::ChatSignal c;
    c.Provider = "gmail";
    c.Channel = "ops-" + std::to_string(i % 5);
    c.Sender = "Person " + std::to_string(i);
    c.Text = words(120, i);
    c.SentAt = core::FromUnixMillis(1'796'000'000'000 + i * 30'000);
    c.MentionsUser = i % 4 == 0;
    b.Chats.push_back(std::move(c));
  }
  for (int i = 0; i < 25; ++i) {
    localengine::MeetingSignal m;
    m.Provider = "gmail";
    m.Title = "Weekly sync " + std::to_string(i);
    m.Participants = {"Ana", "Bo", "Cy"};
    m.Transcript = words(1400, i);
    // One hour apart. The int product fits up to i = 596, so a much larger count of meetings would
    // need a 64-bit index.
    m.RecordedAt = core::FromUnixMillis(1'796'000'000'000 + i * 3'600'000);
    m.ActionItems = {words(30, i), words(30, i + 1)};
    b.Meetings.push_back(std::move(m));
  }
  return b;
}

// Loading the JSON and making the folder come before the clock starts, so only the writes are
// timed. The flush must precede fsync, which sees only what has left python's own buffer. The one
// line printed is the mean seconds per round, which the caller parses.
constexpr char kPythonSave[] = R"(
import json, os, sys, time
data = json.load(open(sys.argv[1]))
folder, rounds = sys.argv[2], int(sys.argv[3])
os.makedirs(folder, mode=0o700, exist_ok=True)
final = os.path.join(folder, "gmail-batch.json")
start = time.perf_counter()
for i in range(rounds):
    tmp = os.path.join(folder, ".sync-%d.tmp" % i)
    with open(tmp, "w") as f:
        os.chmod(tmp, 0o600)
        json.dump(data, f, indent=2)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, final)
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
print((time.perf_counter() - start) / rounds)
)";

// Encodes the batch once to a file for python to load, times our rounds, then runs python's, each
// side in its own folder. The two run one after the other and so do not compete for the disk.
void BM_SaveSiteSyncBatch_vs_PythonJsonDump(benchmark::State& state) {
  const onboarding::SiteSyncBatch batch = bigBatch();
  fs::path data = workDir() / "batch.json";
  fs::path script = workDir() / "save.py";
  (void)core::WriteFileAtomic(data, *onboarding::encodeSiteSyncBatchUpload(batch), 0600);
  (void)core::WriteFileAtomic(script, kPythonSave, 0600);
  fs::path ours = workDir() / "ours";
  fs::path theirs = workDir() / "python";

  double oursSeconds = 0;
  double pythonSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto path = onboarding::saveSiteSyncBatchAtomic(ours, batch);
      benchmark::DoNotOptimize(path);
      if (!path.ok()) {
        state.SkipWithError("the save failed");
        return;
      }
    }
    // Mean seconds for one save, the same unit the script prints.
    oursSeconds = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    auto out = process::Run(
        core::Context(), process::Command{.program = kPython,
                                          .args = {script.string(), data.string(), theirs.string(),
                                                   std::to_string(kRounds)},
                                          .env = {"PATH=/usr/bin:/bin"},
                                          .timeout = std::chrono::minutes(5)});
    // The first test covers a run that gave no result, and must come first because the second
    // reads that result.
    if (!out.ok() || out->exitCode != 0) {
      state.SkipWithError("python3 could not write the batch");
      return;
    }
    // strtod stops at the trailing newline. Output without a number gives 0, which the time_ratio
    // line guards against dividing by.
    pythonSeconds = std::strtod(out->stdoutText.c_str(), nullptr);
  }
  std::error_code ec;
  // With the error_code overload a missing file does not throw; the size then reads as the largest
  // uintmax_t.
  state.counters["file_bytes"] =
      static_cast<double>(fs::file_size(ours / onboarding::siteSyncBatchFileName(batch), ec));
  state.counters["ours_ms"] = oursSeconds * 1e3;
  state.counters["python_ms"] = pythonSeconds * 1e3;
  state.counters["time_ratio"] = pythonSeconds > 0 ? oursSeconds / pythonSeconds : 0;
  // If python takes 2.0 ms, ours may take up to 3.0 ms: 2.8 ms gives a ratio of 1.4 and a 1 here.
  state.counters["within_budget"] = oursSeconds <= 1.5 * pythonSeconds ? 1 : 0;
}
// One iteration is enough, as its body already repeats the saves and a second would overwrite both
// means. The time the library prints covers both writers and python's start, so read the counters
// instead.
BENCHMARK(BM_SaveSiteSyncBatch_vs_PythonJsonDump)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
