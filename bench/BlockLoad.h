#pragma once

// Times one block of real-time work per iteration and reports it as a
// fraction of the block's real-time duration: "load" over all blocks and
// "worstLoad" for the slowest one (what a real-time path is judged by).
// Register the benchmark with UseManualTime().

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace zel::bench {

template <typename Block>
void timeBlocks(benchmark::State& state, double blockSeconds, Block block) {
  double total = 0.0, worst = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    block();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total += took.count();
    worst = std::max(worst, took.count());
  }
  state.counters["load"] = total / (blockSeconds * static_cast<double>(state.iterations()));
  state.counters["worstLoad"] = worst / blockSeconds;
}

}  // namespace zel::bench
