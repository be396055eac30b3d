// The engine model's per-frame work on the GUI thread's path (60 to 240 times
// a second) and its 0.1 s refresh, with loaded decks on the virtual device.
// Aims: the frame step well under 0.2 ms, a poll with nothing finished under
// 50 µs, the refresh of eight loaded decks under 200 µs.
#include <benchmark/benchmark.h>

#include <QSettings>
#include <chrono>
#include <memory>
#include <thread>

#include "ZEL/engine/DesktopEngineModelBridge.h"
#include "ZEL/engine/EngineModel.h"
#include "bench/ZEL/OffscreenApp.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace {

// The model over the real bridge with `decks` decks loaded and settled.
struct LoadedModel {
  explicit LoadedModel(int decks) {
    zel::bench::ensureApplication();
    if (!zel::test::makeSineFile(dir / "track.wav", 2.0)) return;
    zel::platform::VirtualAudioConfig config;
    config.bufferFrames = 256;
    config.outputChannels = 16;
    EngineBridgeBackends backends;
    backends.audioSystem = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    auto bridge = std::make_unique<zel::DesktopEngineModelBridge>(std::move(backends));
    EngineBridge& real = bridge->bridge();
    engine = std::make_unique<zel::EngineModel>(std::move(bridge), settings);
    engine->start();
    for (int deck = 0; deck < decks; ++deck) real.loadFile((dir / "track.wav").string(), deck);
    for (int tries = 0; tries < 4000 && real.session().loader().pendingWork() != 0; ++tries) {
      engine->frameTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine->frameTick();
  }
  ~LoadedModel() {
    if (engine) engine->stop();
  }

  zel::test::TestFolders folders;
  zel::test::TempDir dir;
  QSettings settings{(dir / "ZEL.ini").c_str(), QSettings::IniFormat};
  std::unique_ptr<zel::EngineModel> engine;
};

void BM_FrameTickFourLoadedDecks(benchmark::State& state) {
  LoadedModel model(4);
  if (!model.engine) return state.SkipWithError("ffmpeg could not make the track");
  for (auto _ : state) model.engine->frameTick();
}
BENCHMARK(BM_FrameTickFourLoadedDecks)->Unit(benchmark::kMicrosecond);

void BM_PollNothingFinished(benchmark::State& state) {
  LoadedModel model(0);
  if (!model.engine) return state.SkipWithError("ffmpeg could not make the track");
  for (auto _ : state) model.engine->poll();
}
BENCHMARK(BM_PollNothingFinished)->Unit(benchmark::kMicrosecond);

void BM_RefreshEightLoadedDecks(benchmark::State& state) {
  LoadedModel model(8);
  if (!model.engine) return state.SkipWithError("ffmpeg could not make the track");
  for (auto _ : state) model.engine->refreshPublishedState();
}
BENCHMARK(BM_RefreshEightLoadedDecks)->Unit(benchmark::kMicrosecond);

}  // namespace
