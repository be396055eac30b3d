// The engine with sync, key sync, leases and the platter input wired in:
// two click tracks locking through the render cycle, a surface thread posting
// leases while the audio renders.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/source/MemorySource.h"
#include "support/ClickTrack.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
// A slice of 512 frames is about 10.7 ms at 48 kHz.
constexpr int32_t kSlice = 512;

std::unique_ptr<TrackAsset> clickTrack(double bpm, double seconds, int32_t trackId,
                                       int keyRoot = -1) {
  return test::makeClickTrack(bpm, seconds, kRate, trackId, keyRoot, 0.5f);
}

class EngineControlsTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<Engine>();
    // The surface gets a ring of its own, apart from the local commands, as it does in the
    // threaded test where it posts from another thread.
    producer = engine->commands().acquireProducer();
    surface = engine->commands().acquireProducer();
    engine->setStretcherMakers({&test::makeTestStretcher, nullptr});
    engine->prepare(kRate, Engine::kMaxSliceFrames);
  }
  void post(uint16_t type, int deck = -1, double value = 0.0) {
    ASSERT_TRUE(engine->commands().post(producer, makeCommand(type, deck, value)));
  }
  void load(int deck, std::unique_ptr<TrackAsset> asset) {
    Command command = makeCommand(LOAD, deck);
    // The command carries a bare pointer, so the fixture keeps the track in assets, where it
    // outlives this call.
    command.asset = asset.get();
    assets.push_back(std::move(asset));
    ASSERT_TRUE(engine->commands().post(producer, command));
    // Posted to the same ring behind the load, so it applies to the deck once the track is there.
    post(SET_KEYLOCK, deck, 0);
  }
  // One slice; each deck's own output lands in `decks` (deck d on channels 2d, 2d+1).
  void render() {
    std::vector<float> out(2 * kSlice);
    std::vector<float> channels(4 * kSlice);
    engine->renderChannels(out.data(), channels.data(), 4, kSlice);
    for (int f = 0; f < kSlice; ++f) {
      // The four channels are interleaved, so offsets 0 and 2 pick the first channel of each deck,
      // enough to find the clicks.
      decks[0].push_back(channels[4 * f]);
      decks[1].push_back(channels[4 * f + 2]);
    }
  }
  void run(double seconds) {
    // Only whole slices run: one second is 93.75 slices, of which 93 are rendered.
    for (int n = static_cast<int>(seconds * kRate / kSlice); n > 0; --n) render();
  }
  EngineSnapshot snapshot() const {
    EngineSnapshot s;
    EXPECT_TRUE(engine->readSnapshot(s));
    return s;
  }
  double beatError() const {
    const EngineSnapshot s = snapshot();
    // Wrapping the difference compares the place within the beat, because the decks may be locked
    // while standing on different beat numbers.
    return SyncState::wrapBeatPhase(s.decks[0].beatPosition - s.decks[1].beatPosition);
  }

  std::unique_ptr<Engine> engine;
  int producer = -1;
  int surface = -1;
  std::vector<std::unique_ptr<TrackAsset>> assets;
  std::array<std::vector<float>, 2> decks;
};

std::vector<int64_t> onsets(const std::vector<float>& signal, int64_t from) {
  return test::risingEdges(signal, from, 0.125f);
}

