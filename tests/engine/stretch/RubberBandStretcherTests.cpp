#include <gtest/gtest.h>

#include <algorithm>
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

// After a reset the first request carries the block, the priming and a lead;
// warm-up blocks ask for their length at the ratio (played through in grains
// on the deck's timeline); afterwards the
// requests follow the ratio, a little lower at first while the lead is
// owed back, until the input held is the priming again.
TEST(RubberBandStretcherTest, RequestsFollowTheWarmUpThenTheRatio) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  constexpr double kRatio = 1.25;
  stretcher.setRatio(kRatio);
  const int32_t first = stretcher.inputFramesFor(kTestBlock);
  EXPECT_GT(first, kTestBlock * kRatio + stretcher.latencyFrames());
  test::SineSource source(440);
  test::StretchRun run;
  run.run(stretcher, source, kRatio, 1);
  EXPECT_TRUE(stretcher.warmingUp());
  int32_t warmBlocks = 1;
  for (; stretcher.warmingUp() && warmBlocks < 20; ++warmBlocks) {
    EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), kTestBlock * kRatio);
    run.run(stretcher, source, kRatio, 1);
  }
  EXPECT_LE(warmBlocks, 4);
  const double owed = run.mostLag;
  run.run(stretcher, source, kRatio, 60);
  const double settled = run.inputFrames - run.inputPlayed;
  EXPECT_LT(settled, owed);
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), 640);
  EXPECT_NEAR(stretcher.buffered(), settled, 1.0);
  EXPECT_EQ(run.quietBlocks, 0);

  stretcher.reset();
  EXPECT_EQ(stretcher.buffered(), 0);
  EXPECT_FALSE(stretcher.warmingUp());
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), first);
}

// The first block after a reset starts with the input itself, at once and at
// full level; the stretched output takes over within a few blocks without a
// gap.
TEST(RubberBandStretcherTest, WarmUpPlaysTheInputThroughThenTheStretchedOutput) {
  for (int32_t block : {128, 512}) {
    SCOPED_TRACE(block);
    RubberBandStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(block, 3, kTestRate));
    stretcher.setRatio(1.06);
    const int32_t need = stretcher.inputFramesFor(block);
    const auto in = sine(need);
    std::vector<float> out(2 * static_cast<size_t>(block));
    stretcher.process(in.data(), need, out.data(), block);
    const auto grain = 2 * RubberBandStretcher::kThroughGrainFrames;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + grain, in.begin()));
    EXPECT_NEAR(test::rms(out.data(), block), kSineRms, 0.15 * kSineRms);
    test::SineSource source(1000);
    test::StretchRun run;
    run.run(stretcher, source, 1.06, 12, block);
    EXPECT_FALSE(stretcher.warmingUp());
    EXPECT_EQ(run.quietBlocks, 0);
  }
}

// While the library catches up after a reset, each block does no more of its
// work bursts than it needs to gain on the input (one at 128 frames near
// ratio 1, as a steady block), so a seek makes no block cost spike; the
// warm-up still ends at every ratio, even on the deck with the longest start
// pad, without taking what is left at once.
TEST(RubberBandStretcherTest, WarmUpSpreadsTheLibraryWorkOverItsBlocks) {
  struct Case {
    int32_t block;
    double ratio;
    int32_t mostBursts;
  } const cases[] = {{128, 1.06, 1}, {128, 0.5, 1},  {128, 2.0, 2},
                     {128, 4.0, 3},  {512, 1.25, 4}, {512, 4.0, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.block << " frames at " << c.ratio);
    RubberBandStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(c.block, 15, kTestRate));
    test::SineSource source(1000);
    test::StretchRun run;
    run.run(stretcher, source, c.ratio, 1, c.block);
    int32_t blocks = 1, most = 0;
    for (; stretcher.warmingUp() && blocks < RubberBandStretcher::kMaxWarmUpBlocks; ++blocks) {
      run.run(stretcher, source, c.ratio, 1, c.block);
      most = std::max(most, stretcher.warmBursts());
    }
    EXPECT_LE(most, c.mostBursts);
    EXPECT_FALSE(stretcher.warmingUp());
    // The library's output flows on from the takeover.
    test::StretchRun after;
    after.run(stretcher, source, c.ratio, 8, c.block);
    EXPECT_EQ(after.quietBlocks, 0);
  }
}

