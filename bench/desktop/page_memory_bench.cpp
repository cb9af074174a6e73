// How much the program holds over a session: the real window under an X server, signed in, a
// folder of 40 files granted and indexed, then 500 different questions typed into the Search
// screen's box with a hit opened every few questions. The proportional set size (PSS, from
// /proc/<pid>/smaps_rollup) of every process of the program (the shell with App, the web and
// network processes, the extraction helpers; not the private keyring the benchmark starts in
// place of the desktop session's) is read once the index is ready, after the last
// question, and again after a minute without work, when the idle helpers have ended and the web
// process has given back what it keeps only while busy. The session should end at or below
// 300 MB in all, and neither the shell nor the web process should keep growing past what idle
// gives back. Each process's anonymous memory (what it allocated itself) is printed beside its
// PSS, since the shared libraries' share of PSS moves with whatever else runs on the machine.
// One iteration: the figures are the counters. With TESSARON_BENCH_MALLINFO=1 each reading also
// gives the shell's allocator: its heaps, what of them is in use and what is free but kept.
//   xvfb-run -a build/release/bench/desktop/page_memory_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/extract/extract.h"
#include "platform/credstore/test_keyring.h"
#include "platform/window/display.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFiles = 40;
constexpr int kSearches = 500;
constexpr int kOpenEvery = 5;
constexpr int kWarmAfter = 50;

// Words spread over the files, so that every pair of them finds something.
const std::vector<std::string> kWords = {
    "turbine", "gearbox", "bearing", "invoice",  "contract", "budget",   "harbour", "crane",
    "permit",  "survey",  "ledger",  "pipeline", "valve",    "pressure", "rotor",   "blade",
    "tower",   "crew",    "storm",   "depot",    "forecast", "meeting",  "minutes", "supplier",
    "audit",   "cable",   "voltage", "ridge",    "track",    "engineer"};

void writeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  for (int f = 0; f < kFiles; ++f) {
    std::ofstream out(folder / ("note-" + std::to_string(f + 1) + ".txt"));
    for (int p = 0; p < 30; ++p) {
      out << "Paragraph " << p << " of note " << f + 1 << ":";
      for (int w = 0; w < 40; ++w) out << ' ' << kWords[(f * 7 + p * 3 + w * 11) % kWords.size()];
      out << ". The " << kWords[(f + p) % kWords.size()] << " report was filed on day " << p + 1
          << ".\n\n";
    }
  }
}

// A process's proportional set size and its anonymous memory (heap, stacks, JIT code: what it
// allocated itself, whatever else maps its libraries), in kB.
struct Rollup {
  long pss = 0, anon = 0;
};

Rollup rollupKB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, unit;
  Rollup out;
  long kb = 0;
  while (rollup >> key) {
    if (key == "Pss:" || key == "Anonymous:") {
      rollup >> kb;
      (key == "Pss:" ? out.pss : out.anon) += kb;
    }
    std::getline(rollup, unit);
  }
  return out;
}

// The memory in kB of every process of the program, by kind: "shell" (this process: the window
// and App), "web", "network", "helpers" (extraction) and "other"; "total" sums them. The private
// keyring this benchmark starts for the sign-in (its bus and its daemon) stands in for the
// desktop session's own, which is there with or without the program: it is "keyring", read and
// printed but not in the total. The shared
// libraries' part of PSS moves with whatever else on the machine maps them, so the anonymous
// memory is kept beside it: it moves with the program alone.
struct Sample {
  std::map<std::string, long> pss, anon;
  // With TESSARON_BENCH_MALLINFO set: the allocator's own account of the shell, what its heaps
  // hold in all, what of it is in use and what is free but kept. Growth in use is something the
  // program keeps; growth in free is the heaps' fragmentation.
  std::string allocator;
};

std::string mallocAccount() {
  const char* on = std::getenv("TESSARON_BENCH_MALLINFO");
  if (on == nullptr || *on == '\0') return "";
  const struct mallinfo2 mi = ::mallinfo2();
  char buf[160];
  std::snprintf(
      buf, sizeof buf, "; malloc: heaps %.1f MB, in use %.1f MB, free %.1f MB, mapped %.1f MB",
      static_cast<double>(mi.arena + mi.hblkhd) / 1048576.0,
      static_cast<double>(mi.uordblks + mi.hblkhd) / 1048576.0,
      static_cast<double>(mi.fordblks) / 1048576.0, static_cast<double>(mi.hblkhd) / 1048576.0);
  return buf;
}

