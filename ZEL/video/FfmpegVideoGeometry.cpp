/*
 * Turns a clip's natural size and display transform into a layer layout. mappedBounds finds the
 * upright box of the transformed picture, and displayRect scales that box to the viewport and
 * centres it. Both are pure calculations on their arguments and the geometry's own values.
 */
#include "ZEL/video/FfmpegVideoGeometry.h"

#include <algorithm>
#include <cmath>

namespace zel {

// Maps the four corners and takes their extremes, so a rotated rectangle still gets a box with
// positive width and height.
VideoRect mappedBounds(const VideoRect& rect, const VideoAffine& t) {
  const double xs[4] = {rect.x, rect.x + rect.width, rect.x, rect.x + rect.width};
  const double ys[4] = {rect.y, rect.y, rect.y + rect.height, rect.y + rect.height};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const double x = t.a * xs[i] + t.c * ys[i] + t.tx;
    const double y = t.b * xs[i] + t.d * ys[i] + t.ty;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

VideoLayerLayout FfmpegVideoGeometry::displayRect(const VideoRect& viewport, bool fill) const {
  const VideoRect natural{0, 0, naturalWidth, naturalHeight};
  const VideoRect box = mappedBounds(natural, preferredTransform);
  // Stays 0 for an empty or non-finite box, which avoids a division by zero and collapses the
  // picture to nothing.
  double scale = 0;
  if (std::isfinite(box.width) && std::isfinite(box.height) && box.width > 0 && box.height > 0) {
    const double width = std::isnan(viewport.width) ? 0 : viewport.width;
    const double height = std::isnan(viewport.height) ? 0 : viewport.height;
    const double sx = width / box.width;
    const double sy = height / box.height;
    // A 1080 by 1920 box in a 1920 by 1080 viewport gets 0.5625 to fit and about 1.78 to fill.
    scale = fill ? std::max(sx, sy) : std::min(sx, sy);
  }
  const VideoAffine& t = preferredTransform;
  VideoLayerLayout layout;
  layout.bounds = natural;
  layout.positionX = viewport.x + viewport.width / 2;
  layout.positionY = viewport.y + viewport.height / 2;
  // The layer's y points up, the file's down: the rotation terms change sign.
  layout.transform = {t.a * scale, -t.b * scale, -t.c * scale, t.d * scale, 0, 0};
  return layout;
}

}  // namespace zel
