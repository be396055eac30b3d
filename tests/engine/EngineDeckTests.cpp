// The engine with decks: quantise, asset hand-back, conversions, outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/TrackAsset.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

// Drives a whole engine through its command queue, one slice at a time, and checks the result in
// the published snapshot, the replay capture, the count of pending commands and the rendered
// samples. A posted command does nothing until a render drains it, so each test posts, renders,
// then looks. Most quantise tests begin from startMaster(), whose single render is slice 0 of
// their frame arithmetic. Deck states are compared as numbers: 1 is loaded but not started, 2
// playing, 3 paused.
constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 512;
constexpr double kBeatFrames = 24000.0;  // 120 BPM at 48 kHz

// The level is constant, so a sample read at any position shows which deck it came from. With a
// grid, the default 20 s gives 40 beats, from 0.0 s to 19.5 s, numbered 1 to 4 within each bar.
std::unique_ptr<TrackAsset> makeTrack(float level, double seconds = 20.0, bool grid = true) {
  auto asset = std::make_unique<TrackAsset>();
  asset->trackId = 7;
  asset->source = makeConstantSource(static_cast<uint64_t>(seconds * kRate), level, kRate);
  if (grid) {
    std::vector<Beat> beats;
    for (int i = 0; i < seconds * 2; ++i) beats.push_back({i * 0.5, 120.0, uint16_t(i % 4 + 1)});
    asset->grid = BeatGrid(std::move(beats));
  }
  return asset;
}

class EngineDeckTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<Engine>();
    producer = engine->commands().acquireProducer();
    engine->setStretcherMakers({&test::makeTestStretcher, nullptr});
    engine->prepare(kRate, Engine::kMaxSliceFrames);
    out.assign(2 * Engine::kMaxSliceFrames, 0.0f);
    // Replay frames count from here: the first render after SetUp() starts at frame 0.
    engine->replay().start();
  }

  // A failed ASSERT in a helper returns from the helper only, so the test itself runs on after a
  // refused post.
  void post(Command command) { ASSERT_TRUE(engine->commands().post(producer, command)); }
  void post(uint16_t type, int deck = -1, double value = 0.0) {
    post(makeCommand(type, deck, value));
  }
  // The command carries a raw pointer, while `assets` keeps ownership. A track the engine has
  // handed back therefore stays valid for the test to compare.
  TrackAsset* load(int deck, float level, bool grid = true) {
    assets.push_back(makeTrack(level, 20.0, grid));
    Command command = makeCommand(LOAD, deck);
    command.asset = assets.back().get();
    post(command);
    return assets.back().get();
  }
  void render(int32_t frames = kSlice) { engine->renderStereo(out.data(), frames); }
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EngineSnapshot snapshot() const {
    EngineSnapshot s;
    EXPECT_TRUE(engine->readSnapshot(s));
    return s;
  }
  // Takes the entries out of the capture, at most 256 per call, so a second call shows just what
  // was recorded since the first.
  std::vector<ReplayEntry> drainReplay() {
    std::vector<ReplayEntry> entries(256);
    entries.resize(static_cast<std::size_t>(engine->replay().drain(entries.data(), 256)));
    return entries;
  }
  // Deck 1 plays from beat 0.6 as the sync master, deck 0 is loaded and ready.
  void startMaster() {
    load(0, 0.1f);
    load(1, 0.2f);
    post(SET_PLAYHEAD, 1, 0.6 * kBeatFrames);
    post(PLAY, 1);
    post(SET_SYNC_MASTER, 1);
    // Posted last, so the commands above are taken with quantise still off.
    post(SET_QUANTISE, -1, 1);
    render();  // master chosen at the end of this slice's sync step
    // Throws away the setup's own entries, so that a test can count its own from zero.
    drainReplay();
  }

  std::unique_ptr<Engine> engine;
  int producer = -1;
  std::vector<float> out;
  std::vector<std::unique_ptr<TrackAsset>> assets;
};

