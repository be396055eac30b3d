// Cost of one deck's time-stretcher at 48 kHz stereo in 512-frame blocks,
// ratio 1.06 under key lock. The "realtime" counter is CPU time per second of
// audio: 1/16 of a core (0.0625) is the most a stretcher may take for sixteen
// decks to fit one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/stretch/BypassStretcher.h"
#include "engine/stretch/RubberBandStretcher.h"
#include "engine/stretch/WsolaStretcher.h"

namespace {

constexpr double kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr double kRatio = 1.06;
constexpr int32_t kSourceFrames = 10 * 48000;

// Chords and noise, so the stretchers see music-like spectra and onsets.
const std::vector<float>& music() {
  static const std::vector<float> source = [] {
    std::vector<float> out(2 * kSourceFrames);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int32_t i = 0; i < kSourceFrames; ++i) {
      const double t = i / kRate;
      const double beat = std::fmod(t, 0.5);
      const double kick = std::exp(-beat * 30) * std::sin(2 * std::numbers::pi * 60 * beat);
      const double chord = 0.15 * (std::sin(2 * std::numbers::pi * 220 * t) +
                                   std::sin(2 * std::numbers::pi * 277.2 * t) +
                                   std::sin(2 * std::numbers::pi * 329.6 * t));
      out[2 * i] = static_cast<float>(0.5 * kick + chord) + noise(random);
      out[2 * i + 1] = static_cast<float>(0.5 * kick - chord) + noise(random);
    }
    return out;
  }();
  return source;
}

