// The bridge operations the application runs several times per display frame
// and per MIDI message: readInto (idle, and while a paced device renders
// 64-frame buffers), postDeck, poll (nothing finished; sixteen loaded decks),
// the drain of a full replay generation, the per-frame feedback with sixteen
// loaded decks and four CDJ players (up to 60 calls a second: aim under 1 ms)
// and routeCdjHid per event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SilentWav.h"
#include "bridge/EngineBridge.h"
#include "engine/ReplayCapture.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/hid/VirtualHidSystem.h"

namespace {

struct Bridge {
  explicit Bridge(bool paced, int cdjPlayers = 0) {
    zel::platform::VirtualAudioConfig config;
    config.paced = paced;
    config.bufferFrames = 64;
    auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    backend = system.get();
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);  // no folders: no stick cache is made
    auto hid = std::make_shared<zel::platform::VirtualHidSystem>();
    for (int i = 0; i < cdjPlayers; ++i) {
      zel::platform::HidDeviceInfo info;
      info.vendorId = 0x2B73;
      info.productId = 0x0011;
      info.product = "CDJ-3000";
      info.serialNumber = std::to_string(i);
      info.maxInputReportSize = 64;
      info.maxOutputReportSize = 64;
      hid->addDevice(info);
    }
    backends.hidSystem = hid;
    engine = std::make_unique<EngineBridge>(std::move(backends));
    engine->start();
    engine->runMainThreadTasks();  // the players arrive
  }
  zel::platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<EngineBridge> engine;
};

// range(0): 0 idle, 1 while a paced device renders.
void BM_ReadInto(benchmark::State& state) {
  Bridge bridge(state.range(0) != 0);
  BridgeSnapshot snapshot{};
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

void loadDecks(Bridge& bridge, int decks) {
  const std::string path = zel::bench::writeSilentWav("/tmp/zel-bridge-bench.wav");
  for (int deck = 0; deck < decks; ++deck) bridge.engine->session().loader().loadFile(deck, path);
  size_t finished = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished < static_cast<size_t>(decks) && std::chrono::steady_clock::now() < deadline) {
    finished += bridge.engine->poll().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bridge.backend->step();
}

// range(0): decks loaded (0 or 16).
void BM_Poll(benchmark::State& state) {
  Bridge bridge(false);
  const auto decks = static_cast<int>(state.range(0));
  if (decks > 0) loadDecks(bridge, decks);
  for (auto _ : state) benchmark::DoNotOptimize(bridge.engine->poll());
}
BENCHMARK(BM_Poll)->Arg(0)->Arg(16);

void BM_FeedbackWithCdjPlayers(benchmark::State& state) {
  Bridge bridge(false, 4);
  loadDecks(bridge, 16);
  const std::vector<std::string> titles(16, "A file");
  bridge.engine->sendMidiFeedbackWithDeckTitles(titles);  // the uploads
  for (auto _ : state) bridge.engine->sendMidiFeedbackWithDeckTitles(titles);
}
BENCHMARK(BM_FeedbackWithCdjPlayers)->Unit(benchmark::kMicrosecond);

void BM_RouteCdjHid(benchmark::State& state) {
  Bridge bridge(false);
  zel::CdjHidEvent jog;
  jog.kind = zel::CDJ_JOG;
  jog.value = 0.01;
  int sinceStep = 0;
  for (auto _ : state) {
    bridge.engine->routeCdjHid(0, zel::kCdj3000, jog);
    if (++sinceStep == 256) {
      state.PauseTiming();
      bridge.backend->step();  // the audio thread empties the ring
      sinceStep = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RouteCdjHid)->Unit(benchmark::kMicrosecond);

void BM_DrainReplayGeneration(benchmark::State& state) {
  Bridge bridge(false);
  zel::ReplayCapture& capture = bridge.engine->session().engine().replay();
  for (auto _ : state) {
    state.PauseTiming();
    const uint32_t generation = static_cast<uint32_t>(bridge.engine->startReplayCapture());
    capture.beginBlock(0);  // stands in for the audio thread, which is not stepped here
    for (int i = 0; i < EngineBridge::kMaxReplayDrain; ++i) {
      capture.record(i, zel::makeCommand(zel::SET_RATE, 1, 1.0));
      bridge.engine->captureReplayMidi({i, generation, 0, 0x90, 60, 100});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(bridge.engine->drainReplayGeneration(generation, 2048));
  }
}
BENCHMARK(BM_DrainReplayGeneration);

}  // namespace
