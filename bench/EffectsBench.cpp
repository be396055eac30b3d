// The effects unit's cost per 512-frame stereo block at 48 kHz, as a fraction
// of the block's real-time duration: "load" over all blocks and "worstLoad"
// for the slowest one (what a real-time path is judged by). The deck filter,
// each effect type as an insert, and a 16-deck engine slice with every deck
// filter on and Echo on the master beside the same slice without effects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/BlockLoad.h"
#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/ResonantFilter.h"
#include "engine/source/MemorySource.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr double kBlockSeconds = kBlock / kRate;

std::vector<float> music(int64_t frames) {
  std::vector<float> samples(2 * static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    samples[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 110.0 * t) +
                                        0.1 * std::sin(2 * std::numbers::pi * 3100.0 * t));
    samples[2 * i + 1] = samples[2 * i] * 0.9f;
  }
  return samples;
}

// Times `block()` once per iteration and reports the mean and worst load.
template <typename Block>
void timeBlocks(benchmark::State& state, Block block) {
  zel::bench::timeBlocks(state, kBlockSeconds, block);
}

void BM_DeckFilter(benchmark::State& state) {
  zel::ResonantFilter filter;
  filter.setSampleRate(kRate);
  filter.setAmount(-0.6f);
  filter.setResonance(0.7f);
  const std::vector<float> source = music(kBlock);
  std::vector<float> block = source;
  timeBlocks(state, [&] {
    std::copy(source.begin(), source.end(), block.begin());
    filter.run(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
  });
}
BENCHMARK(BM_DeckFilter)->UseManualTime()->Unit(benchmark::kMicrosecond);

// range(0): the effect type, inserted on one deck with its default settings
// (the filter turned to -0.6 so it works).
void BM_FxInsert(benchmark::State& state) {
  const auto type = static_cast<uint8_t>(state.range(0));
  zel::FxSlot slot;
  slot.prepare(kBlock, kRate);
  slot.setType(type);
  slot.setTarget(0);
  slot.setParam(type == zel::kFxFilter ? -0.6f : 0.5f);
  slot.setMix(0.8f);
  const std::vector<float> source = music(kBlock);
  std::vector<float> block = source;
  timeBlocks(state, [&] {
    std::copy(source.begin(), source.end(), block.begin());
    slot.insert(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
  });
}
BENCHMARK(BM_FxInsert)
    ->ArgName("type")
    ->DenseRange(1, 15)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// range(0): 0 without effects, 1 with all 16 deck filters and Echo on the master.
void BM_SixteenDeckSliceEffects(benchmark::State& state) {
  const bool effects = state.range(0) != 0;
  auto engine = std::make_unique<zel::Engine>();
  const int producer = engine->commands().acquireProducer();
  engine->prepare(kRate, kBlock);
  std::vector<std::unique_ptr<zel::TrackAsset>> tracks;
  auto post = [&](uint16_t type, int deck, double value) {
    engine->commands().post(producer, zel::makeCommand(type, deck, value));
  };
  for (int deck = 0; deck < zel::Engine::kDeckCount; ++deck) {
    tracks.push_back(std::make_unique<zel::TrackAsset>());
    tracks.back()->trackId = deck + 1;
    tracks.back()->source = std::make_unique<zel::MemorySource>(music(30 * 48000), kRate);
    zel::Command load = zel::makeCommand(zel::LOAD, deck);
    load.asset = tracks.back().get();
    engine->commands().post(producer, load);
    post(zel::SET_KEYLOCK, deck, 0);
    post(zel::PLAY, deck, 0);
    if (effects) post(zel::SET_FILTER, deck, deck % 2 == 0 ? -0.5 : 0.5);
  }
  if (effects) {
    post(zel::SET_FX_TYPE, -1, zel::kFxEcho);
    post(zel::SET_FX_TARGET, -1, zel::FxSlot::kMaster);
  }
  std::vector<float> out(2 * kBlock);
  engine->renderStereo(out.data(), kBlock);
  timeBlocks(state, [&] {
    engine->renderStereo(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  });
  engine->stopAndReleaseAll();
}
// Fewer blocks than the 30 s tracks last, so every deck plays throughout.
BENCHMARK(BM_SixteenDeckSliceEffects)
    ->ArgName("effects")
    ->DenseRange(0, 1)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
