/*
 * Checks the waveform widget: when it repaints, how it smooths the playhead, how it answers
 * pinches and drags, and what it paints. Most tests edit a snapshot, publish it to the engine,
 * advance the view by one frame and then read its counters or the pixels of a rendered picture.
 * Drawing tests compare a long-lived view with one made afresh, because the view keeps pictures
 * between frames and a stale one would differ. The last two run the real engine on generated
 * tones, so the path from audio file to colour is covered as well.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointingDevice>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/window/CardWaveform.h"
#include "ZEL/window/WaveformGeometry.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;
constexpr double kRate = 48000;

// Gives every column the same four bytes, so a sampled pixel does not depend on which column it
// falls on. `trackId` differs where a test needs the view to see a new track.
BridgeWaveform waveformOf(size_t columns, double perSecond, std::array<uint8_t, 4> column,
                          int32_t trackId = 1) {
  auto waveform = std::make_shared<Waveform>();
  waveform->columns.assign(columns, {column[0], column[1], column[2], column[3]});
  waveform->columnsPerSecond = perSecond;
  return BridgeWaveform(waveform, trackId, false);
}

// A view of deck 0 over the fake bridge, a 60 s track at 48 kHz loaded.
struct ViewRig : FakeApp {
  // 9000 columns at 150 a second last 60 s, the same as `lengthFrames`, so columns and playhead
  // share one time scale. The deck is paused at 10 s. The closing `frame()` uses up the first
  // paints, so tests count from a settled view.
  ViewRig() {
    deck().state = BridgeDeckStatePaused;
    deck().lengthFrames = int64_t(60 * kRate);
    deck().playhead = 10 * kRate;
    deck().rate = 1;
    deck().userRate = 1;
    Access::setSourceSampleRate(*engine, 0, kRate);
    Access::setWaveform(*engine, 0, waveformOf(9000, 150, {20, 7, 3, 1}));
    sync();
    view.engine = engine.get();
    view.resize(300, 100);
    view.show();
    frame();
  }
  // Edits the rig's own copy; the engine sees a change at the next `sync()` or `frame()`.
  BridgeDeck& deck() { return snapshot.decks[0]; }
  void sync() { Access::setSnapshot(*engine, snapshot); }
  // One display frame: the snapshot reaches the view, which may paint.
  int64_t frame() {
    sync();
    const int64_t before = view.paintCount();
    view.frameDidAdvance();
    // A repaint request is carried out by the event loop, so the events have to run before the
    // paints are counted.
    QApplication::processEvents();
    return view.paintCount() - before;
  }
  QImage render(double scale) { return renderAt(view, scale); }
  // Paints into a pixmap of the given density, which tests scales such as 1.5 or 3 on a screen of
  // any density. `render` paints directly, without waiting for a frame.
  static QImage renderAt(QWidget& widget, double scale) {
    QPixmap pixmap(widget.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    widget.render(&pixmap);
    return pixmap.toImage();
  }
  BridgeSnapshot snapshot{};
  WaveformView view;
};

TEST(WaveformViewRedraw, OnlyMovementAndChangedMarksRepaint) {
  ViewRig rig;
  EXPECT_EQ(rig.frame(), 0) << "a stopped deck";
  // The per-frame comparison leaves the main cue out, so a moved one appears with the next paint
  // that something else causes.
  rig.deck().mainCue = 4 * kRate;
  EXPECT_EQ(rig.frame(), 0) << "a moved main cue is not tested";
  rig.deck().hotCueMask = 1;
  EXPECT_EQ(rig.frame(), 1) << "a hot cue set";
  EXPECT_EQ(rig.frame(), 0);
  rig.deck().playhead += 100;
  EXPECT_EQ(rig.frame(), 1) << "a scrubbed paused deck";
  // The comparison is by value, so a NaN mark looks changed at each frame and keeps the view
  // repainting.
  rig.deck().loopInSeconds = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(rig.frame(), 1);
  EXPECT_EQ(rig.frame(), 1) << "NaN never equals itself";
  rig.deck().loopInSeconds = 0;
  // Uses up the paint caused by the change back to 0, so the next count belongs to slip alone.
  rig.frame();
  rig.deck().slipActive = true;
  EXPECT_EQ(rig.frame(), 1);
  EXPECT_EQ(rig.frame(), 1) << "slip active moves every frame";
  rig.deck().slipActive = false;
  rig.deck().jogging = true;
  EXPECT_EQ(rig.frame(), 1);
}

TEST(WaveformViewRedraw, ResizeAndANewTrackAskForAPaint) {
  ViewRig rig;
  const int64_t before = rig.view.paintCount();
  rig.view.resize(301, 100);
  QApplication::processEvents();
  EXPECT_GT(rig.view.paintCount(), before);

  rig.deck().state = BridgeDeckStatePlaying;
  rig.frame();
  // The clock moves on by 10 ms while the engine's playhead stays, so a playing view has to show a
  // predicted position that differs from the engine's.
  rig.now += 0.01;
  rig.frame();
  ASSERT_TRUE(rig.view.displayPlayhead());
  EXPECT_NE(*rig.view.displayPlayhead(), rig.deck().playhead) << "extrapolated";
  Access::setWaveform(*rig.engine, 0, waveformOf(9000, 150, {20, 7, 3, 1}, 2));
  // The clock moves again: a view that did not reset for the new track would keep predicting and
  // fail the comparison below.
  rig.now += 0.01;
  rig.frame();
  EXPECT_EQ(*rig.view.displayPlayhead(), rig.deck().playhead) << "a new track resets";
}

// Between engine updates the view predicts the playhead and corrects only part of the error. At 4
// ms off, 192 frames, it moves 2 %, or 3.84 frames. At 20 ms, 2 % would be 0.4 ms, so the limit of
// 0.25 ms, 12 frames, applies. An error of 40 ms, or a jump back while looping, takes the engine's
// value at once.
TEST(WaveformViewSmoothing, PullsGentlyAndJumpsWhenFarOff) {
  struct Case {
    const char* what;
    double offSeconds;  // the engine's value against the prediction
    bool looping;
    double expectedPull;  // frames beyond the prediction; NaN: the engine's value
  };
  // Marks the cases that expect the engine's own value. It is tested with `std::isnan`, as NaN
  // does not compare equal to itself.
  const double taken = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"40 ms off", 0.040, false, taken},
      {"4 ms off: 2 %", 0.004, false, 0.02 * 0.004 * kRate},
      {"20 ms off: at most 0.25 ms", 0.020, false, 0.00025 * kRate},
      {"20 ms behind", -0.020, false, -0.00025 * kRate},
      {"a forward loop jumped back", -0.020, true, taken},
  };
  for (const Case& c : cases) {
    ViewRig rig;
    rig.deck().state = BridgeDeckStatePlaying;
    rig.deck().looping = c.looping;
    rig.frame();
    // 480 frames in 10 ms is exactly the predicted movement, so the error starts at zero and the
    // next frame measures just the offset of the case.
    rig.deck().playhead += 0.01 * kRate;
    rig.now += 0.01;
    rig.frame();  // on the prediction: nothing to pull
    const double start = *rig.view.displayPlayhead();
    rig.now += 0.01;
    const double predicted = start + 0.01 * kRate;
    rig.deck().playhead = predicted + c.offSeconds * kRate;
    rig.frame();
    const double expected =
        std::isnan(c.expectedPull) ? rig.deck().playhead : predicted + c.expectedPull;
    EXPECT_NEAR(*rig.view.displayPlayhead(), expected, 1e-6) << c.what;
  }
}

QNativeGestureEvent zoom(Qt::NativeGestureType type, double value) {
  return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                             QPointF(10, 10), QPointF(10, 10), value, QPointF());
}

TEST(WaveformViewGestures, PinchSetsTheSpanWithinItsLimits) {
  struct Case {
    double trackSeconds;
    double magnification;
    double span;
  };
  // The span starts at 8 s and is divided by 1 + magnification: 1.0 gives 4. A value of -0.99 asks
  // for 800 s, which stops at 160, or at the track's length of 100. The 0.8 s track does not act
  // as a limit, so 160 applies again. 200 asks for 0.04 s and stops at 1.
  const Case cases[] = {
      {600, 1.0, 4}, {600, -0.99, 160}, {100, -0.99, 100}, {0.8, -0.99, 160}, {600, 200, 1}};
  for (const Case& c : cases) {
    ViewRig rig;
    rig.deck().lengthFrames = int64_t(c.trackSeconds * kRate);
    // No frame runs in this test, so the new length has to be published before the gesture needs
    // it.
    rig.sync();
    std::vector<double> told;
    rig.view.onSecondsAcrossChanged = [&](double span) { told.push_back(span); };
    for (const auto& [type, value] :
         {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, c.magnification},
          std::pair{Qt::EndNativeGesture, 0.0}}) {
      QNativeGestureEvent event = zoom(type, value);
      QApplication::sendEvent(&rig.view, &event);
    }
    EXPECT_EQ(rig.view.secondsAcross, c.span) << c.trackSeconds << " " << c.magnification;
    EXPECT_FALSE(rig.view.isPinching);
    ASSERT_FALSE(told.empty());
    // The last value reported must be the final span, because that is what the owner of the
    // callback is left with.
    EXPECT_EQ(told.back(), c.span);
  }
}

TEST(WaveformViewGestures, DragScrubsAgainstTheDirectionOfTime) {
  ViewRig rig;
  rig.view.resize(400, 100);
  QTest::mousePress(&rig.view, Qt::LeftButton, {}, QPoint(100, 50));
  QTest::mouseMove(&rig.view, QPoint(150, 50));
  QTest::mouseRelease(&rig.view, Qt::LeftButton, {}, QPoint(200, 50));
  // Press, move and release give two seeks. Dragging right pulls earlier audio under the playhead:
  // 100 points of 400 are 2 s of the 8 s shown, so 10 s becomes 8 s.
  ASSERT_EQ(rig.bridge->playheads.size(), 2u);
  EXPECT_DOUBLE_EQ(rig.bridge->playheads.back().first, 8 * kRate) << "100 points of 400 over 8 s";
  EXPECT_EQ(rig.bridge->playheads.back().second, 0);
  EXPECT_EQ(rig.engine->midiFocusDeck(), 0);
  EXPECT_FALSE(rig.view.scrubPlayhead());

  QTest::mousePress(&rig.view, Qt::LeftButton, {}, QPoint(0, 50));
  QTest::mouseRelease(&rig.view, Qt::LeftButton, {}, QPoint(399, 50));
  // The drag starts from 10 s again: the fake bridge records the seeks, but the snapshot's
  // playhead has not moved.
  EXPECT_NEAR(rig.bridge->playheads.back().first, 10 * kRate - 8 * kRate * 399 / 400, 1e-6);
  // One point is now one second, so a drag of 399 points to the left asks for 409 s and is held at
  // the track's 60 s.
  rig.view.secondsAcross = 400;
  QTest::mousePress(&rig.view, Qt::LeftButton, {}, QPoint(399, 50));
  QTest::mouseRelease(&rig.view, Qt::LeftButton, {}, QPoint(0, 50));
  EXPECT_EQ(rig.bridge->playheads.back().first, 60 * kRate) << "never past the end";

  rig.deck().state = BridgeDeckStateEmpty;
  rig.sync();
  const size_t sent = rig.bridge->playheads.size();
  QTest::mousePress(&rig.view, Qt::LeftButton, {}, QPoint(100, 50));
  QTest::mouseRelease(&rig.view, Qt::LeftButton, {}, QPoint(300, 50));
  EXPECT_EQ(rig.bridge->playheads.size(), sent) << "an empty deck does not scrub";
}

TEST(WaveformViewGestures, WrapperCarriesTheSpanBothWays) {
  FakeApp app;
  // `cardSpan` is the owner's value, which the wrapper reads and writes through its two callbacks.
  // Outside a pinch `updateView` copies it into the view. During one the copy is withheld, or an
  // update halfway through would undo the gesture. The end of the pinch writes the view's 4 over
  // the 30 set meanwhile.
  double cardSpan = 16;
  CardWaveform wrapper{2, [&] { return cardSpan; }, [&](double span) { cardSpan = span; },
                       WaveformAxis::vertical(true), app.engine.get()};
  // Made without a parent, so the test owns the view. `app` is declared earlier and therefore
  // outlives it.
  std::unique_ptr<WaveformView> view(wrapper.makeView(nullptr));
  EXPECT_EQ(view->secondsAcross, 16);
  EXPECT_EQ(view->deckIndex, 2);
  EXPECT_EQ(view->axis, WaveformAxis::vertical(true));
  cardSpan = 4;
  wrapper.updateView(*view);
  EXPECT_EQ(view->secondsAcross, 4);
  QNativeGestureEvent begin = zoom(Qt::BeginNativeGesture, 0);
  QApplication::sendEvent(view.get(), &begin);
  cardSpan = 30;
  wrapper.updateView(*view);
  EXPECT_EQ(view->secondsAcross, 4) << "the view owns the span during a pinch";
  QNativeGestureEvent end = zoom(Qt::EndNativeGesture, 0);
  QApplication::sendEvent(view.get(), &end);
  EXPECT_EQ(cardSpan, 4) << "and reports it when it ends";
  wrapper.dismantleView(*view);
}

// Takes a place in points and reads the device pixel it falls in, so one set of coordinates serves
// each scale.
QColor at(const QImage& image, double x, double y, double scale) {
  return image.pixelColor(int(x * scale), int(y * scale));
}

void savePng(const QImage& image, const QString& name) {
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  image.save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
}

// 300 points show 8 s, or 37.5 points a second, with the playhead a third along at 100. The cue at
// 11 s is therefore at 137.5, and the loop from 12 s to 13 s covers 175 to 212.5, which has 185
// inside it.
TEST(WaveformViewDrawing, GeometryAtOneAndTwoDevicePixelsPerPoint) {
  for (const double scale : {1.0, 2.0}) {
    ViewRig rig;
    rig.deck().hotCueMask = 1u << 2;
    // Bit 2 of the mask switches on entry 2 of `hotCueSeconds`.
    rig.deck().hotCueSeconds[2] = 11;  // 1 s after the playhead: 37.5 points
    rig.deck().looping = true;
    rig.deck().loopInSeconds = 12;
    rig.deck().loopOutSeconds = 13;
    rig.frame();
    const QImage image = rig.render(scale);
    savePng(image, QStringLiteral("waveform-x%1.png").arg(scale));
    EXPECT_EQ(at(image, 100.5, 5, scale), QColor(Qt::white)) << "playhead a third along";
    EXPECT_EQ(at(image, 2, 1, scale), QColor(13, 16, 19)) << "background";
    const QColor cue = at(image, 137.5, 30, scale);
    EXPECT_EQ(cue, QColor(77, 208, 225)) << scale;
    // Sampled near the top, above the columns, so the tint is seen over plain background whose
    // green is 16.
    const QColor loop = at(image, 185, 2, scale);
    EXPECT_GT(loop.green(), 16 + 30) << "loop band tints the background";
    // Heights 20 of 31 reach 0.65 of the half strip: the centre has the
    // column's colour (levels 7, 3, 1).
    EXPECT_EQ(at(image, 60, 34, scale).red(), 255);
  }
}

TEST(WaveformViewDrawing, HostileWaveformsAndUnreadableSnapshotsDrawSafely) {
  ViewRig rig;
  Access::setWaveform(*rig.engine, 0, waveformOf(9000, 150, {255, 255, 255, 255}));
  rig.frame();
  QImage image = rig.render(1);
  EXPECT_EQ(at(image, 150, 34, 1), QColor(Qt::white)) << "levels clamp to 7: white";
  EXPECT_EQ(at(image, 150, 0, 1), QColor(13, 16, 19)) << "height clamps to 31: 1 point inside";

  // With zero columns a second no time can be turned into a column, so the view draws its empty
  // state, a line at half the full height.
  Access::setWaveform(*rig.engine, 0, waveformOf(9000, 0, {20, 7, 0, 0}));
  image = rig.render(1);
  EXPECT_EQ(at(image, 150, 50, 1), QColor(35, 40, 47)) << "no time scale: the empty line";

  Access::setWaveform(*rig.engine, 0, waveformOf(9000, 150, {20, 7, 0, 0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  rig.deck().playhead = nan;
  rig.deck().rate = nan;
  rig.deck().userRate = std::numeric_limits<double>::infinity();
  rig.deck().bpm = std::numeric_limits<float>::quiet_NaN();
  rig.deck().hasBeatgrid = true;
  rig.deck().beatPosition = nan;
  rig.deck().looping = true;
  rig.deck().loopInSeconds = 1;
  rig.deck().loopOutSeconds = std::numeric_limits<float>::infinity();
  rig.deck().hotCueMask = 0xFF;
  rig.deck().hotCueSeconds[0] = std::numeric_limits<float>::quiet_NaN();
  rig.deck().state = BridgeDeckStatePlaying;
  // Two frames, so that the playing deck is also advanced with the first frame's unusable position
  // as its starting point.
  rig.frame();
  rig.frame();
  image = rig.render(2);
  EXPECT_EQ(at(image, 200, 34, 2), QColor(13, 16, 19)) << "no position: no columns";
}

// The overview strip's centre line, sampled along its length: how many
// samples show a bar rather than the background.
int overviewBarPixels(WaveformView& view, const QImage& image) {
  // Splits the view with the same function the geometry tests check. The coordinates are used as
  // pixels and the walk goes along x, so the picture must be at scale 1 and the axis horizontal.
  const WaveformStrips strips =
      stripRects({0, 0, double(view.width()), double(view.height())}, view.axis);
  const int y = int(strips.overview.y + strips.overview.height / 2);
  int bars = 0;
  for (int x = 2; x < view.width() - 2; x += 4) {
    if (image.pixelColor(x, y) != QColor(13, 16, 19)) ++bars;
  }
  return bars;
}

TEST(WaveformViewDrawing, TheOverviewStaysDrawnAcrossResizes) {
  ViewRig rig;
  // 420 by 120 comes twice, with a smaller size between, so a return to an earlier size is covered
  // too. At 300 points wide there are 74 samples, and more than 37 must show a bar.
  for (const QSize size : {QSize(300, 100), QSize(420, 120), QSize(260, 90), QSize(420, 120)}) {
    rig.view.resize(size);
    QApplication::processEvents();
    const QImage image = rig.render(1);
    EXPECT_GT(overviewBarPixels(rig.view, image), size.width() / 8) << size.width();
  }
}

// What a view made afresh with `kept`'s settings draws.
QImage freshRender(ViewRig& rig, double scale) {
  WaveformView fresh;
  fresh.engine = rig.engine.get();
  fresh.axis = rig.view.axis;
  fresh.waveformStyle = rig.view.waveformStyle;
  fresh.secondsAcross = rig.view.secondsAcross;
  fresh.resize(rig.view.size());
  fresh.frameDidAdvance();
  return ViewRig::renderAt(fresh, scale);
}

// What the view keeps between frames never shows a stale picture: after
// each change a long-lived view draws what a view made afresh draws.
TEST(WaveformViewDrawing, AKeptViewDrawsWhatAFreshViewDraws) {
  struct Case {
    const char* change;
    std::function<void(ViewRig&)> apply;
  };
  const std::vector<Case> cases = {
      {"seek", [](ViewRig& rig) { rig.deck().playhead = 31.7 * kRate; }},
      {"style", [](ViewRig& rig) { rig.view.waveformStyle = kWaveformStyleBlue; }},
      {"resize", [](ViewRig& rig) { rig.view.resize(260, 90); }},
      {"track",
       [](ViewRig& rig) {
         Access::setWaveform(*rig.engine, 0, waveformOf(9000, 150, {9, 1, 7, 2}, 2));
       }},
      {"axis", [](ViewRig& rig) { rig.view.axis = WaveformAxis::vertical(true); }},
  };
  for (const double scale : {1.0, 2.0}) {
    ViewRig rig;
    rig.deck().hasBeatgrid = true;
    rig.deck().bpm = 124;
    rig.deck().hotCueMask = 0x3;
    rig.deck().hotCueSeconds[1] = 12;
    // Paints once before the first change, so there is a kept picture that could go stale.
    rig.render(scale);
    for (const Case& c : cases) {
      // The changes add up on one rig: the axis case, for example, still has the new size, style
      // and track.
      c.apply(rig);
      rig.frame();
      const QImage kept = rig.render(scale);
      EXPECT_TRUE(kept == freshRender(rig, scale)) << c.change << " at " << scale;
    }
  }
}

// Columns of every height and colour, different for each track, so a line
// kept from another place or track shows.
BridgeWaveform variedWaveform(int32_t trackId) {
  auto waveform = std::make_shared<Waveform>();
  for (size_t i = 0; i < 9000; ++i) {
    // A multiplicative hash scatters neighbouring columns yet gives the same ones on each run. The
    // masks keep the height within 0 to 31 and the levels within 0 to 7.
    const size_t v = i * 2654435761u + size_t(trackId) * 977;
    waveform->columns.push_back(
        {uint8_t(v >> 7 & 31), uint8_t(v >> 3 & 7), uint8_t(v >> 11 & 7), uint8_t(v >> 17 & 7)});
  }
  waveform->columnsPerSecond = 150;
  return BridgeWaveform(waveform, trackId, false);
}

// The main strip is kept by track position and each frame writes only the
// lines that scrolled in or whose beat lines moved: a view scrolled frame
// by frame draws at each frame what a view made afresh draws.
TEST(WaveformViewDrawing, AScrollingKeptViewDrawsWhatAFreshViewDraws) {
  struct Step {
    const char* change;
    std::function<void(ViewRig&)> apply;
  };
  const auto move = [](double seconds) {
    return [seconds](ViewRig& rig) { rig.deck().playhead += seconds * kRate; };
  };
  // The order matters, since the steps act on one view in turn. Each change of zoom, track, size,
  // style or direction is followed by further movement, so lines added by scrolling must also
  // match the ones drawn after the change.
  const std::vector<Step> steps = {
      {"a fraction of a pixel on", move(0.0031)},
      {"a few pixels on", move(0.0937)},
      {"a few pixels on again", move(0.1013)},
      {"back", move(-0.4111)},
      {"past the kept lines", move(5.731)},
      {"zoom", [](ViewRig& rig) { rig.view.secondsAcross = 5.3; }},
      {"on after the zoom", move(0.0571)},
      {"pitch", [](ViewRig& rig) { rig.deck().userRate = 1.07; }},
      {"track", [](ViewRig& rig) { Access::setWaveform(*rig.engine, 0, variedWaveform(2)); }},
      {"on after the track", move(0.0433)},
      {"resize", [](ViewRig& rig) { rig.view.resize(331, 97); }},
      {"on after the resize", move(0.0677)},
      {"style", [](ViewRig& rig) { rig.view.waveformStyle = kWaveformStyleBlue; }},
      {"jump", [](ViewRig& rig) { rig.deck().playhead = 47.3 * kRate; }},
      {"vertical", [](ViewRig& rig) { rig.view.axis = WaveformAxis::vertical(true); }},
      {"on upwards", move(0.1313)},
      {"down", [](ViewRig& rig) { rig.view.axis = WaveformAxis::vertical(false); }},
      {"on downwards", move(0.0919)},
      {"leftwards", [](ViewRig& rig) { rig.view.axis = WaveformAxis::horizontal(false); }},
      {"on leftwards", move(0.0719)},
  };
  // At 1.5 the edges of points fall between device pixels, where rounding that differs between
  // scrolled and fresh lines would show.
  for (const double scale : {1.0, 1.5, 2.0, 3.0}) {
    ViewRig rig;
    Access::setWaveform(*rig.engine, 0, variedWaveform(1));
    rig.deck().hasBeatgrid = true;
    rig.deck().bpm = 123.7f;
    rig.deck().beatPosition = 20.3;
    rig.deck().hotCueMask = 0x5;
    rig.deck().hotCueSeconds[2] = 10.7f;
    rig.render(scale);
    for (const Step& step : steps) {
      step.apply(rig);
      // Three frames each, the deck moving on by an odd fraction of a pixel.
      for (int frame = 0; frame < 3; ++frame) {
        // 0.0173 s at the starting 37.5 points a second is about 0.65 of a point, so successive
        // frames stop at different fractions of a pixel.
        rig.deck().playhead += 0.0173 * kRate;
        rig.frame();
        EXPECT_TRUE(rig.render(scale) == freshRender(rig, scale))
            << step.change << ", frame " << frame << " at " << scale;
      }
    }
  }
}

// The overview's bars show at their opacity over the background, as
// Qt blends them.
TEST(WaveformViewDrawing, TheOverviewBlendsItsBarsOverTheBackground) {
  ViewRig rig;
  QImage bar(1, 1, QImage::Format_ARGB32_Premultiplied);
  bar.fill(QColor::fromRgb(columnColour(7, 3, 1, kWaveformStyleRgb)));
  QImage expected(1, 1, QImage::Format_RGB32);
  expected.fill(QColor(13, 16, 19));
  {
    // The inner block ends the painter before `expected` is read. Letting Qt blend the single
    // pixel gives the same rounding as the view is held to, so the comparison can be exact.
    QPainter painter(&expected);
    painter.setOpacity(0.55);
    painter.drawImage(0, 0, bar);
  }
  const WaveformStrips strips = stripRects({0, 0, 300, 100}, rig.view.axis);
  for (const double scale : {1.0, 2.0}) {
    const QImage image = rig.render(scale);
    // 225 of 300 points is 45 s into the 60 s track, well away from the playhead at 10 s.
    EXPECT_EQ(at(image, 225, strips.overview.y + strips.overview.height / 2, scale),
              expected.pixelColor(0, 0))
        << scale;
  }
}

// A loop band taller than one fill band tints every pixel row beside the
// bars once: no row twice, none left out.
TEST(WaveformViewDrawing, ATallLoopBandTintsEveryRowOnce) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    ViewRig rig;
    // Height 2 of 31 keeps the bars close to the centre line and leaves most rows showing nothing
    // but the band.
    Access::setWaveform(*rig.engine, 0, waveformOf(9000, 150, {2, 7, 3, 1}));
    rig.view.resize(300, 400);
    rig.deck().looping = true;
    rig.deck().loopInSeconds = 10.5;
    rig.deck().loopOutSeconds = 12;
    rig.frame();
    const QImage image = rig.render(scale);
    const WaveformRect main = stripRects({0, 0, 300, 400}, rig.view.axis).main;
    // Point 150 is 50 points past the playhead, about 11.3 s, between the loop's 10.5 s and 12 s.
    const int x = int(150 * scale);  // inside the loop, clear of its edges
    const QColor tint = image.pixelColor(x, 0);
    EXPECT_NE(tint, QColor(13, 16, 19));
    // Rows are compared with row 0: one tinted twice would be stronger and one left out would be
    // plain background. The last row is not tested, since at a fractional scale the strip can end
    // partway through a pixel.
    for (int y = 0; y < int(main.maxY() * scale) - 1; ++y) {
      const double point = y / scale;
      if (std::fabs(point - main.midY()) < main.height / 4) continue;  // the bars
      ASSERT_EQ(image.pixelColor(x, y), tint) << "row " << y << " at " << scale;
    }
  }
}

// The real engine's waveform of a 50 Hz tone: the low band shows as red.
TEST(WaveformViewDrawingThreaded, ARealTrackDrawsItsLowBand) {
  RealApp app;
  const std::filesystem::path file = app.dir / "low.wav";
  if (!makeLavfiFile(file, "sine=frequency=50:sample_rate=48000:duration=4")) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  EngineModel& engine = *app.engine;
  engine.start();
  openFileOnDeck0(app, file);
  ASSERT_TRUE(engine.waveform(0).has_value());
  // The engine has to process a step and publish it with `frameTick` before the view has a loaded
  // deck to read.
  app.backend->step();
  engine.frameTick();
  WaveformView view;
  view.engine = &engine;
  view.resize(300, 100);
  view.frameDidAdvance();
  QPixmap pixmap(600, 200);
  pixmap.setDevicePixelRatio(2);
  view.render(&pixmap);
  const QImage image = pixmap.toImage();
  savePng(image, QStringLiteral("waveform-50hz.png"));
  // Pixel (400, 68) at two pixels a point is (200, 34), the middle of the main strip. It lies 100
  // points past the playhead, about 2.7 s into the 4 s tone.
  const QColor bar = image.pixelColor(400, 68);
  EXPECT_GT(bar.red(), bar.green()) << bar.name().toStdString();
  EXPECT_GT(bar.red(), bar.blue()) << bar.name().toStdString();
  engine.stop();
}

// Two files (library track id 0 both) loaded with "Load…" on a paused deck:
// the view repaints for each, and its overview shows the second file, not
// the first.
TEST(WaveformViewDrawingThreaded, EachFileLoadedOnAPausedDeckRedrawsItsOverview) {
  // Both loads carry track id 0, so the id alone cannot tell the view that the overview it keeps
  // is out of date.
  RealApp app;
  const std::filesystem::path low = app.dir / "low.wav";
  const std::filesystem::path high = app.dir / "high.wav";
  if (!makeLavfiFile(low, "sine=frequency=50:sample_rate=48000:duration=4") ||
      !makeLavfiFile(high, "sine=frequency=9000:sample_rate=48000:duration=4")) {
    GTEST_SKIP() << "ffmpeg could not make test media";
  }
  EngineModel& engine = *app.engine;
  engine.start();
  WaveformView view;
  view.engine = &engine;
  view.resize(300, 100);
  view.show();
  QApplication::processEvents();
  std::array<QColor, 2> overview;
  for (size_t i = 0; i < 2; ++i) {
    openFileOnDeck0(app, i == 0 ? low : high);
    ASSERT_TRUE(engine.waveform(0).has_value());
    EXPECT_EQ(engine.waveform(0)->trackId, 0) << "a file has no library id";
    app.backend->step();
    engine.frameTick();
    const int64_t before = view.paintCount();
    view.frameDidAdvance();
    QApplication::processEvents();
    // Checked before `grab()` below, which paints the view itself and would hide a missing repaint
    // request.
    EXPECT_GT(view.paintCount(), before) << "load " << i << " asked for no paint";
    const QImage image = view.grab().toImage();
    const WaveformStrips strips = stripRects({0, 0, 300, 100}, view.axis);
    overview[i] = image.pixelColor(150, int(strips.overview.y + strips.overview.height / 2));
  }
  // The 50 Hz tone falls in the low band, drawn red, and the 9000 Hz tone in the high band, drawn
  // blue, so an overview left from the first file would fail the second check.
  EXPECT_GT(overview[0].red(), overview[0].blue()) << overview[0].name().toStdString();
  EXPECT_GT(overview[1].blue(), overview[1].red()) << overview[1].name().toStdString();
  engine.stop();
}

}  // namespace
}  // namespace zel::test
