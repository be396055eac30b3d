/*
 * Checks how a track's main cue and its hot cues are picked from a list of TrackCue values.
 */
#include <gtest/gtest.h>

#include "engine/TrackCue.h"

namespace zel {
namespace {

TrackCue cue(uint8_t kind, double start, int32_t hotCue = -1) {
  TrackCue c;
  c.kind = kind;
  c.start = start;
  c.hotCue = hotCue;
  return c;
}

// List order decides, not time: the memory cue at 10 wins over the later entry at 3. Hot cues do
// not count, and 0 is the fallback.
TEST(TrackCueTest, MainCuePrefersTheLoadCueThenTheFirstMemoryCue) {
  EXPECT_EQ(mainCueSeconds({cue(kMemoryCue, 10), cue(kLoadCue, 20)}), 20);
  EXPECT_EQ(mainCueSeconds({cue(kHotCue, 5), cue(kMemoryCue, 10), cue(kMemoryCue, 3)}), 10);
  EXPECT_EQ(mainCueSeconds({cue(kHotCue, 5)}), 0);
  EXPECT_EQ(mainCueSeconds({}), 0);
}

TEST(TrackCueTest, FindHotCueMatchesKindAndSlot) {
  const std::vector<TrackCue> cues = {cue(kMemoryCue, 1, 2), cue(kHotCue, 2, 2), cue(kHotCue, 3, 2)};
  ASSERT_NE(findHotCue(cues, 2), nullptr);
  EXPECT_EQ(findHotCue(cues, 2)->start, 2);
  EXPECT_EQ(findHotCue(cues, 0), nullptr);
}

}  // namespace
}  // namespace zel
