// The follower's modes and states from decoder states made by hand: moving,
// held, the 50 ms hold after a lost signal, the speed limits, and absolute
// mode's seeks and speed nudges.

#include <gtest/gtest.h>

#include <limits>

#include "engine/timecode/TimecodeFollower.h"

namespace zel {
namespace {

// Hands the follower decoder states one slice at a time, with the slice's length in frames and the
// deck's position in seconds, and checks the state, speed and seek it answers with. The follower
// remembers things between steps: the speed to hold, how much of the hold is used up, and whether
// it has found its place on the record. The order of the steps within a test therefore matters. A
// new follower is off until a mode is set.
constexpr double kRate = 48000.0;

// Position 0 is a valid reading; only a negative one, such as the default, means that no position
// is known.
TimecodeDecoderState moving(double speed, int64_t position = -1) {
  return {.speed = speed,
          .envelope = 0.5,
          .signal = true,
          .positionValid = position >= 0,
          .position = position};
}
const TimecodeDecoderState kNoSignal{};

TimecodeFollower relative() {
  TimecodeFollower follower({}, {}, kRate);
  follower.setMode(TimecodeFollower::kRelative);
  return follower;
}

TEST(TimecodeFollower, SignalSpeedGivesMovingOrHeldWithinTheLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double speed;
    int state;
    double out;
  };
  // The limits: 0.008 itself still counts as moving, anything slower is held at exactly 0, and
  // speeds beyond 4 are cut to 4 with their sign kept. NaN is treated as held, so it does not
  // reach the deck.
  const Case cases[] = {
      {1.0, TimecodeFollower::kMoving, 1.0},     {-0.5, TimecodeFollower::kMoving, -0.5},
      {0.008, TimecodeFollower::kMoving, 0.008}, {-0.0079, TimecodeFollower::kHeld, 0.0},
      {0.0, TimecodeFollower::kHeld, 0.0},       {9.0, TimecodeFollower::kMoving, 4.0},
      {-9.0, TimecodeFollower::kMoving, -4.0},   {nan, TimecodeFollower::kHeld, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    TimecodeFollower follower = relative();
    const TimecodeFollowStep step = follower.step(moving(c.speed), 256, 0.0);
    EXPECT_EQ(step.state, c.state);
    EXPECT_EQ(step.speed, c.out);
    EXPECT_FALSE(step.seek);
  }
}

TEST(TimecodeFollower, LostSignalKeepsTheLastSpeedFiftyMillisecondsThenLetsGo) {
  TimecodeFollower follower = relative();
  follower.step(moving(0.9), 256, 0.0);
  int framesHeld = 0;
  TimecodeFollowStep step;
  while ((step = follower.step(kNoSignal, 240, 0.0)).state == TimecodeFollower::kMoving) {
    EXPECT_EQ(step.speed, 0.9);
    framesHeld += 240;
    // Ends the loop if the hold should fail to run out.
    ASSERT_LT(framesHeld, 48000);
  }
  EXPECT_EQ(framesHeld, 2160);  // 2400 frames of hold: lost on the slice that uses them up
  EXPECT_EQ(step.state, TimecodeFollower::kLost);
  EXPECT_EQ(step.speed, 0.0);
  EXPECT_EQ(follower.step(kNoSignal, 240, 0.0).state, TimecodeFollower::kLost);

  // A held platter that loses the signal is let go at once; no signal ever: lost.
  TimecodeFollower held = relative();
  // 0.001 is under the moving limit, so there is no speed worth holding and a mere 16 frames
  // without signal are enough to let go.
  held.step(moving(0.001), 256, 0.0);
  EXPECT_EQ(held.step(kNoSignal, 16, 0.0).state, TimecodeFollower::kLost);
  TimecodeFollower never = relative();
  EXPECT_EQ(never.step(kNoSignal, 16, 0.0).state, TimecodeFollower::kLost);
}

TEST(TimecodeFollower, OffEmptySlicesAndModeChanges) {
  TimecodeFollower follower({}, {}, kRate);
  EXPECT_EQ(follower.step(moving(1.0), 256, 0.0).state, TimecodeFollower::kStateOff);
  follower.setMode(TimecodeFollower::kRelative);
  follower.step(moving(1.2), 256, 0.0);
  // With no frames in the slice no time has passed, so even a missing signal leaves the state and
  // the speed as they were.
  const TimecodeFollowStep empty = follower.step(kNoSignal, 0, 0.0);
  EXPECT_EQ(empty.state, TimecodeFollower::kMoving);  // the current state, nothing counted
  EXPECT_EQ(empty.speed, 1.2);
  follower.setMode(TimecodeFollower::kOff);
  EXPECT_EQ(follower.state(), TimecodeFollower::kStateOff);
  EXPECT_EQ(follower.step(moving(1.0), 256, 0.0).state, TimecodeFollower::kStateOff);

  // Without a usable rate, frames cannot be turned into time, so the follower stays off even with
  // a mode set.
  TimecodeFollower noRate({}, {}, 0.0);
  noRate.setMode(TimecodeFollower::kRelative);
  EXPECT_EQ(noRate.step(moving(1.0), 256, 0.0).state, TimecodeFollower::kStateOff);
  follower.setMode(TimecodeFollower::kRelative);
  follower.step(moving(1.0), 256, 0.0);
  follower.reset();
  EXPECT_EQ(follower.mode(), TimecodeFollower::kOff);
  EXPECT_EQ(follower.state(), TimecodeFollower::kStateOff);
}

TEST(TimecodeFollower, PositionSecondsCountCyclesFromTheLeadIn) {
  TimecodeFollower follower({.carrierHz = 2000.0}, {.leadInSeconds = 1.5}, kRate);
  // 5000 cycles at 2000 Hz are 2.5 s, less the 1.5 s lead-in gives 1.0 s. Positions inside the
  // lead-in come out negative.
  EXPECT_DOUBLE_EQ(follower.positionSeconds(moving(1.0, 5000)), 1.0);
  EXPECT_DOUBLE_EQ(follower.positionSeconds(moving(1.0, 0)), -1.5);
}

TEST(TimecodeFollower, AbsoluteModeSeeksNudgesAndSeeksAgainWhenFarOnAgreeingReadings) {
  TimecodeFollower follower({}, {}, kRate);
  follower.setMode(TimecodeFollower::kAbsolute);
  EXPECT_FALSE(follower.step(moving(1.0), 256, 7.0).seek) << "no position: speed only";

  // The first position seeks at once, without waiting for others to agree: 10000 cycles at 1000 Hz
  // are 10 s.
  TimecodeFollowStep step = follower.step(moving(1.0, 10000), 256, 3.0);
  EXPECT_TRUE(step.seek);
  EXPECT_EQ(step.seekSeconds, 10.0);
  struct Case {
    double deckSeconds;
    double speed;
  };
  // A deck that is behind is sped up and one that is ahead is slowed down, in proportion to the
  // gap: at 9.9 s it lags by 0.1 s, and 0.1 / 0.25 * 0.02 adds 0.008.
  const Case nudges[] = {
      {10.0, 1.0},
      {9.9, 1.008},
      {10.1, 0.992},   // 0.1 s of 0.25 apart: 0.4 of 2 %
      {9.76, 1.0192},  // nearly a tolerance behind: nearly 2 %
  };
  for (const Case& c : nudges) {
    step = follower.step(moving(1.0, 10000), 256, c.deckSeconds);
    EXPECT_FALSE(step.seek);
    EXPECT_NEAR(step.speed, c.speed, 1e-9) << c.deckSeconds;
  }
  // Far away: the third agreeing reading seeks; a stray one starts counting again.
  EXPECT_FALSE(follower.step(moving(1.0, 20000), 256, 10.0).seek);
  // 30 s does not agree with the 20 s read before, so this counts as the first of a new run; 30.1
  // s and 30.2 s make it three.
  EXPECT_FALSE(follower.step(moving(1.0, 30000), 256, 10.0).seek);
  EXPECT_FALSE(follower.step(moving(1.0, 30100), 256, 10.0).seek);
  step = follower.step(moving(1.0, 30200), 256, 10.0);
  EXPECT_TRUE(step.seek);
  EXPECT_DOUBLE_EQ(step.seekSeconds, 30.2);

  // Losing the signal forgets the place: the next reading seeks at once.
  for (int i = 0; i < 20; ++i) follower.step(kNoSignal, 256, 30.2);
  EXPECT_TRUE(follower.step(moving(1.0, 500), 256, 30.2).seek);
  follower.setMode(TimecodeFollower::kRelative);
  follower.setMode(TimecodeFollower::kAbsolute);
  // The reading and the deck are both at 0.5 s, so distance cannot be what causes this seek; only
  // the forgotten place can.
  EXPECT_TRUE(follower.step(moving(1.0, 500), 256, 0.5).seek) << "a mode change forgets it too";
}

}  // namespace
}  // namespace zel
