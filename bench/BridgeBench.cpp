// The bridge operations the application runs several times per display frame
// and per MIDI message: readInto (idle, and while a paced device renders
// 64-frame buffers) and postDeck.
#include <benchmark/benchmark.h>

#include <memory>

#include "bridge/ZELMacEngine.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

struct Bridge {
  explicit Bridge(bool paced) {
    zel::platform::VirtualAudioConfig config;
    config.paced = paced;
    config.bufferFrames = 64;
    auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    backend = system.get();
    ZELMacEngineBackends backends;
    backends.audioSystem = std::move(system);  // no folders: no stick cache is made
    engine = std::make_unique<ZELMacEngine>(std::move(backends));
    engine->start();
  }
  zel::platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<ZELMacEngine> engine;
};

// range(0): 0 idle, 1 while a paced device renders.
void BM_ReadInto(benchmark::State& state) {
  Bridge bridge(state.range(0) != 0);
  ZELMacSnapshot snapshot{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bridge.engine->readInto(&snapshot));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadInto)->Arg(0)->Arg(1);

void BM_PostDeck(benchmark::State& state) {
  Bridge bridge(false);
  for (auto _ : state) {
    if (!bridge.engine->postDeck(zel::SET_RATE, 1, 1.01)) {
      state.PauseTiming();
      bridge.backend->step();  // the audio thread empties the ring
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PostDeck);

}  // namespace
