// The automatic set through the bridge: one display frame's poll (with the
// intents taken) while a set of 8 audio lanes and 4 video lanes plays (aim:
// under 100 µs), and starting a set of 1,000 clips.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "SilentWav.h"
#include "bridge/EngineBridge.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "sets/SetJson.h"
#include "tests/sets/SetFixtures.h"

namespace {

// Runs automatic sets on a bridge with an unpaced virtual audio device, so the benchmarks move the
// audio along themselves with step(). The set is built as a SetDocument, written to JSON and
// started from that text; poll() then carries it forward and takeVideoIntents() hands over what
// the video side is asked to do. The backend pointer given back here refers to an object the
// bridge's backends own, so it must not be used after the bridge is gone.
std::unique_ptr<EngineBridge> steppedBridge(zel::platform::VirtualAudioBackend*& backend) {
  zel::platform::VirtualAudioConfig config;
  config.paced = false;
  auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
  backend = system.get();
  EngineBridgeBackends backends;
  backends.audioSystem = std::move(system);
  auto bridge = std::make_unique<EngineBridge>(std::move(backends));
  bridge->start();
  return bridge;
}

// Eight audio lanes and four video lanes, each with one clip from the start.
std::string playingSetText(const std::string& audio) {
  zel::SetDocument set;
  set.id = "bench";
  set.name = "Bench";
  set.playbackMode = zel::kSetModeAutomatic;
  set.media = {{"a", audio, "A", 1.0, 0.0, zel::kSetKindAudio},
               {"v", "/video/clip.mp4", "V", 60.0, 0.0, zel::kSetKindVideo}};
  // Lanes 0 to 7 are audio and 8 to 11 video: lane 8 gets the id "l8" and its clip "cl8" on media
  // "v". The clip lengths stay inside their media, 0.9 of 1.0 for audio and 30.0 of 60.0 for
  // video.
  for (int lane = 0; lane < 12; ++lane) {
    const bool video = lane >= 8;
    const std::string id = "l" + std::to_string(lane);
    set.lanes.push_back({id, id, video ? zel::kSetKindVideo : zel::kSetKindAudio});
    set.clips.push_back({"c" + id, video ? "v" : "a", id, 0.0, 0.0, video ? 30.0 : 0.9});
  }
  return zel::writeSetJson(set);
}

void BM_PollWithPlayingSet(benchmark::State& state) {
  zel::platform::VirtualAudioBackend* backend = nullptr;
  auto bridge = steppedBridge(backend);
  const std::string text = playingSetText(zel::bench::writeSilentWav("/tmp/zel-set-bench.wav"));
  std::string error;
  if (!bridge->startNativeSetText(text, 8, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Playback starts over several rounds of stepping, polling and answering intents; the deadline
  // keeps a set that never starts from hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!bridge->nativeSetPlaying() && std::chrono::steady_clock::now() < deadline) {
    backend->step();
    bridge->poll();
    for (const BridgeVideoIntent& intent : bridge->takeVideoIntents()) {
      // No video player runs here, so the benchmark answers these intents itself and reports the
      // lane as primed at once.
      if (intent.kind == 0) bridge->videoPrimedLane(intent.lane, intent.clipId, true, "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop above also ends at the deadline, so the state is checked again before anything is
  // timed.
  if (!bridge->nativeSetPlaying()) {
    state.SkipWithError("the set did not start playing");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bridge->poll());
    benchmark::DoNotOptimize(bridge->takeVideoIntents());
  }
}
BENCHMARK(BM_PollWithPlayingSet)->Unit(benchmark::kMicrosecond);

// The media do not exist: each start's first loads fail at once, which ends
// the set between iterations.
void BM_StartThousandClipSet(benchmark::State& state) {
  zel::platform::VirtualAudioBackend* backend = nullptr;
  auto bridge = steppedBridge(backend);
  zel::SetDocument set = zel::test::largeSet(1000, 100, 8);
  set.playbackMode = zel::kSetModeAutomatic;
  const std::string text = zel::writeSetJson(set);
  for (auto _ : state) {
    std::string error;
    if (!bridge->startNativeSetText(text, 8, &error)) {
      state.SkipWithError(error.c_str());
      // SkipWithError does not leave the iteration by itself; without the return the wait below
      // would still run.
      return;
    }
    state.PauseTiming();
    // Both conditions must clear, the set ended and the loader idle, or work left from this start
    // would be timed in the next one.
    while (bridge->nativeSetActive() || bridge->session().loader().pendingWork() != 0) {
      bridge->poll();
      static_cast<void>(bridge->takeVideoIntents());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartThousandClipSet)->Unit(benchmark::kMillisecond);

}  // namespace
