// A full repaint of eight playing waveform views of 800x160 points at two
// device pixels per point, with beat grid, loop and eight hot cues: one
// display frame of the deck grid. Aim: the worst of 1000 frames under 4 ms.
// On a loaded machine a frame's wall time mostly shows preemption, so the
// process's CPU time per frame is reported beside it.
#include <benchmark/benchmark.h>

#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "ZEL/AppRig.h"
#include "ZEL/window/WaveformView.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

constexpr double kRate = 48000;

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

void BM_RepaintEightPlayingWaveforms(benchmark::State& state) {
  zel::bench::ensureApplication();
  zel::test::FakeApp app;
  BridgeSnapshot snapshot{};
  auto columns = std::make_shared<zel::Waveform>();
  for (size_t i = 0; i < 150 * 300; ++i) {
    columns->columns.push_back({uint8_t(i % 32), uint8_t(i % 8), uint8_t(i / 3 % 8), 2});
  }
  std::vector<std::unique_ptr<zel::WaveformView>> views;
  for (int deck = 0; deck < 8; ++deck) {
    BridgeDeck& d = snapshot.decks[deck];
    d.state = BridgeDeckStatePlaying;
    d.lengthFrames = int64_t(300 * kRate);
    d.playhead = 60 * kRate;
    d.rate = d.userRate = 1;
    d.bpm = 124;
    d.hasBeatgrid = true;
    d.beatPosition = 124;
    d.looping = true;
    d.loopInSeconds = 61;
    d.loopOutSeconds = 63;
    d.hotCueMask = 0xFF;
    for (int cue = 0; cue < 8; ++cue) d.hotCueSeconds[cue] = 58.0f + cue;
    zel::EngineModelTestAccess::setSourceSampleRate(*app.engine, deck, kRate);
    zel::EngineModelTestAccess::setWaveform(*app.engine, deck, BridgeWaveform(columns, 1, false));
    auto view = std::make_unique<zel::WaveformView>();
    view->engine = app.engine.get();
    view->deckIndex = deck;
    view->resize(800, 160);
    views.push_back(std::move(view));
  }
  QPixmap pixmap(1600, 320);
  pixmap.setDevicePixelRatio(2);
  // The first paint loads the fonts and makes what the view keeps between
  // frames; the frames of a playing deck come after it.
  zel::EngineModelTestAccess::setSnapshot(*app.engine, snapshot);
  for (auto& view : views) view->render(&pixmap);
  double worstMs = 0;
  double worstCpuMs = 0;
  double totalCpuMs = 0;
  for (auto _ : state) {
    for (BridgeDeck& d : snapshot.decks) d.playhead += kRate / 60;
    zel::EngineModelTestAccess::setSnapshot(*app.engine, snapshot);
    app.now += 1.0 / 60;
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = processCpuMs();
    for (auto& view : views) {
      view->frameDidAdvance();
      view->render(&pixmap);
    }
    const double cpuMs = processCpuMs() - cpuBegin;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begin;
    worstMs = std::max(worstMs, took.count());
    worstCpuMs = std::max(worstCpuMs, cpuMs);
    totalCpuMs += cpuMs;
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["worst_cpu_ms"] = worstCpuMs;
  state.counters["mean_cpu_ms"] = totalCpuMs / double(state.iterations());
}
BENCHMARK(BM_RepaintEightPlayingWaveforms)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
