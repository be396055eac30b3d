#pragma once

// The waveform view's pure rules, free of Qt so the fuzzer can drive them:
// time direction, strip and mark rectangles, the column caches, column
// colours, the beat grid, overview label placement and the span label.
// Positions are points from a rectangle's start edge along the axis.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel {

// The direction of time in a waveform view.
struct WaveformAxis {
  enum class Kind { Horizontal, Vertical };
  Kind kind = Kind::Horizontal;
  bool grows = true;  // horizontal: growsRight; vertical: growsUp

  static WaveformAxis horizontal(bool growsRight) { return {Kind::Horizontal, growsRight}; }
  static WaveformAxis vertical(bool growsUp) { return {Kind::Vertical, growsUp}; }
  bool isHorizontal() const { return kind == Kind::Horizontal; }
  bool operator==(const WaveformAxis&) const = default;
};

struct WaveformRect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool intersects(const WaveformRect& other) const;
  bool operator==(const WaveformRect&) const = default;
};

constexpr int kWaveformStyleRgb = 0;
constexpr int kWaveformStyleBlue = 1;
constexpr uint8_t kMaxColumnHeight = 31;
constexpr uint8_t kMaxBandLevel = 7;

double along(const WaveformRect& rect, WaveformAxis axis);
double across(const WaveformRect& rect, WaveformAxis axis);
// The x (horizontal) or y (vertical) of position `p`.
double edgePoint(const WaveformRect& rect, WaveformAxis axis, double p);
// A mark `thickness` thick at `p`, across the whole rectangle.
WaveformRect markerRect(double p, double thickness, const WaveformRect& rect, WaveformAxis axis);
// The stretch from `a` to `b`, across the whole rectangle.
WaveformRect spanRect(double a, double b, const WaveformRect& rect, WaveformAxis axis);

struct WaveformStrips {
  WaveformRect main;
  WaveformRect overview;
};
WaveformStrips stripRects(const WaveformRect& bounds, WaveformAxis axis);

// A non-finite or huge value rounds to a bounded integer, never undefined.
int64_t roundedCount(double value, int64_t limit);

// The packed 0x00RRGGBB colour of a column's three band levels (clamped to
// the format's 0..7).
uint32_t columnColour(uint8_t low, uint8_t mid, uint8_t high, int style);

// Fills `heights` and `colours` (equal lengths) with the tallest of the
// 4-byte columns under each bucket: bucket i covers columns
// (first + i) * step .. (first + i + 1) * step, so a bucket's columns
// depend on its number alone, whichever run it is filled in. Heights
// clamp to 31; a non-finite first or step leaves every bucket empty.
void fillBuckets(std::span<const uint8_t> columns, int64_t count, std::span<uint8_t> heights,
                 std::span<uint32_t> colours, double first, double step, int style);

// One beat line or tick of the main strip.
struct BeatMark {
  double position = 0;
  bool bar = false;
};
// Beats at least 6 points apart, from the start edge to `extent`; empty
// otherwise. `beatAtStart` is the fractional beat number at the start edge.
std::vector<BeatMark> beatMarks(double beatAtStart, double pointsPerBeat, double extent,
                                double beatPosition, double barPhase);
// Beat `beat` starts a bar (a remainder of 3.995 counts).
bool startsBar(double beat, double beatPosition, double barPhase);

// The overview's hot cue label boxes in drawing order: sorted by position
// (stable), kept inside the strip, later ones dropped where they overlap the
// last drawn. `marks` are (cue index, fraction 0..1).
struct CueLabelBox {
  int cue = 0;
  WaveformRect box;
};
std::vector<CueLabelBox> overviewLabelBoxes(std::vector<std::pair<int, double>> marks,
                                            const WaveformRect& strip, WaveformAxis axis,
                                            double boxWidth, double boxHeight);

// "8s", "59s", "60s", "1m", "1:30", "16m".
std::string waveformSpanText(double seconds);

}  // namespace zel
