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
// over 20 s of audio. Goal: the worst steady block under 25 % of the period.
// Every 64th block starts after a reset (a seek), on the audio before it: half
// the starts take the library's look-ahead at once in their first block
// ("reset_", against the mean steady block), the others are fed it ahead of
// time as a standing deck does, a step at a time ("ahead_step_worst"), and
// then start ("start_after_ahead_worst"), both as fractions of the period.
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

enum class BlockKind { Steady, StartAtOnce, AheadStep, StartAfterAhead };

// Every timed piece of work of a run, in order, with its kind.
struct BlockCosts {
  std::vector<BlockKind> kind;
  std::vector<double> leastCpu;
  double mostCpu = 0;
  double mostWall = 0;
};

class CostRun {
 public:
  explicit CostRun(BlockCosts& costs) : costs_(costs), first_(costs.kind.empty()) {}

  template <typename Work>
  void time(BlockKind kind, Work&& work) {
    const double wall = wallSeconds();
    const double cpu = threadSeconds();
    work();
    const double took = threadSeconds() - cpu;
    costs_.mostWall = std::max(costs_.mostWall, wallSeconds() - wall);
    costs_.mostCpu = std::max(costs_.mostCpu, took);
    if (first_) {
      costs_.kind.push_back(kind);
      costs_.leastCpu.push_back(took);
    } else {
      costs_.leastCpu[index_] = std::min(costs_.leastCpu[index_], took);
    }
    ++index_;
  }

 private:
  BlockCosts& costs_;
  bool first_;
  size_t index_ = 0;
};

// One run over the audio; the first run sets each piece's kind.
void runBlocks(zel::RubberBandStretcher::Engine engine, int64_t blocks, BlockCosts& costs) {
  zel::RubberBandStretcher stretcher(engine);
  stretcher.prepare(kSmallBlock, 0, kRate);
  stretcher.setRatio(kRatio);
  const auto& source = music();
  std::vector<float> out(2 * kSmallBlock);
  CostRun run(costs);
  int64_t read = 0;
  const auto take = [&](int32_t frames) {
    if (read + frames > kSourceFrames) read = 0;
    const float* from = source.data() + 2 * read;
    read += frames;
    return from;
  };
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t start = block / kBlocksBetweenResets;
    const bool reset = block % kBlocksBetweenResets == 0;
    const bool ahead = reset && start % 2 == 1;
    if (reset) {
      stretcher.reset();
      const int32_t preRoll = stretcher.preRollFrames();
      stretcher.preRoll(take(preRoll), preRoll);
    }
    while (ahead && stretcher.aheadFramesWanted() > 0) {
      run.time(BlockKind::AheadStep, [&] {
        const int32_t frames = stretcher.aheadFramesWanted();
        stretcher.feedAhead(take(frames), frames);
      });
    }
    const BlockKind kind = !reset  ? BlockKind::Steady
                           : ahead ? BlockKind::StartAfterAhead
                                   : BlockKind::StartAtOnce;
    run.time(kind, [&] {
      stretcher.setRatio(kRatio);
      const int32_t need = stretcher.inputFramesFor(kSmallBlock);
      stretcher.process(take(need), need, out.data(), kSmallBlock);
      benchmark::DoNotOptimize(out.data());
    });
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
  std::vector<double> byKind[4];
  for (size_t i = 0; i < costs.kind.size(); ++i) {
    byKind[static_cast<int>(costs.kind[i])].push_back(costs.leastCpu[i]);
  }
  for (std::vector<double>& each : byKind) std::sort(each.begin(), each.end());
  const std::vector<double>& steady = byKind[static_cast<int>(BlockKind::Steady)];
  const std::vector<double>& atOnce = byKind[static_cast<int>(BlockKind::StartAtOnce)];
  const double period = kSmallBlock / kRate;
  double mean = 0;
  for (double s : steady) mean += s / static_cast<double>(steady.size());
  const auto worst = [&](BlockKind kind) {
    const std::vector<double>& each = byKind[static_cast<int>(kind)];
    return each.empty() ? 0.0 : each.back() / period;
  };
  state.counters["median_us"] = 1e6 * steady[steady.size() / 2];
  state.counters["mean_us"] = 1e6 * mean;
  state.counters["worst_of_period"] = steady.back() / period;
  state.counters["p999_of_period"] = steady[steady.size() * 999 / 1000] / period;
  state.counters["reset_median_over_mean"] = atOnce[atOnce.size() / 2] / mean;
  state.counters["reset_worst_of_period"] = atOnce.back() / period;
  state.counters["ahead_step_worst_of_period"] = worst(BlockKind::AheadStep);
  state.counters["start_after_ahead_worst_of_period"] = worst(BlockKind::StartAfterAhead);
  state.counters["worst_cpu_raw_of_period"] = costs.mostCpu / period;
  state.counters["worst_wall_raw_of_period"] = costs.mostWall / period;
}
BENCHMARK_CAPTURE(BM_KeyLockBlocks128, R3Short, Engine::FinerShort)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyLockBlocks128, R2, Engine::Faster)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
