/*
 * Checks the deck grid's sizing arithmetic without building a window. A deck count, an arrangement
 * and an offered size go in, and a shape of columns by rows comes out. The second half covers the
 * chrome helpers, which round lengths to device pixels and merge two sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ZEL/window/DeckGridLayout.h"

namespace zel {
namespace {

// The grid body's inner size: the offered size less the padding, never negative.
DeckGridShape offered(int64_t count, DeckArrangement arrangement, double width, double height) {
  return deckGridDimensions(count, arrangement, std::max(width - 2 * kDeckGridPadding, 0.0),
                            std::max(height - 2 * kDeckGridPadding, 0.0), kDeckGridSpacing);
}

TEST(DeckGridLayout, ShapesForTheOfferedSizes) {
  struct Case {
    int64_t count;
    DeckArrangement arrangement;
    double width, height;
    DeckGridShape shape;
  };
  const auto grid = DeckArrangement::Grid;
  // Counts are bounded at both ends: 0 decks still give one cell, and 12 in Rows give 8 rows. Only
  // Grid reacts to the size, as three decks go from 2 x 2 to 3 x 1 to 1 x 3.
  const Case cases[] = {
      {4, grid, 1600, 900, {2, 2}},
      {2, grid, 1600, 900, {2, 1}},
      {3, grid, 1600, 900, {2, 2}},
      {5, grid, 1600, 900, {3, 2}},
      {8, grid, 1920, 1080, {4, 2}},
      {8, grid, 2560, 1440, {4, 2}},
      {7, grid, 1920, 1080, {4, 2}},
      {6, grid, 1920, 1080, {3, 2}},
      {3, grid, 1200, 400, {3, 1}},
      {4, grid, 700, 900, {2, 2}},
      {2, grid, 500, 900, {1, 2}},
      {3, grid, 200, 900, {1, 3}},
      {3, grid, 10, 10, {1, 3}},
      {0, grid, 1600, 900, {1, 1}},
      {12, DeckArrangement::Rows, 1600, 900, {1, 8}},
      {5, DeckArrangement::Rows, 10, 10, {1, 5}},
      {5, DeckArrangement::Columns, 1600, 900, {5, 1}},
  };
  for (const Case& c : cases) {
    const DeckGridShape shape = offered(c.count, c.arrangement, c.width, c.height);
    EXPECT_EQ(shape, c.shape) << c.count << " decks at " << c.width << " x " << c.height << ": "
                              << shape.columns << " x " << shape.rows;
  }
}

TEST(DeckGridLayout, ACellOfExactlyTheMinimumWidthTakesPart) {
  // Two cells of exactly 240 beside the spacing.
  EXPECT_EQ(deckGridDimensions(2, DeckArrangement::Grid, 494, 180, 14), (DeckGridShape{2, 1}));
  // A tenth short of 2 * 240 + 14 = 494, so the pair stacks in one column.
  EXPECT_EQ(deckGridDimensions(2, DeckArrangement::Grid, 493.9, 180, 14), (DeckGridShape{1, 2}));
}

TEST(DeckGridLayout, ChromeIsRoundedToDevicePixels) {
  struct Case {
    double points, scale, rounded;
  };
  // Rounding goes up: 200.3 at scale 2 is 400.6 pixels, so 401, or 200.5 points. An excess as tiny
  // as 0.0000004 adds no pixel. Negative or non-finite points give 0.
  const Case cases[] = {{201.0000004, 2, 201}, {200.3, 2, 200.5}, {200.3, 1, 201},
                        {200.25, 2, 200.5},    {100, 0, 100},     {100, -1, 100},
                        {100, NAN, 100},       {-3, 2, 0},        {NAN, 2, 0},
                        {INFINITY, 2, 0},      {0.1, 3, 1.0 / 3}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(devicePixelRounded(c.points, c.scale), c.rounded)
        << c.points << " at " << c.scale;
  }
  // Each dimension takes the larger of the two.
  EXPECT_EQ((ChromeSize{200, 90}.combined({150, 300})), (ChromeSize{200, 300}));
}

}  // namespace
}  // namespace zel
