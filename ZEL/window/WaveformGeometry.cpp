/*
 * Maps positions along a time axis to rectangles, and packed waveform columns to bar heights and
 * colours, for a view that may run either way on either axis. The functions keep no shared state,
 * so the order of calls is free. fillBuckets picks a column for each bucket and colours it through
 * columnColour, beatMarks asks startsBar about each mark, and overviewLabelBoxes drops overlaps
 * with WaveformRect::intersects. Several tests are negated comparisons, so that NaN takes the same
 * exit as a value out of range.
 */
#include "ZEL/window/WaveformGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel {
namespace {

constexpr double kMinBeatSpacingPoints = 6;
constexpr double kBarTolerance = 0.01;
constexpr int kBeatsPerBar = 4;
constexpr double kHorizontalOverviewShare = 0.3;
constexpr double kVerticalOverviewShare = 0.22;
constexpr double kGapPoints = 2;
constexpr double kGapMinSize = 10;

// The cap is needed by the blue style, whose sums reach 2.0: a channel above 255 would spill into
// its neighbour's bits.
uint32_t channel(float level) {
  return uint32_t(std::lround(std::min(1.0f, level) * 255.0f));
}

}  // namespace

// The comparisons are strict, so boxes that only touch, such as 0..12 and 12..24, do not
// intersect.
bool WaveformRect::intersects(const WaveformRect& other) const {
  return x < other.maxX() && other.x < maxX() && y < other.maxY() && other.y < maxY();
}

double along(const WaveformRect& rect, WaveformAxis axis) {
  return axis.isHorizontal() ? rect.width : rect.height;
}

double across(const WaveformRect& rect, WaveformAxis axis) {
  return axis.isHorizontal() ? rect.height : rect.width;
}

// y runs downwards, so an axis that grows up measures from maxY: with y 10, height 100 and p 30
// the result is 80.
double edgePoint(const WaveformRect& rect, WaveformAxis axis, double p) {
  if (axis.isHorizontal()) return axis.grows ? rect.x + p : rect.maxX() - p;
  return axis.grows ? rect.maxY() - p : rect.y + p;
}

WaveformRect markerRect(double p, double thickness, const WaveformRect& rect, WaveformAxis axis) {
  const double centre = edgePoint(rect, axis, p) - thickness / 2;
  if (axis.isHorizontal()) return {centre, rect.y, thickness, rect.height};
  return {rect.x, centre, rect.width, thickness};
}

// On a reversed axis the larger position gives the lower coordinate: 20 to 50 in a width of 100
// starts at x = 50 and is 30 wide.
WaveformRect spanRect(double a, double b, const WaveformRect& rect, WaveformAxis axis) {
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  if (axis.isHorizontal()) {
    const double x = axis.grows ? rect.x + lo : rect.maxX() - hi;
    return {x, rect.y, hi - lo, rect.height};
  }
  const double y = axis.grows ? rect.maxY() - hi : rect.y + lo;
  return {rect.x, y, rect.width, hi - lo};
}

// A height of 100 gives a main strip of 68, a gap of 2 and an overview of 30. The overview is
// sized from what the main strip left, and the floors of 1 keep both sizes positive in tiny
// bounds.
WaveformStrips stripRects(const WaveformRect& b, WaveformAxis axis) {
  WaveformStrips strips;
  if (axis.isHorizontal()) {
    const double thickness = std::max(1.0, kHorizontalOverviewShare * b.height);
    const double gap = b.height > kGapMinSize ? kGapPoints : 0;
    strips.main = {b.x, b.y, b.width, std::max(1.0, b.height - thickness - gap)};
    strips.overview = {b.x, strips.main.maxY() + gap, b.width,
                       std::max(1.0, b.maxY() - strips.main.maxY() - gap)};
    return strips;
  }
  const double thickness = std::clamp(kVerticalOverviewShare * b.width, 14.0, 52.0);
  const double gap = b.width > kGapMinSize ? kGapPoints : 0;
  strips.main = {b.x, b.y, std::max(1.0, b.width - thickness - gap), b.height};
  strips.overview = {strips.main.maxX() + gap, b.y,
                     std::max(1.0, b.maxX() - strips.main.maxX() - gap), b.height};
  return strips;
}

int64_t roundedCount(double value, int64_t limit) {
  // Catches NaN as well as zero and negatives; the limit test below then keeps infinity away from
  // llround.
  if (!(value > 0)) return 0;
  if (value >= double(limit)) return limit;
  return std::llround(value);
}

uint32_t columnColour(uint8_t low, uint8_t mid, uint8_t high, int style) {
  const float a = float(std::min(low, kMaxBandLevel)) / 7.0f;
  const float b = float(std::min(mid, kMaxBandLevel)) / 7.0f;
  const float c = float(std::min(high, kMaxBandLevel)) / 7.0f;
  if (style == kWaveformStyleBlue) {
    return channel(b + c) << 16 | channel(0.7f * b + c) << 8 | channel(a + c);
  }
  return channel(a) << 16 | channel(b) << 8 | channel(c);
}

