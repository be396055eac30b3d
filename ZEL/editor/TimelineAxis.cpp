/*
 * Computes the timeline's geometry from an Input passed in on each call, with no state kept here.
 * Length and tempo give an extent in beats; extent and viewport give the fitted scale, which a
 * manual scale replaces; extent and scale give the content width that the tile functions cut up.
 * The zoom functions translate between scale and a base-2 slider exponent, and the last functions
 * derive lane and menu labels.
 */
#include "ZEL/editor/TimelineAxis.h"

#include <algorithm>
#include <cmath>

namespace zel::axis {

double setLengthBeats(double baseBpm, double durationSeconds) {
  return baseBpm * durationSeconds / 60.0;
}

double extentBeats(const Input& in) {
  // At 120 BPM, 3600 seconds make 7200 beats; content that runs past the set's end extends this.
  const double extent = std::max(setLengthBeats(in.baseBpm, in.durationSeconds), in.contentEndBeat);
  return std::max(extent, 1.0);
}

double fitPixelsPerBeat(const Input& in) {
  const double w = in.viewportWidth - kLaneLabelWidth - kFitMargin;
  const double beats = in.gestureExtentBeats ? *in.gestureExtentBeats : extentBeats(in);
  // For 7200 beats in an 800 point viewport this is 658 / 7200, about 0.091 points per beat. The
  // lower bounds keep a narrow window from giving a zero or negative scale.
  return std::min(std::max(w, 1.0) / std::max(beats, 1.0), kMaxScale);
}

double pixelsPerBeat(const Input& in) {
  return in.manualScale ? *in.manualScale : fitPixelsPerBeat(in);
}

double contentWidth(const Input& in) {
  const double width = std::max(in.viewportWidth - kLaneLabelWidth,
                                extentBeats(in) * pixelsPerBeat(in) + kContentTail);
  return std::max(width, 1.0);
}

int64_t tileCount(double contentWidth) {
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(contentWidth / kTileWidth)));
}

Tile tile(double contentWidth, int64_t n) {
  const double origin = static_cast<double>(n) * kTileWidth;
  // The last tile gets only the rest: width 2049 makes three tiles, the third 1 point wide.
  return {origin, std::min(contentWidth - origin, kTileWidth)};
}

int64_t tileAt(double contentWidth, double x) {
  const auto n = static_cast<int64_t>(std::floor(std::max(x, 0.0) / kTileWidth));
  // With a content width of 2048, x = 2048 would fall into tile 2, but the last tile is 1.
  return std::min(n, tileCount(contentWidth) - 1);
}

SliderRange zoomRange(const Input& in) {
  // A long set may fit only below the slider's floor, so the lower end drops to the fitted scale.
  return {std::log2(std::min(kSliderFloor, fitPixelsPerBeat(in))), std::log2(kMaxScale)};
}

double zoomExponent(const Input& in) {
  const double fit = fitPixelsPerBeat(in);
  const double lower = std::min(kSliderFloor, fit);
  return std::log2(std::max(lower, in.manualScale ? *in.manualScale : fit));
}

std::optional<double> manualScaleForExponent(double exponent) {
  const double scale = std::exp2(exponent);
  // exp2 can overflow to infinity or underflow to 0, and neither is a usable scale.
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  return std::clamp(scale, kMinManualScale, kMaxScale);
}

double step(double pixelsPerBeat, double minPoints) {
  double beats = 4;
  if (!std::isfinite(pixelsPerBeat) || !(pixelsPerBeat > 0)) return beats;
  while (beats * pixelsPerBeat < minPoints && beats < kMaxStep) beats *= 2;
  return beats;
}

TileBeats tileBeats(double stepBeats, double pixelsPerBeat, double origin, double width) {
  // With step 16, 10 points per beat and a tile from 1024 to 2048, the first beat is 96 and the
  // last 204.
  return {stepBeats * std::trunc(origin / pixelsPerBeat / stepBeats),
          std::trunc((width + origin) / pixelsPerBeat)};
}

int videoLayerIndex(const std::vector<bool>& video, size_t index) {
  // Capping at the size keeps the iterator in range for an index past the end.
  const auto through =
      video.begin() + static_cast<std::ptrdiff_t>(std::min(index + 1, video.size()));
  return static_cast<int>(std::count(video.begin(), through, true)) - 1;
}

std::string laneRoleText(const std::vector<bool>& video, size_t index, bool late) {
  const auto through =
      video.begin() + static_cast<std::ptrdiff_t>(std::min(index + 1, video.size()));
  if (index < video.size() && video[index]) {
    if (late) return "LATE · waiting for decoder";
    const int layer = videoLayerIndex(video, index) + 1;
    const auto layers = std::count(video.begin(), video.end(), true);
    // The last video lane in display order is the top layer.
    return "Layer " + std::to_string(layer) + (layer == layers ? " · top" : "");
  }
  return "Deck " + std::to_string(std::count(video.begin(), through, false));
}

VideoMenuLabel videoMenuLabel(bool blackout, bool fullScreen) {
  // Blackout is tested first, so it also wins over full screen.
  if (blackout) return {"Video · BLACK", "rectangle.slash"};
  if (fullScreen) return {"Video · full screen", "display"};
  return {"Video", "display"};
}

}  // namespace zel::axis
