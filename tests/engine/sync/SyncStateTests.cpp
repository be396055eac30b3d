#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/sync/SyncState.h"

namespace zel {
namespace {

SyncInput deckAt(double bpm, bool playing, double beat = 0.0, double barPhase = 0.0) {
  SyncInput input;
  input.loaded = true;
  input.playing = playing;
  input.hasGrid = bpm > 0.0;
  input.gridBpm = bpm;
  input.beat = beat;
  input.barPhase = barPhase;
  return input;
}

struct SyncFixture : ::testing::Test {
  std::array<SyncInput, 16> inputs{};
  SyncState sync;
  void update() { sync.update(inputs.data(), 16); }
};

TEST(SyncPhaseWrap, FoldsIntoHalfOpenRanges) {
  struct Case {
    double d, beat, bar;
  } cases[] = {
      {0.0, 0.0, 0.0},     {0.5, -0.5, 0.5},     {-0.5, -0.5, -0.5}, {0.25, 0.25, 0.25},
      {1.75, -0.25, 1.75}, {2.0, 0.0, -2.0},     {-2.0, 0.0, -2.0},  {5.5, -0.5, 1.5},
      {NAN, 0.0, 0.0},     {INFINITY, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(SyncState::wrapBeatPhase(c.d), c.beat) << c.d;
    EXPECT_DOUBLE_EQ(SyncState::wrapBarPhase(c.d), c.bar) << c.d;
  }
}

TEST_F(SyncFixture, MasterChoiceFollowsTheFiveRules) {
  // No loaded deck: no master, the session tempo keeps its last value.
  update();
  EXPECT_EQ(sync.master(), -1);
  // First eligible playing deck in index order.
  inputs[2] = deckAt(120, true);
  inputs[5] = deckAt(128, true);
  update();
  EXPECT_EQ(sync.master(), 2);
  EXPECT_DOUBLE_EQ(sync.sessionTempo(), 120.0);
  // The current master stays while it plays, even when a lower deck starts.
  inputs[0] = deckAt(100, true);
  update();
  EXPECT_EQ(sync.master(), 2);
  // A stopped master gives way to the first playing deck.
  inputs[2].playing = false;
  update();
  EXPECT_EQ(sync.master(), 0);
  // A requested master wins while stopped.
  sync.requestMaster(2);
  update();
  EXPECT_EQ(sync.master(), 2);
  EXPECT_FALSE(sync.masterPlaying());
  // A deck without a grid is never master; with nothing playing the current stays.
  sync.requestMaster(-1);
  inputs[0] = deckAt(0, true);
  inputs[5].playing = false;
  update();
  EXPECT_EQ(sync.master(), 2);
  // Everything unloaded: no master, tempo kept.
  inputs = {};
  update();
  EXPECT_EQ(sync.master(), -1);
  EXPECT_DOUBLE_EQ(sync.sessionTempo(), 120.0);
}

TEST_F(SyncFixture, FollowerStartingToPlayIsMovedToTheBarThenMatchesTempo) {
  inputs[0] = deckAt(128, true, 10.0, 2.0);
  inputs[1] = deckAt(120, false, 0.0, 0.0);
  sync.setSynced(1, true, true);
  update();
  EXPECT_TRUE(sync.output(1).following);
  EXPECT_DOUBLE_EQ(sync.output(1).jumpBeats, -2.0);  // bar wrap of 2.0 is -2
  EXPECT_NEAR(sync.output(1).ratio, 128.0 / 120.0, 1e-12);
  update();
  EXPECT_DOUBLE_EQ(sync.output(1).jumpBeats, 0.0);
  EXPECT_FALSE(sync.output(0).following);
  EXPECT_DOUBLE_EQ(sync.output(0).ratio, 1.0);
}

TEST_F(SyncFixture, PhaseCorrectionHasADeadBandAndAClamp) {
  struct Case {
    double lag;  // beats the follower is behind the master
    double factor;
  } cases[] = {
      {0.05, 1.002}, {0.012, 1.0005}, {0.009, 1.0}, {-0.05, 0.998}, {-0.014, 0.999},
  };
  const double base = 128.0 / 120.0;
  for (const Case& c : cases) {
    inputs[0] = deckAt(128, true, 8.0);
    inputs[1] = deckAt(120, true, 8.0 - c.lag);
    sync.setSynced(1, true, false);
    update();
    EXPECT_NEAR(sync.output(1).ratio, base * c.factor, 1e-12) << c.lag;
  }
}

TEST_F(SyncFixture, JoggingFollowerGetsNoCorrectionAndLocalTempoIsUsed) {
  inputs[0] = deckAt(128, true, 8.0);
  inputs[0].localBpm = 130.0;
  inputs[0].userRate = 1.01;
  inputs[1] = deckAt(120, true, 7.9);
  inputs[1].localBpm = 125.0;
  inputs[1].jogging = true;
  sync.setSynced(1, true, false);
  update();
  EXPECT_NEAR(sync.output(1).ratio, 130.0 * 1.01 / 125.0, 1e-12);
  EXPECT_NEAR(sync.sessionTempo(), 128.0 * 1.01, 1e-12);
}

TEST_F(SyncFixture, BeatRealignTakesTheShortestWayAndDropsWhenNotFollowing) {
  inputs[0] = deckAt(128, true, 8.25);
  inputs[1] = deckAt(120, true, 3.9);
  sync.setSynced(1, true, false);
  sync.requestRealign(1, false);
  update();
  EXPECT_NEAR(sync.output(1).jumpBeats, 0.35, 1e-12);
  // A request made while the deck cannot follow is dropped.
  inputs[0] = SyncInput();
  sync.requestRealign(1, false);
  update();
  EXPECT_FALSE(sync.realignRequested(1));
  EXPECT_FALSE(sync.output(1).following);
}

TEST_F(SyncFixture, SwapMovesFlagsAndMaster) {
  inputs[3] = deckAt(120, true);
  sync.requestMaster(3);
  update();
  sync.setSynced(4, true, true);
  sync.swapDecks(3, 4);
  EXPECT_EQ(sync.master(), 4);
  EXPECT_EQ(sync.requestedMaster(), 4);
  EXPECT_TRUE(sync.isSynced(3));
  EXPECT_TRUE(sync.realignRequested(3));
  EXPECT_FALSE(sync.isSynced(4));
  sync.setSynced(3, false, false);
  EXPECT_FALSE(sync.realignRequested(3));
  EXPECT_FALSE(sync.isSynced(16));
}

}  // namespace
}  // namespace zel
