#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "StretchTestSignals.h"
#include "engine/deck/Deck.h"
#include "engine/stretch/RubberBandStretcher.h"

namespace zel {
namespace {

using test::kTestBlock;
using test::kTestRate;

constexpr double kSineRms = 0.5 / std::numbers::sqrt2;

std::vector<float> sine(int32_t frames) {
  std::vector<float> out(2 * static_cast<size_t>(frames));
  test::SineSource(1000).read(out.data(), frames);
  return out;
}

TEST(RubberBandStretcherTest, FirstRequestAfterAResetAddsThePriming) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  stretcher.setRatio(1.25);
  const int32_t priming = stretcher.inputFramesFor(1024) - 1280;
  EXPECT_EQ(stretcher.inputFramesFor(512), 640 + priming);
  EXPECT_GT(priming, 0);
  EXPECT_LE(priming, 1.25 * stretcher.latencyFrames());

  // Primed at ratio 1 with exactly what it asked leaves no carry.
  stretcher.setRatio(1.0);
  const int32_t need = stretcher.inputFramesFor(kTestBlock);
  const auto in = sine(need);
  std::vector<float> out(2 * kTestBlock);
  stretcher.process(in.data(), need, out.data(), kTestBlock);
  stretcher.setRatio(1.25);
  EXPECT_EQ(stretcher.inputFramesFor(512), 640);

  stretcher.reset();
  EXPECT_EQ(stretcher.buffered(), 0);
  EXPECT_EQ(stretcher.inputFramesFor(512), 640 + priming);
}

// The input handed in stays exactly the priming ahead of output × ratio: the
// carry rounds each block's request and never lets the difference grow.
TEST(RubberBandStretcherTest, CarryKeepsTheInputOnPace) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  constexpr double kRatio = 1.0 / 0.943;
  stretcher.setRatio(kRatio);
  const int32_t priming = stretcher.inputFramesFor(kTestBlock) - 543;
  test::SineSource source(440);
  test::StretchRun run;
  run.run(stretcher, source, kRatio, 300);
  EXPECT_GE(run.leastLag, priming - 0.5);
  EXPECT_LE(run.mostLag, priming + 0.5);
  EXPECT_NEAR(stretcher.buffered(), run.mostLag, 1.0);
}

TEST(RubberBandStretcherTest, TooLittleInputToPrimeGivesSilenceUntilEnoughComes) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  const int32_t need = stretcher.inputFramesFor(kTestBlock);
  const auto in = sine(need);
  std::vector<float> out(2 * kTestBlock, 1.0f);

  stretcher.process(in.data(), need - kTestBlock - 1, out.data(), kTestBlock);
  EXPECT_EQ(test::rms(out.data(), kTestBlock), 0.0);
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), need);  // still unprimed

  stretcher.process(in.data(), need, out.data(), kTestBlock);
  // Output starts at once and at full level, not with the library's start-up.
  EXPECT_GT(std::fabs(out[0]) + std::fabs(out[2]), 0.0f);
  EXPECT_NEAR(test::rms(out.data(), kTestBlock), kSineRms, 0.15 * kSineRms);
}

// A tone that starts after silence is heard where the ratio puts it, so the
// start delay was dropped and the deck's position stays true.
TEST(RubberBandStretcherTest, OnsetLandsWhereTheRatioPutsIt) {
  constexpr int32_t kOnset = 6000;
  struct Case {
    double ratio;
    double tolerance;  // output frames; a window smears an onset
  } const cases[] = {{1.0, 16}, {2.0, 400}, {0.5, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    RubberBandStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
    std::vector<float> heard, in, out(2 * kTestBlock);
    int64_t position = 0;
    for (int block = 0; block < 40; ++block) {
      stretcher.setRatio(c.ratio);
      const int32_t need = stretcher.inputFramesFor(kTestBlock);
      in.assign(2 * static_cast<size_t>(need), 0.0f);
      for (int32_t i = 0; i < need; ++i, ++position) {
        if (position < kOnset) continue;
        const double t = double(position - kOnset) / kTestRate;
        in[2 * i] = in[2 * i + 1] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * t));
      }
      stretcher.process(in.data(), need, out.data(), kTestBlock);
      heard.insert(heard.end(), out.begin(), out.end());
    }
    size_t onset = 0;
    while (onset < heard.size() / 2 && std::fabs(heard[2 * onset]) < 0.25f) ++onset;
    EXPECT_NEAR(double(onset), kOnset / c.ratio, c.tolerance);
  }
}

TEST(RubberBandStretcherTest, UnsupportedRateFailsPrepareAndStaysSilent) {
  RubberBandStretcher stretcher;
  EXPECT_FALSE(stretcher.prepare(kTestBlock, 0, 1000));
  EXPECT_EQ(stretcher.inputFramesFor(300), 300);
  EXPECT_EQ(stretcher.latencyFrames(), 0);
  const auto in = sine(300);
  std::vector<float> out(2 * 300, 1.0f);
  stretcher.process(in.data(), 300, out.data(), 300);
  EXPECT_EQ(test::rms(out.data(), 300), 0.0);

  EXPECT_TRUE(stretcher.prepare(kTestBlock, 0, 0));  // no rate means 48000
  EXPECT_GT(stretcher.latencyFrames(), 0);
  EXPECT_STREQ(stretcher.name(), "rubberband");
}

TEST(RubberBandStretcherTest, DeckFallsBackToWsolaWhenTheLibraryCannotBePrepared) {
  struct Case {
    double sampleRate;
    const char* name;
  } const cases[] = {{kTestRate, "rubberband"}, {1000, "wsola"}};
  for (const auto& c : cases) {
    Deck deck;
    deck.prepare(kTestBlock, 2, c.sampleRate);
    ASSERT_NE(deck.stretcher(), nullptr);
    EXPECT_STREQ(deck.stretcher()->name(), c.name);
  }
}

}  // namespace
}  // namespace zel
