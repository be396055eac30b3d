#pragma once

// The editor's beat axis: how many beats the canvas spans, how many points a
// beat takes, how wide the scrolled content is and how it is cut into tiles,
// the zoom slider's exponent and the ruler's and grid's steps. Plain
// arithmetic, recomputed from the current state every time; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::axis {

inline constexpr double kLaneLabelWidth = 126;
inline constexpr double kFitMargin = 16;
inline constexpr double kMaxScale = 24;
inline constexpr double kMinManualScale = 1e-9;
inline constexpr double kSliderFloor = 0.01;
inline constexpr double kContentTail = 16;
inline constexpr double kTileWidth = 1024;
inline constexpr double kMaxStep = 1073741824.0;  // 2^30 beats
inline constexpr double kLabelSpacing = 90;       // points between ruler labels
inline constexpr double kGridSpacing = 20;        // points between grid lines

// What the axis is computed from.
struct Input {
  double baseBpm = 120;
  double durationSeconds = 3600;
  double contentEndBeat = 0;
  std::optional<double> gestureExtentBeats;  // frozen while a clip drag runs
  std::optional<double> manualScale;         // none: fit to the window
  double viewportWidth = 800;
};

double setLengthBeats(double baseBpm, double durationSeconds);
double extentBeats(const Input& in);
double fitPixelsPerBeat(const Input& in);
double pixelsPerBeat(const Input& in);
// Always over the live extent, never the frozen one, so content grows under a drag.
double contentWidth(const Input& in);

struct Tile {
  double origin = 0;
  double width = 0;
};
int64_t tileCount(double contentWidth);
Tile tile(double contentWidth, int64_t n);
// The tile that holds content x, clamped into the tiles.
int64_t tileAt(double contentWidth, double x);

struct SliderRange {
  double lower = 0;
  double upper = 0;
};
SliderRange zoomRange(const Input& in);
double zoomExponent(const Input& in);
// The manual scale after the slider moved to `exponent`; none leaves the zoom as it was.
std::optional<double> manualScaleForExponent(double exponent);

// From 4 beats, doubled while step × scale < minPoints, at most 2^30; 4 when
// the scale is not a positive finite number.
double step(double pixelsPerBeat, double minPoints);

// The beats a tile at `origin`, `width` points wide, draws: from the last
// multiple of `step` at or before its left edge through `last`.
struct TileBeats {
  double first = 0;
  double last = 0;
};
TileBeats tileBeats(double stepBeats, double pixelsPerBeat, double origin, double width);

// Lane kinds in display order, true for video.
int videoLayerIndex(const std::vector<bool>& video, size_t index);
std::string laneRoleText(const std::vector<bool>& video, size_t index, bool late);

// The video output menu's label.
struct VideoMenuLabel {
  const char* text;
  const char* symbol;
};
VideoMenuLabel videoMenuLabel(bool blackout, bool fullScreen);

}  // namespace zel::axis
