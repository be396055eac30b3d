/*
 * Adds runs of source frames to a trail, then asks about the last frames added: which source
 * position they begin at, and the furthest source frame among them. Both answers count backwards
 * from the newest run, crossing into earlier ones when it is too short. Runs are stored only once
 * prepare has been called, and a full trail drops its oldest.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/deck/StretchTrail.h"

namespace zel {
namespace {

struct TrailRun {
  double start;
  double speed;
  double frames;
};

// Runs as the deck reads them: up to a loop's end at 1000, wrapped to 600, then
// past the end of a track of 2000 frames as silence.
TEST(StretchTrailTest, HeldFramesMapToTheSourceFrameHeard) {
  // With 350 held over runs of 200 and 300 frames, the newest run covers 300 and the one before it
  // 50: position 800 + 200 - 50 = 950, furthest 999. A furthest of -1 means nothing is held.
  struct Case {
    const char* name;
    std::vector<TrailRun> runs;
    double held;
    double position;
    double furthest;
  };
  const Case cases[] = {
      {"one run", {{100, 1.0, 500}}, 200, 400, 599},
      {"nothing held", {{100, 1.0, 500}}, 0, 600, -1},
      {"held reaches into the run before a wrap", {{800, 1.0, 200}, {600, 1.0, 300}}, 350, 950, 999},
      {"held after a wrap only", {{800, 1.0, 200}, {600, 1.0, 300}}, 100, 800, 899},
      {"a read speed", {{0, 1.5, 100}, {150, 1.5, 100}}, 50, 225, 298.5},
      {"silence after the end", {{1900, 1.0, 100}, {2000, 0.0, 300}}, 350, 1950, 2000},
      {"only silence left", {{1900, 1.0, 100}, {2000, 0.0, 300}}, 200, 2000, 2000},
      {"more held than added", {{100, 1.0, 50}}, 80, 100, 149},
  };
  for (const Case& c : cases) {
    StretchTrail trail;
    trail.prepare();
    for (const TrailRun& run : c.runs) trail.add(run.start, run.speed, run.frames);
    EXPECT_DOUBLE_EQ(trail.positionBefore(c.held), c.position) << c.name;
    EXPECT_DOUBLE_EQ(trail.furthestWithin(c.held), c.furthest) << c.name;
    trail.forgetBefore(c.held);
    EXPECT_DOUBLE_EQ(trail.positionBefore(c.held), c.position) << c.name << ", after forgetting";
  }
}

TEST(StretchTrailTest, AFullTrailForgetsItsOldestRuns) {
  StretchTrail trail;
  EXPECT_TRUE(trail.empty());
  trail.add(0, 1.0, 10);  // before prepare: nowhere to keep it
  EXPECT_TRUE(trail.empty());
  trail.prepare();
  // Five runs too many push out the starts 0 to 40, so 50 is the oldest left.
  for (int i = 0; i < StretchTrail::kMaxRuns + 5; ++i) trail.add(10.0 * i, 1.0, 10);
  EXPECT_DOUBLE_EQ(trail.positionBefore(5), 10.0 * (StretchTrail::kMaxRuns + 4) + 5);
  EXPECT_DOUBLE_EQ(trail.positionBefore(1e9), 50.0) << "the oldest run kept";
  trail.clear();
  EXPECT_TRUE(trail.empty());
}

}  // namespace
}  // namespace zel
