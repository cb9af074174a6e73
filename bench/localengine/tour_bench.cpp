// The model upgrade of the onboarding tour over a large run: 500 meeting transcripts of 10 KB
// (5 MB of evidence) and a model tour of 15 texts, the provenance index built afresh each time
// as a run builds it. Beside it, in the same iterations and alternating order, ripgrep looks for
// the same words in the same corpus written to a file: `rg -c -w -F -f words.txt corpus.txt`.
// Goals: under 50 ms, and at most 1.0x ripgrep. A second case puts an amount into the model's
// draft, so the evidence's numbers are looked at as well as its words.
// Run by hand: scripts/bench localengine_tour_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/provenance.h"
#include "frontend/desktop/localengine/tour/tour.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
namespace le = tessaron::localengine;
namespace process = tessaron::process;
namespace core = tessaron::core;
using Clock = std::chrono::steady_clock;

// Builds one corpus of meeting transcripts in memory and on disk, then times the tour upgrade and
// an rg process over it. The Fixture is made on first use and shared by both cases, so the random
// text, the files and the model tours stay outside the measured time. Each iteration runs both
// sides once; the library is given our time alone, while rg's is summed by hand for the ratio. The
// temporary folder has to last until the process exits, because rg reads its two files in every
// iteration.
const char* const kWords[] = {
    "the",     "totals",   "vendor",  "invoice",  "we",       "need",     "to",      "review",
    "open",    "balance",  "before",  "friday",   "acme",     "shipment", "delayed", "and",
    "pricing", "update",   "margin",  "forecast", "team",     "action",   "follow",  "up",
    "with",    "customer", "renewal", "quarter",  "pipeline", "budget",   "approve", "draft",
    "send",    "workbook", "tracker", "status",   "order",    "orders",   "report",  "call"};
const char* const kNames[] = {"Dana", "Priya", "Marco", "Lee", "Jordan", "Sam", "Alex", "Kim"};

struct Fixture {
  fs::path dir;
  le::BrowserSignals signals;
  // Neither this nor sheets is filled in, so the upgrade gets the meetings and the one team role
  // as its input.
  tessaron::localfs::ScanResult scan;
  le::CompanyHarness company;
  std::vector<const le::SheetIntel*> sheets;
  le::TourPersonalization base, model;
  // The same model tour with an amount of the corpus in its draft, so the evidence's numbers
  // are registered too.
  le::TourPersonalization modelWithAmount;
  std::string corpusFile, wordsFile;

