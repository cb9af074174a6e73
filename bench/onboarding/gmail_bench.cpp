// The Gmail pull against what bounds it, in one run each:
//
// - The pull of 80 messages, 40 of them sent, with one token, against the loopback Gmail fake
//   answering every request after 100 ms; against the same number of sequential round trips as
//   the pull's waves need (ceil(80/6) + ceil(40/6) + 3, each a real request to the fake) and
//   against python3's urllib making the same requests through a ThreadPoolExecutor of 6 workers
//   (timed inside python, so its start is not counted). Goals: at most 1.3 times the round trips,
//   no slower than python.
// - stripGmailHTMLToPlainText on 256 KiB of HTML mail against python3 running the same five
//   re.sub calls and html.unescape (goal: at least python's throughput).
//
// Ratios are reported as counters. Run by hand: scripts/bench onboarding_gmail_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/format.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/pull_gmail.h"
#include "platform/process/process.h"
#include "testing/bench_dir.h"
#include "testing/fake_services/gmail.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kToken[] = "bench-token";
// Shared by our pull, the sequential requests and the python script, so each side reports the best
// of the same number of runs. It is also the divisor for full_fetches.
constexpr int kPullRounds = 3;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("onboarding-gmail-bench"); }

// Builds a message with a plain and an HTML alternative, its lines ending in CRLF as mail
// requires. The number i goes into the subject and both bodies, and into the sender unless the
// message is sent.
std::string mail(int i, bool sent) {
  std::string from =
      sent ? "Me <me@corp.example>" : core::Format("Person %d <p%d@corp.example>", i, i);
  std::string text = core::Format(
      "From: %s\r\nTo: Ana <ana@corp.example>, Bo <bo@corp.example>\r\nSubject: Budget review "
      "%d\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nHi team, the numbers for item %d are in the "
      "sheet. Please check them before Friday.\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>Hi "
      "team, the numbers for item %d are in the sheet.</p>\r\n--b--\r\n",
      from, i, i, i);
  return text;
}

// Odd numbers are sent mail, which gives 40 of the 80. The ids run from m100 to m179; the
// sequential requests below ask for m100, so that id has to stay.
std::vector<core::Json> benchMailbox() {
  std::vector<core::Json> box;
  for (int i = 0; i < 80; ++i) {
    bool sent = i % 2 == 1;
    auto payload = testing::GmailPayloadFromRFC822(mail(i, sent));
    box.push_back(testing::GmailMessage(
        "m" + std::to_string(100 + i),
        sent ? std::vector<std::string>{"SENT"} : std::vector<std::string>{"INBOX", "UNREAD"},
        core::Format("The numbers for item %d", i),
        payload.ok() ? *payload : core::Json::object()));
  }
  return box;
}

// Makes the pull in the same waves: the list, the metadata of 80 messages by six workers, then the
// full form of the first 40 labelled SENT. pool.map returns answers in input order, which lets zip
// pair them with their ids. Wrapping it in list() waits for the answers and raises a worker's
// exception, so a failed request ends the script with a non-zero exit code.
constexpr char kPythonPull[] = R"(
import json, sys, time, urllib.request
from concurrent.futures import ThreadPoolExecutor
base, token, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
H = {"Authorization": "Bearer " + token}
META = "?format=metadata&metadataHeaders=Subject&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Date"
def get(url):
    with urllib.request.urlopen(urllib.request.Request(url, headers=H)) as r:
        return json.loads(r.read())
def pull():
    ids = [m["id"] for m in get(base + "/gmail/v1/users/me/messages?maxResults=80")["messages"]]
    with ThreadPoolExecutor(6) as pool:
        answers = list(pool.map(lambda i: get(base + "/gmail/v1/users/me/messages/" + i + META), ids))
    sent = [i for i, a in zip(ids, answers) if "SENT" in a.get("labelIds", [])][:40]
    with ThreadPoolExecutor(6) as pool:
        list(pool.map(lambda i: get(base + "/gmail/v1/users/me/messages/" + i + "?format=full"), sent))
best = None
for _ in range(rounds):
    start = time.perf_counter()
    pull()
    t = time.perf_counter() - start
    best = t if best is None else min(best, t)
print(best)
)";