Sample programMemoryKB() {
  Sample out;
  auto add = [&](const char* kind, pid_t pid) {
    const Rollup r = rollupKB(pid);
    out.pss[kind] += r.pss;
    out.anon[kind] += r.anon;
  };
  out.allocator = mallocAccount();
  add("shell", ::getpid());
  for (pid_t pid : testing::DescendantProcesses(::getpid())) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    const std::string name = fs::path(program).filename().string();
    const char* kind = name == "WebKitWebProcess"                                ? "web"
                       : name == "WebKitNetworkProcess"                          ? "network"
                       : name == "tessaron-extract"                              ? "helpers"
                       : name == "dbus-daemon" || name == "gnome-keyring-daemon" ? "keyring"
                                                                                 : "other";
    add(kind, pid);
  }
  for (auto* m : {&out.pss, &out.anon}) {
    long total = 0;
    for (const auto& [kind, kb] : *m) {
      if (kind != "keyring") total += kb;
    }
    (*m)["total"] = total;
  }
  return out;
}

std::string describe(const std::map<std::string, long>& kb) {
  std::string out;
  auto mb = [&kb](const char* kind) {
    auto it = kb.find(kind);
    return it == kb.end() ? 0.0 : static_cast<double>(it->second) / 1024.0;
  };
  for (const char* kind : {"total", "shell", "web", "network", "helpers", "other"}) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.1f MB", out.empty() ? "" : ", ", kind, mb(kind));
    out += buf;
  }
  char keyring[64];
  std::snprintf(keyring, sizeof keyring, " (besides: the benchmark's keyring %.1f MB)",
                mb("keyring"));
  return out + keyring;
}

std::string describe(const Sample& s) {
  return "PSS " + describe(s.pss) + "; anonymous " + describe(s.anon) + s.allocator;
}

struct Figures {
  // `warm`: after the first questions, once the page's code and caches have been through
  // every path of a search at least once.
  Sample signedIn, indexed, warm, after, idle;
  int answered = 0, opened = 0;
  std::string failed;
};

