// Decks rendered on the real-time worker pool sound exactly as when the audio
// thread renders them alone: sixteen decks, half of them key-locked through
// the real stretcher, the per-deck and cue outputs included; decks loaded
// and swapped between slices while the pool runs; and workers are woken only
// for slices whose stretcher work needs them.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 256;
constexpr int kChannels = 32;

// Frame i carries i on the left and -i on the right, scaled into full scale
// and offset per deck, so every deck's output tells which frame it plays.
std::unique_ptr<TrackAsset> indexTrack(int deck, int64_t frames) {
  std::vector<float> samples(2 * static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const float value = static_cast<float>((i + 997 * deck) % 20000) / 40000.0f;
    samples[2 * i] = value;
    samples[2 * i + 1] = -value;
  }
  auto track = std::make_unique<TrackAsset>();
  track->trackId = deck + 1;
  track->source = std::make_unique<MemorySource>(std::move(samples), deck % 2 ? 44100.0 : kRate);
  return track;
}

struct Output {
  std::vector<float> master, channels, cue;
  bool operator==(const Output&) const = default;
};

class ParallelRig {
 public:
  // Even decks key-locked, odd decks not; every fourth deck key-shifted.
  explicit ParallelRig(int workers) {
    engine_->setRenderWorkers(workers);
    producer_ = engine_->commands().acquireProducer();
    engine_->prepare(kRate, Engine::kMaxSliceFrames);
    for (int deck = 0; deck < Engine::kDeckCount; ++deck) {
      tracks_.push_back(indexTrack(deck, 10 * 48000));
      Command load = makeCommand(LOAD, deck);
      load.asset = tracks_.back().get();
      post(load);
      post(makeCommand(SET_KEYLOCK, deck, deck % 2 == 0 ? 1 : 0));
      post(makeCommand(SET_RATE, deck, 1.0 + 0.01 * (deck % 8) - 0.02));
      post(makeCommand(SET_CUE, deck, deck % 3 == 0 ? 1 : 0));
      if (deck % 4 == 1) post(makeCommand(SET_KEY_SHIFT, deck, 2));
      post(makeCommand(PLAY, deck));
    }
  }

  void post(const Command& command) { ASSERT_TRUE(engine_->commands().post(producer_, command)); }

  Output renderSlices(int slices, int seekEvery) {
    Output all;
    std::vector<float> master(2 * kSlice), channels(kChannels * kSlice), cue(2 * kSlice);
    for (int slice = 0; slice < slices; ++slice) {
      if (seekEvery > 0 && slice % seekEvery == seekEvery - 1)
        post(makeCommand(SET_PLAYHEAD, slice % Engine::kDeckCount, 1000.0 * slice));
      engine_->renderChannelsWithCue(master.data(), channels.data(), kChannels, cue.data(), kSlice);
      all.master.insert(all.master.end(), master.begin(), master.end());
      all.channels.insert(all.channels.end(), channels.begin(), channels.end());
      all.cue.insert(all.cue.end(), cue.begin(), cue.end());
    }
    return all;
  }

  Engine& engine() { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_ = std::make_unique<Engine>();
  int producer_ = -1;
  std::vector<std::unique_ptr<TrackAsset>> tracks_;
};

TEST(EngineParallelRenderThreaded, SixteenDecksOnThePoolAreBitExactWithTheSerialRender) {
  ParallelRig serial(0);
  ParallelRig pooled(4);
  const Output alone = serial.renderSlices(40, 7);
  const Output shared = pooled.renderSlices(40, 7);
  EXPECT_TRUE(alone == shared);
  for (int deck = 0; deck < Engine::kDeckCount; ++deck) {
    EXPECT_EQ(serial.engine().deck(deck).playhead(), pooled.engine().deck(deck).playhead());
    EXPECT_EQ(serial.engine().deck(deck).stretcherActive(),
              pooled.engine().deck(deck).stretcherActive());
  }
  // Rates 1.0 + 0.01 x (deck % 8) - 0.02: key lock stretches deck 4, not deck 3.
  EXPECT_TRUE(pooled.engine().deck(4).stretcherActive());
  EXPECT_FALSE(pooled.engine().deck(3).stretcherActive());
}

// A source that counts the reads made off the thread it was built on (the
// test's thread renders, as the audio thread would).
class WatchedSource final : public SampleSource {
 public:
  explicit WatchedSource(std::unique_ptr<SampleSource> inner) : inner_(std::move(inner)) {}
  int64_t frameCount() const override { return inner_->frameCount(); }
  double sampleRate() const override { return inner_->sampleRate(); }
  int32_t read(int64_t start, float* out, int32_t frames) const override {
    if (std::this_thread::get_id() != owner_) readsElsewhere.fetch_add(1);
    return inner_->read(start, out, frames);
  }
  int32_t stemCount() const override { return 0; }
  int32_t readStems(int64_t start, float* out, int32_t frames, const float*,
                    const float*) const override {
    return read(start, out, frames);
  }
  const int16_t* int16Data() const override { return nullptr; }

  mutable std::atomic<int> readsElsewhere{0};

