// Sync driving real decks: two click tracks at 128 and 120 BPM, the follower
// locking to the master in tempo and phase, measured from the rendered audio.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/sync/EngineSync.h"
#include "engine/source/MemorySource.h"
#include "support/ClickTrack.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;

std::unique_ptr<TrackAsset> clickTrack(double bpm, double seconds, int keyRoot = -1) {
  return test::makeClickTrack(bpm, seconds, kRate, static_cast<int32_t>(bpm), keyRoot, 1.0f);
}

class EngineSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 16; ++i) decks[i].prepare(kBlock, i, kRate, {&test::makeTestStretcher});
  }
  void load(int deck, TrackAsset* asset) {
    Command command = makeCommand(LOAD, deck);
    command.asset = asset;
    decks[deck].dispatch(command);
    decks[deck].dispatch(makeCommand(SET_KEYLOCK, deck, 0));
  }
  void send(uint16_t type, int deck, double value = 0.0) {
    const Command command = makeCommand(type, deck, value);
    if (!sync.apply(decks, command)) {
      decks[deck].dispatch(command);
      sync.afterDeckCommand(decks, command);
    }
  }
  // One slice: sync step, then both decks render; returns the left channels.
  void slice() {
    sync.step(decks);
    for (int d = 0; d < 2; ++d) {
      decks[d].render(buffer.data(), nullptr, kBlock);
      for (int i = 0; i < kBlock; ++i) out[d].push_back(buffer[2 * i]);
    }
  }
  void run(double seconds) {
    for (int n = static_cast<int>(seconds * kRate / kBlock); n > 0; --n) slice();
  }
  // The master at 128 BPM on deck 0 and a synced follower at 120 BPM on deck 1,
  // both playing; `seconds` is the length of both tracks.
  void playSyncedPair(double seconds) {
    master = clickTrack(128, seconds);
    follower = clickTrack(120, seconds);
    load(0, master.get());
    load(1, follower.get());
    send(SET_SYNC, 1, 1);
    send(PLAY, 0);
    send(PLAY, 1);
  }
  double beatError() const {
    return SyncState::wrapBeatPhase(decks[0].beatPosition() - decks[1].beatPosition());
  }

  std::array<Deck, 16> decks;
  EngineSync sync;
  std::array<float, 2 * kBlock> buffer{};
  std::array<std::vector<float>, 2> out;
  std::unique_ptr<TrackAsset> master;
  std::unique_ptr<TrackAsset> follower;
};

// Output frames at which a click starts.
std::vector<int64_t> onsets(const std::vector<float>& signal, int64_t from) {
  return test::risingEdges(signal, from, 0.25f);
}

TEST_F(EngineSyncTest, FollowerLocksInTempoAndPhaseFromTheAudio) {
  const auto master = clickTrack(128, 40);
  const auto follower = clickTrack(120, 40);
  load(0, master.get());
  load(1, follower.get());
  send(PLAY, 0);
  run(1.0);
  send(SET_PLAYHEAD, 1, 0.37 * 24000);  // a third of a beat into its track
  send(SET_SYNC, 1, 1);
  send(PLAY, 1);
  run(0.2);
  EXPECT_EQ(sync.state().master(), 0);
  EXPECT_TRUE(sync.state().output(1).following);
  EXPECT_NEAR(decks[1].rate(), 128.0 / 120.0, 128.0 / 120.0 * 0.002);
  EXPECT_LE(std::fabs(beatError()), 0.011);
  // Bar-aligned: the downbeats coincide.
  EXPECT_NEAR(SyncState::wrapBarPhase(decks[0].barPhase() - decks[1].barPhase()), 0.0, 0.011);
  run(8.0);
  EXPECT_LE(std::fabs(beatError()), 0.011);
  const auto from = static_cast<int64_t>(2.0 * kRate);
  const std::vector<int64_t> a = onsets(out[0], from);
  const std::vector<int64_t> b = onsets(out[1], from);
  ASSERT_GE(a.size(), 12u);
  ASSERT_EQ(a.size(), b.size());
  const double beatFrames = 60.0 / 128.0 * kRate;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_LE(std::fabs(double(a[i] - b[i])), 0.011 * beatFrames + 2) << i;
  }
  // Tempo from the audio: the follower's clicks come every 60/128 s.
  const double spacing = double(b.back() - b.front()) / double(b.size() - 1);
  EXPECT_NEAR(spacing, beatFrames, beatFrames * 0.002);
  EXPECT_FLOAT_EQ(sync.state().sessionTempo(), 128.0);
}

