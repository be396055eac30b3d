/*
 * Checks a peak meter from the arithmetic up: the whole percent made from two channel peaks, the
 * hold-and-fall of a flickering level, then the widget that shows it. The widget tests write a
 * snapshot into the engine, call `frameDidAdvance()` by hand and read `percent()` or
 * `paintCount()`. Time comes from the rig's `now`, so a test moves the clock itself instead of
 * waiting.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <memory>
#include <tuple>

#include "ZEL/AppRig.h"
#include "ZEL/window/PeakView.h"

namespace zel::test {
namespace {

TEST(PeakMeter, WholePercentOfTheLargerPeak) {
  struct Case {
    float left, right;
    int percent;
  };
  // The step from 0 to 1 lies between 0.005 and 0.006. Levels above 1 stop at 100, negative ones
  // read 0, and a NaN channel leaves the other to decide.
  const Case cases[] = {{0.42f, 0.87f, 87}, {1.3f, 0.1f, 100}, {0, 0, 0},         {-0.5f, -1, 0},
                        {0.004f, 0, 0},     {0.005f, 0, 0},    {0.006f, 0, 1},    {NAN, 0.5f, 50},
                        {0.5f, NAN, 50},    {NAN, NAN, 0},     {INFINITY, 0, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(peakPercent(c.left, c.right), c.percent) << c.left << " / " << c.right;
  }
}

// Live peaks that flicker from frame to frame (as a kick drum's do) read as a
// held level that then falls steadily.
TEST(PeakMeter, PeaksAreHeldThenFallAtASteadyRate) {
  struct Step {
    double now, live, shown;
  };
  // A peak holds for 1 s, then falls by 0.5 a second: 0.53 at time 0 reads 0.43 at 1.20. At 1.50
  // the fall would reach 0.28, so the live 0.30 takes over.
  const Step steps[] = {
      {0.00, 0.53, 0.53}, {0.02, 0.02, 0.53}, {0.04, 0.40, 0.53}, {0.99, 0.02, 0.53},
      {1.20, 0.02, 0.43}, {1.40, 0.02, 0.33}, {1.50, 0.30, 0.30}, {1.60, 0.90, 0.90},
      {2.60, 0.00, 0.90}, {3.00, 0.00, 0.70}, {5.00, 0.00, 0.00},
  };
  PeakHold hold;
  for (const Step& s : steps) EXPECT_NEAR(hold.step(s.live, s.now), s.shown, 1e-9) << s.now;
}

TEST(PeakMeter, TheViewShowsTheHeldLevel) {
  FakeApp app;
  QWidget host;
  BridgeSnapshot snapshot{};
  PeakView* view = PeakLabel{0, app.engine.get()}.makeView(&host);
  for (const auto& [now, live, shown] :
       {std::tuple{100.0, 0.53f, 53}, std::tuple{100.02, 0.02f, 53},
        std::tuple{101.2, 0.02f, 43}}) {
    app.now = now;
    snapshot.decks[0].peakL = live;
    EngineModelTestAccess::setSnapshot(*app.engine, snapshot);
    view->frameDidAdvance();
    EXPECT_EQ(view->percent(), shown) << now;
  }
  PeakLabel{0, app.engine.get()}.dismantleView(*view);
}

// `host` belongs to the derived struct, so it is destroyed before the engine in the `FakeApp`
// base.
struct PeakRig : FakeApp {
  PeakRig() { host.resize(80, 30); }
  void peaks(float left, float right, int64_t deck = 2) {
    BridgeSnapshot snapshot{};
    snapshot.decks[deck].peakL = left;
    snapshot.decks[deck].peakR = right;
    EngineModelTestAccess::setSnapshot(*engine, snapshot);
  }
  QWidget host;
};

TEST(PeakMeter, RepaintsOnlyWhenTheWholePercentChanges) {
  PeakRig rig;
  rig.peaks(0.871f, 0);
  PeakView* view = PeakLabel{2, rig.engine.get()}.makeView(&rig.host);
  EXPECT_EQ(view->percent(), 87) << "current when made";
  EXPECT_EQ(view->toolTip(), "Peak level of this deck's output pair");
  rig.host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.host));
  // Lets the first paints finish, so that they are not counted against the steps below.
  QCoreApplication::processEvents();
  const int64_t painted = view->paintCount();
  rig.peaks(0.874f, 0);
  view->frameDidAdvance();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paintCount(), painted) << "87% both times";
  rig.peaks(0.876f, 0);
  view->frameDidAdvance();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->percent(), 88);
  EXPECT_EQ(view->paintCount(), painted + 1);
  PeakLabel{2, rig.engine.get()}.dismantleView(*view);
}

TEST(PeakMeter, ADeckOutsideTheEightShowsNothingAndAGoneEngineKeepsTheValue) {
  PeakRig rig;
  rig.peaks(0.9f, 0.9f, 7);
  PeakView* outside = PeakLabel{8, rig.engine.get()}.makeView(&rig.host);
  EXPECT_EQ(outside->percent(), 0);
  PeakView* last = PeakLabel{7, rig.engine.get()}.makeView(&rig.host);
  EXPECT_EQ(last->percent(), 90);
  PeakLabel{7, rig.engine.get()}.updateView(*outside);
  EXPECT_EQ(outside->percent(), 90) << "an update to another deck reads it at once";
  // The view outlives its engine here, so a frame must cope with a missing one.
  rig.engine.reset();
  last->frameDidAdvance();
  EXPECT_EQ(last->percent(), 90);
}

}  // namespace
}  // namespace zel::test