// Sixteen decks started in the same block take their warm-up bursts in turns
// (each deck on average as many as before), so no block carries a burst on
// every deck, and each still hands over to the library's output.
TEST(RubberBandStretcherTest, DecksStartedTogetherTakeTheirWarmUpBurstsInTurns) {
  constexpr int32_t kDecks = 16;
  constexpr int32_t kBlock = 256;
  constexpr double kRatio = 1.06;
  std::vector<RubberBandStretcher> stretchers(kDecks);
  std::vector<test::SineSource> sources(kDecks, test::SineSource(1000));
  std::vector<test::StretchRun> runs(kDecks);
  for (int32_t deck = 0; deck < kDecks; ++deck) {
    ASSERT_TRUE(stretchers[deck].prepare(kBlock, deck, kTestRate));
  }
  int32_t most = 0, total = 0;
  for (int32_t block = 0; block < RubberBandStretcher::kMaxWarmUpBlocks; ++block) {
    int32_t bursts = 0;
    for (int32_t deck = 0; deck < kDecks; ++deck) {
      const bool warming = block == 0 || stretchers[deck].warmingUp();
      runs[deck].run(stretchers[deck], sources[deck], kRatio, 1, kBlock);
      if (warming) bursts += stretchers[deck].warmBursts();
    }
    most = std::max(most, bursts);
    total += bursts;
  }
  // About the average of 1.56 bursts a deck, not the two every deck did at once.
  EXPECT_LE(most, kDecks * 3 / 2 + 1);
  EXPECT_GT(total, 4 * kDecks);
  for (int32_t deck = 0; deck < kDecks; ++deck) {
    SCOPED_TRACE(deck);
    EXPECT_FALSE(stretchers[deck].warmingUp());
    EXPECT_EQ(runs[deck].quietBlocks, 0);
    test::StretchRun after;
    after.run(stretchers[deck], sources[deck], kRatio, 8, kBlock);
    EXPECT_EQ(after.quietBlocks, 0);
  }
}

// Input held in the library stays on pace once warm-up has been paid back:
// the carry rounds each block's request and never lets the difference grow.
TEST(RubberBandStretcherTest, CarryKeepsTheInputOnPace) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  constexpr double kRatio = 1.0 / 0.943;
  test::SineSource source(440);
  test::StretchRun run;
  run.run(stretcher, source, kRatio, 40);
  run.leastLag = 1e300;
  run.mostLag = -1e300;
  run.run(stretcher, source, kRatio, 300);
  EXPECT_LE(run.mostLag - run.leastLag, 1.0);
  EXPECT_NEAR(stretcher.buffered(), run.mostLag, 1.0);
}

TEST(RubberBandStretcherTest, TooLittleInputToPrimeGivesSilenceUntilEnoughComes) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  const int32_t need = stretcher.inputFramesFor(kTestBlock);
  const auto in = sine(need);
  std::vector<float> out(2 * kTestBlock, 1.0f);

  stretcher.process(in.data(), kTestBlock, out.data(), kTestBlock);
  EXPECT_EQ(test::rms(out.data(), kTestBlock), 0.0);
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), need);  // still unprimed

  stretcher.process(in.data(), need, out.data(), kTestBlock);
  // Output starts at once and at full level, not with the library's start-up.
  EXPECT_GT(std::fabs(out[0]) + std::fabs(out[2]), 0.0f);
  EXPECT_NEAR(test::rms(out.data(), kTestBlock), kSineRms, 0.15 * kSineRms);
}

// Decks' work bursts fall at offsets spread over the burst interval, evenly
// for any run of decks from the first: 2, 4, 8 or 16 of them.
TEST(RubberBandStretcherTest, DecksStaggerTheirBursts) {
  std::vector<int32_t> offsets;
  for (int32_t deck = 0; deck < 16; ++deck) {
    RubberBandStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(kTestBlock, deck, kTestRate));
    offsets.push_back(stretcher.staggerFrames());
  }
  for (size_t run : {2u, 4u, 8u, 16u}) {
    std::vector<int32_t> first(offsets.begin(), offsets.begin() + static_cast<ptrdiff_t>(run));
    std::sort(first.begin(), first.end());
    for (size_t i = 0; i < run; ++i) {
      EXPECT_EQ(first[i], static_cast<int32_t>(i * RubberBandStretcher::kBurstFrames / run))
          << run << " decks";
    }
  }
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
    // Warm-up too plays on the timeline the ratio sets.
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
