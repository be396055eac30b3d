/*
 * Checks the layout arithmetic on plain numbers, without a decoder or a file: how a picture is
 * scaled into a viewport, how its stored transform carries over to the layer, and where the layer
 * is placed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ZEL/video/FfmpegVideoGeometry.h"

namespace zel {
namespace {

TEST(FfmpegVideoGeometryTest, DisplayRectFitsOrFillsTheTransformedBox) {
  const VideoAffine identity;
  // Turns a 1920 x 1080 picture into a 1080 x 1920 box; the shift of 1080 does not reach the layer
  // transform.
  const VideoAffine quarterTurn{0, 1, -1, 0, 1080, 0};
  struct Case {
    const char* name;
    double width, height;
    VideoAffine transform;
    VideoRect viewport;
    bool fill;
    double scale;  // expected |a| or |b| of the layer transform
  };
  // Fit takes the smaller ratio and fill the larger: 1000 / 1920 = 0.521 against 400 / 1080 =
  // 0.370. Rotated, the ratios are 1080 / 1080 = 1 and 960 / 1920 = 0.5.
  const std::vector<Case> cases = {
      {"fit, wider viewport", 1920, 1080, identity, {0, 0, 1000, 400}, false, 400.0 / 1080},
      {"fill, wider viewport", 1920, 1080, identity, {0, 0, 1000, 400}, true, 1000.0 / 1920},
      {"rotated uses the 1080 x 1920 box", 1920, 1080, quarterTurn, {0, 0, 1080, 960}, false, 0.5},
      {"rotated, fill", 1920, 1080, quarterTurn, {0, 0, 1080, 960}, true, 1.0},
      {"viewport not a number counts as zero",
       1920,
       1080,
       identity,
       {0, 0, NAN, 400},
       true,
       400.0 / 1080},
      {"empty natural size", 0, 0, identity, {0, 0, 1000, 400}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FfmpegVideoGeometry geometry{c.width, c.height, c.transform};
    const VideoLayerLayout layout = geometry.displayRect(c.viewport, c.fill);
    EXPECT_EQ(layout.bounds, (VideoRect{0, 0, c.width, c.height}));
    const VideoAffine& t = c.transform;
    // b and c change sign, as they do when the y axis is flipped.
    const VideoAffine expected{t.a * c.scale, -t.b * c.scale, -t.c * c.scale, t.d * c.scale, 0, 0};
    EXPECT_NEAR(layout.transform.a, expected.a, 1e-12);
    EXPECT_NEAR(layout.transform.b, expected.b, 1e-12);
    EXPECT_NEAR(layout.transform.c, expected.c, 1e-12);
    EXPECT_NEAR(layout.transform.d, expected.d, 1e-12);
    EXPECT_EQ(layout.transform.tx, 0);
    EXPECT_EQ(layout.transform.ty, 0);
  }
}

TEST(FfmpegVideoGeometryTest, PositionIsTheViewportCentre) {
  const FfmpegVideoGeometry geometry;
  const VideoLayerLayout layout = geometry.displayRect({10, 20, 300, 100}, false);
  // 10 + 300 / 2 = 160 and 20 + 100 / 2 = 70.
  EXPECT_EQ(layout.positionX, 160);
  EXPECT_EQ(layout.positionY, 70);
  EXPECT_EQ(layout.bounds, (VideoRect{0, 0, 16, 9}));
}

}  // namespace
}  // namespace zel
