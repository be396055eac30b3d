/*
 * Checks the window geometry of the WSOLA stretcher and the exact shape of its output at the
 * start, at ratio 1 and when input runs short. The signals are chosen so that the right output is
 * known in advance: tone bursts that must come back shifted, and a constant level that shows up
 * any fade or gap. The stretch helper feeds precisely what inputFramesFor requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StretchTestSignals.h"
#include "engine/stretch/WsolaStretcher.h"

namespace zel {
namespace {

using test::kTestBlock;
using test::kTestRate;

TEST(WsolaStretcherTest, WindowDependsOnDeckAndRate) {
  struct Case {
    int32_t variant;
    double sampleRate;
    // The hop is half the window, which is therefore even. The radius is an eighth of it, cut to a
    // whole number and raised to even: 868 gives 108, while 1052 gives 131 and so 132.
    int32_t window, hop, radius;
  } const cases[] = {
      {0, 48000, 864, 432, 108}, {7, 48000, 1052, 526, 132},  // 131 + 1: bit 3 of 1052
      {8, 48000, 864, 432, 108}, {0, 1000, 128, 64, 16},      // the smallest window
      {0, 0, 864, 432, 108},     {3, 44100, 867 + 1, 434, 108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " @ " << c.sampleRate);
    WsolaStretcher stretcher;
    ASSERT_TRUE(stretcher.prepare(kTestBlock, c.variant, c.sampleRate));
    EXPECT_EQ(stretcher.windowFrames(), c.window);
    EXPECT_EQ(stretcher.hopFrames(), c.hop);
    EXPECT_EQ(stretcher.searchRadius(), c.radius);
    EXPECT_EQ(stretcher.latencyFrames(), c.window);
  }
}

// Runs `blocks` blocks with exactly the input asked for; returns all output.
std::vector<float> stretch(WsolaStretcher& stretcher, const std::vector<float>& source,
                           int32_t blocks) {
  std::vector<float> heard, out(2 * kTestBlock);
  size_t read = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t need = stretcher.inputFramesFor(kTestBlock);
    // The source must be long enough for all requests together, since nothing here stops at its
    // end.
    stretcher.process(source.data() + 2 * read, need, out.data(), kTestBlock);
    read += need;
    heard.insert(heard.end(), out.begin(), out.end());
  }
  return heard;
}

// At ratio 1 every segment is taken where it naturally follows (silence in
// the continuation, or a perfect match, both give offset 0), so the output is
// the input from the search radius on, its windows summing to one.
TEST(WsolaStretcherTest, RatioOneReproducesTheInput) {
  WsolaStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  std::vector<float> source(2 * 48000, 0.0f);
  test::SineSource tone(1000);
  for (int32_t burst = 0; burst < 6; ++burst) tone.read(&source[2 * (4000 + burst * 6000)], 3000);
  // Twenty blocks are 10240 frames, enough to hear the burst at 4000 to 7000 whole and the next
  // one begin at 10000.
  const auto heard = stretch(stretcher, source, 20);
  const int32_t shift = stretcher.searchRadius();
  for (size_t i = 0; i < heard.size(); ++i) {
    ASSERT_NEAR(heard[i], source[i + 2 * shift], 0.01) << "frame " << i / 2;
  }
}

TEST(WsolaStretcherTest, FirstBlockStartsAtFullLevel) {
  WsolaStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  stretcher.setRatio(1.3);
  const std::vector<float> level(2 * 8192, 0.5f);
  const auto heard = stretch(stretcher, level, 1);
  // The first hop has no earlier segment to overlap with, so it must not be faded in.
  for (int32_t i = 0; i < stretcher.hopFrames(); ++i) ASSERT_EQ(heard[2 * i], 0.5f) << i;
}

TEST(WsolaStretcherTest, ShortInputGivesTheFinishedFramesThenSilence) {
  WsolaStretcher stretcher;
  ASSERT_TRUE(stretcher.prepare(kTestBlock, 0, kTestRate));
  const int32_t need = stretcher.inputFramesFor(kTestBlock);
  const std::vector<float> level(2 * static_cast<size_t>(need), 0.5f);
  std::vector<float> out(2 * kTestBlock, 1.0f);
  // Two hops less is a whole window of 864 frames, which leaves input for one finished hop: 432
  // frames at level, then 80 of silence.
  stretcher.process(level.data(), need - 2 * stretcher.hopFrames(), out.data(), kTestBlock);
  const int32_t hop = stretcher.hopFrames();
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[2 * (hop - 1)], 0.5f);
  EXPECT_EQ(test::rms(&out[2 * hop], kTestBlock - hop), 0.0);
}

}  // namespace
}  // namespace zel
