/*
 * Checks the timeline axis arithmetic with tables of worked cases. Tempo, duration, clip ends and
 * view width give an extent in beats and a scale in points per beat, from which the content width,
 * tiles, zoom range and grid steps follow. The functions take plain values, so no widget or engine
 * is needed, and zero, negative and non-finite input can be passed directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZEL/editor/TimelineAxis.h"

namespace zel::axis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TimelineAxis, ScaleExtentAndContentWidth) {
  struct Case {
    const char* what;
    // In order: tempo, duration in seconds, the beat where the clips end, the frozen extent, the
    // manual scale and the view width.
    Input in;
    double extent, fit, scale, content;
  };
  // An hour at 120 is 3600 * 120 / 60 = 7200 beats. Of 800 points, 658 are left for them after a
  // margin of 142, and the content is those 658 plus 16, or 674. A fit scale never exceeds 24, and
  // the extent is at least one beat.
  const Case cases[] = {
      {"under one beat fits at 24", {120, 0.25, 0, {}, {}, 800}, 1, 24, 24, 674},
      {"166 points still fit at 24", {120, 0.25, 0, {}, {}, 166}, 1, 24, 24, 40},
      {"narrower than 143 points", {120, 3600, 0, {}, {}, 100}, 7200, 1.0 / 7200, 1.0 / 7200, 17},
      {"an hour on 800 points", {120, 3600, 0, {}, {}, 800}, 7200, 658.0 / 7200, 658.0 / 7200, 674},
      {"a clip past the end widens it",
       {120, 3600, 14400, {}, {}, 800},
       14400,
       658.0 / 14400,
       658.0 / 14400,
       674},
      {"a drag keeps the frozen extent",
       {120, 3600, 14400, 7200.0, {}, 800},
       14400,
       658.0 / 7200,
       658.0 / 7200,
       14400 * 658.0 / 7200 + 16},
      {"manual scale", {120, 3600, 0, {}, 2.0, 800}, 7200, 658.0 / 7200, 2, 14416},
      {"no tempo", {0, 3600, 0, {}, {}, 800}, 1, 24, 24, 674},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(extentBeats(c.in), c.extent) << c.what;
    EXPECT_DOUBLE_EQ(fitPixelsPerBeat(c.in), c.fit) << c.what;
    EXPECT_DOUBLE_EQ(pixelsPerBeat(c.in), c.scale) << c.what;
    EXPECT_DOUBLE_EQ(contentWidth(c.in), c.content) << c.what;
  }
}

TEST(TimelineAxis, TilesOf1024Points) {
  struct Case {
    double content;
    int64_t count;
    double lastOrigin, lastWidth;
  };
  // 2049 points fill two tiles and leave one point for a third, which starts at 2048.
  const Case cases[] = {{1, 1, 0, 1},
                        {1024, 1, 0, 1024},
                        {2048, 2, 1024, 1024},
                        {2049, 3, 2048, 1},
                        {96768016, 94501, 96768000, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(tileCount(c.content), c.count) << c.content;
    const Tile last = tile(c.content, c.count - 1);
    EXPECT_DOUBLE_EQ(last.origin, c.lastOrigin) << c.content;
    EXPECT_DOUBLE_EQ(last.width, c.lastWidth) << c.content;
    // Positions outside the content go to the nearest tile, so the index stays valid.
    EXPECT_EQ(tileAt(c.content, c.content + 5000), c.count - 1) << c.content;
    EXPECT_EQ(tileAt(c.content, -3), 0) << c.content;
  }
}

TEST(TimelineAxis, ZoomSliderRangeReadAndWrite) {
  const Input hour{120, 3600, 0, {}, {}, 800};
  EXPECT_DOUBLE_EQ(zoomRange(hour).lower, std::log2(0.01));
  // This is log2(24), the largest fit scale.
  EXPECT_DOUBLE_EQ(zoomRange(hour).upper, 4.584962500721156);
  EXPECT_DOUBLE_EQ(zoomExponent(hour), std::log2(658.0 / 7200));

  const Input week{400, 604800, 0, {}, {}, 800};  // 4,032,000 beats
  // The lower end is normally 0.01 points a beat, but a week fits only at about 0.00016, so the
  // range reaches down to that.
  EXPECT_DOUBLE_EQ(zoomRange(week).lower, std::log2(658.0 / 4032000));

  Input belowLower = hour;
  belowLower.manualScale = 0.001;  // kept, shown at the slider's left end
  EXPECT_DOUBLE_EQ(zoomExponent(belowLower), std::log2(0.01));
  EXPECT_DOUBLE_EQ(pixelsPerBeat(belowLower), 0.001);

  struct Case {
    double exponent;
    std::optional<double> scale;
  };
  // 2^3 is 8; an exponent of 10 would give 1024 and is held at 24, and -100 is raised to 1e-9.
  // Non-finite exponents give no scale.
  const Case writes[] = {
      {3, 8.0},   {4.584962500721156, 24.0}, {10, 24.0}, {-100, 1e-9}, {kNaN, {}}, {kInf, {}},
      {-kInf, {}}};
  for (const Case& c : writes) EXPECT_EQ(manualScaleForExponent(c.exponent), c.scale) << c.exponent;
}

TEST(TimelineAxis, LabelAndGridSteps) {
  struct Case {
    double scale, minPoints, step;
  };
  // Steps double from 4 beats until they are wide enough: at 20 points a beat, 4 beats take 80
  // points, too few for a label, so the step is 8. Unusable scales fall back to 4, and a tiny one
  // stops at kMaxStep.
  const Case cases[] = {
      {24, kLabelSpacing, 4},        {20, kLabelSpacing, 8},          {1, kLabelSpacing, 128},
      {0.0914, kLabelSpacing, 1024}, {0.5, kGridSpacing, 64},         {0.5, kLabelSpacing, 256},
      {0, kLabelSpacing, 4},         {kNaN, kGridSpacing, 4},         {kInf, kLabelSpacing, 4},
      {-3, kLabelSpacing, 4},        {1e-15, kLabelSpacing, kMaxStep}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(step(c.scale, c.minPoints), c.step) << c.scale;

  // Tile 1 at 10 points a beat starts with beat 96 (x = -64) and considers up to 204.
  const TileBeats beats = tileBeats(16, 10, 1024, 1024);
  EXPECT_DOUBLE_EQ(beats.first, 96);
  // The tile ends at 2048 points, beat 204.8, rounded down; unlike first, this bound need not be a
  // multiple of the step.
  EXPECT_DOUBLE_EQ(beats.last, 204);
}

TEST(TimelineAxis, LaneRolesCountTheirOwnKind) {
  // True marks a video lane. Each kind is numbered from 1 on its own, and the last video lane is
  // the top layer.
  const std::vector<bool> lanes{true, false, true, false, true};
  const char* expected[] = {"Layer 1", "Deck 1", "Layer 2", "Deck 2", "Layer 3 · top"};
  for (size_t index = 0; index < lanes.size(); ++index) {
    EXPECT_EQ(laneRoleText(lanes, index, false), expected[index]);
  }
  EXPECT_EQ(videoLayerIndex(lanes, 2), 1);
  EXPECT_EQ(laneRoleText(lanes, 2, true), "LATE · waiting for decoder");
  EXPECT_EQ(laneRoleText({true}, 0, false), "Layer 1 · top");
}

TEST(TimelineAxis, VideoMenuLabel) {
  struct Case {
    bool blackout, fullScreen;
    std::string text, symbol;
  };
  // Blackout wins over full screen when both are set.
  const Case cases[] = {{true, true, "Video · BLACK", "rectangle.slash"},
                        {false, true, "Video · full screen", "display"},
                        {false, false, "Video", "display"}};
  for (const Case& c : cases) {
    EXPECT_EQ(videoMenuLabel(c.blackout, c.fullScreen).text, c.text);
    EXPECT_EQ(videoMenuLabel(c.blackout, c.fullScreen).symbol, c.symbol);
  }
}

}  // namespace
}  // namespace zel::axis
