#pragma once

// The deck grid's pure rules: which shape of columns and rows the visible
// decks take, and the shared size of the cards' control columns rounded to
// device pixels. Any thread.

#include <cstdint>

#include "ZEL/window/MacWindowSettings.h"

namespace zel {

struct MacDeckGridShape {
  int64_t columns = 1;
  int64_t rows = 1;
  bool operator==(const MacDeckGridShape&) const = default;
};

// A size in points; the combined value of every card's report is the widest
// width and the tallest height.
struct MacChromeSize {
  double width = 0;
  double height = 0;
  bool operator==(const MacChromeSize&) const = default;
  MacChromeSize combined(const MacChromeSize& other) const;
};

inline constexpr double kDeckGridPadding = 16;
inline constexpr double kDeckGridSpacing = 14;

// `rows` and `columns` put every deck in one row or column; `grid` takes the
// shape whose cells (at least 240 wide) come nearest the 1.35 aspect, each
// empty cell costing 0.35.
MacDeckGridShape deckGridDimensions(int64_t count, MacDeckArrangement arrangement, double width,
                                    double height, double spacing);
// Whole device pixels at `scale`: within 1e-6 of a pixel snaps to it, else
// the next pixel up; a value that is not positive and finite is 0.
double devicePixelRounded(double points, double scale);
MacChromeSize devicePixelRounded(const MacChromeSize& size, double scale);

}  // namespace zel