void runDeck(benchmark::State& state, zel::ITimeStretcher& stretcher) {
  if (!stretcher.prepare(kBlock, 0, kRate)) {
    state.SkipWithError("prepare failed");
    return;
  }
  const auto& source = music();
  std::vector<float> out(2 * kBlock);
  int64_t read = 0;
  for (auto _ : state) {
    stretcher.setRatio(kRatio);
    const int32_t need = stretcher.inputFramesFor(kBlock);
    if (read + need > kSourceFrames) read = 0;
    stretcher.process(source.data() + 2 * read, need, out.data(), kBlock);
    read += need;
    benchmark::DoNotOptimize(out.data());
  }
  const double audioSeconds = double(state.iterations()) * kBlock / kRate;
  state.counters["realtime"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RubberBand(benchmark::State& state, zel::RubberBandStretcher::Engine engine) {
  zel::RubberBandStretcher stretcher(engine);
  runDeck(state, stretcher);
}
using Engine = zel::RubberBandStretcher::Engine;
BENCHMARK_CAPTURE(BM_RubberBand, R3Short, Engine::FinerShort);
BENCHMARK_CAPTURE(BM_RubberBand, R3, Engine::Finer);
BENCHMARK_CAPTURE(BM_RubberBand, R2, Engine::Faster);

void BM_Wsola(benchmark::State& state) {
  zel::WsolaStretcher stretcher;
  runDeck(state, stretcher);
}
BENCHMARK(BM_Wsola);

void BM_Bypass(benchmark::State& state) {
  zel::BypassStretcher stretcher;
  runDeck(state, stretcher);
}
BENCHMARK(BM_Bypass);

// One key-locked deck at 128 frames (a 2.67 ms period): every block's cost
// over 20 s of audio. Goal: the worst block under 25 % of the period. Every
// 64th block starts after a reset (a seek); the first block after a reset is
// reported against the mean steady block (goal: under 2x), and the worst of
// the blocks that follow it while the library catches up.
//
// The same audio runs kRuns times through a freshly prepared stretcher, which
// does the same work each time. On a shared machine preemption spoils wall
// time and a busy sibling core slows CPU time, so the figures without a
// suffix take each block's least CPU time over the runs (its own cost); the
// "_cpu_raw" and "_wall_raw" worsts take the most over all runs.
constexpr int32_t kSmallBlock = 128;
constexpr int32_t kBlocksBetweenResets = 64;
constexpr int kRuns = 5;

// The thread's own CPU time, so a loaded machine's preemption does not count.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class BlockKind { Steady, Reset, Warm };

struct BlockCosts {
  std::vector<BlockKind> kind;
  std::vector<double> leastCpu;
  double mostCpu = 0;
  double mostWall = 0;
};

// One run over the audio; the first run sets each block's kind.
void runBlocks(zel::RubberBandStretcher::Engine engine, int64_t blocks, BlockCosts& costs) {
  zel::RubberBandStretcher stretcher(engine);
  stretcher.prepare(kSmallBlock, 0, kRate);
  const auto& source = music();
  std::vector<float> out(2 * kSmallBlock);
  const bool first = costs.kind.empty();
  int64_t read = 0;
  for (int64_t block = 0; block < blocks; ++block) {
    const bool reset = block % kBlocksBetweenResets == 0;
    const bool warm = !reset && stretcher.warmingUp();
    const double wall = wallSeconds();
    const double cpu = threadSeconds();
    if (reset) stretcher.reset();
    stretcher.setRatio(kRatio);
    const int32_t need = stretcher.inputFramesFor(kSmallBlock);
    if (read + need > kSourceFrames) read = 0;
    stretcher.process(source.data() + 2 * read, need, out.data(), kSmallBlock);
    benchmark::DoNotOptimize(out.data());
    const double took = threadSeconds() - cpu;
    costs.mostWall = std::max(costs.mostWall, wallSeconds() - wall);
    costs.mostCpu = std::max(costs.mostCpu, took);
    if (first) {
      costs.kind.push_back(reset ? BlockKind::Reset : warm ? BlockKind::Warm : BlockKind::Steady);
      costs.leastCpu.push_back(took);
    } else {
      costs.leastCpu[block] = std::min(costs.leastCpu[block], took);
    }
    read += need;
  }
}

void BM_KeyLockBlocks128(benchmark::State& state, zel::RubberBandStretcher::Engine engine) {
  if (!zel::RubberBandStretcher(engine).prepare(kSmallBlock, 0, kRate)) {
    return state.SkipWithError("prepare failed");
  }
  const int64_t blocks = 20 * static_cast<int64_t>(kRate) / kSmallBlock;
  BlockCosts costs;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) runBlocks(engine, blocks, costs);
  }
  std::vector<double> steady, afterReset, warming;
  for (int64_t block = 0; block < blocks; ++block) {
    const BlockKind kind = costs.kind[block];
    auto& into = kind == BlockKind::Reset ? afterReset : kind == BlockKind::Warm ? warming : steady;
    into.push_back(costs.leastCpu[block]);
  }
  const double period = kSmallBlock / kRate;
  double mean = 0;
  for (double s : steady) mean += s / static_cast<double>(steady.size());
  std::sort(steady.begin(), steady.end());
  std::sort(afterReset.begin(), afterReset.end());
  const double warmWorst = warming.empty() ? 0 : *std::max_element(warming.begin(), warming.end());
  const auto resets = static_cast<double>(afterReset.size());
  state.counters["warm_blocks_per_reset"] = static_cast<double>(warming.size()) / resets;
  state.counters["median_us"] = 1e6 * steady[steady.size() / 2];
  state.counters["mean_us"] = 1e6 * mean;
  state.counters["worst_of_period"] = steady.back() / period;
  state.counters["p999_of_period"] = steady[steady.size() * 999 / 1000] / period;
  state.counters["reset_median_over_mean"] = afterReset[afterReset.size() / 2] / mean;
  state.counters["reset_worst_over_mean"] = afterReset.back() / mean;
  state.counters["warm_worst_of_period"] = warmWorst / period;
  state.counters["worst_cpu_raw_of_period"] = costs.mostCpu / period;
  state.counters["worst_wall_raw_of_period"] = costs.mostWall / period;
}
BENCHMARK_CAPTURE(BM_KeyLockBlocks128, R3Short, Engine::FinerShort)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyLockBlocks128, R2, Engine::Faster)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
