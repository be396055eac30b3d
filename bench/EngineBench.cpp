// One engine slice of 2048 frames at 48 kHz with 4 and with 16 decks playing,
// key lock off and on (at a tempo of 1.03, so key lock takes the stretcher),
// every equaliser flat or with its low band killed (the crossovers running),
// reported as the fraction of the slice's real-time duration ("load").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/source/Int16Source.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 2048;
constexpr int64_t kTrackFrames = 30 * 44100;

std::unique_ptr<zel::TrackAsset> makeTrack(int32_t id) {
  std::vector<int16_t> samples(2 * kTrackFrames);
  for (int64_t i = 0; i < kTrackFrames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const auto value = static_cast<int16_t>(9000.0 * std::sin(2.0 * std::numbers::pi * 110.0 * t) +
                                            3000.0 * std::sin(2.0 * std::numbers::pi * 3100.0 * t));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  auto track = std::make_unique<zel::TrackAsset>();
  track->trackId = id;
  track->source = std::make_unique<zel::Int16Source>(std::move(samples), 44100.0);
  return track;
}

// range(0): decks playing; range(1): key lock off (0) or on (1); range(2):
// equalisers flat (0) or low band killed (1).
void BM_EngineSlice(benchmark::State& state) {
  const auto decks = static_cast<int>(state.range(0));
  const bool keylock = state.range(1) != 0;
  const bool eq = state.range(2) != 0;
  auto engine = std::make_unique<zel::Engine>();
  const int producer = engine->commands().acquireProducer();
  engine->prepare(kRate, kSlice);
  std::vector<std::unique_ptr<zel::TrackAsset>> tracks;
  for (int deck = 0; deck < decks; ++deck) {
    tracks.push_back(makeTrack(deck + 1));
    zel::Command load = zel::makeCommand(zel::LOAD, deck);
    load.asset = tracks.back().get();
    engine->commands().post(producer, load);
    engine->commands().post(producer, zel::makeCommand(zel::SET_KEYLOCK, deck, keylock ? 1 : 0));
    engine->commands().post(producer, zel::makeCommand(zel::SET_RATE, deck, 1.03));
    if (eq) engine->commands().post(producer, zel::makeCommand(zel::SET_EQ_LOW, deck, 0.0));
    engine->commands().post(producer, zel::makeCommand(zel::PLAY, deck));
  }
  std::vector<float> out(2 * kSlice);
  engine->renderStereo(out.data(), kSlice);
  double renderSeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    engine->renderStereo(out.data(), kSlice);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    renderSeconds += took.count();
    for (int deck = 0; deck < decks; ++deck) {
      if (engine->deck(deck).state() != zel::DeckState::Playing) {
        engine->commands().post(producer, zel::makeCommand(zel::PLAY, deck));
        engine->commands().post(producer, zel::makeCommand(zel::SET_PLAYHEAD, deck, 0.0));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double sliceSeconds = kSlice / kRate;
  state.counters["load"] = renderSeconds / (sliceSeconds * static_cast<double>(state.iterations()));
  engine->stopAndReleaseAll();
}
BENCHMARK(BM_EngineSlice)
    ->ArgsProduct({{4, 16}, {0, 1}, {0, 1}})
    ->ArgNames({"decks", "keylock", "eq"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
