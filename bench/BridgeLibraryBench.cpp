// The bridge's library calls on a 20,000-track library with 200 playlists:
// search (run per keystroke, aim under 5 ms), the flattened playlist list, a
// page of 100 tracks, and an XML import, which holds the library lock for its
// whole length.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/EngineBridge.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"

namespace {

constexpr int kTracks = 20000;
constexpr int kPlaylists = 200;

// A bridge that never starts audio, holding the imported collection.
struct LibraryBridge {
  LibraryBridge() {
    EngineBridgeBackends backends;
    backends.audioSystem =
        std::make_unique<zel::platform::VirtualAudioBackend>(zel::platform::VirtualAudioConfig{});
    engine = std::make_unique<EngineBridge>(std::move(backends));
    std::ofstream(xml, std::ios::binary) << zel::test::largeRekordboxXml(kTracks, kPlaylists);
  }
  ~LibraryBridge() { std::filesystem::remove(xml); }
  bool import() { return engine->importRekordboxXml(xml.string()).ok; }

  std::filesystem::path xml = std::filesystem::temp_directory_path() /
                              ("zel-bridge-library-bench-" + std::to_string(::getpid()) + ".xml");
  std::unique_ptr<EngineBridge> engine;
};

void BM_BridgeSearch20000(benchmark::State& state) {
  LibraryBridge bridge;
  if (!bridge.import()) state.SkipWithError("import failed");
  for (auto _ : state) benchmark::DoNotOptimize(bridge.engine->search("artist 29", 200));
}
BENCHMARK(BM_BridgeSearch20000)->Unit(benchmark::kMillisecond);

void BM_BridgePlaylists200(benchmark::State& state) {
  LibraryBridge bridge;
  if (!bridge.import()) state.SkipWithError("import failed");
  for (auto _ : state) benchmark::DoNotOptimize(bridge.engine->playlists());
}
BENCHMARK(BM_BridgePlaylists200)->Unit(benchmark::kMicrosecond);

void BM_BridgeTracksFrom100(benchmark::State& state) {
  LibraryBridge bridge;
  if (!bridge.import()) state.SkipWithError("import failed");
  for (auto _ : state) benchmark::DoNotOptimize(bridge.engine->tracksFrom(10000, 100));
}
BENCHMARK(BM_BridgeTracksFrom100)->Unit(benchmark::kMicrosecond);

void BM_BridgeImportXml20000(benchmark::State& state) {
  LibraryBridge bridge;
  for (auto _ : state) {
    if (!bridge.import()) state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_BridgeImportXml20000)->Unit(benchmark::kMillisecond);

}  // namespace
