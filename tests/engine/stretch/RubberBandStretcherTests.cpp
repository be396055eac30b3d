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

// After a reset the stretcher asks for its pre-roll, then for the block and
// the whole look-ahead; once that is paid back the requests follow the
// ratio, holding the input steady.
TEST(RubberBandStretcherTest, RequestsCarryTheLookAheadThenFollowTheRatio) {
  RubberBandStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  constexpr double kRatio = 1.25;
  stretcher.setRatio(kRatio);
  EXPECT_GT(stretcher.preRollFrames(), 0);
  const int32_t first = stretcher.inputFramesFor(kTestBlock);
  EXPECT_GT(first, kTestBlock * kRatio + stretcher.latencyFrames());
  test::SineSource source(440);
  test::StretchRun run;
  run.run(stretcher, source, kRatio, 1);
  EXPECT_EQ(stretcher.preRollFrames(), 0);
  EXPECT_GT(stretcher.buffered(), stretcher.latencyFrames());
  run.run(stretcher, source, kRatio, 30);
  const double held = stretcher.buffered();
  run.run(stretcher, source, kRatio, 30);
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), 640);
  EXPECT_NEAR(stretcher.buffered(), held, 1.0);
  EXPECT_EQ(run.quietBlocks, 0);

  stretcher.reset();
  EXPECT_EQ(stretcher.buffered(), 0);
  EXPECT_GT(stretcher.preRollFrames(), 0);
  EXPECT_EQ(stretcher.inputFramesFor(kTestBlock), first);
}

// Frequency of a window of the left channel in cents off `hz`.
double centsOff(const std::vector<float>& interleaved, size_t fromFrame, size_t frames, double hz) {
  const auto from = interleaved.begin() + 2 * static_cast<ptrdiff_t>(fromFrame);
  const std::vector<float> window(from, from + 2 * static_cast<ptrdiff_t>(frames));
  return 1200.0 * std::log2(test::measuredFrequency(window) / hz);
}

// Started on the audio before the position, the stretcher's first output is
// already the steady stretched signal: the pitch read (a key shift reads the
// source faster or slower and stretches it back to tempo), at full level,
// without a step, at tempos up and down and with key shifts.
TEST(RubberBandStretcherTest, FirstOutputAfterPreRollIsTheSteadyStretchedSignal) {
  struct Case {
    double ratio;
    double hz;
  } const cases[] = {{1.08, 440},
                     {1.08 / std::exp2(3.0 / 12), 440 * std::exp2(3.0 / 12)},
                     {1.08 / std::exp2(-3.0 / 12), 440 * std::exp2(-3.0 / 12)},
                     {1.25, 1000},
                     {0.92, 440}};
  for (const auto& c : cases) {
    for (int32_t block : {128, 256}) {
      SCOPED_TRACE(testing::Message() << c.ratio << " at " << block << " frames");
      RubberBandStretcher stretcher;
      ASSERT_TRUE(stretcher.prepare(block, 5, kTestRate));
      test::SineSource source(c.hz);
      test::StretchRun run;
      run.run(stretcher, source, c.ratio, 4096 / block, block);
      EXPECT_NEAR(test::rms(run.output.data(), block), kSineRms, 0.11 * kSineRms);
      for (size_t from = 0; from + 512 <= 4096; from += 256) {
        EXPECT_NEAR(centsOff(run.output, from, 512, c.hz), 0.0, 10.0) << "from frame " << from;
      }
      float step = 0.0f;
      for (size_t i = 2; i < run.output.size(); i += 2) {
        step = std::max(step, std::fabs(run.output[i] - run.output[i - 2]));
      }
      const double sineStep = 2 * std::numbers::pi * c.hz / kTestRate * 0.5;
      EXPECT_LT(step, 1.5 * sineStep);
    }
  }
}

// Input handed in ahead of time, a burst of work at a time while the deck
// stands, leaves the first block only a playing block's work and the sound
// of a start that takes it all at once (to -60 dB).
TEST(RubberBandStretcherTest, AStartFedAheadSoundsAsAStartAtOnce) {
  constexpr int32_t kBlock = 128;
  constexpr double kRatio = 1.06;
  RubberBandStretcher atOnce, ahead;
  ASSERT_TRUE(atOnce.prepare(kBlock, 3, kTestRate));
  ASSERT_TRUE(ahead.prepare(kBlock, 3, kTestRate));
  test::SineSource once(440), stepped(440);
  std::vector<float> in(2 * 8192);
  ahead.setRatio(kRatio);
  const int32_t preRoll = ahead.preRollFrames();
  stepped.read(in.data(), preRoll);
  ahead.preRoll(in.data(), preRoll);
  int32_t steps = 0;
  for (int32_t frames = ahead.aheadFramesWanted(); frames > 0; frames = ahead.aheadFramesWanted()) {
    ASSERT_LE(frames, 2 * RubberBandStretcher::kBurstFrames + preRoll);
    stepped.read(in.data(), frames);
    ahead.feedAhead(in.data(), frames);
    ++steps;
  }
  EXPECT_GE(steps, 3);
  EXPECT_LE(ahead.expectedBursts(kBlock), 1);
  test::StretchRun first, second;
  first.run(atOnce, once, kRatio, 40, kBlock);
  second.run(ahead, stepped, kRatio, 40, kBlock);
  ASSERT_EQ(first.output.size(), second.output.size());
  float most = 0.0f;
  for (size_t i = 0; i < first.output.size(); ++i) {
    most = std::max(most, std::fabs(first.output[i] - second.output[i]));
  }
  EXPECT_LT(most, 1e-3f) << "the library splits its work a little differently, no more";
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
// pre-roll's output was dropped and the deck's position stays true; input
// skipped after the first block moves the onset on by its length.
TEST(RubberBandStretcherTest, OnsetLandsWhereTheRatioPutsIt) {
  constexpr int32_t kOnset = 6000;
  struct Case {
    double ratio;
    double skipped;    // input frames, after the first block
    double tolerance;  // output frames; a window smears an onset
  } const cases[] = {
      {1.0, 0, 16}, {2.0, 0, 400}, {0.5, 0, 400}, {1.0, 1000.5, 16}, {1.25, 2000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << ", " << c.skipped << " skipped");
    RubberBandStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
    std::vector<float> heard, in, out(2 * kTestBlock);
    int64_t position = 0;
    for (int block = 0; block < 40; ++block) {
      stretcher.setRatio(c.ratio);
      if (block == 1) {
        ASSERT_TRUE(stretcher.skip(c.skipped));
      }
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
    EXPECT_NEAR(double(onset), (kOnset - c.skipped) / c.ratio, c.tolerance);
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