 private:
  std::unique_ptr<SampleSource> inner_;
  std::thread::id owner_ = std::this_thread::get_id();
};

// Four decks at 1.06 on an engine with three workers: without key lock (no
// stretcher work) every slice renders on the audio thread alone; key-locked,
// a slice in which all four start their stretchers afresh (a seek each)
// shares them out.
TEST(EngineParallelRenderThreaded, WorkersJoinOnlySlicesWithStretcherWorkToShare) {
  constexpr int kDecks = 4;
  auto engine = std::make_unique<Engine>();
  engine->setRenderWorkers(3);
  engine->prepare(kRate, kSlice);
  const int producer = engine->commands().acquireProducer();
  std::vector<std::unique_ptr<TrackAsset>> tracks;
  std::vector<WatchedSource*> sources;
  for (int deck = 0; deck < kDecks; ++deck) {
    auto track = std::make_unique<TrackAsset>();
    track->trackId = deck + 1;
    auto source = std::make_unique<WatchedSource>(makeSineSource(10 * 48000, 440.0, kRate, 0.5f));
    sources.push_back(source.get());
    track->source = std::move(source);
    Command load = makeCommand(LOAD, deck);
    load.asset = track.get();
    tracks.push_back(std::move(track));
    ASSERT_TRUE(engine->commands().post(producer, load));
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(SET_KEYLOCK, deck, 0)));
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(SET_RATE, deck, 1.06)));
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(PLAY, deck)));
  }
  const auto readsElsewhere = [&] {
    int reads = 0;
    for (const WatchedSource* source : sources) reads += source->readsElsewhere.load();
    return reads;
  };
  std::vector<float> master(2 * kSlice);
  for (int slice = 0; slice < 200; ++slice) engine->renderStereo(master.data(), kSlice);
  EXPECT_EQ(readsElsewhere(), 0) << "no stretcher work, no worker";

  for (int deck = 0; deck < kDecks; ++deck) {
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(SET_KEYLOCK, deck, 1)));
  }
  for (int jump = 0; jump < 50 && readsElsewhere() == 0; ++jump) {
    for (int deck = 0; deck < kDecks; ++deck) {
      ASSERT_TRUE(
          engine->commands().post(producer, makeCommand(SET_PLAYHEAD, deck, 4800.0 * jump)));
    }
    engine->renderStereo(master.data(), kSlice);
  }
  EXPECT_GT(readsElsewhere(), 0) << "four stretchers starting afresh are shared out";
}

TEST(EngineParallelRenderThreaded, PooledRenderAllocatesNothingOnAnyThread) {
  ParallelRig rig(3);
  rig.renderSlices(4, 0);
  std::vector<float> master(2 * kSlice), channels(kChannels * kSlice), cue(2 * kSlice);
  test::AllocationCounter counter(test::AllocationCounter::Scope::AllThreads);
  for (int slice = 0; slice < 12; ++slice) {
    rig.engine().renderChannelsWithCue(master.data(), channels.data(), kChannels, cue.data(),
                                       kSlice);
  }
  EXPECT_EQ(counter.count(), 0u);
}

// A producer thread loads, swaps, seeks and unloads while the audio thread
// renders on the pool; commands land between slices, never during one.
TEST(EngineParallelRenderThreaded, DecksLoadedAndSwappedWhileThePoolRuns) {
  ParallelRig rig(3);
  Engine& engine = rig.engine();
  const int producer = engine.commands().acquireProducer();
  std::vector<std::unique_ptr<TrackAsset>> spares;
  for (int i = 0; i < 24; ++i) spares.push_back(indexTrack(i % 16, 48000));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> master(2 * 128);
    while (!done.load()) engine.renderStereo(master.data(), 128);
  });
  int posted = 0;
  for (int round = 0; round < 24; ++round) {
    const int deck = (round * 5) % Engine::kDeckCount;
    Command load = makeCommand(LOAD, deck);
    load.asset = spares[round].get();
    const Command commands[] = {load, makeCommand(PLAY, deck),
                                makeCommand(SWAP_DECKS, deck, (deck + 3) % Engine::kDeckCount),
                                makeCommand(SET_PLAYHEAD, deck, 4800.0 * round),
                                makeCommand(round % 3 == 0 ? UNLOAD : SET_RATE, deck, 1.05)};
    for (const Command& command : commands) posted += engine.commands().post(producer, command);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (engine.pendingCommands() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done.store(true);
  audio.join();
  EXPECT_EQ(posted, 24 * 5);
  EngineSnapshot snapshot;
  ASSERT_TRUE(engine.readSnapshot(snapshot));
  EXPECT_GT(snapshot.activeDecks, 0);
}

// The pool follows the cores the process may use (taskset, cpusets), not the
// machine's count. Affinity is per thread, so a thread of the test's own is
// pinned and asked.
TEST(EngineRenderWorkers, ThePoolFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  struct Case {
    size_t cores;
    int workers;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 2}}) {
    if (cpus.size() < c.cores) continue;
    int workers = -1;
    std::thread pinned([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t k = 0; k < c.cores; ++k) CPU_SET(cpus[k], &some);
      if (sched_setaffinity(0, sizeof(some), &some) == 0) workers = Engine::defaultRenderWorkers();
    });
    pinned.join();
    EXPECT_EQ(workers, c.workers) << c.cores << " cores";
  }
}

}  // namespace
}  // namespace zel
