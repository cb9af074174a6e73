// Cost per candidate of a merge at the sizes the search tool sees, and far beyond.
#include <benchmark/benchmark.h>

#include "backend/services/search/federated/federated.h"

namespace {

using tessaron::federated::Candidate;

// Scores fall with i, so the list is already in rank order. Document ids repeat: n = 20 gives 11
// ids. Every third item has an external id that does not depend on prefix, so those items merge
// across the two lists; for n = 20 that is 7 pairs, leaving 33 distinct hits.
std::vector<Candidate> List(int n, const char* prefix) {
  std::vector<Candidate> out;
  for (int i = 0; i < n; ++i) {
    Candidate c;
    c.DocID = std::string(prefix) + std::to_string(i % (n / 2 + 1));
    c.ChunkID = std::to_string(i);
    c.ExternalUID = i % 3 == 0 ? "uid-" + std::to_string(i) : "";
    c.ThreadKey = "t" + std::to_string(i % 17);
    c.BaseScore = 1.0 / (i + 1);
    c.OccurredAt = std::chrono::system_clock::now() - std::chrono::hours(i);
    out.push_back(std::move(c));
  }
  return out;
}

void BM_Merge(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto local = List(n, "l"), cloud = List(n, "c");
  auto cfg = tessaron::federated::DefaultConfig();
  for (auto _ : state) benchmark::DoNotOptimize(tessaron::federated::Merge(local, cloud, cfg));
  // Counts the candidates of both lists, so the reported rate is per input candidate.
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_Merge)->Arg(20)->Arg(200)->Arg(10000);

}  // namespace