TEST_F(EngineSyncTest, PhaseErrorIsPulledInAtMostTwoTenthsOfAPercent) {
  playSyncedPair(20);  // 15 s at 1.0667 fit its 20 s
  run(0.5);
  // Drag the follower 0.05 beat behind without a realign.
  decks[1].seekBy(-0.05 * 24000);
  sync.step(decks);
  EXPECT_NEAR(decks[1].rate(), 128.0 / 120.0 * 1.002, 1e-9);
  // At 0.2 % of 128 BPM the error closes by 0.0043 beat a second; within
  // 0.018 beat the pull fades as the error nears the 0.01 dead band.
  run(4.0);
  EXPECT_LT(std::fabs(beatError()), 0.04);
  EXPECT_GT(std::fabs(beatError()), 0.02);
  run(10.0);
  EXPECT_LE(std::fabs(beatError()), 0.011);
  EXPECT_NEAR(decks[1].rate(), 128.0 / 120.0, 1e-3);
}

TEST_F(EngineSyncTest, JumpsAndJogsRealignByBeat) {
  playSyncedPair(30);
  run(0.5);
  send(SET_PLAYHEAD, 1, decks[1].playhead() + 0.3 * 24000);
  send(BEAT_JUMP, 1, 4);  // a jump on a playing follower realigns it
  EXPECT_TRUE(sync.state().realignRequested(1));
  slice();
  EXPECT_LE(std::fabs(beatError()), 0.011);
  // Scratched: no correction while jogging, then a beat realign.
  send(JOG_TOUCH, 1, 1);
  send(JOG, 1, 0.3);
  for (int i = 0; i < 10; ++i) slice();
  EXPECT_GT(std::fabs(beatError()), 0.05);
  EXPECT_DOUBLE_EQ(decks[1].rate(), 128.0 / 120.0);
  send(JOG_TOUCH, 1, 0);
  for (int i = 0; i < 12; ++i) slice();  // the jog's 120 ms run out
  EXPECT_LE(std::fabs(beatError()), 0.011);
}

TEST_F(EngineSyncTest, SyncOffHandsTheRateOverAndMasterCanBeChosen) {
  playSyncedPair(10);
  run(0.1);
  send(SET_SYNC, 1, 0);
  slice();
  EXPECT_NEAR(decks[1].userRate(), 128.0 / 120.0, 1e-3);
  EXPECT_NEAR(decks[1].rate(), decks[1].userRate(), 1e-12);
  const double handed = decks[1].userRate();
  send(SET_RATE, 1, 1.0);
  EXPECT_DOUBLE_EQ(decks[1].userRate(), handed);
  send(SET_RATE, 1, handed + 0.004);
  EXPECT_DOUBLE_EQ(decks[1].userRate(), handed + 0.004);
  // A stopped deck asked for as master wins over the playing one.
  send(PAUSE, 1);
  send(SET_SYNC_MASTER, 1);
  slice();
  EXPECT_EQ(sync.state().master(), 1);
  EngineSnapshot snapshot;
  sync.publish(snapshot);
  EXPECT_EQ(snapshot.syncMaster, 1);
  EXPECT_TRUE(snapshot.decks[1].isSyncMaster);
  EXPECT_FALSE(snapshot.decks[1].syncEnabled);
}

TEST_F(EngineSyncTest, GridTempoIsTakenWithin20To400Bpm) {
  const auto fast = clickTrack(128, 2);
  for (Beat& beat : fast->grid.beats) beat.bpm = 1000.0;  // a damaged analysis
  fast->grid.recompute();
  load(0, fast.get());
  EXPECT_DOUBLE_EQ(EngineSync::inputOf(decks[0], false).gridBpm, 400.0);
  EXPECT_DOUBLE_EQ(EngineSync::inputOf(decks[0], false).localBpm, 400.0);
  const auto slow = clickTrack(120, 2);
  for (Beat& beat : slow->grid.beats) beat.bpm = 5.0;
  slow->grid.recompute();
  load(1, slow.get());
  EXPECT_DOUBLE_EQ(EngineSync::inputOf(decks[1], false).gridBpm, 20.0);
}

TEST_F(EngineSyncTest, KeySyncMatchesTheMastersSoundingKey) {
  const auto master = clickTrack(128, 5, 0);    // C major
  const auto follower = clickTrack(120, 5, 2);  // D major
  load(0, master.get());
  load(1, follower.get());
  send(PLAY, 0);
  slice();
  send(KEY_SYNC, 1);
  EXPECT_EQ(decks[1].keyShift(), -2);
  EXPECT_TRUE(decks[1].keySync());
  send(KEY_SYNC, 1);
  EXPECT_EQ(decks[1].keyShift(), 0);
  EXPECT_FALSE(decks[1].keySync());
  send(KEY_SYNC, 0);  // the master itself
  EXPECT_FALSE(decks[0].keySync());
  const auto keyless = clickTrack(120, 5);
  load(2, keyless.get());
  send(KEY_SYNC, 2);
  EXPECT_FALSE(decks[2].keySync());
}

}  // namespace
}  // namespace zel
