/*
 * Chooses the deck grid's columns and rows by scoring each possible column count, and rounds sizes
 * to device pixels. It keeps no state; DeckGrid treats the shape as a first choice and takes fewer
 * columns when its cards need more width.
 */
#include "ZEL/window/DeckGridLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel {
namespace {

constexpr int64_t kMaxDecks = 8;
constexpr double kMinCellWidth = 240;
constexpr double kTargetAspect = 1.35;
constexpr double kEmptyCellPenalty = 0.35;
constexpr double kPixelTolerance = 1e-6;

// Rounds up for positive values: 7 decks in 3 columns need 3 rows.
int64_t ceilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

ChromeSize ChromeSize::combined(const ChromeSize& other) const {
  return {std::max(width, other.width), std::max(height, other.height)};
}

DeckGridShape deckGridDimensions(int64_t count, DeckArrangement arrangement, double width,
                                 double height, double spacing) {
  const int64_t n = std::clamp<int64_t>(count, 1, kMaxDecks);
  if (arrangement == DeckArrangement::Rows) return {1, n};
  if (arrangement == DeckArrangement::Columns) return {n, 1};
  double bestScore = -std::numeric_limits<double>::infinity();
  // Stays at one column when no candidate reaches the minimum cell width.
  int64_t bestColumns = 1;
  for (int64_t c = 1; c <= n; ++c) {
    const double cellWidth = (width - double(c - 1) * spacing) / double(c);
    if (!(cellWidth >= kMinCellWidth)) continue;
    const int64_t r = ceilDiv(n, c);
    const double cellHeight = (height - double(std::max<int64_t>(r - 1, 0)) * spacing) / double(r);
    // The floors of 1 keep the logarithm's argument positive when spacing uses up the height.
    const double aspect = std::max(1.0, cellWidth) / std::max(1.0, cellHeight) / kTargetAspect;
    // The logarithm costs a cell twice too wide the same as one twice too tall.
    const double score = -kEmptyCellPenalty * double(r * c - n) - std::fabs(std::log(aspect));
    // Strictly greater, so a tie keeps fewer columns.
    if (score > bestScore) {
      bestScore = score;
      bestColumns = c;
    }
  }
  return {bestColumns, ceilDiv(n, bestColumns)};
}

double devicePixelRounded(double points, double scale) {
  const double k = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  if (!std::isfinite(points) || points <= 0) return 0;
  const double pixels = points * k;
  const double nearest = std::round(pixels);
  // The tolerance stops floating point noise from adding a pixel. At scale 2, 10.2 points are 20.4
  // pixels, rounded up to 21, or 10.5 points.
  return (std::fabs(pixels - nearest) <= kPixelTolerance ? nearest : std::ceil(pixels)) / k;
}

ChromeSize devicePixelRounded(const ChromeSize& size, double scale) {
  return {devicePixelRounded(size.width, scale), devicePixelRounded(size.height, scale)};
}

}  // namespace zel
