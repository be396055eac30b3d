// The timecode decoder against tones made from the record's description:
// speed and direction at the device rates, the channel order and polarity,
// hostile input (noise, clipping, DC, dropouts, silence, NaN, absurd rates)
// and the position code read forwards and backwards.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/timecode/TimecodeDecoder.h"
#include "engine/timecode/TimecodeFollower.h"
#include "support/AllocationCounter.h"
#include "support/TimecodeSignal.h"

namespace zel {
namespace {

using test::TimecodeSignal;

// Renders stereo tones, damages some of them on purpose, runs them through a decoder and compares
// its speed, distance and counters with what the tone was made from. A signal object keeps its
// phase between renders, so consecutive feeds join up as one continuous record. The decoder
// carries its state and counters over in the same way, which is why many tests first feed 0.1 s to
// let it settle and then compare against that point. Distances are counted in carrier cycles or
// quarter steps, four to a cycle, and are negative when the record turns backwards.
TimecodeDecoder makeDecoder(double rate, TimecodeConfig config = {}) {
  return TimecodeDecoder(config, nullptr, rate);
}

// Takes interleaved left/right samples, so the frame count is half the vector's size.
void feed(TimecodeDecoder& decoder, const std::vector<float>& frames) {
  decoder.process(frames.data(), static_cast<int32_t>(frames.size() / 2));
}

// Works on its own copy, so the caller's tone stays as it was. The i + 1 bound leaves an unpaired
// last sample alone.
std::vector<float> swapped(std::vector<float> frames) {
  for (size_t i = 0; i + 1 < frames.size(); i += 2) std::swap(frames[i], frames[i + 1]);
  return frames;
}

TEST(TimecodeDecoder, SpeedAndQuarterStepsAcrossRatesAndSpeeds) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double speed : {0.25, 0.5, 1.0, 1.35, 2.0, -1.0, -2.0}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz at " << speed);
      TimecodeDecoder decoder = makeDecoder(rate);
      ASSERT_TRUE(decoder.usable());
      TimecodeSignal signal{.sampleRate = rate, .speed = [speed](double) { return speed; }};
      feed(decoder, signal.renderSeconds(0.1));
      EXPECT_NEAR(decoder.state().speed, speed, 0.005 * std::fabs(speed));
      EXPECT_TRUE(decoder.state().signal);

      // Over 20 more cycles: 80 quarter steps the way the record turns.
      const int64_t before = decoder.quarterSteps();
      // Twenty cycles of the 1000 Hz carrier at this speed: at 48 kHz and speed 0.25 that is 20 *
      // 48000 / 250 = 3840 frames. Rounding to whole frames and the phase at which counting starts
      // can shift the result by a step, hence the tolerance of 1.
      feed(decoder, signal.render(std::llround(20 * rate / (1000.0 * std::fabs(speed)))));
      EXPECT_NEAR(decoder.quarterSteps() - before, 80 * (speed > 0 ? 1 : -1), 1);
      EXPECT_EQ(decoder.counters().skippedQuadrants, 0u);
      EXPECT_EQ(decoder.counters().signalLosses, 0u);
    }
  }
}

