// The JSON writer and strict reader sit on every interface call; these keep an eye on them.
#include <benchmark/benchmark.h>

#include "core/json.h"

namespace {

// Rows mix an integer, text with markup characters, a fraction and a nested list. Multiples of
// 0.125 are exact in binary: row 3 scores 0.375.
tessaron::core::Json Sample(int rows) {
  tessaron::core::Json list = tessaron::core::Json::array();
  for (int i = 0; i < rows; ++i) {
    list.push_back({{"id", i},
                    {"title", "Quarterly <report> & notes"},
                    {"score", 0.125 * i},
                    {"tags", {"a", "b", "c"}}});
  }
  return {{"items", list}, {"next", "cursor"}};
}

// The tree is built before the loop, so only the writing is timed.
void BM_WriteJson(benchmark::State& state) {
  auto v = Sample(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tessaron::core::WriteJson(v));
}
BENCHMARK(BM_WriteJson)->Arg(10)->Arg(1000);

// The text is written once, up front, and parsed afresh each round.
void BM_ParseJsonStrict(benchmark::State& state) {
  std::string text = tessaron::core::WriteJsonOrNull(Sample(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tessaron::core::ParseJson(text));
  // Rounds times text length lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJsonStrict)->Arg(10)->Arg(1000);

}  // namespace