TEST_F(EngineDeckTest, QuantisedPlayFiresOnTheMastersBeatAndCatchesUp) {
  startMaster();
  ASSERT_EQ(snapshot().syncMaster, 1);
  post(PLAY, 0);
  // At the start of slice k deck 1 is at 14400 + 512 k; the sync step of the
  // first slice to start at or past beat 1 (24000) fires the hold: k = 19.
  int fired = -1;
  // The bound of 25 slices turns a PLAY that never fires into a failure instead of an endless
  // loop.
  for (int slice = 1; slice <= 25 && fired < 0; ++slice) {
    render();
    if (snapshot().decks[0].state == 2) fired = slice;
    if (fired < 0) {
      EXPECT_EQ(engine->commands().pending(), 1) << "held until the beat";
    }
  }
  EXPECT_EQ(fired, 19);
  EXPECT_EQ(engine->commands().pending(), 0);
  // Master at 14400 + 19 x 512 = 24128 when it fired: 128 frames late, so deck 0
  // starts 128 frames in and has played one slice since.
  EXPECT_NEAR(snapshot().decks[0].playhead, 128.0 + kSlice, 1e-6);
  const std::vector<ReplayEntry> entries = drainReplay();
  // A held command is recorded when it fires, not when it is posted, which is why its frame is the
  // start of slice 19: 9728.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, PLAY);
  EXPECT_EQ(entries[0].frame, 19 * kSlice);
}

// A stopped master never reaches its next beat: commands go through at once.
TEST_F(EngineDeckTest, PausedMasterHoldsNothing) {
  startMaster();
  post(PAUSE, 1);
  // The pause gets a slice of its own, so the commands below meet a master that has already
  // stopped.
  render();
  ASSERT_EQ(snapshot().syncMaster, 1) << "a stopped deck stays master";
  post(BEAT_JUMP, 0, 4);
  post(PLAY, 0);
  render();
  EXPECT_EQ(snapshot().decks[0].state, 2);
  EXPECT_EQ(engine->commands().pending(), 0);
  EXPECT_TRUE(engine->isIdleForRouting() == false) << "deck 0 plays";
}

TEST_F(EngineDeckTest, HeldCommandIsReleasedWhenTheMasterStops) {
  startMaster();
  post(PLAY, 0);
  render();
  ASSERT_EQ(engine->commands().pending(), 1);
  post(PAUSE, 1);
  render();  // the sync step after the drain sees the master stopped
  EXPECT_EQ(snapshot().decks[0].state, 2);
  EXPECT_EQ(engine->commands().pending(), 0);
  EXPECT_DOUBLE_EQ(snapshot().decks[0].playhead, kSlice) << "no catch-up without a running master";
}

TEST_F(EngineDeckTest, SeventeenthQuantisedCommandIsAppliedAtOnce) {
  startMaster();
  for (int i = 0; i < 17; ++i) post(BEAT_JUMP, 0, 1);
  post(PLAY, 1);  // the master's own command is never held
  render();
  EXPECT_EQ(engine->commands().pending(), 16);
  // The two entries are the seventeenth BEAT_JUMP, which found 16 already held, and deck 1's PLAY.
  EXPECT_EQ(drainReplay().size(), 2u);
}

TEST_F(EngineDeckTest, SwapMovesHeldCommandsWithTheDecks) {
  startMaster();
  load(2, 0.3f);
  render();
  post(PLAY, 0);
  // The swap itself is not held: it is applied in the next render, while PLAY is still waiting for
  // the beat.
  post(SWAP_DECKS, 0, 2);
  render();
  ASSERT_EQ(engine->commands().pending(), 1);
  // Two slices have passed since startMaster(), so the beat comes on the 17th turn, in slice 19,
  // well within the bound.
  for (int slice = 0; slice < 25 && engine->commands().pending() > 0; ++slice) render();
  const EngineSnapshot s = snapshot();
  EXPECT_EQ(s.decks[2].state, 2) << "the held PLAY followed deck 0's track to deck 2";
  // Had the held PLAY kept its old deck number, deck 0 would be the one playing now.
  EXPECT_EQ(s.decks[0].state, 1);
}

