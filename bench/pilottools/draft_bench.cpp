// The desktop e-mail draft payload over a large mailbox, and its address parsing against python3,
// in the same run:
//   - buildDesktopEmailDraftPayload on the kept-draft road (no model call) over 5,000 synced
//     e-mails holding 20,000 addresses: p95 per call (goal: under 50 ms), the signals copied
//     out of their seam on every call as the engine runner hands them;
//   - parseDesktopEmailAddress over the same 20,000 address headers against python3's
//     email.utils.getaddresses on each of them (goal: at least python's throughput; the time
//     measured inside python, so its start is not counted), and the GMime road alone on every
//     header beside it.
// The figures and the ratio are reported as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "frontend/desktop/pilottools/draft_payload.h"
#include "platform/process/process.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kEmails = 5000;
constexpr int kAddressesPerEmail = 4;  // the sender and three recipients
constexpr int kPeople = 1500;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("draft-bench"); }

double percentileOf(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One person's address as mail clients write it, by form 0 to 19: bare, with a name, with a quoted
// name holding a comma or in upper case (18 in 20), with an encoded-word name (1 in 20) or with a
// comment (1 in 20).
std::string personHeader(int person, int form) {
  std::string local = "person" + std::to_string(person);
  std::string domain =
      person % 3 == 0 ? "ours.com" : "client" + std::to_string(person % 40) + ".io";
  std::string address = local + "@" + domain;
  switch (form < 18 ? form % 4 : form - 14) {
    case 0:
      return address;
    case 1:
      return "Person " + std::to_string(person) + " <" + address + ">";
    case 2:
      return "\"Last" + std::to_string(person) + ", First\" <" + address + ">";
    case 4:  // an encoded word, which only the parser reads
      return "=?utf-8?q?Jos=C3=A9_" + std::to_string(person) + "?= <" + address + ">";
    case 5:  // a comment
      return address + " (Person " + std::to_string(person) + ")";
    default: {
      std::string upper = address;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return "<" + upper + ">";
    }
  }
}

struct Mailbox {
  localengine::BrowserSignals signals;
  std::vector<std::string> headers;  // every address text, in signal order
};

const Mailbox& mailbox() {
  static const Mailbox box = [] {
    Mailbox b;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> person(1, kPeople), form(0, 19), subject(0, 299);
    const auto base = core::Time{} + std::chrono::hours(24 * 365 * 55);
    for (int i = 0; i < kEmails; ++i) {
      localengine::EmailSignal e;
      e.Provider = i % 2 ? "gmail" : "outlook";
      e.IsSent = i % 3 == 0;
      e.Sender = e.IsSent ? "Sam Doe <sam@ours.com>" : personHeader(person(rng), form(rng));
      for (int r = 1; r < kAddressesPerEmail; ++r) {
        e.Recipients.push_back(personHeader(person(rng), form(rng)));
      }
      e.Subject = (i % 5 == 0 ? "Re: " : "") + std::string("Topic ") + std::to_string(subject(rng));
      std::string body = "Hello,\n\nThe numbers for topic " + std::to_string(i % 300) +
                         " are in the sheet we shared. Can you check the totals by Friday?" +
                         "\n\nThanks,\nSam";
      (e.IsSent ? e.SentBody : e.Snippet) = body;
      e.ReceivedAt = base + std::chrono::minutes(i);
      b.headers.push_back(e.Sender);
      for (const std::string& r : e.Recipients) b.headers.push_back(r);
      b.signals.Emails.push_back(std::move(e));
    }
    return b;
  }();
  return box;
}

void BM_DraftPayloadKeptDraft5000Emails(benchmark::State& state) {
  const Mailbox& box = mailbox();
  pilottools::DraftPayloadDeps deps;
  deps.signals = [&] { return box.signals; };
  deps.latestBrief = [] { return std::optional<localengine::DiscoveryBrief>{}; };
  deps.signedInIdentity = [](const core::Context&) {
    return pilotchat::SignedInIdentity{"org-1", "sam@ours.com", "Sam Doe"};
  };
  deps.signedIn = [] { return true; };
  pilottools::DesktopQueueDraftArgs args;
  args.title = "Re: Topic 42";
  args.threadSubject = "Topic 42";
  args.destination = "Person 7 <person7@client7.io>; person8@client8.io";
  args.cc = {"person9@ours.com"};
  args.content = "Hi both,\n\nThe totals for topic 42 check out; [TBD] is the only open line.";

  const int calls = 60;
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      auto r = pilottools::buildDesktopEmailDraftPayload(core::Context::Background(), &deps, args);
      ms.push_back(1000 * secondsSince(start));
      if (!r.ok() || r->composed) {
        state.SkipWithError("the payload failed or was composed");
        return;
      }
    }
  }
  size_t addresses = 0;
  for (const auto& e : box.signals.Emails) addresses += 1 + e.Recipients.size();
  const double p95 = percentileOf(ms, 0.95);
  state.counters["emails"] = static_cast<double>(box.signals.Emails.size());
  state.counters["addresses"] = static_cast<double>(addresses);
  state.counters["p50_ms"] = percentileOf(ms, 0.5);
  state.counters["p95_ms"] = p95;
  state.counters["within_budget"] = p95 < 50 ? 1 : 0;
}
BENCHMARK(BM_DraftPayloadKeptDraft5000Emails)->Unit(benchmark::kMillisecond)->Iterations(1);

