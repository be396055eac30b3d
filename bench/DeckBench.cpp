// Render cost of one deck per 512-frame block at 48 kHz, plain and through its
// stretcher, and of the channel strip and the master stage alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/TrackAsset.h"
#include "engine/deck/ChannelStrip.h"
#include "engine/deck/Deck.h"
#include "engine/mix/MixingBus.h"
#include "engine/source/Int16Source.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr int64_t kTrackFrames = 60 * 44100;  // a minute at 44.1 kHz, as most tracks come

std::unique_ptr<zel::TrackAsset> makeTrack() {
  std::vector<int16_t> samples(2 * kTrackFrames);
  for (int64_t i = 0; i < kTrackFrames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const auto value = static_cast<int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * 110.0 * t) +
                                            6000.0 * std::sin(2.0 * std::numbers::pi * 2300.0 * t));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  auto track = std::make_unique<zel::TrackAsset>();
  track->trackId = 1;
  track->source = std::make_unique<zel::Int16Source>(std::move(samples), 44100.0);
  return track;
}

// range(0): 0 unity tempo with the source at 44.1 kHz (varispeed resampling),
// 1 a tempo of 1.03 without key lock, 2 the same with key lock (stretcher).
void BM_DeckRender(benchmark::State& state) {
  const auto mode = state.range(0);
  static const std::unique_ptr<zel::TrackAsset> track = makeTrack();
  zel::Deck deck;
  deck.prepare(kBlock, 0, kRate);
  if (deck.stretcher() == nullptr) {
    state.SkipWithError("no stretcher could be built");
    return;
  }
  zel::Command load = zel::makeCommand(zel::LOAD, 0);
  load.asset = track.get();
  deck.dispatch(load);
  deck.dispatch(zel::makeCommand(zel::SET_KEYLOCK, 0, mode == 2 ? 1.0 : 0.0));
  deck.dispatch(zel::makeCommand(zel::SET_RATE, 0, mode == 0 ? 1.0 : 1.03));
  deck.dispatch(zel::makeCommand(zel::PLAY, 0));
  std::vector<float> out(2 * kBlock);
  for (auto _ : state) {
    if (deck.state() != zel::DeckState::Playing) {
      deck.dispatch(zel::makeCommand(zel::SET_PLAYHEAD, 0, 0.0));
      deck.dispatch(zel::makeCommand(zel::PLAY, 0));
    }
    deck.render(out.data(), nullptr, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  deck.dispatch(zel::makeCommand(zel::UNLOAD, 0));
  deck.takeRetiredAsset();
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.SetLabel(mode == 0 ? "unity" : mode == 1 ? "varispeed 1.03" : "key lock 1.03");
}
BENCHMARK(BM_DeckRender)->Arg(0)->Arg(1)->Arg(2);

// range(0): 1 with the headphone cue path, 0 without.
void BM_ChannelStrip(benchmark::State& state) {
  zel::ChannelStrip strip;
  strip.prepare(kRate);
  strip.setEqLow(0.8);
  strip.setEqHigh(1.2);
  strip.setFader(0.9);
  std::vector<float> in(2 * kBlock);
  for (int32_t i = 0; i < 2 * kBlock; ++i) in[i] = 0.5f * std::sin(0.01f * i);
  std::vector<float> out(2 * kBlock);
  std::vector<float> cue(2 * kBlock);
  float* cueOut = state.range(0) != 0 ? cue.data() : nullptr;
  for (auto _ : state) {
    out = in;
    strip.process(out.data(), cueOut, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_ChannelStrip)->Arg(0)->Arg(1);

// One slice of the bus with `range(0)` decks added in, then the master stage.
void BM_MasterStage(benchmark::State& state) {
  const auto decks = static_cast<int>(state.range(0));
  zel::MixingBus bus;
  bus.prepareBus(kBlock, kRate);
  std::vector<float> deck(2 * kBlock);
  for (int32_t i = 0; i < 2 * kBlock; ++i) deck[i] = 0.4f * std::sin(0.02f * i);
  std::vector<float> out(2 * kBlock);
  for (auto _ : state) {
    bus.clearBus(kBlock);
    for (int d = 0; d < decks; ++d) bus.accumulate(deck.data(), kBlock, 1.0f, 0.0f);
    bus.renderMaster(out.data(), nullptr, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_MasterStage)->Arg(0)->Arg(4)->Arg(16);

}  // namespace
