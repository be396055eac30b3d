/*
 * Checks the summing bus with its master gain, limiter and peak reading. After one prepareBus(), a
 * slice goes through clearBus(), accumulate() for each deck and renderMaster(), in that order.
 * Gain and limiter state carry over from slice to slice, so the tests use the number of rendered
 * slices as their clock. The expected values follow from exponential smoothing towards a target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/mix/MixingBus.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 480;  // 10 ms

class MixingBusTest : public testing::Test {
 protected:
  // Also brings the gain from its initial 0 to 1; without this call the master would stay silent.
  void SetUp() override { bus.prepareBus(kSlice, kRate); }

  // Renders `slices` slices of a sine of the given amplitude into the master.
  std::vector<float> renderSine(int slices, float amplitude) {
    // Each slice overwrites this buffer, so the caller gets the last slice alone.
    std::vector<float> out(2 * kSlice);
    for (int s = 0; s < slices; ++s, ++slice_) {
      std::vector<float> in(2 * kSlice);
      for (int i = 0; i < kSlice; ++i) {
        // The phase runs on from slice_ and not from s, so the sine has no jump between slices or
        // calls. Slice 3 starts at 1440 / 48000 = 0.03 s.
        const double t = (slice_ * kSlice + i) / kRate;
        in[2 * i] = in[2 * i + 1] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * t));
      }
      bus.clearBus(kSlice);
      bus.accumulate(in.data(), kSlice, 1.0f, 0.0f);
      bus.renderMaster(out.data(), nullptr, kSlice);
    }
    return out;
  }

  MixingBus bus;
  // Slices rendered so far in this test, over all renderSine() calls.
  int slice_ = 0;
};

TEST_F(MixingBusTest, LimiterHoldsALoudSineUnderFullScaleAndRecovers) {
  // Renders one slice per call so that each can be checked, including the first, where the limiter
  // has not settled yet.
  for (int s = 0; s < 10; ++s) {
    const std::vector<float> out = renderSine(1, 2.0f);
    for (float sample : out) ASSERT_LE(std::fabs(sample), 1.0f);
  }
  // The ceiling 0.891 divided by the sine's amplitude 2.0 gives 0.4455.
  EXPECT_NEAR(bus.limiterGain(), 0.891f / 2.0f, 0.025f) << "settles near 0.4455";
  EXPECT_NEAR(bus.peak(), 2.0f, 0.01f) << "the peak is taken before the limiter";

  renderSine(12, 0.0f);  // 120 ms of silence: one release time constant
  // The distance to 1 shrinks by a factor of e per 120 ms: 0.5545 * 0.368 = 0.204 is left, so the
  // gain is about 0.796.
  EXPECT_NEAR(bus.limiterGain(), 1.0f - (1.0f - 0.4455f) * std::exp(-1.0f), 0.01f);
  // Another 1.2 s, ten time constants, leaves about 0.00001, well inside the tolerance.
  renderSine(120, 0.0f);
  EXPECT_NEAR(bus.limiterGain(), 1.0f, 1e-4f);
  EXPECT_EQ(bus.peak(), 0.0f);
}

TEST_F(MixingBusTest, MasterGainRampsOverTenMilliseconds) {
  bus.setTargetGain(0.5);
  renderSine(5, 0.1f);  // 50 ms
  // After five time constants of 10 ms, 0.5 * exp(-5) = 0.0034 is left: inside the tolerance, but
  // not yet equal.
  EXPECT_NEAR(bus.gain(), 0.5f, 0.005f);
  EXPECT_NE(bus.gain(), 0.5f);
  renderSine(9, 0.1f);  // 140 ms
  EXPECT_EQ(bus.gain(), 0.5f) << "snapped exactly";
}

TEST_F(MixingBusTest, MasterGainIgnoresValuesAFloatCannotHold) {
  // A value that differs from the default gain, so a reset in place of an ignored call would show.
  bus.setTargetGain(0.25);
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  for (double value : bad) {
    bus.setTargetGain(value);
    EXPECT_EQ(bus.targetGain(), 0.25f) << value;
    for (float sample : renderSine(2, 0.5f)) ASSERT_TRUE(std::isfinite(sample)) << value;
  }
  // A refused value does not block the next valid one.
  bus.setTargetGain(3.0);
  EXPECT_EQ(bus.targetGain(), 3.0f);
}

TEST_F(MixingBusTest, MasterGainIsHeldToItsControlsRange) {
  const struct {
    double value;
    float target;
  } cases[] = {{99.0, MixingBus::kMaxGain},
               {1e30, MixingBus::kMaxGain},
               {-2.0, 0.0f},
               {-0.0, 0.0f},
               {1.5, 1.5f}};
  for (const auto& c : cases) {
    bus.setTargetGain(c.value);
    EXPECT_EQ(bus.targetGain(), c.target) << c.value;
    EXPECT_FALSE(std::signbit(bus.targetGain())) << c.value;
  }
}

TEST_F(MixingBusTest, SilentMasterGainReadsNoPeak) {
  bus.setTargetGain(0.0);
  renderSine(20, 0.8f);
  EXPECT_EQ(bus.gain(), 0.0f);
  EXPECT_EQ(bus.peak(), 0.0f);
}

TEST_F(MixingBusTest, AccumulatesDecksIntoMasterAndCue) {
  const std::vector<float> a(2 * kSlice, 0.25f);
  const std::vector<float> b(2 * kSlice, 0.125f);
  bus.clearBus(kSlice);
  bus.accumulate(a.data(), kSlice, 1.0f, 1.0f);
  bus.accumulate(b.data(), kSlice, 2.0f, 0.0f);
  EXPECT_EQ(bus.master()[0], 0.5f);
  EXPECT_EQ(bus.cue()[2 * kSlice - 1], 0.25f);
  std::vector<float> out(2 * kSlice);
  std::vector<float> cue(2 * kSlice, 9.0f);
  bus.renderMaster(out.data(), cue.data(), kSlice);
  EXPECT_EQ(out[7], 0.5f);
  EXPECT_EQ(cue[7], 0.25f);
  bus.clearBus(kSlice);
  EXPECT_EQ(bus.master()[5], 0.0f);
  EXPECT_EQ(bus.cue()[5], 0.0f);
}

TEST(MixingBusPrepareTest, DefaultsAndZeroRate) {
  MixingBus bus;
  EXPECT_EQ(bus.gain(), 0.0f);
  EXPECT_EQ(bus.targetGain(), 0.0f);
  EXPECT_EQ(bus.limiterGain(), 1.0f);

  bus.prepareBus(4, 0.0);  // coefficients 0: gain and limiter jump at once
  EXPECT_EQ(bus.gain(), 1.0f);
  bus.setTargetGain(0.5);
  const std::vector<float> loud = {4.0f, -4.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  bus.clearBus(4);
  bus.accumulate(loud.data(), 4, 1.0f, 0.0f);
  std::vector<float> out(8);
  bus.renderMaster(out.data(), nullptr, 4);
  EXPECT_EQ(bus.gain(), 0.5f);
  EXPECT_FLOAT_EQ(out[0], 0.891f);
  EXPECT_FLOAT_EQ(out[1], -0.891f);
  EXPECT_FLOAT_EQ(out[2], 0.05f) << "the limiter lets go at once too";
  bus.renderMaster(out.data(), nullptr, 100);  // longer than the slice: cut
}

TEST_F(MixingBusTest, MasterStageAllocatesNothing) {
  std::vector<float> in(2 * kSlice, 0.3f);
  std::vector<float> out(2 * kSlice);
  test::AllocationCounter counter;
  for (int s = 0; s < 4; ++s) {
    bus.clearBus(kSlice);
    bus.accumulate(in.data(), kSlice, 1.0f, 1.0f);
    bus.setTargetGain(0.7);
    bus.renderMaster(out.data(), out.data(), kSlice);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