TEST_F(EngineControlsTest, FollowerLocksToTheMasterInTempoAndPhase) {
  load(0, clickTrack(128, 30, 1));
  load(1, clickTrack(120, 30, 2));
  post(PLAY, 0);
  run(1.0);
  // A beat at 120 BPM lasts 24000 frames, so the follower starts 0.41 of a beat into its track and
  // sync has a real phase error to remove.
  post(SET_PLAYHEAD, 1, 0.41 * 24000);
  post(SET_SYNC, 1, 1);
  post(PLAY, 1);
  run(0.5);
  EngineSnapshot s = snapshot();
  EXPECT_EQ(s.syncMaster, 0);
  EXPECT_FLOAT_EQ(s.sessionBpm, 128.0f);
  EXPECT_TRUE(s.decks[1].syncEnabled);
  EXPECT_TRUE(s.decks[0].isSyncMaster);
  // The follower must play at 128 / 120, about 1.067 times its own speed, within 0.2 percent.
  EXPECT_NEAR(s.decks[1].rate, 128.0 / 120.0, 128.0 / 120.0 * 0.002);
  EXPECT_LE(std::fabs(beatError()), 0.011);
  EXPECT_NEAR(SyncState::wrapBarPhase(s.decks[0].barPhase - s.decks[1].barPhase), 0.0, 0.011);
  run(6.0);
  EXPECT_LE(std::fabs(beatError()), 0.011);
  // This measures the rendered sound itself, so a snapshot that claims a lock the audio does not
  // have would fail. The search starts at 2 s, after the decks have had half a second to settle.
  const std::vector<int64_t> a = onsets(decks[0], static_cast<int64_t>(2 * kRate));
  const std::vector<int64_t> b = onsets(decks[1], static_cast<int64_t>(2 * kRate));
  ASSERT_GE(a.size(), 10u);
  ASSERT_EQ(a.size(), b.size());
  const double beatFrames = 60.0 / 128.0 * kRate;
  for (size_t i = 0; i < a.size(); ++i) {
    // A beat at 128 BPM is 22500 frames, so clicks may differ by 247.5 frames plus 2 for finding
    // the edges.
    EXPECT_LE(std::fabs(double(a[i] - b[i])), 0.011 * beatFrames + 2) << i;
  }
}

TEST_F(EngineControlsTest, KeySyncAndTheJogFromTheEngine) {
  load(0, clickTrack(128, 5, 1, 7));  // G major
  load(1, clickTrack(120, 5, 2, 0));  // C major: the subdominant, no shift
  post(PLAY, 0);
  render();
  post(KEY_SYNC, 1);
  render();
  EXPECT_TRUE(snapshot().decks[1].keySync);
  EXPECT_EQ(snapshot().decks[1].keyShift, 0);
  // The command toggles: the same post that turned key sync on turns it off.
  post(KEY_SYNC, 1);
  render();
  EXPECT_FALSE(snapshot().decks[1].keySync);
  // The platter input drives a stopped deck; released still, it pauses.
  engine->setJog(1, DeckControls::kJogDrive, 1.0);
  render();
  EXPECT_EQ(snapshot().decks[1].state, 2);
  EXPECT_TRUE(snapshot().decks[1].jogging);
  EXPECT_FALSE(engine->isIdleForRouting());
  // The platter goes straight to the engine and not through the ring, yet it too takes effect at
  // the next render. Holding at speed zero before the release is what makes the deck pause instead
  // of running on.
  engine->setJog(1, DeckControls::kJogHold, 0.0);
  engine->releaseJog(1);
  render();
  EXPECT_EQ(snapshot().decks[1].state, 3);
}

TEST_F(EngineControlsTest, CueLeaseThroughTheEngineAndALockedEngine) {
  load(0, clickTrack(120, 5, 9));
  render();
  // A lease names the track and its load generation. The generation appears in the snapshot only
  // after the render that applies the load, so the render has to come first.
  const uint32_t generation = snapshot().decks[0].loadGeneration;
  ASSERT_TRUE(engine->leases().postCueLease(surface, CUE_LEASE_BEGIN, 0, 1, 9, generation));
  render();
  EXPECT_TRUE(snapshot().decks[0].cuePreviewing);
  post(PAUSE, 0);  // a local pause takes the cue back
  render();
  // The pause also clears the lease owner, so the surface no longer holds the cue.
  EXPECT_EQ(engine->leases().cueOwner(0), 0u);
  EXPECT_FALSE(snapshot().decks[0].cuePreviewing);
  engine->commands().setLocked(true);
  TempoAdmission report;
  // Everything else about this request matches the loaded track; the lock alone turns it away, and
  // the report gives the reason.
  EXPECT_FALSE(engine->leases().postTempoControl(surface, TEMPO_CONTROL_BEGIN, 0, 2, 9, generation,
                                                 1, {}, &report));
  EXPECT_EQ(report.code, kTempoBlocked);
  EXPECT_STREQ(tempoAdmissionText(report.code), "blocked");
}

