// Flanger, phaser, pitch shifter and reverb measured from their output: a
// source whose samples are their own frame index shows each delay exactly,
// sines show pitch and level, an impulse shows the reverb's timing and decay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/effects/EffectSignals.h"
#include "engine/effects/Flanger.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/Phaser.h"
#include "engine/effects/PitchShifter.h"
#include "engine/effects/Reverb.h"
#include "engine/stretch/StretchTestSignals.h"

namespace zel {
namespace {

using test::kFxBlock;
using test::kFxRate;

template <typename Unit>
std::vector<float> processAll(Unit& unit, std::vector<float> signal) {
  return test::runBlocks(std::move(signal), [&](float* b, int32_t n) { unit.process(b, n); });
}

TEST(FlangerTest, DelaySweepsFromPointEightToEightMillisecondsInOppositePhase) {
  Flanger flanger;
  flanger.prepare(kFxRate);
  flanger.setSpeed(1.0f);
  flanger.setFeedback(0.0f);
  const int64_t frames = 48000;
  const std::vector<float> out = processAll(flanger, test::frameIndexSignal(frames));
  double leastLeft = 1e9, mostLeft = 0.0;
  for (int64_t i = 1000; i < frames; ++i) {
    const double left = static_cast<double>(i) - out[2 * i];
    const double right = static_cast<double>(i) - out[2 * i + 1];
    const double s = std::sin(2 * std::numbers::pi * 2.0 * static_cast<double>(i) / kFxRate);
    // The LFO has advanced i steps of 2 Hz when frame i is read.
    ASSERT_NEAR(left, (0.5 + 0.5 * s) * 345.6 + 38.4, 0.05) << i;
    ASSERT_NEAR(left + right, 345.6 + 2 * 38.4, 0.05) << i;
    leastLeft = std::min(leastLeft, left);
    mostLeft = std::max(mostLeft, left);
  }
  EXPECT_NEAR(leastLeft, 0.0008 * kFxRate, 0.1);
  EXPECT_NEAR(mostLeft, 0.008 * kFxRate, 0.1);
}

TEST(FlangerTest, SpeedAndFeedbackSettings) {
  Flanger flanger;
  flanger.prepare(kFxRate);
  flanger.setFeedback(0.9f);
  EXPECT_EQ(flanger.feedback(), Flanger::kMaxFeedback);
  flanger.setSpeed(0.0f);
  std::vector<float> out = processAll(flanger, test::sine(300.0, kFxRate, 2048));
  EXPECT_TRUE(test::spikes(out, 0, 0.0f).empty()) << "speed 0 is a silent wet signal";
  FxSlot slot;
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(kFxFlanger);
  slot.setTarget(0);
  EXPECT_FALSE(slot.isIdle());
  slot.setParam(0.0f);
  EXPECT_TRUE(slot.isIdle());
  EXPECT_EQ(slot.reportedParam(), 0.0f);
}

TEST(PhaserTest, KeepsTheLevelWhileThePhaseLagSwingsAtTheSweepRate) {
  Phaser phaser;
  phaser.prepare(kFxRate);
  phaser.setSpeed(1.0f);  // 2 Hz
  phaser.setFeedback(0.0f);
  const int64_t frames = 48000;
  const std::vector<float> in = test::sine(1000.0, kFxRate, frames, 0.5f);
  const std::vector<float> out = processAll(phaser, in);
  // Level and phase of the 1 kHz tone over 2.5 ms windows (2.5 cycles... use 5 cycles).
  const int64_t window = 240;
  std::vector<double> lag;
  for (int64_t at = 2400; at + window <= frames; at += window) {
    EXPECT_NEAR(test::amplitudeAt(out, 0, 1000.0, kFxRate, at, at + window), 0.5, 0.03) << at;
    double re = 0, im = 0;
    for (int64_t i = at; i < at + window; ++i) {
      const double phase = 2 * std::numbers::pi * 1000.0 * i / kFxRate;
      re += out[2 * i] * std::cos(phase);
      im += out[2 * i] * std::sin(phase);
    }
    lag.push_back(std::atan2(re, im));
  }
  // The lag swings: its largest and smallest over a second differ widely, and
  // it returns to itself after one sweep period (24000 frames = 100 windows).
  const auto [least, most] = std::minmax_element(lag.begin(), lag.end());
  EXPECT_GT(*most - *least, 1.0);
  const size_t period = 24000 / window;
  for (size_t i = 0; i + period < lag.size(); ++i) {
    double difference = std::remainder(lag[i + period] - lag[i], 2 * std::numbers::pi);
    ASSERT_NEAR(difference, 0.0, 0.05) << i;
  }
}

TEST(PhaserTest, SpeedZeroIsSilentAndIdle) {
  Phaser phaser;
  phaser.prepare(kFxRate);
  phaser.setFeedback(2.0f);
  EXPECT_EQ(phaser.feedback(), Phaser::kMaxFeedback);
  phaser.setSpeed(0.0f);
  const std::vector<float> out = processAll(phaser, test::sine(300.0, kFxRate, 2048));
  EXPECT_TRUE(test::spikes(out, 0, 0.0f).empty());
  FxSlot slot;
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(kFxPhaser);
  slot.setTarget(0);
  slot.setParam(0.0f);
  EXPECT_TRUE(slot.isIdle());
}

// A tone whose period divides the half window reads the same phase through
// both taps, so the shifted tone is exact. Any other tone slips by the taps'
// phase difference at each crossfade: 440 Hz (8.8 periods in a half window)
// is heard at most one period per sweep cycle away from the exact shift.
TEST(PitchShifterTest, ShiftsASineByTheRatio) {
  const struct {
    double inputHz;
    float pitch;
    double tolerance;  // Hz
  } cases[] = {{450.0, 1.0f, 0.005 * 900},   {450.0, -1.0f, 0.005 * 225},
               {450.0, 0.5f, 0.005 * 636.4}, {440.0, 1.0f, 25.0},
               {440.0, -1.0f, 12.5},         {440.0, 0.5f, 10.4}};
  for (const auto& c : cases) {
    PitchShifter shifter;
    shifter.prepare(kFxRate);
    shifter.setPitch(c.pitch);
    std::vector<float> out = processAll(shifter, test::sine(c.inputHz, kFxRate, 48000, 0.5f));
    out.erase(out.begin(), out.begin() + 2 * 9600);
    const double expected = c.inputHz * std::exp2(c.pitch);
    EXPECT_NEAR(test::measuredFrequency(out), expected, c.tolerance) << c.inputHz << " " << c.pitch;
    EXPECT_NEAR(test::rms(out.data(), static_cast<int32_t>(out.size() / 2)), 0.5 / std::sqrt(2.0),
                0.07)
        << c.pitch << ": the crossfade keeps about the level";
  }
}

// Each tap is faded out where its delay jumps back across the window, so
// the shifted sine never steps further than a sine of its pitch would. (440 Hz:
// a jump of a whole window would land 0.6 of a period away.)
TEST(PitchShifterTest, NoClicksWhereTheTapsJump) {
  for (float pitch : {1.0f, -1.0f, 0.3f}) {
    PitchShifter shifter;
    shifter.prepare(kFxRate);
    shifter.setPitch(pitch);
    const std::vector<float> out = processAll(shifter, test::sine(440.0, kFxRate, 48000, 0.5f));
    const double hz = 440.0 * std::exp2(pitch);
    const double steepest = 0.5 * 2 * std::numbers::pi * hz / kFxRate;
    double worst = 0.0;
    for (size_t i = 2 * 9600; i + 2 < out.size(); i += 2) {
      worst = std::max(worst, static_cast<double>(std::fabs(out[i + 2] - out[i])));
    }
    EXPECT_LT(worst, 1.5 * steepest) << pitch;
  }
}

TEST(PitchShifterTest, DeadZoneIsIdleAndLeavingItClearsTheRing) {
  PitchShifter shifter;
  shifter.prepare(kFxRate);
  shifter.setPitch(0.01f);
  std::vector<float> out = processAll(shifter, test::sine(440.0, kFxRate, 2048));
  EXPECT_TRUE(test::spikes(out, 0, 0.0f).empty());
  FxSlot slot;
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(kFxPitch);
  slot.setTarget(0);
  slot.setParam(0.01f);
  EXPECT_TRUE(slot.isIdle());

  shifter.setPitch(0.5f);
  shifter.process(out.data(), 1024);  // fills the ring with the sine
  shifter.setPitch(0.01f);
  shifter.setPitch(0.5f);
  std::vector<float> silence(2 * 512, 0.0f);
  shifter.process(silence.data(), 512);
  EXPECT_TRUE(test::spikes(silence, 0, 0.0f).empty()) << "the old ring was cleared";
}

std::vector<float> reverbImpulseResponse(double rate, float room, float damping, int64_t frames) {
  Reverb reverb;
  reverb.prepare(rate);
  reverb.setRoomSize(room);
  reverb.setDamping(damping);
  return processAll(reverb, test::impulse(frames, 0, 1.0f, 1.0f));
}

int64_t firstSound(const std::vector<float>& signal, int channel) {
  for (size_t i = 0; i < signal.size() / 2; ++i) {
    if (signal[2 * i + channel] != 0.0f) return static_cast<int64_t>(i);
  }
  return -1;
}

TEST(ReverbTest, FirstReflectionsLandOnTheFirstCombs) {
  const struct {
    double rate;
    int64_t left;
    int64_t right;
  } cases[] = {{44100.0, 1116, 1139}, {48000.0, 1214, 1237}};
  for (const auto& c : cases) {
    const std::vector<float> out = reverbImpulseResponse(c.rate, 0.5f, 0.4f, 4096);
    EXPECT_EQ(firstSound(out, 0), c.left) << c.rate;
    EXPECT_EQ(firstSound(out, 1), c.right) << c.rate;
  }
}

// Schroeder's backward integral of the squared response, in dB, sampled
// every 10 ms.
std::vector<double> energyDecay(const std::vector<float>& response, double rate) {
  std::vector<double> remaining(response.size() / 2 + 1, 0.0);
  for (size_t i = response.size() / 2; i-- > 0;) {
    remaining[i] = remaining[i + 1] + static_cast<double>(response[2 * i]) * response[2 * i];
  }
  std::vector<double> decay;
  const auto step = static_cast<size_t>(0.01 * rate);
  for (size_t i = 0; i + step < remaining.size() && remaining[i] > 0.0; i += step) {
    decay.push_back(10.0 * std::log10(remaining[i] / remaining[0]));
  }
  return decay;
}

// An exponential decay is a straight line in dB: between -5 and -35 dB each
// 10 ms step drops by about the same amount.
TEST(ReverbTest, EnergyFallsSteadilyAndLastsLongerInALargerRoom) {
  double previousSeconds = 0.0;
  for (float room : {0.0f, 0.5f, 1.0f}) {
    const std::vector<float> response = reverbImpulseResponse(kFxRate, room, 0.4f, 8 * 48000);
    const std::vector<double> decay = energyDecay(response, kFxRate);
    std::vector<double> drops;
    size_t thirtyDown = 0;
    for (size_t i = 1; i < decay.size(); ++i) {
      if (decay[i - 1] < -5.0 && decay[i] > -35.0) drops.push_back(decay[i - 1] - decay[i]);
      if (decay[i] < -30.0 && thirtyDown == 0) thirtyDown = i;
    }
    ASSERT_GE(drops.size(), 2u) << room;
    ASSERT_GT(thirtyDown, 0u) << room;
    const double mean = (decay[0] - decay[thirtyDown]) / static_cast<double>(thirtyDown);
    for (double drop : drops) {
      EXPECT_GT(drop, 0.4 * mean) << room;
      EXPECT_LT(drop, 2.5 * mean) << room;
    }
    const double seconds = 0.01 * static_cast<double>(thirtyDown);
    EXPECT_GT(seconds, 1.5 * previousSeconds) << room;
    previousSeconds = seconds;
  }
}

TEST(ReverbTest, MoreDampingLeavesLessTreble) {
  double previous = 1e9;
  for (float damping : {0.0f, 0.5f, 1.0f}) {
    std::vector<float> response = reverbImpulseResponse(kFxRate, 0.7f, damping, 48000);
    // Treble: the response minus its two-frame average, after 0.5 s.
    double treble = 0.0;
    for (size_t i = 24000; i + 1 < response.size() / 2; ++i) {
      const double high = 0.5 * (response[2 * i] - response[2 * i + 2]);
      treble += high * high;
    }
    EXPECT_LT(treble, previous) << damping;
    previous = treble;
  }
}

TEST(ReverbTest, TailLastsThreeSecondsOfSilence) {
  Reverb reverb;
  reverb.prepare(kFxRate);
  std::vector<float> block(2 * kFxBlock, 0.0f);
  block[0] = 1.0f;
  int64_t frame = 0, lastLoud = 0, ended = -1;
  while (ended < 0 && frame < 60 * 48000) {
    reverb.process(block.data(), kFxBlock);
    frame += kFxBlock;
    if (!test::spikes(block, 0, TailWatch::kSilence).empty() ||
        !test::spikes(block, 1, TailWatch::kSilence).empty()) {
      lastLoud = frame;
    }
    std::fill(block.begin(), block.end(), 0.0f);
    if (!reverb.hasTail()) ended = frame;
  }
  ASSERT_GT(ended, 0);
  EXPECT_GE(ended - lastLoud, 3 * 48000);
  EXPECT_LT(ended - lastLoud - kFxBlock, 3 * 48000);
}

TEST(ReverbTest, SettingsAreHeldToTheirRanges) {
  FxSlot slot;
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(kFxReverb);
  slot.setParam(1.5f);
  slot.setResonance(-0.5f);
  EXPECT_EQ(slot.reportedParam(), 1.0f);
  EXPECT_EQ(slot.reportedResonance(), 0.0f);
}

}  // namespace
}  // namespace zel
