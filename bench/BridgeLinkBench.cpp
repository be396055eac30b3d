// The bridge's Link paths: one state publication with 16 decks (30 a second),
// and the per-frame Link tick with nothing changed and with a deck's
// 200,000-column waveform handed over again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ZELMacEngine.h"
#include "library/TrackLoads.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

constexpr size_t kDetailColumns = 200000;

// A short 16-bit mono WAV of silence.
std::filesystem::path writeSilence() {
  const uint32_t frames = 4800;
  const uint32_t dataBytes = frames * 2;
  std::string header = "RIFF";
  const auto u32 = [&](uint32_t v) { header.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { header.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + dataBytes);
  header += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
  header += "data";
  u32(dataBytes);
  const auto path = std::filesystem::temp_directory_path() /
                    ("zel-bench-link-" + std::to_string(getpid()) + ".wav");
  std::ofstream out(path, std::ios::binary);
  out << header << std::string(dataBytes, '\0');
  return path;
}

struct LinkBridge {
  LinkBridge() {
    zel::platform::VirtualAudioConfig config;
    config.paced = false;
    config.bufferFrames = 256;
    auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    backend = system.get();
    ZELMacEngineBackends backends;
    backends.audioSystem = std::move(system);
    engine = std::make_unique<ZELMacEngine>(std::move(backends));
    zel::LoadSteps steps = zel::withLibraryLoadSteps(zel::engineLoadSteps());
    steps.buildWaveform = [](const int16_t*, uint64_t, double, double columnsPerSecond) {
      zel::Waveform waveform;
      waveform.columnsPerSecond = columnsPerSecond;
      for (size_t i = 0; i < kDetailColumns; ++i) {
        waveform.columns.push_back({static_cast<uint8_t>(i % 32), 1, 2, 3});
      }
      return waveform;
    };
    engine->session().loader().setLoadSteps(steps);
    engine->start();
    startLink();
  }
  void startLink() { engine->startLinkOnPort(0, "4821", 30); }
  void loadDeck0() {
    const auto file = writeSilence();
    engine->loadFile(file.string(), 0);
    while (engine->poll().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::remove(file);
    backend->step();
  }
  int64_t tick() { return engine->linkTick(16, "Bench", titles); }

  zel::platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<ZELMacEngine> engine;
  std::vector<std::string> titles = std::vector<std::string>(16, "A title of some length");
};

void BM_LinkStatePublication16Decks(benchmark::State& state) {
  LinkBridge bridge;
  zel::MacLinkMetadata metadata;
  metadata.visibleDecks = 16;
  metadata.sessionName = "Bench";
  for (auto& info : metadata.info) info.title = "A title of some length";
  zel::EngineSnapshot snapshot;
  bridge.engine->session().engine().readSnapshot(snapshot);
  if (!zel::checkLinkMetadata(metadata, snapshot)) state.SkipWithError("metadata does not match");
  for (auto _ : state) bridge.engine->publishLinkState(metadata);
}
BENCHMARK(BM_LinkStatePublication16Decks);

void BM_LinkTickUnchanged(benchmark::State& state) {
  LinkBridge bridge;
  bridge.loadDeck0();
  bridge.tick();
  for (auto _ : state) benchmark::DoNotOptimize(bridge.tick());
}
BENCHMARK(BM_LinkTickUnchanged);

// A restart forgets what was sent, so each tick hands deck 0's waveform over.
void BM_LinkTickWaveformChange(benchmark::State& state) {
  LinkBridge bridge;
  bridge.loadDeck0();
  for (auto _ : state) {
    state.PauseTiming();
    bridge.startLink();
    state.ResumeTiming();
    benchmark::DoNotOptimize(bridge.tick());
  }
}
BENCHMARK(BM_LinkTickWaveformChange)->Unit(benchmark::kMicrosecond);

}  // namespace