Figures runSession() {
  Figures fig;
  // This process is the shell: its allocator and display are set up as the program's start sets
  // them up (two heaps; GDK without its GL driver, which brings a software rasteriser; the page's
  // scripts without the optimising compilers).
  limitAllocatorArenas();
  window::OpenDisplayWithoutGL();
  window::RunPageScriptsWithoutOptimisingCompilers();
  // Without the helper every file is refused and no question finds anything.
  if (auto helper = extract::FindExtractionHelper(); !helper.ok()) {
    fig.failed = "the extraction helper: " + helper.error().text();
    return fig;
  }
  // The sign-in keeps its token in a keyring: a private one, never the machine's.
  if (core::Error err = credstore::testing::UsePrivateKeyring()) {
    fig.failed = "keyring: " + err.text();
    return fig;
  }
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::SignedInApp signedIn("client-page-memory");
  if (core::Error err = signedIn.Start(/*clearOnRevocation=*/true)) {
    fig.failed = "sign-in: " + err.text();
    return fig;
  }
  auto& app = signedIn.app;
  const fs::path folder = home.work() / "Site notes";
  writeFolder(folder);
  signedIn.peer->SetLocalFSPickDialog(
      [&](const core::Context&) -> core::Result<std::string> { return folder.string(); });

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("bench", "page-memory"), {});
  options.width = 1440;
  options.height = 920;
  window::Shell shell(std::move(options));
  testing::PageSteps step(shell, reports);

  std::thread driver([&] {
    auto fail = [&](const std::string& what) {
      fig.failed = what + " (read " +
                   core::WriteJsonOrNull(step.seen.empty() ? core::Json() : step.seen.back()) + ")";
      shell.Close();
    };
    if (!shell.WaitPageLoaded(30s) || !step("", "button('Sign out') !== null", true)) {
      return fail("the signed-in page");
    }
    std::this_thread::sleep_for(2s);
    fig.signedIn = programMemoryKB();
    std::fprintf(stderr, "signed in: %s\n", describe(fig.signedIn).c_str());
    if (!step("location.hash = '#folders'", "deep('.add-folder') !== null", true)) {
      return fail("the Folders screen");
    }
    // The grant starts the index; the first question below waits until it is ready.
    if (!step("deep('.add-folder').click()",
              "(deep('tess-folders')?.shadowRoot?.textContent ?? '').includes('Site notes')",
              true)) {
      std::fprintf(stderr, "folders: %s\n", core::WriteJsonOrNull(step.seen.back()).c_str());
    }
    if (!step("location.hash = '#search'",
              "deep('tess-search')?.shadowRoot.querySelector('input[type=search]') != null",
              true)) {
      return fail("the Search screen");
    }
    // The index is ready once a word of the last file is found.
    bool ready = false;
    for (int i = 0; i < 12 && !ready; ++i) {
      ready = step(
          "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
          // A question asked again as it stands is not sent again: each try asks a new one.
          "box.value = 'ledger " +
              std::to_string(i + 1) + "'; box.dispatchEvent(new Event('input'))",
          "all(document, 'li[role=option][data-doc]').length > 0 || "
          "deep('tess-search').shadowRoot.textContent.replace(/\\s+/g, ' ').slice(-300)",
          true);
      if (!ready) {
        std::fprintf(stderr, "index not ready: %s\n",
                     core::WriteJsonOrNull(step.seen.back()).c_str());
      }
    }
    if (!ready) return fail("the index");
    std::this_thread::sleep_for(2s);
    fig.indexed = programMemoryKB();
    std::fprintf(stderr, "indexed: %s\n", describe(fig.indexed).c_str());

    for (int q = 0; q < kSearches; ++q) {
      const size_t n = kWords.size();
      const std::string question =
          kWords[q % n] + " " + kWords[(q / n + q + 1) % n] + " " + std::to_string(q % 30 + 1);
      const std::string quoted = core::WriteJsonOrNull(question);
      if (!step("const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
                "box.value = " +
                    quoted + "; box.dispatchEvent(new Event('input'))",
                "(() => { const s = deep('tess-search'); return s.asked === " + quoted +
                    " && s.phase !== 'searching'; })()",
                true)) {
        return fail("question " + std::to_string(q + 1) + ": " + question);
      }
      ++fig.answered;
      if (fig.answered % 50 == 0) {
        const Sample now = programMemoryKB();
        if (fig.answered == kWarmAfter) fig.warm = now;
        std::fprintf(stderr, "%d questions: %s\n", fig.answered, describe(now).c_str());
      }
      if (q % kOpenEvery == kOpenEvery - 1 &&
          step("deep('li[role=option][data-doc] .passages > div')?.click()",
               "deep('tess-hit-panel')?.shadowRoot.querySelector('.chunk') != null", true)) {
        ++fig.opened;
      }
    }
    std::this_thread::sleep_for(2s);
    fig.after = programMemoryKB();
    std::fprintf(stderr, "after %d questions: %s\n", fig.answered, describe(fig.after).c_str());
    // A minute without work: the helpers' idle exit and the web process's own idle collection.
    std::this_thread::sleep_for(60s);
    fig.idle = programMemoryKB();
    std::fprintf(stderr, "idle: %s\n", describe(fig.idle).c_str());
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  if (!outcome.ok() && fig.failed.empty()) fig.failed = outcome.error().text();
  return fig;
}

void BM_PageMemoryOverASession(benchmark::State& state) {
  Figures fig;
  for (auto _ : state) fig = runSession();
  if (!fig.failed.empty()) {
    state.SkipWithError(fig.failed.c_str());
    return;
  }
  const double mb = 1024.0;
  for (const char* kind : {"total", "shell", "web", "network", "helpers"}) {
    const std::string k = kind;
    state.counters["pss_indexed_" + k + "_MB"] = fig.indexed.pss[k] / mb;
    state.counters["pss_after_" + k + "_MB"] = fig.after.pss[k] / mb;
    state.counters["pss_idle_" + k + "_MB"] = fig.idle.pss[k] / mb;
  }
  state.counters["anon_after_total_MB"] = fig.after.anon["total"] / mb;
  state.counters["searches"] = fig.answered;
  state.counters["opened"] = fig.opened;
  std::printf("program signed in: %s\n", describe(fig.signedIn).c_str());
  std::printf("program indexed:   %s\n", describe(fig.indexed).c_str());
  std::printf("program after %d searches: %s (target PSS total <= 300 MB)\n", fig.answered,
              describe(fig.after).c_str());
  std::printf("program a minute idle: %s\n", describe(fig.idle).c_str());
  // Anonymous memory: the shared libraries' part of PSS moves with the rest of the machine.
  for (const char* kind : {"shell", "web"}) {
    const std::string k = kind;
    std::printf(
        "%s anonymous: %+.1f MB over the searches (%+.1f MB of it after question %d), %+.1f MB "
        "given back idle, %+.1f MB kept\n",
        kind, (fig.after.anon[k] - fig.indexed.anon[k]) / mb,
        (fig.after.anon[k] - fig.warm.anon[k]) / mb, kWarmAfter,
        (fig.idle.anon[k] - fig.after.anon[k]) / mb, (fig.idle.anon[k] - fig.indexed.anon[k]) / mb);
  }
}
BENCHMARK(BM_PageMemoryOverASession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tessaron::desktop
