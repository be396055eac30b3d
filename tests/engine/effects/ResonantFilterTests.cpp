/*
 * Measures the filter's gain with sines and compares it in decibels with a closed-form two-pole
 * response. Each table row gives knob settings plus the cutoff and Q they should produce.
 * measuredGain runs a sine through the filter and reads its settled level, while analyticGain
 * computes what that level should be. The same table drives ResonantFilter directly and then the
 * filter type of FxSlot, so both paths are held to one curve. The remaining tests cover the
 * resonance peak, the bypass near the knob's centre and the clamping of settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "engine/effects/EffectSignals.h"
#include "engine/effects/FxSlot.h"
#include "engine/effects/ResonantFilter.h"

namespace zel {
namespace {

using test::amplitudeAt;
using test::decibels;

// The trapezoidal state-variable filter is the analog two-pole prototype
// seen through the bilinear transform prewarped at the cutoff.
double analyticGain(double cutoff, double q, double hz, double rate, bool lowPass) {
  // Frequency relative to the cutoff after the bilinear warp. At hz == cutoff w is 1, so s * s is
  // -1 and cancels the +1; the denominator is then j / q and the gain equals q for both outputs:
  // 0.707 gives -3 dB, 4 gives +12 dB.
  const double w =
      std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * cutoff / rate);
  const std::complex<double> s(0.0, w);
  const std::complex<double> denominator = s * s + s / q + 1.0;
  return std::abs((lowPass ? std::complex<double>(1.0) : s * s) / denominator);
}

struct ResponseCase {
  const char* name;
  float amount;
  float resonance;
  double hz;
  double rate;
  double cutoff;  // what the knob should give
  double q;
};

// Cutoffs move geometrically over a span of 600: 30 * 600^0.25 is 148.48 Hz a quarter right, and
// half left is sqrt(30 * 18000) = 734.85 Hz. Q is 0.707 + 3.293 * resonance squared, so half
// resonance gives about 1.53 and full gives 4. The 32 kHz row is limited to 0.45 of the rate,
// 14400 Hz.
const ResponseCase kResponses[] = {
    {"full left is a 30 Hz low-pass, -3 dB there", -1.0f, 0.0f, 30.0, 48000.0, 30.0, 0.707},
    {"full left stops 1 kHz", -1.0f, 0.0f, 1000.0, 48000.0, 30.0, 0.707},
    {"full left with resonance peaks at the cutoff", -1.0f, 1.0f, 30.0, 48000.0, 30.0, 4.0},
    {"half left passes low notes", -0.5f, 0.0f, 200.0, 48000.0, 734.85, 0.707},
    {"half left, half resonance", -0.5f, 0.5f, 734.85, 48000.0, 734.85, 0.707 + 3.293 * 0.25},
    {"full right is an 18 kHz high-pass", 1.0f, 0.0f, 18000.0, 48000.0, 18000.0, 0.707},
    {"full right stops 2 kHz", 1.0f, 0.0f, 2000.0, 48000.0, 18000.0, 0.707},
    {"full right with resonance is about +12 dB", 1.0f, 1.0f, 18000.0, 48000.0, 18000.0, 4.0},
    {"full right at 32 kHz is held at 14.4 kHz", 1.0f, 0.0f, 14400.0, 32000.0, 14400.0, 0.707},
    {"a quarter right", 0.25f, 0.0f, 100.0, 44100.0, 148.48, 0.707},
};

// Runs a sine through `process` and reads its level back once settled.
template <typename Process>
double measuredGain(double hz, double rate, Process process) {
  // Half a second, or eight periods for tones below 16 Hz. Only the second half is measured, so
  // the filter's start-up transient stays out of the level.
  const auto frames = static_cast<int64_t>(std::max(rate * 0.5, 8 * rate / hz));
  std::vector<float> signal = test::runBlocks(test::sine(hz, rate, frames, 0.5f), process);
  const int64_t settled = frames / 2;
  return amplitudeAt(signal, 0, hz, rate, settled, frames) / 0.5;
}

TEST(ResonantFilterTest, DeckFilterFollowsTheAnalyticResponse) {
  for (const ResponseCase& c : kResponses) {
    ResonantFilter filter;
    filter.setSampleRate(c.rate);
    filter.setAmount(c.amount);
    filter.setResonance(c.resonance);
    const double gain = measuredGain(c.hz, c.rate, [&](float* b, int32_t n) { filter.run(b, n); });
    const double expected = analyticGain(c.cutoff, c.q, c.hz, c.rate, c.amount < 0);
    EXPECT_NEAR(decibels(gain), decibels(expected), 0.5) << c.name;
  }
}

TEST(ResonantFilterTest, FilterTypeOfTheUnitFollowsTheSameResponse) {
  for (const ResponseCase& c : kResponses) {
    FxSlot slot;
    slot.prepare(test::kFxBlock, c.rate);
    slot.setType(kFxFilter);
    slot.setTarget(0);
    slot.setParam(c.amount);
    slot.setResonance(c.resonance);
    const double gain = measuredGain(c.hz, c.rate, [&](float* b, int32_t n) {
      // The slot is told the block length before it processes that block, in the order the unit's
      // other tests also use.
      slot.beginSlice(n);
      slot.insert(b, n);
    });
    const double expected = analyticGain(c.cutoff, c.q, c.hz, c.rate, c.amount < 0);
    EXPECT_NEAR(decibels(gain), decibels(expected), 0.5) << c.name;
  }
}

TEST(ResonantFilterTest, ResonanceGivesAboutTwelveDecibelsAtTheCutoff) {
  for (float amount : {-1.0f, 1.0f}) {
    ResonantFilter filter;
    filter.setSampleRate(48000.0);
    filter.setAmount(amount);
    filter.setResonance(1.0f);
    const double hz = amount < 0 ? 30.0 : 18000.0;
    const double gain = measuredGain(hz, 48000.0, [&](float* b, int32_t n) { filter.run(b, n); });
    EXPECT_NEAR(decibels(gain), 12.0, 0.5) << amount;
  }
}

// The run at -0.8 exists to leave non-zero state behind; without it the state check below would
// pass on a filter that never clears anything. Only the first amount in the loop meets that dirty
// state, the later ones start from zeros.
TEST(ResonantFilterTest, NearTheCentreTheSignalPassesBitExactAndTheStateIsForgotten) {
  ResonantFilter filter;
  filter.setSampleRate(48000.0);
  filter.setAmount(-0.8f);
  std::vector<float> signal = test::sine(440.0, 48000.0, 1024);
  std::vector<float> copy = signal;
  filter.run(copy.data(), 1024);
  EXPECT_NE(filter.state, (std::array<float, 4>{}));

  for (float amount : {0.01f, -0.01f, 0.0f, 0.0199f}) {
    filter.setAmount(amount);
    copy = signal;
    filter.run(copy.data(), 1024);
    EXPECT_EQ(copy, signal) << amount;
    EXPECT_EQ(filter.state, (std::array<float, 4>{})) << amount;
  }
}

TEST(ResonantFilterTest, KnobAndRateAreHeldToTheirRanges) {
  ResonantFilter filter;
  filter.setSampleRate(-5.0);
  EXPECT_EQ(filter.sampleRate, 48000.0);
  // One value goes to both setters because their ranges differ: amount is held to -1..1 and
  // resonance to 0..1, so -0.3 stays as an amount but becomes 0 as a resonance. Infinities land on
  // the nearest end.
  const struct {
    float value;
    float amount;
    float resonance;
  } cases[] = {
      {2.0f, 1.0f, 1.0f}, {-INFINITY, -1.0f, 0.0f}, {INFINITY, 1.0f, 1.0f}, {-0.3f, -0.3f, 0.0f}};
  for (const auto& c : cases) {
    filter.setAmount(c.value);
    filter.setResonance(c.value);
    EXPECT_EQ(filter.amount, c.amount) << c.value;
    EXPECT_EQ(filter.resonance, c.resonance) << c.value;
  }
}

}  // namespace
}  // namespace zel
