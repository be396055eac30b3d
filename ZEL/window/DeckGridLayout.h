#pragma once

// The deck grid's pure rules: which shape of columns and rows the visible
// decks take, and the shared size of the cards' control columns rounded to
// device pixels. Any thread.

#include <cstdint>

#include "ZEL/window/WindowSettings.h"

namespace zel {

struct DeckGridShape {
  int64_t columns = 1;
  int64_t rows = 1;
  bool operator==(const DeckGridShape&) const = default;
};

// A size in points; the combined value of every card's report is the widest
// width and the tallest height.
struct ChromeSize {
  double width = 0;
  double height = 0;
  bool operator==(const ChromeSize&) const = default;
  ChromeSize combined(const ChromeSize& other) const;
};

inline constexpr double kDeckGridPadding = 16;
inline constexpr double kDeckGridSpacing = 14;

// `rows` and `columns` put every deck in one row or column; `grid` takes the
// shape whose cells (at least 240 wide) come nearest the 1.35 aspect, each
// empty cell costing 0.35.
DeckGridShape deckGridDimensions(int64_t count, DeckArrangement arrangement, double width,
                                 double height, double spacing);
// Whole device pixels at `scale`: within 1e-6 of a pixel snaps to it, else
// the next pixel up; a value that is not positive and finite is 0.
double devicePixelRounded(double points, double scale);
ChromeSize devicePixelRounded(const ChromeSize& size, double scale);

}  // namespace zel
