// Cost of one deck's time-stretcher at 48 kHz stereo in 512-frame blocks,
// ratio 1.06 under key lock. The "realtime" counter is CPU time per second of
// audio: 1/16 of a core (0.0625) is the most a stretcher may take for sixteen
// decks to fit one core.
#include <benchmark/benchmark.h>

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

}  // namespace
