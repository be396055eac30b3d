/*
 * Drives a started EngineBridge through its live-command calls and checks what the engine
 * receives. A call is accepted or refused at once. An accepted command then waits until
 * `backend->step()` runs the audio side, so the tests step before they read the capture or a
 * snapshot. The table from operations() serves both the accepting and the refusing tests. Deck
 * swaps take another path: they go to the session's loader and are applied by its poll().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "bridge/BridgeRig.h"

namespace zel {
namespace {

using test::BridgeRig;

// One row pairs a bridge call with the command it should leave in the capture. The value is
// compared exactly, so a row needs a number that arrives unrounded.
struct Operation {
  std::string name;
  std::function<bool(EngineBridge&)> run;
  uint16_t kind;
  int16_t deck;  // as the engine applies it; -1 for "none"
  double value;
};

// Every command operation, on deck 2 where it takes one.
std::vector<Operation> operations() {
  // Being constexpr lets the captureless lambdas read `d`, and lets the braces narrow it from
  // int64_t to the int16_t deck field, which is allowed for a constant that fits.
  constexpr int64_t d = 2;
  // Order matters, because the rows run one after another on the same rig: toggleFx expects the
  // effect that setFxTarget(3) switched on earlier. Giving up sync master is expressed through the
  // deck field, which becomes -1, while the value stays 0 in both setSyncMaster rows.
  return {
      {"setPlayhead", [](EngineBridge& b) { return b.setPlayhead(4800, d); }, SET_PLAYHEAD, d,
       4800},
      {"setRate", [](EngineBridge& b) { return b.setRate(1.05, d); }, SET_RATE, d, 1.05},
      {"setQuantise", [](EngineBridge& b) { return b.setQuantise(true); }, SET_QUANTISE, -1, 1},
      {"setSyncMaster yes", [](EngineBridge& b) { return b.setSyncMaster(true, d); },
       SET_SYNC_MASTER, d, 0},
      {"setSyncMaster no", [](EngineBridge& b) { return b.setSyncMaster(false, d); },
       SET_SYNC_MASTER, -1, 0},
      {"setSync", [](EngineBridge& b) { return b.setSync(true, d); }, SET_SYNC, d, 1},
      {"setFxTarget", [](EngineBridge& b) { return b.setFxTarget(3); }, SET_FX_TARGET, -1, 3},
      {"selectFxTarget", [](EngineBridge& b) { return b.selectFxTarget(-1); }, SELECT_FX_TARGET, -1,
       -1},
      // The effect is on (target 3), so the toggle applies as "target off".
      {"toggleFx", [](EngineBridge& b) { return b.toggleFx(); }, SET_FX_TARGET, -1, -2},
      {"setFxType", [](EngineBridge& b) { return b.setFxType(BridgeFxTypeReverb); }, SET_FX_TYPE,
       -1, 8},
      {"setFxMode", [](EngineBridge& b) { return b.setFxMode(true); }, SET_FX_SEND, -1, 1},
      {"setFxMix", [](EngineBridge& b) { return b.setFxMix(0.5); }, SET_FX_MIX, -1, 0.5},
      {"setFxParam", [](EngineBridge& b) { return b.setFxParam(0.75); }, SET_FX_PARAM, -1, 0.75},
      {"setFxResonance", [](EngineBridge& b) { return b.setFxResonance(0.25); }, SET_FX_RESONANCE,
       -1, 0.25},
      {"killFx", [](EngineBridge& b) { return b.killFx(); }, KILL_FX, -1, 0},
      {"loopIn", [](EngineBridge& b) { return b.loopInOnDeck(d); }, LOOP_IN, d, 0},
      {"loopOut", [](EngineBridge& b) { return b.loopOutOnDeck(d); }, LOOP_OUT, d, 0},
      {"reloopExit", [](EngineBridge& b) { return b.reloopExitOnDeck(d); }, RELOOP_EXIT, d, 0},
      {"beatLoop", [](EngineBridge& b) { return b.beatLoop(4, d); }, BEAT_LOOP, d, 4},
      {"beatJump", [](EngineBridge& b) { return b.beatJump(-8, d); }, BEAT_JUMP, d, -8},
      {"loopAdjustNudge", [](EngineBridge& b) { return b.loopAdjustNudge(-0.5, d); }, LOOP_ADJUST,
       d, -0.5},
      {"setSlip", [](EngineBridge& b) { return b.setSlip(true, d); }, SET_SLIP, d, 1},
      {"setReverse", [](EngineBridge& b) { return b.setReverse(true, d); }, SET_REVERSE, d, 1},
      {"setSlipReverse", [](EngineBridge& b) { return b.setSlipReverse(false, d); },
       SET_SLIP_REVERSE, d, 0},
      {"setKeyShift", [](EngineBridge& b) { return b.setKeyShift(-3, d); }, SET_KEY_SHIFT, d, -3},
      {"setKeylock", [](EngineBridge& b) { return b.setKeylock(false, d); }, SET_KEYLOCK, d, 0},
      {"keySync", [](EngineBridge& b) { return b.keySyncOnDeck(d); }, KEY_SYNC, d, 0},
      {"setStems", [](EngineBridge& b) { return b.setStems(true, d); }, SET_STEMS, d, 1},
      {"setStemGain drums", [](EngineBridge& b) { return b.setStemGain(0.5, BridgeStemDrums, d); },
       SET_STEM_DRUMS, d, 0.5},
      {"setStemGain other", [](EngineBridge& b) { return b.setStemGain(0.0, BridgeStemOther, d); },
       SET_STEM_OTHER, d, 0},
  };
}

class LiveCommands : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a bridge that
  // failed to start. `rig->` and `*rig` reach the bridge itself, `rig.` the helpers around it.
  void SetUp() override { ASSERT_TRUE(rig->start()) << rig->lastError(); }
  BridgeRig rig;
};

TEST_F(LiveCommands, EachOperationPostsItsKindDeckAndValue) {
  // Capturing has to be on before the first call, or its command would be missing from the drain.
  rig.engine().replay().start();
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    ASSERT_TRUE(op.run(*rig));
    // One step and one drain per row keep the commands apart, so a leftover or doubled entry shows
    // up as a wrong size under the row that caused it.
    rig.backend->step();
    const auto entries = rig.drainCapture();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, op.kind);
    EXPECT_EQ(entries[0].deck, op.deck);
    EXPECT_EQ(entries[0].value, op.value);
  }
}

TEST_F(LiveCommands, RefusalsPostNothing) {
  struct Refusal {
    std::string name;
    std::function<bool(EngineBridge&)> run;
  };
  // The limits are probed just outside the valid ranges, decks 0 to 7 and stems 0 to 3. A swap
  // also needs two different decks.
  const Refusal refusals[] = {
      {"deck 8", [](EngineBridge& b) { return b.setRate(1.0, 8); }},
      {"deck -1", [](EngineBridge& b) { return b.loopInOnDeck(-1); }},
      {"setPlayhead on deck 8", [](EngineBridge& b) { return b.setPlayhead(0, 8); }},
      {"toggle play on deck 8", [](EngineBridge& b) { return b.togglePlayDeck(8); }},
      {"stem 4", [](EngineBridge& b) { return b.setStemGain(1.0, 4, 0); }},
      {"stem -1", [](EngineBridge& b) { return b.setStemGain(1.0, -1, 0); }},
      {"swap with itself", [](EngineBridge& b) { return b.swapDeck(3, 3); }},
      {"swap with deck 8", [](EngineBridge& b) { return b.swapDeck(0, 8); }},
  };
  rig.engine().replay().start();
  for (const Refusal& refusal : refusals) EXPECT_FALSE(refusal.run(*rig)) << refusal.name;
  // A single step after the whole batch is enough: had one refusal posted anything, the capture
  // would not be empty.
  rig.backend->step();
  EXPECT_TRUE(rig.drainCapture().empty());
  EXPECT_EQ(rig->midiFocusDeck(), 0) << "refused decks never become the focus";
}

TEST_F(LiveCommands, EveryOperationIsRefusedWhileStoppedOrReplayLocked) {
  rig->setReplayLocked(true);
  for (const Operation& op : operations()) EXPECT_FALSE(op.run(*rig)) << op.name << " locked";
  EXPECT_EQ(rig->midiFocusDeck(), 2) << "the focus moves even when the post is refused";
  // Swaps are missing from the operations() table as they bypass the command ring, so they are
  // checked separately in both states.
  EXPECT_FALSE(rig->swapDeck(0, 1));
  // The lock is lifted before stopping, so that the second round of refusals can come from the
  // stopped state alone.
  rig->setReplayLocked(false);
  rig->stop();
  for (const Operation& op : operations()) EXPECT_FALSE(op.run(*rig)) << op.name << " stopped";
  EXPECT_FALSE(rig->swapDeck(0, 1));
}

TEST_F(LiveCommands, AFullRingRefusesUntilTheAudioThreadDrainsIt) {
  // Nothing steps the backend during this loop, so the ring fills up. The exact count also relies
  // on start() having left no command in it.
  int accepted = 0;
  while (rig->setRate(1.0, 0)) ++accepted;
  // The ring holds one command less than its capacity. Rate and quantise commands share it, which
  // is why setQuantise is refused after setRate filled it.
  EXPECT_EQ(accepted, CommandRings::kRingCapacity - 1);
  EXPECT_FALSE(rig->setQuantise(true));
  rig.backend->step();
  EXPECT_TRUE(rig->setQuantise(true));
}

TEST_F(LiveCommands, DeckSwapsGoToTheLoaderWithTheTargetRoundedHalfAwayFromZero) {
  struct Case {
    int16_t source;
    double value;
    bool queued;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // From deck 0, 7.49 rounds to 7 and is queued, while 7.5 rounds to 8 and is out of range. From
  // deck 1, -0.49 rounds to deck 0 but -0.5 to -1. NaN, the infinities and 1e300 fit no integer,
  // and converting them to one would be undefined behaviour, so they must be refused beforehand.
  const Case cases[] = {
      {0, 1.0, true},  {0, 1.49, true},  {0, 7.49, true},  {1, -0.49, true},
      {0, 7.5, false}, {0, 8.0, false},  {1, -0.5, false}, {0, 0.4, false},  // same deck
      {0, nan, false}, {0, inf, false},  {0, -inf, false}, {0, 1e300, false},
      {8, 1.0, false}, {-1, 1.0, false},
  };
  for (const Case& c : cases) {
    // Posting the raw command allows fractional and non-finite targets to be tried.
    EXPECT_EQ(rig->postLive(makeCommand(SWAP_DECKS, c.source, c.value)), c.queued)
        << c.source << " <-> " << c.value;
  }
  EXPECT_TRUE(rig->swapDeck(2, 5));
  // Queued swaps count as applied after this poll. Five are expected: the four accepted rows above
  // plus the swap of 2 and 5, which was queued last and so comes last.
  rig->session().loader().poll();
  const auto applied = rig->session().loader().takeAppliedDeckSwaps();
  ASSERT_EQ(applied.size(), 5u);
  EXPECT_EQ(applied.back(), (TrackLoader::DeckSwap{2, 5}));
}

TEST_F(LiveCommands, ToggleFxActsOnTheSelectedTarget) {
  BridgeSnapshot snapshot{};
  // With no target selected the toggle is still accepted; it just has no effect to switch on.
  EXPECT_TRUE(rig->toggleFx());
  rig.backend->step();
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.fxTarget, -2) << "nothing selected: the effect stays off";
  EXPECT_TRUE(rig->selectFxTarget(4));
  // Selection and toggle go out before the same step, so the toggle has to honour a target that no
  // snapshot has shown yet.
  EXPECT_TRUE(rig->toggleFx());
  rig.backend->step();
  ASSERT_TRUE(rig->readInto(&snapshot));
  EXPECT_EQ(snapshot.fxTarget, 4);
}

TEST_F(LiveCommands, FocusDeckFollowsDeckOperations) {
  // No step runs in this test: the focus moves within the call, not when the engine applies the
  // command.
  EXPECT_TRUE(rig->setSync(true, 5));
  EXPECT_EQ(rig->midiFocusDeck(), 5);
  EXPECT_TRUE(rig->setPlayhead(0, 3));
  EXPECT_EQ(rig->midiFocusDeck(), 5) << "seeking leaves the focus alone";
  // The focus goes to the deck passed in, 6, even though the posted command carries deck -1.
  EXPECT_TRUE(rig->setSyncMaster(false, 6));
  EXPECT_EQ(rig->midiFocusDeck(), 6);
}

}  // namespace
}  // namespace zel