TEST_F(EngineDeckTest, LoadsHandReplacedAssetsBack) {
  TrackAsset* first = load(3, 0.1f);
  render();
  EXPECT_EQ(snapshot().decks[3].sourceIdentity, reinterpret_cast<uintptr_t>(first));
  TrackAsset* second = load(3, 0.2f);
  render();
  EXPECT_EQ(engine->commands().takeRetired(), std::vector<TrackAsset*>{first});
  post(UNLOAD, 3);
  render();
  // Just `second`: the earlier takeRetired() call already removed `first` from the list.
  EXPECT_EQ(engine->commands().takeRetired(), std::vector<TrackAsset*>{second});
  const EngineSnapshot s = snapshot();
  EXPECT_EQ(s.decks[3].sourceIdentity, 0u);
  EXPECT_EQ(s.activeDecks, 0);
}

TEST_F(EngineDeckTest, ConvertedKindsAreAppliedAndRecordedConverted) {
  load(0, 0.1f);
  post(SET_FADER, 0, 0.3);
  post(CHOP_FADER, 0);
  post(SET_EQ_LOW, 0, 0.7);
  post(CHOP_LOW, 0);
  post(ADJUST_TRIM, 0, -5);
  // NaN is dropped without a trace, neither applied nor recorded; the count of 8 below depends on
  // it.
  post(ADJUST_TRIM, 0, std::nan(""));
  render();
  EXPECT_EQ(snapshot().decks[0].channelFader, 1.0f);
  EXPECT_EQ(snapshot().decks[0].eqLowGain, 0.0f);
  // The second chop goes the other way. The fader, opened from 0.3 to 1, now closes to 0, and the
  // low band, killed from 0.7, gets its 0.7 back.
  post(CHOP_FADER, 0);
  post(CHOP_LOW, 0);
  render();
  EXPECT_EQ(snapshot().decks[0].channelFader, 0.0f);
  EXPECT_FLOAT_EQ(snapshot().decks[0].eqLowGain, 0.7f);
  struct Kind {
    uint16_t type;
    double value;
  };
  std::vector<Kind> recorded;
  for (const ReplayEntry& entry : drainReplay()) recorded.push_back({entry.type, entry.value});
  // LOAD is entry 0, five converted or plain settings follow from the first slice, and the two
  // later chops are entries 6 and 7.
  ASSERT_EQ(recorded.size(), 8u);
  EXPECT_EQ(recorded[2].type, SET_FADER);
  EXPECT_EQ(recorded[2].value, 1.0);
  EXPECT_EQ(recorded[4].type, SET_EQ_LOW);
  EXPECT_EQ(recorded[4].value, 0.0);
  EXPECT_EQ(recorded[5].type, SET_TRIM);
  EXPECT_EQ(recorded[5].value, 0.0) << "trim 1 - 5 clamped to 0";
  EXPECT_EQ(recorded[7].type, SET_EQ_LOW);
  EXPECT_FLOAT_EQ(static_cast<float>(recorded[7].value), 0.7f);
}

