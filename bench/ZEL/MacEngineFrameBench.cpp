// The engine model's frame step on the GUI thread's path (60 to 240 times a
// second): snapshot read, hardware feedback, poll and observers, with four
// loaded decks on the virtual device. Aim: well under 0.2 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ZEL/engine/DesktopMacEngineBridge.h"
#include "ZEL/engine/MacEngine.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace {

void BM_FrameTickFourLoadedDecks(benchmark::State& state) {
  zel::test::TestFolders folders;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "zel_app_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  zel::test::TempDir dir;
  const auto track = dir / "track.wav";
  if (!zel::test::makeSineFile(track, 2.0)) {
    state.SkipWithError("ffmpeg could not make the track");
    return;
  }
  zel::platform::VirtualAudioConfig config;
  config.bufferFrames = 256;
  ZELMacEngineBackends backends;
  backends.audioSystem = std::make_unique<zel::platform::VirtualAudioBackend>(config);
  auto bridge = std::make_unique<zel::DesktopMacEngineBridge>(std::move(backends));
  ZELMacEngine& real = bridge->bridge();
  QSettings settings((dir / "ZEL.ini").c_str(), QSettings::IniFormat);
  zel::MacEngine engine(std::move(bridge), settings);
  engine.start();
  for (int deck = 0; deck < 4; ++deck) real.loadFile(track.string(), deck);
  for (int tries = 0; tries < 2000 && real.session().loader().pendingWork() != 0; ++tries) {
    engine.frameTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) engine.frameTick();
  engine.stop();
}
BENCHMARK(BM_FrameTickFourLoadedDecks)->Unit(benchmark::kMicrosecond);

}  // namespace
