// Roll, Helix, the trans gate and the sweep tones measured from their output:
// the frame-index source shows every captured and replayed frame, a constant
// input shows the gate's gain, zero crossings show the sweep's frequency.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/effects/EffectSignals.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/Roll.h"

namespace zel {
namespace {

using test::kFxBlock;
using test::kFxRate;

constexpr float kQuarterBeatKnob = 2.0f / 6.0f;
constexpr float kOneBeatKnob = 4.0f / 6.0f;
constexpr float kFourBeatsKnob = 1.0f;

// The unit on deck 0 as an insert at mix 1 (in place), switched on at `onAt`
// frames into the signal.
std::vector<float> switchedOnAt(FxSlot& slot, std::vector<float> signal, int64_t onAt) {
  const auto frames = static_cast<int64_t>(signal.size() / 2);
  for (int64_t at = 0; at < frames; at += kFxBlock) {
    if (at == onAt) slot.setTarget(0);
    const auto n = static_cast<int32_t>(std::min<int64_t>(kFxBlock, frames - at));
    slot.beginSlice(n);
    slot.insert(signal.data() + 2 * at, n);
  }
  return signal;
}

FxSlot makeSlot(uint8_t type, float knob, double bpm = 120.0) {
  FxSlot slot;
  slot.prepare(kFxBlock, kFxRate);
  slot.setType(type);
  slot.setParam(knob);
  slot.setTempo(bpm);
  return slot;
}

TEST(RollTest, CapturesAQuarterBeatThenRepeatsItExactly) {
  const int64_t onAt = 10 * kFxBlock;
  FxSlot slot = makeSlot(kFxRoll, kQuarterBeatKnob);
  const std::vector<float> out = switchedOnAt(slot, test::frameIndexSignal(48000), onAt);
  for (int64_t i = 0; i < 48000; ++i) {
    const float expected =
        i < onAt + 6000 ? static_cast<float>(i) : static_cast<float>(onAt + (i - onAt) % 6000);
    ASSERT_EQ(out[2 * i], expected) << i;
    ASSERT_EQ(out[2 * i + 1], expected) << i;
  }
}

TEST(RollTest, LoopLengthFollowsBeatsAndTempoDownToSixteenFrames) {
  const struct {
    double rate;
    double beats;
    double bpm;
    int64_t loop;
  } cases[] = {{48000.0, 0.0625, 400.0, 450},
               {1000.0, 0.0625, 400.0, 16},
               {48000.0, 4.0, 30.0, 288002},
               {44100.0, 1.0, 128.0, 20671}};
  for (const auto& c : cases) {
    Roll roll;
    roll.prepare(c.rate);
    roll.setBeats(c.beats);
    roll.setTempo(c.bpm);
    const int64_t frames = 2 * c.loop + 100;
    const std::vector<float> out = test::runBlocks(
        test::frameIndexSignal(frames), [&](float* b, int32_t n) { roll.process(b, n); });
    for (int64_t i = c.loop; i < frames; ++i) {
      ASSERT_EQ(out[2 * i], static_cast<float>(i % c.loop)) << c.rate << " " << c.bpm << " " << i;
    }
  }
}

TEST(RollTest, SwitchingOffAndOnCapturesANewSlice) {
  FxSlot slot = makeSlot(kFxRoll, kQuarterBeatKnob);
  std::vector<float> signal = test::frameIndexSignal(40000);
  slot.setTarget(0);
  for (int64_t at = 0; at < 40000; at += 500) {
    if (at == 20000) slot.setTarget(FxSlot::kOff);  // off for one block
    if (at == 20500) slot.setTarget(0);
    slot.beginSlice(500);
    slot.insert(signal.data() + 2 * at, 500);
  }
  EXPECT_EQ(signal[2 * 19999], static_cast<float>(19999 % 6000));
  EXPECT_EQ(signal[2 * 20500], 20500.0f) << "passes the new slice through";
  EXPECT_EQ(signal[2 * 26600], 20600.0f) << "and loops it";
}

TEST(RollTest, HelixSpeedsUpToFourTimesInAboutEightPointSevenSeconds) {
  FxSlot slot = makeSlot(kFxHelix, kFourBeatsKnob, 60.0);  // a 4 s loop
  slot.setTarget(0);
  const int64_t loop = 192000;
  const int64_t frames = loop + 9 * 48000;
  const std::vector<float> out =
      test::runBlocks(test::frameIndexSignal(frames), [&](float* b, int32_t n) {
        slot.beginSlice(n);
        slot.insert(b, n);
      });
  // Replayed frame indices rise at the read speed; spans across the wrap fall.
  constexpr int64_t kSpan = 64;
  int64_t topAt = -1;
  for (int64_t i = loop; i + kSpan < frames && topAt < 0; i += kSpan) {
    const double speed = (out[2 * (i + kSpan)] - out[2 * i]) / kSpan;
    if (speed >= 3.99) topAt = i;
  }
  ASSERT_GT(topAt, 0);
  // Speed grows by 2^(1 / 96000) - 1 per frame: 3.99 after 414,100 frames.
  EXPECT_NEAR(static_cast<double>(topAt - loop) / kFxRate, 8.63, 0.05);
}

TEST(GateTest, OpensForTheDutyOfEachBeatWithEdgesOfAFewMilliseconds) {
  // At one beat of 120 BPM a 4 ms edge is 192 frames, whatever the duty.
  constexpr double kEdge = 192.0;
  for (float duty : {0.5f, 0.05f, 0.95f}) {
    const double open = 24000.0 * duty;  // frames of each period before it shuts
    FxSlot slot = makeSlot(kFxTrans, kOneBeatKnob);
    slot.setResonance(duty);
    EXPECT_FLOAT_EQ(slot.reportedResonance(), duty);
    const std::vector<float> out = switchedOnAt(slot, std::vector<float>(2 * 3 * 24000, 1.0f), 0);
    int64_t fullyOpen = 0;
    for (int64_t i = 24000; i < 3 * 24000; ++i) {
      const double f = static_cast<double>(i % 24000);
      double expected = 1.0;
      if (f >= open) {
        expected = 0.0;
      } else if (f < kEdge) {
        const double h = f / kEdge;
        expected = h * h * (3 - 2 * h);
      } else if (f > open - kEdge) {
        const double h = (open - f) / kEdge;
        expected = h * h * (3 - 2 * h);
      }
      ASSERT_NEAR(out[2 * i], expected, 1e-4) << duty << " at " << i;
      ASSERT_EQ(out[2 * i], out[2 * i + 1]);
      if (out[2 * i] == 1.0f) ++fullyOpen;
    }
    EXPECT_NEAR(static_cast<double>(fullyOpen) / (2 * 24000), duty - 2 * kEdge / 24000, 1e-3)
        << "fully open for all the duty but its two edges";
  }
}

// On a short period the edges shrink with the open part, so a short duty
// still opens fully and closes fully.
TEST(GateTest, ShortPeriodsKeepWholeEdgesInsideTheOpenPart) {
  for (float duty : {0.05f, 0.5f}) {
    FxSlot slot = makeSlot(kFxTrans, 0.0f, 400.0);  // a sixteenth at 400 BPM: 450 frames
    slot.setResonance(duty);
    const std::vector<float> out = switchedOnAt(slot, std::vector<float>(2 * 9000, 1.0f), 0);
    float highest = 0.0f, lowest = 1.0f;
    for (int64_t i = 1000; i < 9000; ++i) {
      highest = std::max(highest, out[2 * i]);
      lowest = std::min(lowest, out[2 * i]);
    }
    EXPECT_EQ(lowest, 0.0f) << duty;
    EXPECT_GT(highest, 0.9f) << duty;
  }
}

// Frequency of the left channel from the rising zero crossings in a window.
double frequencyAround(const std::vector<float>& signal, int64_t from, int64_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (int64_t i = from + 1; i < to; ++i) {
    const float a = signal[2 * (i - 1)], b = signal[2 * i];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * kFxRate / (last - first);
}

TEST(SweepToneTest, SweepsFortyHertzToTwoKilohertzOverFourBeats) {
  const struct {
    uint8_t type;
    double at;  // seconds into the 2 s sweep
    double hz;
  } cases[] = {{kFxMobiusSaw, 0.25, 40.0 * std::pow(50.0, 0.125)},
               {kFxMobiusSaw, 1.0, 40.0 * std::pow(50.0, 0.5)},
               {kFxMobiusSaw, 1.9, 40.0 * std::pow(50.0, 0.95)},
               {kFxMobiusTri, 0.5, 40.0 * std::pow(50.0, 0.5)},
               {kFxMobiusTri, 0.9, 40.0 * std::pow(50.0, 0.9)},
               {kFxMobiusTri, 1.5, 40.0 * std::pow(50.0, 0.5)}};
  for (const auto& c : cases) {
    FxSlot slot = makeSlot(c.type, kFourBeatsKnob);
    const std::vector<float> out = switchedOnAt(slot, std::vector<float>(2 * 96000, 0.0f), 0);
    const auto centre = static_cast<int64_t>(c.at * kFxRate);
    const double measured = frequencyAround(out, centre - 1200, centre + 1200);
    EXPECT_NEAR(measured, c.hz, 0.05 * c.hz) << int(c.type) << " at " << c.at;
    float peak = 0.0f;
    for (int64_t i = centre - 1200; i < centre + 1200; ++i) peak = std::max(peak, out[2 * i]);
    EXPECT_NEAR(peak, 0.22f, 0.005f);
  }
}

TEST(SweepToneTest, ToneIsAddedToTheDryAtTheMix) {
  FxSlot slot = makeSlot(kFxMobiusSaw, kFourBeatsKnob);
  slot.setMix(0.5f);
  const std::vector<float> out = switchedOnAt(slot, std::vector<float>(2 * 4800, 0.25f), 0);
  float least = 1.0f, most = -1.0f;
  for (float v : out) {
    least = std::min(least, v);
    most = std::max(most, v);
  }
  EXPECT_NEAR(least, 0.25f - 0.11f, 0.002f);
  EXPECT_NEAR(most, 0.25f + 0.11f, 0.002f);
}

}  // namespace
}  // namespace zel
