#pragma once

// Reads back what the video output shows of the index clips.

#include <QImage>
#include <cmath>

namespace zel::test {

// The frame index an index clip's picture shows at its centre.
inline int frameIndexOf(const QImage& picture) {
  if (picture.isNull()) return -1;
  const double red = qRed(picture.pixel(picture.width() / 2, picture.height() / 2));
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 4.0));
}

}  // namespace zel::test