// Where a call's time goes: the copy out of the seam, the voice fingerprint of the sent mail and
// the signal context, each alone over the same mailbox.
void BM_DraftPayloadParts5000Emails(benchmark::State& state) {
  const Mailbox& box = mailbox();
  const std::set<std::string> internal = {"ours.com"};
  const std::set<std::string> to = {"person7@client7.io", "person8@client8.io"};
  std::set<std::string> all = to;
  all.insert("person9@ours.com");
  const int calls = 20;
  std::vector<double> copy, voice, context;
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      localengine::BrowserSignals signals = box.signals;
      copy.push_back(1000 * secondsSince(start));
      start = Clock::now();
      auto fp = pilottools::extractDesktopVoiceFingerprint(signals.Emails, internal);
      voice.push_back(1000 * secondsSince(start));
      start = Clock::now();
      auto sc = pilottools::buildDesktopSignalEmailContext(signals.Emails, "sam@ours.com", to, all,
                                                           internal, "topic 42");
      context.push_back(1000 * secondsSince(start));
      benchmark::DoNotOptimize(fp);
      benchmark::DoNotOptimize(sc);
    }
  }
  state.counters["copy_p50_ms"] = percentileOf(copy, 0.5);
  state.counters["voice_p50_ms"] = percentileOf(voice, 0.5);
  state.counters["context_p50_ms"] = percentileOf(context, 0.5);
}
BENCHMARK(BM_DraftPayloadParts5000Emails)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddressParsing_vs_PythonGetaddresses(benchmark::State& state) {
  const Mailbox& box = mailbox();
  fs::path headers = workDir() / "headers.txt";
  std::string text;
  for (const std::string& h : box.headers) text += h + "\n";
  (void)core::WriteFileAtomic(headers, text, 0644);
  fs::path script = workDir() / "parse.py";
  (void)core::WriteFileAtomic(script, R"(import sys, time
from email.utils import getaddresses
with open(sys.argv[1], encoding="utf-8") as f:
    headers = f.read().split("\n")[:-1]
best = None
for _ in range(3):
    start = time.perf_counter()
    found = 0
    for h in headers:
        for name, addr in getaddresses([h]):
            if "@" in addr:
                found += 1
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best, found)
)",
                              0644);

  const int rounds = 3;
  double ours = -1, full = -1;
  size_t found = 0;
  double python = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      found = 0;
      auto start = Clock::now();
      for (const std::string& h : box.headers) {
        if (!pilottools::parseDesktopEmailAddress(h).address.empty()) ++found;
      }
      double took = secondsSince(start);
      ours = ours < 0 ? took : std::min(ours, took);
      start = Clock::now();
      for (const std::string& h : box.headers) {
        benchmark::DoNotOptimize(pilottools::parseDesktopEmailAddressFully(h));
      }
      took = secondsSince(start);
      full = full < 0 ? took : std::min(full, took);
    }
    auto out =
        process::Run(core::Context(), process::Command{.program = kPython,
                                                       .args = {script.string(), headers.string()},
                                                       .env = {"PATH=/usr/bin:/bin"},
                                                       .timeout = std::chrono::minutes(5)});
    if (!out.ok() || out->exitCode != 0) {
      state.SkipWithError("python3's getaddresses run failed");
      return;
    }
    python = std::atof(out->stdoutText.c_str());
  }
  const double n = static_cast<double>(box.headers.size());
  state.counters["headers"] = n;
  state.counters["parsed"] = static_cast<double>(found);
  state.counters["ours_per_s"] = n / ours;
  state.counters["python_per_s"] = n / python;
  state.counters["ours_over_python"] = python / ours;
  // The parser alone on every header, without the shortcut for plainly written ones.
  state.counters["parser_per_s"] = n / full;
  state.counters["parser_over_python"] = python / full;
}
BENCHMARK(BM_AddressParsing_vs_PythonGetaddresses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessaron
