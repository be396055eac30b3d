// Set replays: reading and writing the file of a two-hour set (100,000
// events; aim under 0.5 s each) and one drain of a recording with 2048
// commands and 2048 MIDI messages waiting (aim under 1 ms).
#include <benchmark/benchmark.h>

#include "ZEL/AppRig.h"
#include "ZEL/engine/SavedSetReplay.h"
#include "bench/ZEL/OffscreenApp.h"

namespace {

constexpr int kTwoHourEvents = 100000;

zel::SavedSetReplay twoHourSet() {
  zel::SavedSetReplay replay;
  replay.name = "Set 2024-03-09 21:15";
  replay.createdAtMillis = 1710015300000;
  for (int i = 0; i < kTwoHourEvents; ++i) {
    const int64_t frame = int64_t(i) * 3456;  // two hours at 48 kHz
    if (i % 3 == 0) {
      replay.events.push_back(zel::SetReplayMidi{frame, 0, 0xB0, i % 128, (i * 7) % 128});
    } else if (i % 500 == 1) {
      replay.events.push_back(
          zel::SetReplayCommand{frame, 1, i % 4, 0, 0, "/home/dj/Music/Artist/Track.flac"});
    } else {
      replay.events.push_back(zel::SetReplayCommand{frame, 6, i % 4, 1.0 + i * 1e-6, 0, ""});
    }
  }
  return replay;
}

void BM_WriteTwoHourReplay(benchmark::State& state) {
  const zel::SavedSetReplay replay = twoHourSet();
  for (auto _ : state) benchmark::DoNotOptimize(replay.jsonData());
}
BENCHMARK(BM_WriteTwoHourReplay)->Unit(benchmark::kMillisecond);

void BM_ReadTwoHourReplay(benchmark::State& state) {
  const QByteArray bytes = twoHourSet().jsonData();
  for (auto _ : state) {
    const auto replay = zel::SavedSetReplay::fromJsonData(bytes);
    if (!replay || replay->events.size() != size_t(kTwoHourEvents)) {
      state.SkipWithError("the set did not read back");
      return;
    }
  }
}
BENCHMARK(BM_ReadTwoHourReplay)->Unit(benchmark::kMillisecond);

// A full drain per display frame: the recording grows as it would.
void BM_DrainFullRings(benchmark::State& state) {
  zel::test::TestFolders folders;
  zel::bench::ensureApplication();
  zel::test::FakeApp rig;
  rig.engine->start();
  rig.engine->startSetRecording();
  std::vector<BridgeReplayEvent> batch(4096);
  for (size_t i = 0; i < batch.size(); ++i) {
    batch[i].kind = i < 2048 ? 0 : 1;
    batch[i].frame = int64_t(i);
    batch[i].command = 6;
    batch[i].value = 1.01;
  }
  for (auto _ : state) {
    state.PauseTiming();
    rig.bridge->captured = batch;
    state.ResumeTiming();
    rig.engine->drainSetRecording();
  }
}
BENCHMARK(BM_DrainFullRings)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