void fillBuckets(std::span<const uint8_t> columns, int64_t count, std::span<uint8_t> heights,
                 std::span<uint32_t> colours, double first, double step, int style) {
  const size_t buckets = std::min(heights.size(), colours.size());
  // Cleared before any early exit, so buckets without columns read as height 0 and colour 0.
  std::fill(heights.begin(), heights.end(), 0);
  std::fill(colours.begin(), colours.end(), 0);
  count = std::clamp<int64_t>(count, 0, int64_t(columns.size() / 4));
  if (!std::isfinite(first) || !std::isfinite(step)) return;
  for (size_t i = 0; i < buckets; ++i) {
    // Computed from the bucket number rather than summed, so no error builds up. With step 2.5,
    // bucket 1 spans 2.5 to 5 and reads columns 2 to 4; bucket 2 reads 5 to 7, and bucket 3 starts
    // at 7 again, since partly covered columns count for both neighbours.
    const double start = (first + double(i)) * step;
    const double from = std::max(0.0, std::floor(start));
    const double to = std::min(double(count), std::ceil(start + step));
    if (!(from < to)) continue;
    uint8_t tallest = 0;
    uint32_t colour = 0;
    for (int64_t j = int64_t(from); double(j) < to; ++j) {
      const uint8_t* column = &columns[size_t(j) * 4];
      const uint8_t height = std::min(column[0], kMaxColumnHeight);
      // An equal height passes, so the last of several tallest columns sets the colour.
      if (height < tallest) continue;
      tallest = height;
      colour = columnColour(column[1], column[2], column[3], style);
    }
    heights[i] = tallest;
    colours[i] = colour;
  }
}

bool startsBar(double beat, double beatPosition, double barPhase) {
  double m = std::fmod(beat - beatPosition + barPhase, double(kBeatsPerBar));
  // fmod keeps the sign of its dividend, so beats before beatPosition give negative remainders: -1
  // becomes 3.
  if (m < 0) m += kBeatsPerBar;
  return m < kBarTolerance || m > kBeatsPerBar - kBarTolerance;
}

std::vector<BeatMark> beatMarks(double beatAtStart, double pointsPerBeat, double extent,
                                double beatPosition, double barPhase) {
  std::vector<BeatMark> marks;
  if (!(pointsPerBeat >= kMinBeatSpacingPoints) || !std::isfinite(pointsPerBeat)) return marks;
  if (!std::isfinite(beatAtStart) || !std::isfinite(extent)) return marks;
  // Counted in whole beats from the first: a huge beat number cannot stall.
  const double first = std::ceil(beatAtStart);
  for (int64_t i = 0;; ++i) {
    // With beatAtStart 2.25 and 20 points per beat, the first mark is beat 3 at 15 points, the
    // next at 35. The minimum spacing checked above bounds the number of marks by the extent.
    const double p = (first - beatAtStart + double(i)) * pointsPerBeat;
    if (!(p <= extent)) break;
    if (p < 0) continue;
    marks.push_back({p, startsBar(first + double(i), beatPosition, barPhase)});
  }
  return marks;
}

std::vector<CueLabelBox> overviewLabelBoxes(std::vector<std::pair<int, double>> marks,
                                            const WaveformRect& strip, WaveformAxis axis,
                                            double boxWidth, double boxHeight) {
  std::vector<CueLabelBox> drawn;
  if (axis.isHorizontal()) {
    boxHeight = std::min(boxHeight, strip.height);
  } else {
    boxWidth = std::min(boxWidth, strip.width);
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  const double length = along(strip, axis);
  for (const auto& [cue, fraction] : marks) {
    const double p = fraction * length;
    WaveformRect box{strip.x, strip.y, boxWidth, boxHeight};
    if (axis.isHorizontal()) {
      const double x = axis.grows ? strip.x + p - 1 : strip.maxX() - p - boxWidth + 1;
      // std::clamp needs its low bound not above its high one, so a box wider than the strip is
      // pinned to the start instead.
      box.x = boxWidth > strip.width ? strip.x : std::clamp(x, strip.x, strip.maxX() - boxWidth);
    } else {
      const double y = axis.grows ? strip.maxY() - p - boxHeight : strip.y + p;
      box.y = boxHeight > strip.height ? strip.y : std::clamp(y, strip.y, strip.maxY() - boxHeight);
    }
    // A NaN fraction passes through the clamp unchanged and is dropped here.
    if (!std::isfinite(box.x) || !std::isfinite(box.y)) continue;
    // The marks are sorted, so testing the last drawn box is enough. A dropped label does not
    // block the next: with boxes 12 wide at 99, 104 and 112, the second goes and the third stays.
    if (!drawn.empty() && box.intersects(drawn.back().box)) continue;
    drawn.push_back({cue, box});
  }
  return drawn;
}

std::string waveformSpanText(double seconds) {
  if (!std::isfinite(seconds)) return "0s";
  const int64_t r = std::llround(std::clamp(seconds, -1e12, 1e12));
  // Tests the unrounded value, so 59.7 reads "60s" while 60.4 reads "1m". Negative spans also
  // leave here, in seconds.
  if (seconds < 60) return std::to_string(r) + "s";
  const int64_t minutes = r / 60;
  const int64_t rest = r % 60;
  if (rest == 0) return std::to_string(minutes) + "m";
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                static_cast<long long>(rest));
  return text;
}

}  // namespace zel
