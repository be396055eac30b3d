#pragma once

// A clip's natural size and display transform, and how its picture lies in
// the output viewport, fitted or cropped to fill. Plain values, any thread.

namespace zel {

// x' = a x + c y + tx, y' = b x + d y + ty.
struct VideoAffine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const VideoAffine&) const = default;
};

struct VideoRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const VideoRect&) const = default;
};

// The video layer's bounds, its position (the centre of the viewport) and its
// transform about that centre, in the layer convention with y pointing up.
struct VideoLayerLayout {
  VideoRect bounds;
  double positionX = 0;
  double positionY = 0;
  VideoAffine transform;
};

struct FfmpegVideoGeometry {
  double naturalWidth = 16;
  double naturalHeight = 9;
  VideoAffine preferredTransform;

  VideoLayerLayout displayRect(const VideoRect& viewport, bool fill) const;
  bool operator==(const FfmpegVideoGeometry&) const = default;
};

// The box of `rect` mapped through `transform`.
VideoRect mappedBounds(const VideoRect& rect, const VideoAffine& transform);

}  // namespace zel
