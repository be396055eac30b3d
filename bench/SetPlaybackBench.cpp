// One display frame of the set transport and of the video scheduler on a
// 500-clip set with 8 audio and 4 video lanes, against a host that accepts
// everything at once. Aim: under 20 µs per frame each (they run on the GUI
// thread at 60-120 Hz).

#include <benchmark/benchmark.h>

#include "sets/SetTransport.h"
#include "sets/SetVideoScheduler.h"
#include "tests/sets/SetFixtures.h"

namespace {

constexpr double kOutputRate = 48000.0;
constexpr int64_t kFrameStep = 800;  // one 60 Hz frame at 48 kHz

// 400 audio clips on 8 lanes and 100 video clips on 4 lanes, back to back.
zel::SetDocument playbackSet() {
  zel::SetDocument set = zel::test::largeSet(400, 200, 8);
  set.playbackMode = zel::kSetModeAutomatic;
  // All 100 video clips share this one medium, which they name by its id "video".
  set.media.push_back({"video", "/video/clip.mp4", "Clip", 60.0, 0.0, zel::kSetKindVideo});
  for (int lane = 0; lane < 4; ++lane) {
    const std::string id = "v" + std::to_string(lane);
    set.lanes.push_back({id, "Video " + std::to_string(lane + 1), zel::kSetKindVideo});
    for (int i = 0; i < 25; ++i) {
      // The id joins lane and index, so it stays unique across the lanes: clip 7 on lane 2 is
      // "v2c7", placed at 7 * 64 = 448.
      set.clips.push_back({id + "c" + std::to_string(i), "video", id, i * 64.0, 0.0, 30.0});
    }
  }
  return set;
}

void BM_SetTransportUpdate(benchmark::State& state) {
  const zel::SetDocument set = playbackSet();
  zel::SetTransport transport;
  zel::SetTransport::Callbacks hooks;
  // The hook accepts the request and loads nothing, so the benchmark has to report each load as
  // finished through onDeckLoaded.
  hooks.load = [](int32_t, const std::string&) { return true; };
  hooks.post = [](const zel::Command&) { return true; };
  zel::EngineSnapshot snapshot;
  // Every deck claims an hour of audio: 3600 * 48000 = 172,800,000 frames.
  for (zel::DeckSnapshot& deck : snapshot.decks) deck.lengthFrames = int64_t(3600 * kOutputRate);
  if (!transport.start(set, "", 8, snapshot, hooks, kOutputRate, 0.0)) {
    state.SkipWithError("the set did not start");
    return;
  }
  // Answers the first load of each lane before timing starts. events[0] requires every lane to
  // hold at least one event.
  for (const zel::SetTransport::Lane& lane : transport.lanes()) {
    transport.onDeckLoaded(lane.deck, lane.events[0].path, true, 0, "", 44100.0);
  }
  for (auto _ : state) {
    snapshot.masterFrame += kFrameStep;
    transport.update(snapshot, hooks);
    for (const zel::SetTransport::Lane& lane : transport.lanes()) {
      // A load requested by this update is answered in the same iteration, so no lane waits for a
      // file. The answer carries the current master frame and its cost is part of the measured
      // frame.
      if (lane.loadPending) {
        transport.onDeckLoaded(lane.deck, lane.events[size_t(lane.current)].path, true,
                               snapshot.masterFrame, "", 44100.0);
      }
    }
    if (!transport.active()) state.SkipWithError("the set stopped");
  }
}
BENCHMARK(BM_SetTransportUpdate)->Unit(benchmark::kMicrosecond);

void BM_SetVideoSchedulerTick(benchmark::State& state) {
  const zel::SetDocument set = playbackSet();
  zel::SetVideoScheduler scheduler;
  zel::SetVideoScheduler::Callbacks hooks;
  hooks.load = [](int32_t, const std::string&, const std::string&, double, double) { return true; };
  hooks.play = [](int32_t, const std::string&, double, double) {};
  hooks.stop = [](int32_t, const std::string&) {};
  hooks.output = [](int32_t) {};
  if (!scheduler.start(set, "", hooks)) {
    state.SkipWithError("the set did not start");
    return;
  }
  double position = 0.0;
  for (auto _ : state) {
    position += 1.0 / 60.0;
    // Google Benchmark picks the number of iterations, so the position wraps to the start and the
    // clips keep coming up however long the run is. The jump back is measured too.
    if (position >= set.durationSeconds) position = 0.0;
    scheduler.tick(true, hooks, position);
    for (size_t lane = 0; lane < scheduler.laneCount(); ++lane) {
      for (const zel::SetVideoScheduler::Clip& clip : scheduler.lanes()[lane].clips) {
        // Plays the part of a host that primes at once: each clip left in Requested by the tick is
        // confirmed by its own request id before the next tick.
        if (clip.state == zel::SetVideoScheduler::Requested) scheduler.onPrimed(int32_t(lane), clip.requestId, true, "");
      }
    }
  }
}
BENCHMARK(BM_SetVideoSchedulerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
