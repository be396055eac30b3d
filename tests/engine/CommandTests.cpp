/*
 * Pins the command record that other parts exchange: the number of each kind, the default value of
 * each field, and the limits within which a tempo sample counts as valid. The tests build plain
 * values and compare them with tables, so no engine or ring is involved.
 */
#include <gtest/gtest.h>

#include "engine/Command.h"

namespace zel {
namespace {

TEST(CommandTest, KindNumbersArePinned) {
  // The surface page sends these numbers; they must never move.
  struct Case {
    CommandType kind;
    int number;
  };
  const Case cases[] = {
      {NONE, 0}, {LOAD, 1}, {UNLOAD, 2}, {PLAY, 3}, {PAUSE, 4}, {SET_PLAYHEAD, 5},
      {SET_RATE, 6}, {SET_TRIM, 7}, {SET_FADER, 8}, {SET_EQ_LOW, 9}, {SET_EQ_MID, 10},
      {SET_EQ_HIGH, 11}, {SET_KEYLOCK, 12}, {SET_CUE, 13}, {SET_MASTER_GAIN, 14},
      {SET_SYNC, 15}, {SET_SYNC_MASTER, 16}, {SYNC_NOW, 17}, {SET_QUANTISE, 18},
      {JUMP_HOT_CUE, 19}, {SET_HOT_CUE, 20}, {CLEAR_HOT_CUE, 21}, {CUE_DOWN, 22},
      {CUE_UP, 23}, {SET_FILTER, 24}, {SET_FILTER_RESONANCE, 25}, {SET_FX_TARGET, 26},
      {SET_FX_SEND, 27}, {SET_FX_MIX, 28}, {SET_FX_PARAM, 29}, {SET_FX_RESONANCE, 30},
      {SET_FX_TYPE, 31}, {KILL_FX, 32}, {JOG_TOUCH, 33}, {JOG, 34}, {JOG_RING, 35},
      {LOOP_IN, 36}, {LOOP_OUT, 37}, {RELOOP_EXIT, 38}, {BEAT_LOOP, 39}, {LOOP_HALVE, 40},
      {LOOP_DOUBLE, 41}, {BEAT_JUMP, 42}, {LOOP_ADJUST, 43}, {SET_SLIP, 44},
      {HOT_CUE_UP, 45}, {SET_REVERSE, 46}, {SET_SLIP_REVERSE, 47}, {SET_KEY_SHIFT, 48},
      {KEY_SYNC, 49}, {SET_BEAT_JUMP_BEATS, 50}, {SWAP_DECKS, 51}, {SET_STEM_DRUMS, 52},
      {SET_STEM_BASS, 53}, {SET_STEM_VOCALS, 54}, {SET_STEM_OTHER, 55}, {SET_STEMS, 56},
      {ATTACH_STEMS, 57}, {CHOP_FADER, 58}, {CHOP_LOW, 59}, {SELECT_FX_TARGET, 60},
      {TOGGLE_FX, 61}, {CUE_LEASE_BEGIN, 62}, {CUE_LEASE_RENEW, 63}, {CUE_LEASE_END, 64},
      {JOG_LEASE_BEGIN, 65}, {JOG_LEASE_RENEW, 66}, {JOG_LEASE_SAMPLE, 67},
      {JOG_LEASE_END, 68}, {TEMPO_CONTROL_BEGIN, 69}, {TEMPO_CONTROL_UPDATE, 70},
      {TEMPO_CONTROL_END, 71}, {BEAT_LOOP_EXACT, 72}, {TOGGLE_BEAT_LOOP, 73},
      {BEAT_LOOP_OR_EXIT, 74}, {ADJUST_TRIM, 75},
  };
  // The table has 76 rows, for numbers 0 to 75, and must match the declared count, so a kind added
  // to that count needs a row here as well.
  ASSERT_EQ(std::size(cases), kCommandTypeCount);
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(c.kind), c.number);
  static_assert(sizeof(CommandType) == 2);
}

TEST(CommandTest, DefaultsAreTheDocumentedOnes) {
  const Command command;
  EXPECT_EQ(command.type, NONE);
  // Deck -1 marks a command that belongs to no single deck.
  EXPECT_EQ(command.deck, -1);
  EXPECT_EQ(command.value, 0.0);
  EXPECT_EQ(command.asset, nullptr);
  EXPECT_EQ(command.owner, 0u);
  EXPECT_EQ(command.expiryFrame, 0);
  EXPECT_EQ(command.trackId, 0);
  EXPECT_EQ(command.loadGeneration, 0u);
  // Zero leaves a tempo command's generation to be filled in when it is posted.
  EXPECT_EQ(command.leaseGeneration, 0u);
  EXPECT_FALSE(command.jogTouch);
  EXPECT_EQ(command.sequence, 0u);
  EXPECT_EQ(command.tempo.position, 0.0);
  EXPECT_EQ(command.tempo.rate, 1.0);
  EXPECT_EQ(command.tempo.tolerance, 0.000001);
  EXPECT_EQ(command.tempo.mapping, 0u);
  EXPECT_FALSE(command.tempo.reset);
  EXPECT_FALSE(command.tempo.continuous);
  // The defaults must pass validation themselves, so a sample left untouched can be sent as it is.
  EXPECT_TRUE(command.tempo.isValid());
}

TEST(CommandTest, TempoControlSampleValidity) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    double position, rate, tolerance;
    bool reset;
    bool valid;
  };
  // The limits are inclusive: position from -1 to 1, rate from 0.25 to 4, tolerance above zero up
  // to 0.01. Rows just outside, such as 0.2499 and 0.0101, guard each edge. NaN compares false
  // with everything, so a check that only looks for values out of range would let it through. A
  // reset sample is held to more: with rate 1.0 it passes, with 1.01 it fails, though that rate is
  // otherwise allowed.
  const Case cases[] = {
      {0.0, 1.0, 0.000001, false, true},
      {1.0, 4.0, 0.01, false, true},
      {-1.0, 0.25, 0.005, false, true},
      {1.0001, 1.0, 0.001, false, false},
      {nan, 1.0, 0.001, false, false},
      {0.0, 0.2499, 0.001, false, false},
      {0.0, 4.0001, 0.001, false, false},
      {0.0, inf, 0.001, false, false},
      {0.0, 1.0, 0.0, false, false},
      {0.0, 1.0, 0.0101, false, false},
      {0.0, 1.0, nan, false, false},
      {0.0, 1.0, 0.001, true, true},
      {0.0, 1.01, 0.001, true, false},
  };
  for (const Case& c : cases) {
    // A new sample for each row keeps one row's values from leaking into the next.
    TempoControlSample sample;
    sample.position = c.position;
    sample.rate = c.rate;
    sample.tolerance = c.tolerance;
    sample.reset = c.reset;
    EXPECT_EQ(sample.isValid(), c.valid)
        << "position " << c.position << " rate " << c.rate << " tolerance " << c.tolerance;
  }
}

}  // namespace
}  // namespace zel
