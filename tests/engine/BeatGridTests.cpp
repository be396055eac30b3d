/*
 * Checks that a beat grid turns seconds into beat positions, tempo and bar phase and back, both
 * between its beats and outside them. The earlier tests use an empty grid or a list of beats, each
 * given as time, tempo and place in the bar, and compare lookups with values worked out by hand.
 * The later ones build grids from runs, where one entry stands for many evenly spaced beats, and
 * hold them to the answers of the beats they stand for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/BeatGrid.h"
#include "support/BeatGridAgreement.h"

namespace zel {
namespace {

// 120 BPM for beats 0..3 (0.5 s apart), then 60 BPM (1 s apart) for beats 4..5.
// The first beat is the third of its bar.
BeatGrid tempoChangeGrid() {
  return BeatGrid(
      {{0.0, 120, 3}, {0.5, 120, 4}, {1.0, 120, 1}, {1.5, 120, 2}, {2.0, 60, 3}, {3.0, 60, 4}});
}

// With no beats there is nothing to measure from, so the index is -1 and positions are zero, while
// nearest and next hand back the time they were given.
TEST(BeatGridTest, EmptyGridAnswersEveryLookup) {
  const BeatGrid grid;
  EXPECT_EQ(grid.bpm, 0.0);
  EXPECT_TRUE(grid.constantTempo);
  EXPECT_EQ(grid.beatsPerBar, 4);
  EXPECT_EQ(grid.indexAt(1.0), -1);
  EXPECT_EQ(grid.bpmAt(1.0), 0.0);
  EXPECT_EQ(grid.beatAt(1.0), 0.0);
  EXPECT_EQ(grid.timeOfBeat(3.0), 0.0);
  EXPECT_EQ(grid.barPhaseAt(1.0), 0.0);
  EXPECT_EQ(grid.nearestBeatTime(1.3), 1.3);
  EXPECT_EQ(grid.nextBeatTime(1.3), 1.3);
}

TEST(BeatGridTest, LookupsAcrossATempoChange) {
  const BeatGrid grid = tempoChangeGrid();
  struct Case {
    double seconds, beat, bpm, barPhase;
    int index;
  };
  // Bar phase counts from zero, so the first beat, third of its bar, has phase 2. At 4.5 s the
  // grid is 1.5 beats past beat 5, whose phase is 3, and 4.5 wraps to 0.5 in a bar of four.
  const Case cases[] = {
      {0.0, 0.0, 120, 2.0, 0},     {0.25, 0.5, 120, 2.5, 0}, {1.0, 2.0, 120, 0.0, 2},
      {1.75, 3.5, 120, 1.5, 3},    {2.5, 4.5, 60, 2.5, 4},   {3.0, 5.0, 60, 3.0, 5},
      {4.5, 6.5, 60, 0.5, 5},       // after the last beat: 60 BPM, the bar runs on
      {-0.25, -0.5, 120, 1.5, -1},  // before the first: 120 BPM, the bar runs back
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(grid.beatAt(c.seconds), c.beat) << c.seconds;
    EXPECT_DOUBLE_EQ(grid.timeOfBeat(c.beat), c.seconds) << c.beat;
    EXPECT_DOUBLE_EQ(grid.bpmAt(c.seconds), c.bpm) << c.seconds;
    EXPECT_DOUBLE_EQ(grid.barPhaseAt(c.seconds), c.barPhase) << c.seconds;
    EXPECT_EQ(grid.indexAt(c.seconds), c.index) << c.seconds;
  }
  // The grid's tempo is the mean over beats, not over time: (480 + 120) / 6 = 100.
  EXPECT_NEAR(grid.bpm, (4 * 120 + 2 * 60) / 6.0, 1e-12);
  EXPECT_FALSE(grid.constantTempo);
}

TEST(BeatGridTest, OneBeatExtrapolatesBothWays) {
  const BeatGrid grid({{10.0, 120, 1}});
  EXPECT_DOUBLE_EQ(grid.beatAt(11.0), 2.0);
  EXPECT_DOUBLE_EQ(grid.timeOfBeat(-1.0), 9.5);
}

// At 20 BPM a beat lasts 3 s, so 3 s is one beat; at 400 BPM it lasts 0.15 s, so 0.3 s is two.
TEST(BeatGridTest, ExtrapolationTempoIsClamped) {
  EXPECT_DOUBLE_EQ(BeatGrid({{0.0, 10, 1}}).beatAt(3.0), 1.0);    // as 20 BPM
  EXPECT_DOUBLE_EQ(BeatGrid({{0.0, 1000, 1}}).beatAt(0.3), 2.0);  // as 400 BPM
}

// Two beats share 1.0 s, leaving an interval of zero length. The answer must be a whole beat, but
// the test leaves open which of the two it is.
TEST(BeatGridTest, EqualBeatTimesDoNotDivideByZero) {
  const BeatGrid grid({{0.0, 120, 1}, {1.0, 120, 2}, {1.0, 120, 3}, {2.0, 120, 4}});
  const double beat = grid.beatAt(1.0);
  EXPECT_TRUE(std::isfinite(beat));
  EXPECT_EQ(beat, std::floor(beat));
}

TEST(BeatGridTest, ConstantTempoTolerance) {
  EXPECT_TRUE(BeatGrid({{0.0, 120.00, 1}, {0.5, 120.01, 2}}).constantTempo);
  EXPECT_FALSE(BeatGrid({{0.0, 120.00, 1}, {0.5, 120.02, 2}}).constantTempo);
}

// Before a first downbeat lies the last beat of the bar before it.
TEST(BeatGridTest, BarPhaseBeforeTheFirstBeatCountsBack) {
  // Half a beat before phase 0 wraps to 3.5, and four whole beats back is a full bar, so the phase
  // is 0 again.
  const BeatGrid grid({{0.0, 120, 1}, {0.5, 120, 2}});
  EXPECT_DOUBLE_EQ(grid.barPhaseAt(-0.25), 3.5);
  EXPECT_DOUBLE_EQ(grid.barPhaseAt(-0.5), 3.0);
  EXPECT_DOUBLE_EQ(grid.barPhaseAt(-2.0), 0.0);
}

TEST(BeatGridTest, NearestAndNextBeat) {
  const BeatGrid grid({{0.0, 120, 1}, {0.5, 120, 2}, {1.0, 120, 3}, {1.5, 120, 4}});
  EXPECT_DOUBLE_EQ(grid.nearestBeatTime(1.25), 1.5) << "halfway rounds away from zero";
  EXPECT_DOUBLE_EQ(grid.nearestBeatTime(1.2), 1.0);
  EXPECT_DOUBLE_EQ(grid.nextBeatTime(1.0), 1.5) << "exactly on a beat gives the next";
  EXPECT_DOUBLE_EQ(grid.nextBeatTime(0.7), 1.0);
}

TEST(BeatGridTest, UnsortedBeatsAreSorted) {
  const BeatGrid grid({{1.0, 120, 3}, {0.0, 120, 1}, {0.5, 120, 2}});
  EXPECT_EQ(grid.beats[0].seconds, 0.0);
  EXPECT_EQ(grid.beats[2].seconds, 1.0);
  EXPECT_EQ(grid.indexAt(0.7), 1);
}

TEST(BeatGridTest, CompactRunsAnswerAsTheirBeats) {
  struct Case {
    const char* what;
    std::vector<BeatRun> runs;
  };
  // A run is start time, tempo, beat count, place of its first beat in the bar, and bar length. In
  // the equal-times case the first run ends at 1.0 s and both later runs start there, so three
  // beats coincide.
  const Case cases[] = {
      {"constant tempo", {{0.05, 126.0, 630, 1, 4}}},
      {"one beat", {{10.0, 120.0, 1, 1, 4}}},
      {"tempo change mid-bar", {{0.1, 120.0, 4, 3, 4}, {2.1, 60.0, 5, 3, 3}}},
      {"three runs, odd tempos",
       {{0.0, 123.45, 97, 1, 4}, {47.3, 99.9, 40, 2, 4}, {71.5, 174.0, 300, 4, 4}}},
      {"equal beat times across runs",
       {{0.0, 120.0, 3, 1, 4}, {1.0, 60.0, 1, 1, 4}, {1.0, 90.0, 4, 2, 4}}},
      {"beyond the extrapolation range", {{0.0, 10.0, 3, 1, 4}, {18.0, 1000.0, 5, 1, 4}}},
      {"bars of seven from beat 5", {{3.0, 140.0, 30, 5, 7}}},
      {"out of order runs are sorted", {{5.0, 120.0, 4, 1, 4}, {0.0, 120.0, 4, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BeatGrid grid = BeatGrid::fromRuns(c.runs);
    EXPECT_EQ(test::compareWithExpansion(grid), "");
    EXPECT_FALSE(grid.empty());
  }
  // Runs that arrive out of order give a grid that no longer keeps the compact form.
  EXPECT_FALSE(BeatGrid::fromRuns({{5.0, 120.0, 4, 1, 4}, {0.0, 120.0, 4, 1, 4}}).compact());
}

TEST(BeatGridTest, RunsExpandToTheirBeats) {
  // Places in the bar wrap at each run's own bar length: three beats from place 3 in a bar of
  // three give 3, 1, 2.
  BeatGrid grid = BeatGrid::fromRuns({{0.5, 120.0, 3, 3, 3}, {2.0, 60.0, 2, 1, 4}});
  EXPECT_TRUE(grid.compact());
  EXPECT_TRUE(grid.beats.empty());
  EXPECT_EQ(grid.beatCount(), 5u);
  grid.expand();
  EXPECT_FALSE(grid.compact());
  const double seconds[] = {0.5, 1.0, 1.5, 2.0, 3.0};
  const uint16_t inBar[] = {3, 1, 2, 1, 2};
  ASSERT_EQ(grid.beats.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(grid.beats[i].seconds, seconds[i]) << i;
    EXPECT_EQ(grid.beats[i].beatInBar, inBar[i]) << i;
  }
  EXPECT_DOUBLE_EQ(grid.bpm, (3 * 120.0 + 2 * 60.0) / 5);
  EXPECT_FALSE(grid.constantTempo);
}

TEST(BeatGridTest, UnusableRunsAreDropped) {
  // The first four runs go for a zero tempo, a NaN tempo, a NaN start and a zero count. The last
  // lacks only a bar length and stays, with beats at 1.0 and 1.5 s.
  const BeatGrid grid = BeatGrid::fromRuns({{0.0, 0.0, 4, 1, 4},
                                            {0.0, NAN, 4, 1, 4},
                                            {NAN, 120.0, 4, 1, 4},
                                            {0.0, 120.0, 0, 1, 4},
                                            {1.0, 120.0, 2, 1, 0}});
  ASSERT_EQ(grid.beatCount(), 2u);
  EXPECT_DOUBLE_EQ(grid.barPhaseAt(1.75), 1.5) << "no bar length counts as four";
  EXPECT_TRUE(BeatGrid::fromRuns({}).empty());
}

}  // namespace
}  // namespace zel