void BM_GmailPull_vs_RoundTrips_vs_Python(benchmark::State& state) {
  testing::FakeGmail fake;
  if (fake.Start()) {
    state.SkipWithError("the fake cannot start");
    return;
  }
  fake.SetMailbox(kToken, benchMailbox());
  // The delay makes waiting for answers outweigh local work, so the result shows how well the pull
  // overlaps its requests.
  fake.SetDelay(std::chrono::milliseconds(100));
  onboarding::Settings s;
  // The address is known only once the fake has started. The settings are shared by the process,
  // and the defaults are put back after the loop.
  s.gmailAPIURL = fake.url();
  s.gmailAPITokens = {kToken};
  onboarding::setSettings(s);
  fs::path script = workDir() / "pull.py";
  (void)core::WriteFileAtomic(script, kPythonPull, 0600);

  // Adding 5 before dividing by 6 rounds up: 85 / 6 is 14 and 45 / 6 is 7, so with the 3 extra
  // this is 24 round trips. At 100 ms each they take at least 2.4 s.
  const int roundTrips = (80 + 5) / 6 + (40 + 5) / 6 + 3;
  double oursSeconds = 0, sequentialSeconds = 0, pythonSeconds = 0;
  size_t signals = 0;
  double fullFetches = 0;
  for (auto _ : state) {
    // The best of a few runs on each side, so a busy machine's stalls count against neither.
    for (int r = 0; r < kPullRounds; ++r) {
      Clock::time_point start = Clock::now();
      auto got = onboarding::fetchGmailAPIMessages(core::Context::Background());
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      // The first round sets the value, since the initial 0 would win every min.
      oursSeconds = r == 0 ? t : std::min(oursSeconds, t);
      signals = got.size();
    }
    // Read before the python script runs, because that asks the same fake for full messages too.
    // For example, 120 such requests over 3 rounds give 40 per pull.
    fullFetches = static_cast<double>(fake.messageRequests("full")) / kPullRounds;

    // One client serves all the sequential rounds, so creating it is not timed.
    auto client = onboarding::curlHTTPClient(std::chrono::seconds(10));
    for (int r = 0; r < kPullRounds; ++r) {
      Clock::time_point start = Clock::now();
      // Each request waits for the one before, so the delays add up instead of overlapping. That
      // sum is the yardstick for the pull's waves.
      for (int i = 0; i < roundTrips; ++i) {
        auto m = onboarding::fetchGmailMessageByID(core::Context::Background(), client, fake.url(),
                                                   kToken, "m100", false);
        benchmark::DoNotOptimize(m);
      }
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      sequentialSeconds = r == 0 ? t : std::min(sequentialSeconds, t);
    }

    // NO_PROXY keeps urllib from sending loopback requests through a proxy. The timeout has to
    // cover all the rounds together, as the script runs them in one process.
    auto out = process::Run(
        core::Context(),
        process::Command{.program = kPython,
                         .args = {script.string(), fake.url(), kToken, std::to_string(kPullRounds)},
                         .env = {"PATH=/usr/bin:/bin", "NO_PROXY=127.0.0.1"},
                         .timeout = std::chrono::minutes(2)});
    if (!out.ok() || out->exitCode != 0) {
      state.SkipWithError("python3 could not make the requests");
      return;
    }
    // The script prints its best time as a single number, and strtod stops at the newline. Output
    // that is not a number gives 0, which the ratio below guards against.
    pythonSeconds = std::strtod(out->stdoutText.c_str(), nullptr);
  }
  onboarding::setSettings(onboarding::Settings{});
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["full_fetches"] = fullFetches;
  state.counters["max_in_flight"] = fake.maxInFlight();
  state.counters["ours_ms"] = oursSeconds * 1e3;
  state.counters["round_trips_ms"] = sequentialSeconds * 1e3;
  state.counters["python_ms"] = pythonSeconds * 1e3;
  // Our time is on top in both ratios, so lower is better here, unlike throughput_ratio in the
  // other benchmark.
  state.counters["ratio_to_round_trips"] =
      sequentialSeconds > 0 ? oursSeconds / sequentialSeconds : 0;
  state.counters["ratio_to_python"] = pythonSeconds > 0 ? oursSeconds / pythonSeconds : 0;
  // Both goals must hold. With round trips at 2.4 s the limit is 3.12 s, yet a pull of 2.6 s still
  // gives 0 if python needs 2.5 s.
  state.counters["within_budget"] =
      oursSeconds <= 1.3 * sequentialSeconds && oursSeconds <= pythonSeconds ? 1 : 0;
}
// One iteration is enough because the rounds are repeated inside. The time the library reports
// covers our pull, the sequential requests and python together, so the counters hold the result.
BENCHMARK(BM_GmailPull_vs_RoundTrips_vs_Python)->Iterations(1)->Unit(benchmark::kMillisecond);

