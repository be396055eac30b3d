// Render cost of a deck reading through a loop: a beat loop at unity speed,
// and the worst case of the loop-aware reader, the shortest loop at speed 4
// (64 wraps in a 2048-frame block).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/TrackAsset.h"
#include "engine/deck/Deck.h"
#include "engine/source/MemorySource.h"

namespace {

void BM_DeckLoopRender(benchmark::State& state) {
  const bool tiny = state.range(0) == 1;
  // Tiny: an 8000 Hz source on a 2000 Hz engine reads 4 source frames a frame.
  const double engineRate = tiny ? 2000.0 : 48000.0;
  const double sourceRate = tiny ? 8000.0 : 48000.0;
  const int32_t block = tiny ? 2048 : 512;
  zel::TrackAsset track;
  track.trackId = 1;
  track.source =
      std::make_unique<zel::MemorySource>(std::vector<float>(2 * 480000, 0.5f), sourceRate);
  zel::Deck deck;
  deck.prepare(block, 0, engineRate);
  if (deck.stretcher() == nullptr) {
    state.SkipWithError("no stretcher could be built");
    return;
  }
  zel::Command load = zel::makeCommand(zel::LOAD, 0);
  load.asset = &track;
  deck.dispatch(load);
  deck.dispatch(zel::makeCommand(zel::SET_KEYLOCK, 0, 0.0));
  deck.dispatch(zel::makeCommand(zel::SET_PLAYHEAD, 0, 1000.0));
  deck.controls().loopIn(1000.0);
  deck.controls().loopOut(tiny ? 1040.0 : 1000.0 + 24000.0);
  deck.dispatch(zel::makeCommand(zel::PLAY, 0));
  std::vector<float> out(2 * static_cast<size_t>(block));
  for (auto _ : state) {
    deck.render(out.data(), nullptr, block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_DeckLoopRender)->Arg(0)->Arg(1);

}  // namespace
