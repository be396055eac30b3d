/*
 * Pins down the stretcher that does not stretch: input is copied frame for frame, and the ratio is
 * stored without affecting how much input is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/stretch/BypassStretcher.h"

namespace zel {
namespace {

TEST(BypassStretcherTest, CopiesWhatFitsAndClearsTheRest) {
  BypassStretcher stretcher;
  EXPECT_TRUE(stretcher.prepare(512, 0, 48000));
  const std::vector<float> in = {1, 2, 3, 4, 5, 6};
  std::vector<float> out(8, 9.0f);
  stretcher.process(in.data(), 3, out.data(), 4);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
  // With room for two frames only the first four samples may be written; 5 and 6 must survive
  // uncleared.
  stretcher.process(in.data(), 3, out.data(), 2);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(BypassStretcherTest, KeepsTheRatioAsGivenAndHoldsNothing) {
  BypassStretcher stretcher;
  stretcher.setRatio(9.0);
  EXPECT_EQ(stretcher.ratio(), 9.0);
  EXPECT_EQ(stretcher.inputFramesFor(512), 512);
  EXPECT_EQ(stretcher.latencyFrames(), 0);
  EXPECT_EQ(stretcher.buffered(), 0);
  EXPECT_STREQ(stretcher.name(), "bypass");
}

}  // namespace
}  // namespace zel