TEST_F(EngineDeckTest, DecksReachTheMasterTheirPairsAndTheCueMix) {
  load(0, 0.25f);
  load(1, 0.125f);
  post(PLAY, 0);
  post(PLAY, 1);
  post(SET_CUE, 1, 1);
  render();
  std::vector<float> channels(8 * kSlice);
  std::vector<float> cue(2 * kSlice);
  engine->renderChannelsWithCue(out.data(), channels.data(), 8, cue.data(), kSlice);
  // Judges the last frame of the second slice, so any ramp started by the commands has had over
  // 1000 frames to finish.
  const int f = kSlice - 1;
  // Deck d has channels 2d and 2d + 1 of the 8 in a frame: index 0 is deck 0 left, 3 is deck 1
  // right, and 4 is the empty deck 2. The master is their sum, 0.25 + 0.125 = 0.375.
  EXPECT_FLOAT_EQ(channels[8 * f + 0], 0.25f);
  EXPECT_FLOAT_EQ(channels[8 * f + 3], 0.125f);
  EXPECT_EQ(channels[8 * f + 4], 0.0f);
  EXPECT_FLOAT_EQ(out[2 * f], 0.375f);
  EXPECT_FLOAT_EQ(cue[2 * f + 1], 0.125f) << "only the deck sent to the cue";
  EXPECT_FLOAT_EQ(snapshot().masterPeak, 0.375f);
  EXPECT_EQ(snapshot().activeDecks, 2);
}

TEST_F(EngineDeckTest, LoopInUnderQuantiseSnapsToTheNextBeat) {
  // The capture shows the position each loop edge was given.
  load(0, 0.1f);
  post(SET_PLAYHEAD, 0, 1.3 * kBeatFrames);
  post(LOOP_IN, 0);
  // Switched on between the edges: the first LOOP_IN keeps its exact 31200, while LOOP_OUT from
  // the same playhead moves on to beat 2, at 48000.
  post(SET_QUANTISE, -1, 1);
  post(LOOP_OUT, 0);
  // 71988, just 12 frames short of beat 3: the edge must land on 72000 and not run on to beat 4.
  post(SET_PLAYHEAD, 0, 2.9995 * kBeatFrames);
  post(LOOP_IN, 0);
  render();
  std::vector<double> positions;
  for (const ReplayEntry& entry : drainReplay()) {
    if (entry.type == LOOP_IN || entry.type == LOOP_OUT) positions.push_back(entry.value);
  }
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_DOUBLE_EQ(positions[0], 1.3 * kBeatFrames);
  EXPECT_DOUBLE_EQ(positions[1], 2 * kBeatFrames);
  EXPECT_DOUBLE_EQ(positions[2], 3 * kBeatFrames) << "within 0.001 beat: the nearest beat";
}

TEST_F(EngineDeckTest, StopAndReleaseAllPausesEveryDeck) {
  load(0, 0.1f);
  load(5, 0.1f);
  post(PLAY, 0);
  post(PLAY, 5);
  render();
  // Still in the queue when the stop comes. No render follows, so the call itself has to empty the
  // queue and publish the new snapshot.
  post(SET_FX_TARGET, -1, 0);
  engine->stopAndReleaseAll();
  const EngineSnapshot s = snapshot();
  EXPECT_EQ(s.decks[0].state, 3);
  EXPECT_EQ(s.decks[5].state, 3);
  EXPECT_EQ(s.fxTarget, -2);
  EXPECT_EQ(engine->commands().pending(), 0);
  EXPECT_TRUE(engine->isIdleForRouting());
}

TEST_F(EngineDeckTest, RenderWithSixteenPlayingDecksAllocatesNothing) {
  for (int deck = 0; deck < Engine::kDeckCount; ++deck) {
    load(deck, 0.01f);
    post(PLAY, deck);
    // Rates run from 1.00 on deck 0 to 1.15 on deck 15, so all but one deck play off unity.
    post(SET_RATE, deck, 1.0 + deck * 0.01);
  }
  // Takes the loads and starts before counting begins; only the later renders must be free of
  // allocations.
  render();
  std::vector<float> channels(32 * 4096);
  std::vector<float> cue(2 * 4096);
  std::vector<float> big(2 * 4096);
  // Posted before the counter exists but drained after, so handling commands is part of what is
  // measured.
  post(SET_QUANTISE, -1, 1);
  post(BEAT_JUMP, 3, 4);
  test::AllocationCounter counter;
  engine->renderChannelsWithCue(big.data(), channels.data(), 32, cue.data(), 4096);
  engine->renderStereo(big.data(), 4096);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