// About 256 KiB of the HTML a mail client writes: head and style, tables, line breaks, comments
// and character references.
std::string htmlMail() {
  std::string out =
      "<html><head><meta charset=\"utf-8\"><title>Weekly update</title><style>p{margin:0}"
      "td{padding:4px}</style></head><body>";
  // The 600 bytes held back leave room for the last item and the closing tags, so the mail ends
  // just under 256 KiB.
  for (int i = 0; out.size() < 256 * 1024 - 600; ++i) {
    out += core::Format(
        "<div class=\"gmail_default\"><p>Hi team,</p><p>Item %d: the Q3 budget&nbsp;&amp; "
        "forecast are &lt;ready&gt; &mdash; please review before Friday.<br>Thanks,<br/>Ana</p>"
        "<table><tr><td>Revenue</td><td>&euro;%d</td></tr><tr><td>Cost</td><td>&#8364;%d</td>"
        "</tr></table><!--[if mso]><o:p>&nbsp;</o:p><![endif]--><blockquote>&gt; earlier "
        "note&hellip;</blockquote></div>\n",
        i, 1000 + i, 500 + i);
  }
  return out + "</body></html>";
}

// The order of the patterns matters. Style, script, head and title go first with their contents,
// or the CSS would stay behind as text. Comments go before the general tag pattern, which would
// end at the first ">" of "<!--[if mso]>" and leave the "&nbsp;" inside. References are decoded
// last, so "&lt;ready&gt;" comes out as "<ready>" and is not removed as a tag.
constexpr char kPythonStrip[] = R"(
import html, re, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
rounds = int(sys.argv[2])
P = [
    (re.compile(r"(?is)<(?:style|script|head|title)\b[^>]*>.*?</(?:style|script|head|title)\s*>"), "\n"),
    (re.compile(r"(?s)<!--.*?-->"), ""),
    (re.compile(r"(?i)<br\s*/?>"), "\n"),
    (re.compile(r"(?i)</?(?:p|div|li|tr|h[1-6]|blockquote|hr|section|article|header|footer|pre)\b[^>]*>"), "\n"),
    (re.compile(r"(?s)<[^>]+>"), ""),
]
start = time.perf_counter()
for _ in range(rounds):
    s = text
    for p, r in P:
        s = p.sub(r, s)
    s = html.unescape(s)
print((time.perf_counter() - start) / rounds)
)";

// Both sides strip the same bytes: ours from memory, python from the file written here. The script
// reads that file and compiles its patterns before starting its clock, so neither counts against
// it.
void BM_StripGmailHTML_vs_Python(benchmark::State& state) {
  const std::string html = htmlMail();
  fs::path data = workDir() / "mail.html";
  fs::path script = workDir() / "strip.py";
  (void)core::WriteFileAtomic(data, html, 0600);
  (void)core::WriteFileAtomic(script, kPythonStrip, 0600);
  // Both sides run this many passes and report the mean per pass, not the best one.
  constexpr int kRounds = 50;
  double oursSeconds = 0, pythonSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::string text = onboarding::stripGmailHTMLToPlainText(html);
      // Keeps the compiler from dropping a result that is not used otherwise.
      benchmark::DoNotOptimize(text);
    }
    oursSeconds = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    auto out = process::Run(
        core::Context(),
        process::Command{.program = kPython,
                         .args = {script.string(), data.string(), std::to_string(kRounds)},
                         .env = {"PATH=/usr/bin:/bin"},
                         .timeout = std::chrono::minutes(5)});
    if (!out.ok() || out->exitCode != 0) {
      state.SkipWithError("python3 could not strip the mail");
      return;
    }
    pythonSeconds = std::strtod(out->stdoutText.c_str(), nullptr);
  }
  // Size of the input in MiB. Both throughputs are based on the HTML read, not on the text
  // produced.
  double mb = static_cast<double>(html.size()) / (1024.0 * 1024.0);
  state.counters["html_bytes"] = static_cast<double>(html.size());
  state.counters["ours_MiB_per_s"] = oursSeconds > 0 ? mb / oursSeconds : 0;
  state.counters["python_MiB_per_s"] = pythonSeconds > 0 ? mb / pythonSeconds : 0;
  // Time per pass is the inverse of throughput, so python's time goes on top: 6 ms against our 2
  // ms gives 3, and above 1 we are faster.
  state.counters["throughput_ratio"] = oursSeconds > 0 ? pythonSeconds / oursSeconds : 0;
  state.counters["within_budget"] = oursSeconds <= pythonSeconds ? 1 : 0;
}
// The passes are repeated inside, so one iteration is enough. Its reported time includes running
// python.
BENCHMARK(BM_StripGmailHTML_vs_Python)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
