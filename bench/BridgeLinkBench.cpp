// The bridge's Link paths: one state publication with 16 decks (30 a second),
// and the per-frame Link tick with nothing changed and with a deck's
// 200,000-column waveform handed over again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SilentWav.h"
#include "bridge/EngineBridge.h"
#include "fuzz/SteppedBridge.h"
#include "library/TrackLoads.h"

namespace {

// Times the Link calls on a bridge whose audio is stepped by hand. LinkBridge is built with
// wideWaveforms, which swaps the loader's waveform step, so a silent file still gives deck 0 a
// full-width waveform. The constructor starts Link, so it is running before a tick or publication
// is asked for. Both tick benchmarks call loadDeck0 first and differ in whether Link is started
// again before each timed tick.
constexpr size_t kDetailColumns = 200000;

// Every deck's waveform is 200,000 columns wide.
void wideWaveforms(EngineBridge& engine) {
  // Only buildWaveform is replaced below; a load still runs the other steps as these two functions
  // set them up.
  zel::LoadSteps steps = zel::withLibraryLoadSteps(zel::engineLoadSteps());
  steps.buildWaveform = [](const int16_t*, uint64_t, double, double columnsPerSecond) {
    zel::Waveform waveform;
    waveform.columnsPerSecond = columnsPerSecond;
    for (size_t i = 0; i < kDetailColumns; ++i) {
      // The first value cycles through 0 to 31: column 33 gets 1.
      waveform.columns.push_back({static_cast<uint8_t>(i % 32), 1, 2, 3});
    }
    return waveform;
  };
  engine.session().loader().setLoadSteps(steps);
}

struct LinkBridge : zel::fuzz::SteppedBridge {
  LinkBridge() : SteppedBridge(wideWaveforms) { startLink(); }
  void startLink() { bridge->startLinkOnPort(0, "4821", 30); }
  void loadDeck0() {
    const std::string name = "zel-bench-link-" + std::to_string(getpid()) + ".wav";
    const std::filesystem::path file =
        zel::bench::writeSilentWav((std::filesystem::temp_directory_path() / name).string());
    // The file has to outlive the load, so it is removed only after poll has returned a result;
    // the pid in its name keeps two runs apart.
    bridge->loadFile(file.string(), 0);
    while (bridge->poll().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::remove(file);
    backend->step();
  }
  int64_t tick() { return bridge->linkTick(16, "Bench", titles); }

  std::vector<std::string> titles = std::vector<std::string>(16, "A title of some length");
};

void BM_LinkStatePublication16Decks(benchmark::State& state) {
  LinkBridge rig;
  zel::LinkMetadata metadata;
  metadata.visibleDecks = 16;
  metadata.sessionName = "Bench";
  for (auto& info : metadata.info) info.title = "A title of some length";
  zel::EngineSnapshot snapshot;
  rig.bridge->session().engine().readSnapshot(snapshot);
  if (!zel::checkLinkMetadata(metadata, snapshot)) state.SkipWithError("metadata does not match");
  for (auto _ : state) rig.bridge->publishLinkState(metadata);
}
BENCHMARK(BM_LinkStatePublication16Decks);

void BM_LinkTickUnchanged(benchmark::State& state) {
  LinkBridge rig;
  rig.loadDeck0();
  // This untimed tick takes the first hand-over of deck 0's waveform, so the loop times ticks with
  // nothing new.
  rig.tick();
  for (auto _ : state) benchmark::DoNotOptimize(rig.tick());
}
BENCHMARK(BM_LinkTickUnchanged);

// A restart forgets what was sent, so each tick hands deck 0's waveform over.
void BM_LinkTickWaveformChange(benchmark::State& state) {
  LinkBridge rig;
  rig.loadDeck0();
  for (auto _ : state) {
    state.PauseTiming();
    rig.startLink();
    state.ResumeTiming();
    benchmark::DoNotOptimize(rig.tick());
  }
}
BENCHMARK(BM_LinkTickWaveformChange)->Unit(benchmark::kMicrosecond);

}  // namespace