// A surface's server thread posts cue, jog and tempo leases against the
// published snapshot while the audio thread renders.
TEST(EngineLeasesThreaded, SurfacePostsWhileTheEngineRenders) {
  Engine engine;
  const int local = engine.commands().acquireProducer();
  const int surface = engine.commands().acquireProducer();
  engine.setStretcherMakers({&test::makeTestStretcher, nullptr});
  engine.prepare(kRate, kSlice);
  std::unique_ptr<TrackAsset> track = clickTrack(124, 20, 5);
  Command load = makeCommand(LOAD, 0);
  load.asset = track.get();
  ASSERT_TRUE(engine.commands().post(local, load));
  ASSERT_TRUE(engine.commands().post(local, makeCommand(PLAY, 0)));
  std::vector<float> out(2 * kSlice);
  // One render applies the load and the play, so the generation read below is the one of the
  // loaded track. No later load follows, and the surface thread can use it throughout.
  engine.renderStereo(out.data(), kSlice);
  EngineSnapshot first;
  ASSERT_TRUE(engine.readSnapshot(first));
  const uint32_t generation = first.decks[0].loadGeneration;
  std::atomic<bool> done{false};
  std::thread server([&] {
    Leases& leases = engine.leases();
    TempoControlSample sample;
    sample.continuous = true;
    // Results are ignored because whether a lease is granted depends on how the two threads
    // interleave; the test judges only the state at the end. Every round uses a new owner, and its
    // tempo messages are numbered 1, 2, 3.
    for (uint64_t owner = 1; owner <= 200; ++owner) {
      leases.postCueLease(surface, CUE_LEASE_BEGIN, 0, owner, 5, generation);
      leases.postJogLease(surface, JOG_LEASE_BEGIN, 0, owner, 5, 0.0, generation, owner % 2);
      leases.postJogLease(surface, JOG_LEASE_SAMPLE, 0, owner, 5, 1.2, generation, owner % 2);
      leases.postTempoControl(surface, TEMPO_CONTROL_BEGIN, 0, owner, 5, generation, 1, sample);
      // Positions run from 0 to 0.49, inside the valid range of -1 to 1.
      sample.position = 0.01 * static_cast<double>(owner % 50);
      leases.postTempoControl(surface, TEMPO_CONTROL_UPDATE, 0, owner, 5, generation, 2, sample);
      leases.postCueLease(surface, CUE_LEASE_END, 0, owner, 5, generation);
      leases.postJogLease(surface, JOG_LEASE_END, 0, owner, 5, 0.0, generation, owner % 2);
      leases.postTempoControl(surface, TEMPO_CONTROL_END, 0, owner, 5, generation, 3, sample);
      std::this_thread::yield();
    }
    // Set after the last post, so once the render loop sees it, an empty pending count means that
    // everything posted has been drained.
    done = true;
  });
  while (!done.load() || engine.commands().pending() > 0) engine.renderStereo(out.data(), kSlice);
  server.join();
  // Called after the join, when nothing can post any more, so no new owner can appear before the
  // checks. Owner 200 was the last to register and must be gone as well.
  engine.stopAndReleaseAll();
  EXPECT_EQ(engine.commands().pending(), 0);
  EXPECT_EQ(engine.leases().cueOwner(0), 0u);
  EXPECT_EQ(engine.leases().jogOwner(0), 0u);
  EXPECT_EQ(engine.leases().tempoOwner(0), 0u);
  EXPECT_FALSE(engine.leases().isTempoOwnerRegistered(0, 200));
}

}  // namespace
}  // namespace zel
