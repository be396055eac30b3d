/*
 * Checks the arithmetic behind the waveform drawing without a widget or an engine. It covers the
 * path from packed column bytes to heights and colours, the split of a view into main strip and
 * overview, and the places of markers, beat lines and cue labels along an axis. Each function is
 * called directly with small numbers, and also with NaN, huge or oversized input, which must give
 * an empty or clamped result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ZEL/window/WaveformGeometry.h"

namespace zel {
namespace {

TEST(WaveformGeometry, SpanText) {
  // Below 60 s the text is rounded seconds, so 59.6 gives "60s" while 60 itself gives "1m". From
  // there on, whole minutes drop their seconds.
  const std::pair<double, const char*> cases[] = {
      {8, "8s"},    {59.4, "59s"},   {59.6, "60s"}, {60, "1m"},
      {90, "1:30"}, {125.4, "2:05"}, {960, "16m"},  {std::nan(""), "0s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(waveformSpanText(seconds), text) << seconds;
}

// Packs columns as the bytes `fillBuckets` reads: a height, then the low, mid and high levels.
std::vector<uint8_t> columnBytes(const std::vector<std::array<uint8_t, 4>>& columns) {
  std::vector<uint8_t> bytes;
  for (const auto& column : columns) bytes.insert(bytes.end(), column.begin(), column.end());
  return bytes;
}

TEST(WaveformGeometry, BucketsKeepTheTallestAndTheLastOfEqualHeight) {
  const std::vector<uint8_t> bytes = columnBytes({{5, 7, 0, 0},
                                                  {9, 0, 7, 0},
                                                  {9, 0, 0, 7},  // as tall: the last decides
                                                  {0, 7, 0, 0},
                                                  {0, 0, 7, 0},  // silent stretch: its last colour
                                                  {255, 255, 255, 255}});
  std::vector<uint8_t> heights(4);
  std::vector<uint32_t> colours(4);
  // Three columns go to each bucket. Bucket 0 sees heights 5, 9, 9 and takes the colour of the
  // second 9, which is blue. Bucket 1 sees 0, 0, 255, clamped to 31 with levels clamped to 7,
  // which is white.
  fillBuckets(bytes, 6, heights, colours, 0, 3, kWaveformStyleRgb);
  EXPECT_EQ(heights, (std::vector<uint8_t>{9, 31, 0, 0}));
  EXPECT_EQ(colours[0], 0x0000FFu);
  EXPECT_EQ(colours[1], 0xFFFFFFu) << "bytes beyond the format are clamped, not carried over";
  EXPECT_EQ(colours[2], 0u) << "past the end: empty";

  // The start counts buckets, not columns: 1.5 buckets of 2 columns is column 3.
  fillBuckets(bytes, 5, heights, colours, 1.5, 2, kWaveformStyleRgb);  // from column 3
  EXPECT_EQ(heights[0], 0);
  EXPECT_EQ(colours[0], 0x00FF00u);

  fillBuckets(bytes, 6, heights, colours, std::nan(""), 1, kWaveformStyleRgb);
  EXPECT_EQ(heights, (std::vector<uint8_t>(4, 0)));
  // These two calls have no expected values; they must merely return without reading outside the
  // 24 bytes.
  fillBuckets(bytes, 6, heights, colours, -1e300, 1e300, kWaveformStyleRgb);
  fillBuckets(bytes, 600, heights, colours, 0, 1, kWaveformStyleRgb);  // count beyond the bytes
}

TEST(WaveformGeometry, ColumnColoursInBothStyles) {
  EXPECT_EQ(columnColour(7, 0, 0, kWaveformStyleRgb), 0xFF0000u);
  const uint32_t mid = columnColour(0, 7, 0, kWaveformStyleBlue);
  EXPECT_EQ(mid >> 16, 0xFFu);
  // 0.7 * 255 is 178.5, so the tolerance accepts 178 or 179.
  EXPECT_NEAR(double((mid >> 8) & 0xFF), 0.7 * 255, 0.6);
  EXPECT_EQ(mid & 0xFF, 0u);
  EXPECT_EQ(columnColour(0, 0, 7, kWaveformStyleBlue), 0xFFFFFFu);
  EXPECT_EQ(columnColour(7, 0, 0, kWaveformStyleBlue), 0x0000FFu);
  EXPECT_EQ(columnColour(200, 200, 200, kWaveformStyleRgb), 0xFFFFFFu);
}

TEST(WaveformGeometry, StripsAndShapesFollowTheAxis) {
  const WaveformStrips wide = stripRects({0, 0, 300, 100}, WaveformAxis::horizontal(true));
  EXPECT_EQ(wide.main, (WaveformRect{0, 0, 300, 68}));
  EXPECT_EQ(wide.overview, (WaveformRect{0, 70, 300, 30}));
  const WaveformStrips low = stripRects({0, 0, 300, 8}, WaveformAxis::horizontal(true));
  EXPECT_EQ(low.overview.y, low.main.maxY()) << "no gap below 8 points";
  const WaveformStrips tall = stripRects({0, 0, 100, 400}, WaveformAxis::vertical(true));
  EXPECT_EQ(tall.main, (WaveformRect{0, 0, 76, 400}));
  EXPECT_EQ(tall.overview, (WaveformRect{78, 0, 22, 400}));

  const WaveformRect r{10, 20, 100, 50};
  // A marker is centred on its position: 10 + 30 less half the width is 39. With the axis reversed
  // it counts from the right edge, 110 - 30 - 1 = 79. A vertical axis with `true` runs upwards, 70
  // - 10 - 1 = 59.
  EXPECT_EQ(markerRect(30, 2, r, WaveformAxis::horizontal(true)), (WaveformRect{39, 20, 2, 50}));
  EXPECT_EQ(markerRect(30, 2, r, WaveformAxis::horizontal(false)), (WaveformRect{79, 20, 2, 50}));
  EXPECT_EQ(markerRect(10, 2, r, WaveformAxis::vertical(true)), (WaveformRect{10, 59, 100, 2}));
  // The ends may come in either order; the rectangle's size stays positive.
  EXPECT_EQ(spanRect(40, 10, r, WaveformAxis::horizontal(false)), (WaveformRect{70, 20, 30, 50}));
  EXPECT_EQ(spanRect(10, 40, r, WaveformAxis::vertical(false)), (WaveformRect{10, 30, 100, 30}));
}

TEST(WaveformGeometry, BeatGridOnlyWhenBeatsAreSixPointsApart) {
  // 120 BPM at 150 columns per second: 75 columns a beat; 4 columns a point.
  const std::vector<BeatMark> marks = beatMarks(16.0, 75.0 / 4, 300, 16.0, 0);
  ASSERT_EQ(marks.size(), 17u);
  EXPECT_DOUBLE_EQ(marks[1].position, 18.75);
  const std::vector<bool> bars = {true, false, false, false, true};
  for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(marks[i].bar, bars[i]) << 16 + i;
  EXPECT_TRUE(beatMarks(16.0, 75.0 / 32, 300, 16.0, 0).empty()) << "2.34 points apart";
  EXPECT_TRUE(startsBar(19.995, 16.0, 0)) << "a remainder of 3.995 is a bar";
  EXPECT_FALSE(startsBar(19.98, 16.0, 0));
  // Adding 1 to 1e300 changes nothing, so the number of marks has to be bounded by the length: 300
  // / 20 plus one.
  EXPECT_TRUE(beatMarks(1e300, 20, 300, 0, 0).size() <= 16u);
  EXPECT_TRUE(beatMarks(std::nan(""), 20, 300, 0, 0).empty());
}

TEST(WaveformGeometry, OverviewLabelsStayInsideAndDoNotOverlap) {
  const WaveformRect strip{0, 70, 300, 30};
  const auto axis = WaveformAxis::horizontal(true);
  // Cue 0 sits at 60 points, cues 3 and 1 both at 150. The result is ordered by position, and cue
  // 1 is dropped because its box would cover cue 3's.
  const auto same = overviewLabelBoxes({{3, 0.5}, {1, 0.5}, {0, 0.2}}, strip, axis, 8, 10);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].cue, 0);
  EXPECT_EQ(same[1].cue, 3) << "equal positions keep hot cue order; the first is drawn";
  const auto end = overviewLabelBoxes({{7, 1.0}}, strip, axis, 8, 10);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].box.maxX(), 300) << "moved back inside";
  const auto vertical =
      overviewLabelBoxes({{2, 0.0}}, {78, 0, 22, 400}, WaveformAxis::vertical(true), 30, 10);
  // The label asked for 30 points but is cut to the strip's width of 22.
  EXPECT_EQ(vertical[0].box, (WaveformRect{78, 390, 22, 10}));
}

}  // namespace
}  // namespace zel
