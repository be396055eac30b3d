// Canonical writing and strict reading of set documents. The application saves
// on every autosave; aim: a 500-clip set (200 media, 8 lanes) parses and writes
// in under 5 ms each on one core.

#include <benchmark/benchmark.h>

#include "sets/SetJson.h"
#include "tests/sets/SetFixtures.h"

namespace {

zel::SetDocument benchSet(int64_t clips) {
  return zel::test::largeSet(size_t(clips), clips > 500 ? 2000 : 200, 8);
}

void reportRates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["documents/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteSetJson(benchmark::State& state) {
  const zel::SetDocument set = benchSet(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = zel::writeSetJson(set);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  reportRates(state, bytes);
}
BENCHMARK(BM_WriteSetJson)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseSetJson(benchmark::State& state) {
  const std::string text = zel::writeSetJson(benchSet(state.range(0)));
  for (auto _ : state) {
    zel::SetDocument set;
    if (!zel::parseSetJson(set, text)) state.SkipWithError("the set did not read back");
    benchmark::DoNotOptimize(set);
  }
  reportRates(state, text.size());
}
BENCHMARK(BM_ParseSetJson)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