TEST(TimecodeDecoder, ChannelOrderAndPolaritySetTheDirection) {
  struct Case {
    const char* name;
    int polarity;
    bool swap;
    double speed;
  };
  // Swapping the channels and changing the polarity each reverse the direction, so doing both
  // restores it.
  const Case cases[] = {
      {"as recorded", 1, false, 1.0},
      {"left and right swapped", 1, true, -1.0},
      {"polarity 0", 0, false, -1.0},
      {"polarity 0, swapped", 0, true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimecodeDecoder decoder = makeDecoder(48000.0, {.polarity = c.polarity});
    TimecodeSignal signal;
    const std::vector<float> tone = signal.renderSeconds(0.1);
    feed(decoder, c.swap ? swapped(tone) : tone);
    EXPECT_NEAR(decoder.state().speed, c.speed, 0.005);
  }
}

TEST(TimecodeDecoder, ACarrierOutOfRangeOrAnInvalidSetUpIgnoresInput) {
  struct Case {
    const char* name;
    double rate;
    TimecodeConfig config;
  };
  // Two of the cases sit at the edge of the double range. 1e300 / 1e-300 overflows to infinity,
  // but 8000 / 5e-305 is 1.6e308, still finite, so a check for infinity alone would let it
  // through.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"20 kHz carrier at 96 kHz", 96000.0, {.carrierHz = 20000.0}},
      {"rate 0", 0.0, {}},
      {"negative rate", -48000.0, {}},
      {"NaN rate", nan, {}},
      {"infinite rate", inf, {}},
      {"rate over a tiny carrier overflows", 1e300, {.carrierHz = 1e-300}},
      {"a carrier no record holds", 8000.0, {.carrierHz = 5e-305}},
      {"a carrier under 1 Hz at 1 MHz", 1e6, {.carrierHz = 0.5}},
      {"no carrier", 48000.0, {.carrierHz = 0.0}},
      {"NaN carrier", 48000.0, {.carrierHz = nan}},
      {"bit threshold 1", 48000.0, {.bitThreshold = 1.0}},
      {"code without a seed", 48000.0, {.codeBits = 10, .taps = 0x2ab, .seed = 0}},
      {"32-bit code", 48000.0, {.codeBits = 32, .taps = 0x80000000u, .seed = 1}},
      {"negative code width", 48000.0, {.codeBits = -3, .seed = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimecodeDecoder decoder(c.config, nullptr, c.rate);
    EXPECT_FALSE(decoder.usable());
    // The same healthy tone goes into each case, so the zero envelope below shows that the input
    // was not even measured, rather than that it was too weak.
    TimecodeSignal signal{.sampleRate = 96000.0, .carrierHz = 2000.0};
    feed(decoder, signal.renderSeconds(0.05));
    EXPECT_EQ(decoder.counters().steps, 0u);
    EXPECT_FALSE(decoder.state().signal);
    EXPECT_EQ(decoder.state().envelope, 0.0);
  }
}

TEST(TimecodeDecoder, NoiseThirtyAndTwentyDecibelsUnderTheCarrierKeepsTheSpeed) {
  const struct {
    double db, speed, tolerance;  // the worst slice's speed error, as a fraction
  } cases[] = {
      {30, 1.0, 0.02}, {30, -1.0, 0.02}, {30, 1.35, 0.02}, {20, 1.0, 0.03}, {20, -1.35, 0.03}};
  for (const auto& [db, speed, tolerance] : cases) {
    SCOPED_TRACE(testing::Message() << db << " dB at " << speed);
    // Seeded afresh for each case, so a case's noise does not depend on the cases run before it.
    std::mt19937 random(7);
    // Each side of the tone has an RMS of 0.5 / sqrt(2); the noise sits `db` under it.
    std::normal_distribution<double> noise(0.0, 0.5 / std::sqrt(2.0) * std::pow(10.0, -db / 20.0));
    TimecodeDecoder decoder = makeDecoder(48000.0);
    // The init capture gives the lambda its own copy; speed is a structured binding, which some
    // compilers refuse to capture directly.
    TimecodeSignal signal{.speed = [speed = speed](double) { return speed; }};
    std::vector<float> tone = signal.renderSeconds(1.0);
    for (float& sample : tone) sample += static_cast<float>(noise(random));
    double worst = 0.0;
    for (size_t frame = 0; frame < tone.size() / 2; frame += 240) {
      decoder.process(tone.data() + 2 * frame, 240);
      // The first 4800 frames, 0.1 s, are left out while the decoder settles. After that each 5 ms
      // slice counts, so a single bad reading fails the case where an average would hide it.
      if (frame >= 4800) worst = std::max(worst, std::fabs(decoder.state().speed - speed));
    }
    EXPECT_LT(worst, tolerance * std::fabs(speed));
    EXPECT_EQ(decoder.counters().signalLosses, 0u);
  }
}

TEST(TimecodeDecoder, ScratchingKeepsTrackOfTheDistance) {
  // Speed 2 sin(2 pi 2 t): the needle goes forth and back twice a second.
  TimecodeDecoder decoder = makeDecoder(48000.0);
  TimecodeSignal signal{
      .speed = [](double t) { return 2.0 * std::sin(4.0 * std::numbers::pi * t); }};
  // 200 slices of 5 ms make one second, or two full swings. The needle gets about 318 cycles (1273
  // quarter steps) out at 0.25 s and is back at the start at 0.5 s. The total is compared after
  // each slice, so steps lost at a reversal would show up in those that follow.
  for (int slice = 0; slice < 48000 / 240; ++slice) {
    feed(decoder, signal.render(240));
    const double travelled = 4.0 * signal.phaseCycles;  // quarter steps, from the integral
    EXPECT_NEAR(static_cast<double>(decoder.quarterSteps()), travelled, 2.0) << slice;
  }
}

TEST(TimecodeDecoder, HostileInputMovesNothingAndNeverPoisonsTheDecoder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float left, right;  // held for the whole block
  };
  const Case cases[] = {
      {"silence", 0.0f, 0.0f},        {"NaN", nan, nan},
      {"infinity", inf, -inf},        {"NaN left only", nan, 0.0f},
      {"denormals", 1e-40f, -1e-40f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimecodeDecoder decoder = makeDecoder(48000.0);
    TimecodeSignal signal;
    // A good signal has to come first: a loss is counted only when there was a signal to lose.
    feed(decoder, signal.renderSeconds(0.1));
    std::vector<float> block(2 * 9600);
    for (size_t i = 0; i < block.size(); i += 2) {
      block[i] = c.left;
      block[i + 1] = c.right;
    }
    feed(decoder, block);
    EXPECT_FALSE(decoder.state().signal);
    EXPECT_EQ(decoder.state().speed, 0.0);
    EXPECT_EQ(decoder.counters().signalLosses, 1u);
    // The same decoder goes on without a reset. A NaN left in its running values would spread
    // through later arithmetic and spoil this reading.
    feed(decoder, signal.renderSeconds(0.1));  // the record plays again
    EXPECT_NEAR(decoder.state().speed, 1.0, 0.005);
  }
  {
    SCOPED_TRACE("DC: a signal that never turns");
    TimecodeDecoder decoder = makeDecoder(48000.0);
    // The constant level is high enough to count as a signal, but its phase stays in one quadrant,
    // so there is no step and no speed.
    std::vector<float> block(2 * 9600, 0.7f);
    feed(decoder, block);
    EXPECT_TRUE(decoder.state().signal);
    EXPECT_EQ(decoder.counters().steps, 0u);
    EXPECT_EQ(decoder.state().speed, 0.0);
  }
  {
    SCOPED_TRACE("hiss below the minimum level");
    std::mt19937 random(3);
    std::uniform_real_distribution<float> hiss(-0.004f, 0.004f);
    TimecodeDecoder decoder = makeDecoder(48000.0);
    std::vector<float> block(2 * 48000);
    for (float& sample : block) sample = hiss(random);
    feed(decoder, block);
    EXPECT_FALSE(decoder.state().signal);
    EXPECT_EQ(decoder.counters().steps, 0u);
  }
  {
    SCOPED_TRACE("clipped three times over");
    TimecodeDecoder decoder = makeDecoder(48000.0);
    TimecodeSignal signal{.amplitude = 3.0, .speed = [](double) { return -1.35; }};
    std::vector<float> tone = signal.renderSeconds(0.2);
    // Clipping flattens the peaks but changes no sample's sign, so the zero crossings, and the
    // speed read from them, stay where they were.
    for (float& sample : tone) sample = std::clamp(sample, -1.0f, 1.0f);
    feed(decoder, tone);
    EXPECT_NEAR(decoder.state().speed, -1.35, 0.005 * 1.35);
  }
}

TEST(TimecodeDecoder, CutToSilenceLosesOnceAndTheNextSignalStartsWithoutAStep) {
  TimecodeDecoder decoder = makeDecoder(48000.0);
  TimecodeSignal signal;
  feed(decoder, signal.renderSeconds(0.1));
  int64_t lostAt = -1;
  // Going one frame at a time finds the exact frame of the loss; larger blocks would only show the
  // block it fell in.
  for (int64_t frame = 0; frame < 9600 && lostAt < 0; ++frame) {
    const float zero[2] = {0.0f, 0.0f};
    decoder.process(zero, 1);
    if (!decoder.state().signal) lostAt = frame;
    if (lostAt < 0) {
      // While the gap is being bridged, the envelope must not sink below the level of a live
      // signal.
      EXPECT_GE(decoder.state().envelope, 0.01);
    }
  }
  // Bridged as a dropout for 10 ms, then lost.
  EXPECT_NEAR(static_cast<double>(lostAt), TimecodeDecoder::kMaxGapSeconds * 48000, 1.0);
  EXPECT_EQ(decoder.counters().signalLosses, 1u);
  feed(decoder, test::silence(4800));
  // Further silence is part of the same loss and is not counted again.
  EXPECT_EQ(decoder.counters().signalLosses, 1u);

  const uint64_t steps = decoder.counters().steps;
  // The first frame after a loss only sets the new reference phase. Measured against the phase
  // from before the loss, the jump to 0.6 of a cycle would count as movement the record never
  // made.
  signal.phaseCycles = 0.6;  // the needle lands elsewhere
  const std::vector<float> tone = signal.render(1);
  decoder.process(tone.data(), 1);
  EXPECT_TRUE(decoder.state().signal);
  EXPECT_EQ(decoder.counters().steps, steps);
  feed(decoder, signal.renderSeconds(0.1));
  EXPECT_NEAR(decoder.state().speed, 1.0, 0.005);
}

TEST(TimecodeDecoder, ShortDropoutsHoldTheSpeedAndTheDistance) {
  // The longest gap stays just under the 10 ms after which the signal counts as lost.
  for (const double dropSeconds : {0.002, 0.005, 0.009}) {
    SCOPED_TRACE(dropSeconds);
    TimecodeDecoder decoder = makeDecoder(48000.0);
    TimecodeSignal signal;
    feed(decoder, signal.renderSeconds(0.1));
    std::vector<float> tone = signal.renderSeconds(0.2);
    // The hole starts at frame 1000 and is cut into a tone whose phase runs on underneath. At 9 ms
    // it hides 432 frames, or 9 cycles, which the decoder has to add by itself to reach 300 cycles
    // after 0.3 s.
    std::fill_n(tone.begin() + 2 * 1000, 2 * std::lround(dropSeconds * 48000), 0.0f);
    for (size_t frame = 0; frame < tone.size() / 2; frame += 240) {
      decoder.process(tone.data() + 2 * frame, 240);
      EXPECT_NEAR(decoder.state().speed, 1.0, 0.01) << "frame " << frame;
    }
    EXPECT_EQ(decoder.counters().signalLosses, 0u);
    EXPECT_NEAR(decoder.state().cycles, 300.0, 0.05);  // bridged at the speed it had
  }
}

// Dust pops (up to twice the tone's height) every 200, 50 and 10 ms: every
// 5 ms slice reads the record's speed to 3 % (what is left of a pop moves the
// phase a little, never by a cycle), and nine seconds travel the record's
// distance to within two cycles (2 ms).
TEST(TimecodeDecoder, DustPopsMoveNeitherTheSpeedNorTheDistance) {
  for (const double every : {0.2, 0.05, 0.01}) {
    for (const double speed : {1.0, -1.35}) {
      SCOPED_TRACE(testing::Message() << "a pop every " << every << " s at " << speed);
      TimecodeDecoder decoder = makeDecoder(48000.0);
      TimecodeSignal signal{.speed = [speed](double) { return speed; }};
      std::vector<float> tone = signal.renderSeconds(9.1);
      test::addPops(tone, 48000.0, every, 1.0);
      double worst = 0.0;
      for (size_t frame = 0; frame + 240 <= tone.size() / 2; frame += 240) {
        decoder.process(tone.data() + 2 * frame, 240);
        // Dividing by the signed speed makes the error relative and direction-aware: reading +1.35
        // on a record at -1.35 would give an error of 2.
        if (frame >= 4800) worst = std::max(worst, std::fabs(decoder.state().speed / speed - 1.0));
      }
      EXPECT_LE(worst, 0.03);
      EXPECT_NEAR(decoder.state().cycles, signal.phaseCycles, 2.0);
      // Shows that pops were really met and bridged; without this, a tone with no pops in it would
      // pass too.
      EXPECT_GT(decoder.counters().popsBridged, 0u);
      EXPECT_EQ(decoder.counters().signalLosses, 0u);
    }
  }
}

// Slices of 240 frames (5 ms): from the second slice after the needle lands,
// the record turns or the speed jumps, 10 ms on, the speed is the record's
// to 1 %.
TEST(TimecodeDecoder, SpeedIsTheRecordsWithinTenMilliseconds) {
  const struct {
    const char* name;
    double before, after;
  } cases[] = {{"needle drop", 0.0, 1.0},
               {"reversal", 1.0, -1.0},
               {"+12 %", 1.0, 1.12},
               {"scratch stop", -2.0, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimecodeDecoder decoder = makeDecoder(48000.0);
    TimecodeSignal signal{.speed = [&](double t) { return t < 0.1 ? c.before : c.after; }};
    std::vector<float> tone = signal.renderSeconds(0.2);
    // A raised needle gives silence, whereas speed 0 by itself would only stop the phase of the
    // tone.
    if (c.before == 0.0) std::fill_n(tone.begin(), 2 * 4800, 0.0f);
    for (size_t frame = 0; frame < tone.size() / 2; frame += 240) {
      decoder.process(tone.data() + 2 * frame, 240);
      if (frame == 4800) continue;  // the slice the change falls in
      const double expected = frame < 4800 ? c.before : c.after;
      // Before the needle drop the expected speed is 0, so the tolerance is 0 as well and the
      // reading must be exactly 0.
      EXPECT_NEAR(decoder.state().speed, expected, 0.01 * std::fabs(expected)) << frame;
    }
  }
}

TEST(TimecodeDecoder, ProcessSeparateMatchesInterleavedAndAllocatesNothing) {
  TimecodeSignal signal{.speed = [](double t) { return t < 0.1 ? 1.0 : -0.5; }};
  const std::vector<float> tone = signal.renderSeconds(0.2);
  std::vector<float> left, right;
  for (size_t i = 0; i < tone.size(); i += 2) {
    left.push_back(tone[i]);
    right.push_back(tone[i + 1]);
  }
  TimecodeDecoder interleaved = makeDecoder(48000.0);
  TimecodeDecoder separate = makeDecoder(48000.0);
  // Created after the vectors and both decoders, so that only allocations made while processing
  // are counted.
  test::AllocationCounter counter;
  feed(interleaved, tone);
  separate.processSeparate(left.data(), right.data(), static_cast<int32_t>(left.size()));
  EXPECT_EQ(counter.count(), 0u);
  // Compared exactly, not within a tolerance: both entry points must do the same arithmetic on the
  // same samples.
  EXPECT_EQ(separate.state().speed, interleaved.state().speed);
  EXPECT_EQ(separate.quarterSteps(), interleaved.quarterSteps());

  interleaved.reset();
  EXPECT_EQ(interleaved.quarterSteps(), 0);
  EXPECT_EQ(interleaved.counters().steps, 0u);
  EXPECT_EQ(interleaved.state().speed, 0.0);
  EXPECT_FALSE(interleaved.state().signal);
}

}  // namespace
}  // namespace zel