  Fixture() {
    dir = fs::temp_directory_path() / ("tour-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The fixed seed gives the same number sequence on every run, so timings from one build are
    // taken over the same text.
    std::mt19937 rng(42);
    std::string all;
    for (int t = 0; t < 500; ++t) {
      std::string text;
      // The check comes before each token, so a transcript passes 10240 bytes by less than one
      // token: at most 10239 + 8 letters + 2 for ". " = 10249.
      while (text.size() < 10240) {
        // One draw picks the kind of token: of 100 values, 6 give a name, 4 a plain number, 1 an
        // amount, 1 a percentage and the other 88 a word.
        int r = static_cast<int>(rng() % 100);
        if (r < 6) {
          text += kNames[rng() % 8];
        } else if (r < 10) {
          text += std::to_string(rng() % 20000);
        } else if (r < 11) {
          // Amounts run from $10.0k to $99.9k; draws that leave 45 and 3 give "$45.3k", the form
          // used in modelWithAmount.
          text += "$" + std::to_string(rng() % 90 + 10) + "." + std::to_string(rng() % 10) + "k";
        } else if (r < 12) {
          text += std::to_string(rng() % 100) + "%";
        } else {
          text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        }
        text += (rng() % 12 == 0) ? ". " : " ";
      }
      le::MeetingSignal m;
      m.Title = "Vendor sync " + std::to_string(t);
      m.Transcript = text;
      m.Participants = {"Dana Ruiz <dana@acme.example>"};
      signals.Meetings.push_back(std::move(m));
      all += text;
      // The generator puts no newline inside a transcript, so each meeting is one line of the
      // corpus and rg -c can count 500 at most.
      all += '\n';
    }
    le::TeamRoleHint role;
    role.Person = "Priya Shah <priya@corp.io>";
    role.IsInternal = true;
    company.TeamRoles.push_back(role);

    le::TourInboxSample in;
    in.Recipient = "Dana Ruiz";
    in.DefaultDraft = "Hi Dana, the totals are attached.";
    in.SourceReceipts = {"Vendor sync 1"};
    base.Inbox = in;
    base.Task = le::TourTaskSample{"Send totals",        "Totals",        "Email",
                                   "After each meeting", {"a", "b", "c"}, "Done"};
    base.Spreadsheet = le::TourSpreadsheetSample{};
    base.Spreadsheet->Title = "Totals";

    le::TourInboxSample mi;
    mi.DefaultDraft = "Hi Dana, the vendor totals are attached; Acme pricing update follows.";
    mi.ShorterDraft = "Dana, vendor totals attached.";
    mi.DetailChip = "Add Acme pricing";
    mi.DetailDraft = "Hi Dana, attached are the totals with Marco and Priya on the renewal.";
    mi.EffortSummary = "Pulled the vendor totals from the Jordan and Kim review call.";
    // These receipts follow the "Vendor sync N" titles given to the meetings above, with N from 0
    // to 499.
    mi.SourceReceipts = {"Vendor sync 3", "Vendor sync 4", "Vendor sync 5"};
    model.Inbox = mi;
    model.Task = le::TourTaskSample{
        "Review the Acme shipment with Dana",
        "Follow up after each Vendor sync",
        "",
        "",
        {"Open the Acme tracker", "Review with Marco Lee", "Draft the Sam Alex update"},
        "Pricing update ready for Priya Kim"};
    model.Spreadsheet = le::TourSpreadsheetSample{};
    model.Spreadsheet->Title = "Acme pipeline tracker";
    // The draft is changed in a clone, so the two cases differ in that one text and model keeps
    // its draft without an amount.
    modelWithAmount = le::CloneTourPersonalization(model).value();
    modelWithAmount.Inbox->DefaultDraft =
        "Hi Dana, the vendor totals of $45.3k are attached; Acme pricing update follows.";

    corpusFile = (dir / "corpus.txt").string();
    wordsFile = (dir / "words.txt").string();
    // The temporary stream is closed at the end of this statement, so the whole corpus is written
    // out before rg can open it.
    std::ofstream(corpusFile) << all;
    std::set<std::string> words;
    auto addWords = [&](const std::string& s) {
      std::string w;
      // The added space ends the last word, which would otherwise stay in w and be lost. "Dana,
      // vendor totals attached." gives dana, vendor, totals and attached; the set keeps a repeated
      // word once.
      for (char c : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
          words.insert(w);
          w.clear();
        }
      }
    };
    // Nine single texts here, plus three receipts and three steps below, make up the 15 texts of
    // the model tour. The draft with the amount is not among them, so rg looks for the same words
    // in both cases.
    for (const auto* s : {&mi.DefaultDraft, &mi.ShorterDraft, &mi.DetailChip, &mi.DetailDraft,
                          &mi.EffortSummary, &model.Task->OneOffPrompt, &model.Task->RecurringTitle,
                          &model.Task->OutcomeLine, &model.Spreadsheet->Title}) {
      addWords(*s);
    }
    for (const auto& s : mi.SourceReceipts) addWords(s);
    for (const auto& s : model.Task->Steps) addWords(s);
    std::ofstream wf(wordsFile);
    for (const auto& w : words) wf << w << "\n";
  }
  ~Fixture() {
    // With an error code remove_all reports a failed removal instead of throwing, and an exception
    // leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  // Registered once, after the Fixture has been built. The object lives on the heap, so this
  // handler is what runs its destructor and removes the folder.
  static const bool cleanup = [] {
    std::atexit([] { delete f; });
    return true;
  }();
  (void)cleanup;
  return *f;
}

void BM_TourUpgradeVsRipgrep(benchmark::State& state) {
  Fixture& f = fixture();
  const le::TourPersonalization& model = state.range(0) != 0 ? f.modelWithAmount : f.model;
  process::Command peer{.program = "rg",
                        .args = {"-c", "-w", "-F", "-f", f.wordsFile, f.corpusFile},
                        .env = {"PATH=/usr/bin:/bin"},
                        .timeout = std::chrono::seconds(60),
                        .maxOutput = 1 << 20};
  double oursSec = 0, peerSec = 0, worst = 0;
  // Flipped after each iteration, so neither side always runs right after the other and gains or
  // loses by what that left in the caches.
  bool oursFirst = true;
  size_t upgraded = 0;
  auto ours = [&] {
    auto got = le::upgradeTourPersonalizationWithLLM(f.base, model, f.sheets, &f.company, f.scan,
                                                     f.signals);
    // Overwritten by each iteration, so draft_taken tells of the last one: 1 when the result
    // carries the model's draft, 0 when there is no result or another draft. A 0 means the time
    // was not that of an accepted draft.
    upgraded = got && got->Inbox && got->Inbox->DefaultDraft == model.Inbox->DefaultDraft;
    benchmark::DoNotOptimize(got);
  };
  // The peer's time covers starting the process as well as its search.
  auto run = [&] { benchmark::DoNotOptimize(process::Run(core::Context(), peer)); };
  for (auto _ : state) {
    auto timeIt = [](auto& fn) {
      auto start = Clock::now();
      fn();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double o, p;
    if (oursFirst) {
      o = timeIt(ours);
      p = timeIt(run);
    } else {
      p = timeIt(run);
      o = timeIt(ours);
    }
    oursFirst = !oursFirst;
    oursSec += o;
    peerSec += p;
    worst = std::max(worst, o);
    // Only our time is reported, so the benchmark's own time column leaves rg out.
    state.SetIterationTime(o);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursSec / n * 1e3;
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["rg_ms"] = peerSec / n * 1e3;
  // Total over total, not a mean of ratios: 30 ms of ours against 40 ms of rg gives 0.75.
  state.counters["ratio"] = peerSec > 0 ? oursSec / peerSec : 0;
  state.counters["draft_taken"] = static_cast<double>(upgraded);
}
// With manual time the two seconds of MinTime are counted in our time alone, so the wall time of a
// case is longer by all the rg runs.
BENCHMARK(BM_TourUpgradeVsRipgrep)
    ->ArgName("with_amount")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
