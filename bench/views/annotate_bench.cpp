// Annotating a workbook response of just under 8 MiB with 2,000 live queries and stripping the
// annotations from its content again, against jq adding one key to every query of the same file
// (`jq -c '.content.live_data.queries |= map(. + {title: "x"})'`), in the same run. Ours runs
// over the response already in memory, jq's as its own process reading the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/format.h"
#include "frontend/desktop/views/annotations.h"

namespace {

using namespace tessaron;
namespace fs = std::filesystem;

constexpr int kQueries = 2000;

struct Fixture {
  std::string response;
  fs::path file;
  Fixture() {
    // Every query a little over 4 KiB: a statement, its values, and the chart's own settings.
    std::string pad(3600, 'p');
    response = R"({"id":"doc-1","kind":"workbook","content":{"sheets":[],"live_data":{"queries":[)";
    for (int i = 0; i < kQueries; ++i) {
      if (i > 0) response += ',';
      if (i % 5 == 4) {
        response += core::Format(
            R"({"id":"q%d","file_id":"f%d","file_query":"{\"aggregates\":[{\"column\":\"amount\",\"op\":\"sum\"}],\"group_by\":[\"region\"]}","sheet_id":"Orders","chart":{"pad":"%s"}})",
            i, i, pad);
      } else {
        response += core::Format(
            R"({"id":"q%d","dataset_id":"conn-%d","sql":"SELECT region, SUM(amount) FROM sales_orders WHERE year = $1 AND status = 'paid' GROUP BY region ORDER BY 2 DESC LIMIT %d","args_json":"[2024]","chart":{"pad":"%s"}})",
            i, i % 7, i, pad);
      }
    }
    response += R"(]}},"version":3})";
    file = fs::temp_directory_path() / core::Format("tessaron-annotate-bench-%d.json", ::getpid());
    std::ofstream(file, std::ios::binary) << response;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

views::LiveSourceCatalogPtr Catalog() {
  auto c = std::make_shared<views::LiveSourceCatalog>();
  for (int i = 0; i < 7; ++i) {
    std::string id = core::Format("conn-%d", i);
    c->connections[id] = {id, core::Format("Source %d", i), "Postgres", "2026-12-01T10:00:00Z"};
  }
  return c;
}

void BM_AnnotateAndStrip(benchmark::State& state) {
  Fixture& f = Shared();
  if (f.response.size() > views::kMaxAnnotatedResponseBytes) {
    return state.SkipWithError("the document is over the annotation limit");
  }
  auto catalog = Catalog();
  size_t out_bytes = 0;
  for (auto _ : state) {
    std::string annotated = views::annotateLiveSources(f.response, [&] { return catalog; });
    if (annotated.size() == f.response.size()) return state.SkipWithError("nothing annotated");
    // The content as the interface would send it back.
    size_t at = annotated.find(R"("content":)");
    size_t end = annotated.rfind(R"(,"id":)");
    std::string content = annotated.substr(at + 10, end - at - 10);
    std::string stripped = views::stripLiveSourceAnnotations(std::move(content));
    out_bytes = annotated.size() + stripped.size();
    benchmark::DoNotOptimize(stripped);
  }
  state.counters["file_mb"] = static_cast<double>(f.response.size()) / 1e6;
  state.counters["out_mb"] = static_cast<double>(out_bytes) / 1e6;
}

void BM_JqAddTitle(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = f.file.string();
    char filter[] = ".content.live_data.queries |= map(. + {title: \"x\"})";
    char* args[] = {const_cast<char*>("jq"), const_cast<char*>("-c"), filter, path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "jq", &actions, nullptr, args, environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return state.SkipWithError("jq did not start (install jq)");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("jq failed");
  }
  state.counters["file_mb"] = static_cast<double>(f.response.size()) / 1e6;
}

BENCHMARK(BM_AnnotateAndStrip)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_JqAddTitle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
