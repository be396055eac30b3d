// The timeline's axis, ruler, lanes and headers on the real store over the
// real bridge (the fake only for a running set), offscreen.

#include <gtest/gtest.h>

#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <vector>

#include "ZEL/editor/TimelineClip.h"
#include "ZEL/editor/TimelineLaneCanvas.h"
#include "ZEL/editor/TimelineLaneHeaders.h"
#include "ZEL/editor/TimelineToolbar.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Kind = SetDocumentModel::Kind;

template <typename App>
struct CanvasRig : WorkspaceRig<App> {
  CanvasRig() {
    this->workspace.resize(1600, 1000);
    this->workspace.show();
    QCoreApplication::processEvents();
  }
  TimelineLaneCanvas& canvas() { return *this->workspace.laneCanvas(); }
  QWidget* viewport() { return canvas().viewport(); }
  QImage grab() { return viewport()->grab().toImage(); }
  // Viewport point of content point (x, y).
  QPoint at(double x, double y) {
    return QPoint(int(std::floor(TimelineLaneCanvas::stripLeft() + x - canvas().scrollX())),
                  int(y) - canvas().verticalScrollBar()->value());
  }
  QColor pixel(const QImage& image, double x, double y) { return image.pixelColor(at(x, y)); }
  // A click where the window would send it: the topmost widget at the point.
  void click(QPoint at, Qt::KeyboardModifiers modifiers = {},
             Qt::MouseButton button = Qt::LeftButton) {
    press(at, button, modifiers);
    release(at, button, modifiers);
  }
  // A press goes to the topmost widget at the point, and the moves and the
  // release that follow go where the press went.
  void press(QPoint at, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = {}) {
    pressed = viewport()->childAt(at);
    if (pressed == nullptr) pressed = viewport();
    QTest::mousePress(pressed, button, modifiers, pressed->mapFrom(viewport(), at));
  }
  void moveTo(QPoint at) { QTest::mouseMove(pressed, pressed->mapFrom(viewport(), at)); }
  void release(QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseRelease(pressed, button, modifiers, pressed->mapFrom(viewport(), at));
  }
  QString toolTipAt(QPoint at) {
    QHelpEvent help(QEvent::ToolTip, at, viewport()->mapToGlobal(at));
    QApplication::sendEvent(viewport(), &help);
    return QToolTip::text();
  }
  void scrollTo(double x) {
    canvas().horizontalScrollBar()->setValue(int(x));
    QCoreApplication::processEvents();
  }
  // One clip of a `seconds`-long source at 120 BPM on `lane`, at `beat`.
  void addClip(qsizetype lane, double beat, double seconds, Kind kind = Kind::audio) {
    this->store.updateDocument([&](SetDocumentModel& set) {
      const SetDocumentModel::Media media(QStringLiteral("/music/%1.wav").arg(set.media.size()),
                                          QStringLiteral("Clip %1").arg(set.media.size()), seconds,
                                          120, kind);
      set.media.append(media);
      set.clips.append(SetDocumentModel::Clip(media.id, set.lanes[lane].id, beat, 0, seconds));
    });
  }
  void saveArtefact(const QString& name) {
    QDir().mkpath(ZEL_ARTEFACTS_DIR);
    canvas().grab().save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
  }
  QPointer<QWidget> pressed;
};
using Rig = CanvasRig<RealApp>;

int laneTop(int lane) {
  return TimelineLaneCanvas::laneTop(lane);
}

bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(TimelineLaneCanvas, WidthFeedsTheFitScale) {
  Rig rig;
  const double width = rig.viewport()->width();
  EXPECT_EQ(rig.workspace.timelineViewportWidth(), width);
  EXPECT_DOUBLE_EQ(rig.workspace.pixelsPerBeat(), (width - 126 - 16) / 7200);
  EXPECT_EQ(rig.canvas().horizontalScrollBar()->maximum(), 0);  // the fitted set needs no scrolling
  rig.saveArtefact(QStringLiteral("timeline-fit.png"));
}

TEST(TimelineLaneCanvas, RulerPressesMoveTheCursorWithSnapOrAlt) {
  Rig rig;
  rig.workspace.setZoom({10.0});
  rig.scrollTo(1024);
  ASSERT_EQ(rig.canvas().scrollX(), 1024);
  struct Case {
    Qt::KeyboardModifiers modifiers;
    double snap, beat;
  };
  const Case cases[] = {
      {Qt::NoModifier, 4, 132}, {Qt::AltModifier, 4, 132.4}, {Qt::NoModifier, 0, 132.4}};
  for (const Case& c : cases) {
    rig.store.setCursor(0, 0);
    rig.workspace.setSnap(c.snap);
    rig.click(rig.at(1024 + 300, 20), c.modifiers);
    EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), c.beat) << c.snap << int(c.modifiers);
  }
  // A drag follows the pointer; Alt is read at each move.
  rig.workspace.setSnap(4);
  QTest::mousePress(rig.viewport(), Qt::LeftButton, {}, rig.at(1324, 20));
  QTest::mouseMove(rig.viewport(), rig.at(1604, 30));
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 160);
  QMouseEvent altMove(QEvent::MouseMove, rig.at(1604, 30),
                      rig.viewport()->mapToGlobal(rig.at(1604, 30)), Qt::NoButton, Qt::LeftButton,
                      Qt::AltModifier);
  QApplication::sendEvent(rig.viewport(), &altMove);
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 160.4);
  QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, rig.at(1604, 30));

  // No input while a job holds the store.
  rig.store.setBusy(true);
  rig.click(rig.at(1100, 20));
  EXPECT_DOUBLE_EQ(rig.store.cursorBeat(), 160.4);
  EXPECT_EQ(rig.store.document().barAndTimeLabel(7200),
            std::make_pair(QStringLiteral("Bar 1801"), QStringLiteral("1:00:00")));
}

TEST(TimelineLaneCanvas, LanePixels) {
  Rig rig;
  rig.workspace.setZoom({24.0});
  rig.addClip(0, 8, 4);  // beats 8 to 16
  rig.store.setCursor(20, 0);
  QImage image = rig.grab();
  const QColor base = rig.canvas().palette().color(QPalette::Base);
  const int top = laneTop(0);
  EXPECT_TRUE(
      near(rig.pixel(image, 20 * 24 + 1, top + 50), QColor(0x2E, 0xC4, 0xE6), 2));  // cyan cursor
  // The block: its border from y = 10 through 93 of the row.
  EXPECT_FALSE(near(rig.pixel(image, 8 * 24 + 20, top + 10), base, 3));
  EXPECT_TRUE(near(rig.pixel(image, 8 * 24 + 20, top + 9), base, 3));
  EXPECT_FALSE(near(rig.pixel(image, 8 * 24 + 20, top + 93), base, 3));
  EXPECT_TRUE(near(rig.pixel(image, 8 * 24 + 20, top + 94), base, 3));
  rig.saveArtefact(QStringLiteral("timeline-24.png"));
}

TEST(TimelineLaneCanvas, GridAndSetEndTint) {
  Rig rig;
  rig.workspace.setZoom({0.5});
  const QImage image = rig.grab();
  const QColor base = rig.canvas().palette().color(QPalette::Base);
  const int y = laneTop(1) + 50;
  auto darkness = [&](double beat) {
    return base.value() - rig.pixel(image, beat * 0.5, y).value();
  };
  EXPECT_GT(darkness(256), darkness(64));
  EXPECT_EQ(darkness(64), darkness(128));
  EXPECT_EQ(darkness(64), darkness(192));
  EXPECT_GT(darkness(64), 0);
  EXPECT_EQ(darkness(32), 0);

  // The set ends at beat 1200 (10 minutes): tinted after it, not before, in
  // the tile that holds it and the tiles past it.
  rig.store.setLength(10);
  rig.scrollTo(0);
  const QImage ended = rig.grab();
  const QColor before = rig.pixel(ended, 1200 * 0.5 - 10, y);
  const QColor after = rig.pixel(ended, 1200 * 0.5 + 10, y);
  EXPECT_EQ(before, base);
  EXPECT_NE(after, base);
  EXPECT_GT(after.red(), after.blue());
  const QColor setEnd = rig.pixel(ended, 1200 * 0.5, y);
  EXPECT_GT(setEnd.red(), 200);
}

TEST(TimelineLaneCanvas, CursorIsWhileWhileTheSetPlaysAndLaneTapsStillSelect) {
  CanvasRig<FakeApp> rig;
  rig.workspace.setZoom({24.0});
  rig.app.bridge->run.active = true;
  rig.app.bridge->run.position = 5;  // beat 10 at 120 BPM
  rig.store.refreshNativeRun();
  QCoreApplication::processEvents();
  const QImage image = rig.grab();
  EXPECT_EQ(rig.pixel(image, 10 * 24 + 1, laneTop(0) + 50), QColor(Qt::white));
  // The ruler's arrow head too, and ruler presses are ignored.
  EXPECT_EQ(rig.pixel(image, 10 * 24, 50), QColor(Qt::white));
  rig.click(rig.at(100, 20));
  EXPECT_EQ(rig.store.cursorBeat(), 0);
  rig.click(rig.at(400, laneTop(2) + 30));
  EXPECT_EQ(rig.store.selectedLane(), rig.store.document().lanes[2].id);
  // Headers are disabled meanwhile.
  EXPECT_FALSE(rig.canvas().headers()->headers()[0].cell->isEnabled());
}

// Counts the area the viewport repaints.
struct PaintSpy : QObject {
  QRegion painted;
  std::vector<QRegion> paints;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      paints.push_back(static_cast<QPaintEvent*>(event)->region());
      painted += paints.back();
    }
    return false;
  }
};

TEST(TimelineLaneCanvas, PlayingFramesRepaintOnlyTheCursorStrips) {
  CanvasRig<FakeApp> rig;
  rig.workspace.setZoom({24.0});
  rig.app.bridge->run.active = true;
  rig.store.refreshNativeRun();
  QCoreApplication::processEvents();
  // Whatever is still due from starting the run is painted before the spy looks.
  QTest::qWait(100);
  PaintSpy spy;
  rig.viewport()->installEventFilter(&spy);
  rig.app.bridge->run.position = 2;
  rig.store.refreshNativeRun();
  QCoreApplication::processEvents();
  rig.viewport()->removeEventFilter(&spy);
  ASSERT_FALSE(spy.painted.isEmpty());
  // Each paint is the old and the new cursor strip; a loaded machine may fit
  // more than one frame in.
  for (const QRegion& paint : spy.paints) {
    int width = 0;
    for (const QRect& rect : paint) width += rect.width();
    EXPECT_LE(width, 2 * 14);
  }
  EXPECT_TRUE(spy.painted.contains(rig.at(4 * 24, 100)));
}

TEST(TimelineLaneCanvas, HintWithoutClipsAndScrollResets) {
  Rig rig;
  EXPECT_TRUE(rig.canvas().hint()->isVisible());
  EXPECT_EQ(rig.canvas().hint()->text(),
            "Add tracks or video, then drag clips and trim their edges.\nAudio lanes can overlap "
            "each other. Alt-drag bypasses snapping.");
  rig.addClip(0, 0, 2);
  EXPECT_FALSE(rig.canvas().hint()->isVisible());

  for (int lane = 0; lane < 20; ++lane) rig.store.addLane(false);
  rig.workspace.setZoom({24.0});
  rig.scrollTo(5000);
  rig.canvas().verticalScrollBar()->setValue(300);
  EXPECT_EQ(rig.canvas().headers()->y(), -300);  // headers scroll with the lanes
  QTest::mouseClick(rig.workspace.toolbar()->fit(), Qt::LeftButton);
  EXPECT_EQ(rig.canvas().scrollX(), 0);
  rig.workspace.setZoom({24.0});
  rig.scrollTo(5000);
  rig.store.newSet();
  EXPECT_EQ(rig.canvas().scrollX(), 0);
  EXPECT_EQ(rig.canvas().verticalScrollBar()->value(), 0);
}

TEST(TimelineLaneCanvas, TheWidestSetScrollsDrawsAndSelectsItsLastClip) {
  Rig rig;
  rig.store.setBaseBpm(400);
  rig.store.setLength(7 * 24 * 60);  // 4,032,000 beats
  rig.workspace.setZoom({24.0});
  rig.addClip(1, 4032000 - 40, 6);  // 40 beats at 400 BPM
  ASSERT_DOUBLE_EQ(rig.workspace.contentWidth(), 4032000.0 * 24 + 16);
  QScrollBar* bar = rig.canvas().horizontalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  const double clipX = (4032000.0 - 40) * 24;
  const QImage image = rig.grab();
  EXPECT_FALSE(near(rig.pixel(image, clipX + 30, laneTop(1) + 10),
                    image.pixelColor(rig.at(clipX - 30, laneTop(1) + 10)), 3));
  rig.click(rig.at(clipX + 30, laneTop(1) + 40));
  EXPECT_EQ(rig.store.selection(), rig.store.document().clips.last().id);
  EXPECT_EQ(rig.store.selectedLane(), rig.store.document().lanes[1].id);
}

// Clips too narrow for a block's controls are drawn by the canvas; a block
// stands in for one only while the mouse works on it.
TEST(TimelineLaneCanvas, CompactBarsLookLikeTheirBlocksAndZoomingInBringsBlocksBack) {
  Rig rig;
  rig.workspace.setZoom({1.0});
  rig.addClip(0, 8.3, 6.6);                // 13.2 points from x 8.3: both edges fractional
  rig.addClip(0, 14.1, 2);                 // 4 points over the first one
  rig.addClip(2, 30.6, 0.2, Kind::video);  // under a point: drawn one point wide
  const QList<SetDocumentModel::Clip> clips = rig.store.document().clips;
  for (const SetDocumentModel::Clip& clip : clips)
    EXPECT_EQ(rig.canvas().clipView(clip.id), nullptr);
  const QImage bars = rig.grab();
  const QColor base = rig.canvas().palette().color(QPalette::Base);
  const QColor one = rig.pixel(bars, 10, laneTop(0) + 50);
  EXPECT_FALSE(near(one, base, 3));
  EXPECT_FALSE(near(rig.pixel(bars, 16, laneTop(0) + 50), one, 3));  // two bars over each other
  EXPECT_FALSE(near(rig.pixel(bars, 30.6, laneTop(2) + 50), base, 3));
  EXPECT_TRUE(near(rig.pixel(bars, 10, laneTop(0) + 9), base, 3));  // 10 points of lane above

  // Held down, each bar is a block drawing itself: the pixels stay as they were.
  for (const QPoint& at :
       {rig.at(10, laneTop(0) + 40), rig.at(16, laneTop(0) + 40), rig.at(30.6, laneTop(2) + 40)}) {
    rig.press(at);
    ASSERT_EQ(rig.canvas().findChildren<TimelineClip*>().size(), 1);
    const QImage held = rig.grab();
    rig.release(at);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int y = laneTop(0); y < laneTop(3); y += 3) {
      for (int x = 0; x < 40; ++x)
        ASSERT_TRUE(near(rig.pixel(held, x, y), rig.pixel(bars, x, y), 2)) << x << " " << y;
    }
  }
  EXPECT_TRUE(rig.canvas().findChildren<TimelineClip*>().isEmpty());

  // Zoomed in, the wide clips are blocks again; zoomed out, bars.
  rig.workspace.setZoom({24.0});
  EXPECT_NE(rig.canvas().clipView(clips[0].id), nullptr);
  EXPECT_NE(rig.canvas().clipView(clips[1].id), nullptr);
  EXPECT_EQ(rig.canvas().clipView(clips[2].id), nullptr);  // 9.6 points
  rig.workspace.setZoom({1.0});
  EXPECT_EQ(rig.canvas().clipView(clips[0].id), nullptr);
  EXPECT_EQ(rig.canvas().clipView(clips[1].id), nullptr);
}

TEST(TimelineLaneCanvas, CompactBarsSelectDragAndExplainThemselves) {
  Rig rig;
  rig.workspace.setZoom({1.0});
  rig.workspace.setSnap(0);
  rig.addClip(0, 8, 6);  // beats 8 to 20
  rig.addClip(1, 8, 6);
  const SetDocumentModel before = rig.store.document();
  const QString id = before.clips[0].id;
  const QPoint bar = rig.at(14, laneTop(0) + 40);

  EXPECT_EQ(rig.toolTipAt(bar), "Clip 0 — zoom in to trim, or select it in List.");
  rig.click(bar, {}, Qt::RightButton);
  EXPECT_EQ(rig.store.selection(), std::nullopt);
  rig.click(bar);
  EXPECT_EQ(rig.store.selection(), id);
  EXPECT_EQ(rig.store.selectedLane(), before.lanes[0].id);

  // A drag 30 points right and one row down; the block holds it to the end.
  rig.store.setSelection(std::nullopt);
  rig.press(bar);
  rig.moveTo(bar + QPoint(15, 50));
  rig.moveTo(bar + QPoint(30, TimelineLaneCanvas::kRowPitch));
  EXPECT_NE(rig.canvas().clipView(id), nullptr);
  EXPECT_EQ(rig.store.selection(), id);
  rig.release(bar + QPoint(30, TimelineLaneCanvas::kRowPitch));
  EXPECT_EQ(rig.canvas().clipView(id), nullptr);
  EXPECT_DOUBLE_EQ(rig.store.document().clips[0].startBeat, 38);
  EXPECT_EQ(rig.store.document().clips[0].laneId, before.lanes[1].id);
  rig.store.undo();  // the whole drag is one step
  EXPECT_EQ(rig.store.document(), before);

  // While a job holds the store the bar takes nothing: the press selects the lane.
  rig.store.setSelection(std::nullopt);
  rig.store.setSelectedLane(before.lanes[1].id);
  rig.store.setBusy(true);
  rig.click(bar);
  EXPECT_EQ(rig.store.selection(), std::nullopt);
  EXPECT_EQ(rig.store.selectedLane(), before.lanes[0].id);
  EXPECT_EQ(rig.canvas().clipView(id), nullptr);
}

TEST(TimelineLaneHeaders, RolesNamesAndRemoval) {
  Rig rig;
  rig.store.updateDocument([](SetDocumentModel& set) {
    set.lanes = {
        SetDocumentModel::Lane("V1", Kind::video), SetDocumentModel::Lane("A1", Kind::audio),
        SetDocumentModel::Lane("V2", Kind::video), SetDocumentModel::Lane("A2", Kind::audio),
        SetDocumentModel::Lane("V3", Kind::video)};
  });
  rig.addClip(1, 0, 2);
  const auto& headers = rig.canvas().headers()->headers();
  ASSERT_EQ(headers.size(), 5u);
  const char* roles[] = {"Layer 1", "Deck 1", "Layer 2", "Deck 2", "Layer 3 · top"};
  for (size_t index = 0; index < headers.size(); ++index) {
    EXPECT_EQ(headers[index].role->text(), roles[index]);
    EXPECT_EQ(headers[index].cell->y(), laneTop(int(index)));
    EXPECT_EQ(headers[index].remove->isVisibleTo(headers[index].cell), index != 1) << index;
  }

  // Five keystrokes are five renames, and the field keeps its focus.
  QLineEdit* name = headers[0].name;
  name->setFocus();
  name->selectAll();
  QSignalSpy edits(&rig.store, &TimelineStore::documentChanged);
  QTest::keyClicks(name, QStringLiteral("Intro"));
  EXPECT_EQ(edits.count(), 5);
  EXPECT_EQ(rig.store.document().lanes[0].name, "Intro");
  EXPECT_EQ(rig.canvas().headers()->headers()[0].name, name);
  EXPECT_TRUE(name->hasFocus());

  // A tap selects; removal takes the lane away.
  QTest::mouseClick(headers[4].cell, Qt::LeftButton, {}, QPoint(60, 95));
  EXPECT_EQ(rig.store.selectedLane(), rig.store.document().lanes[4].id);
  QTest::mouseClick(headers[4].remove, Qt::LeftButton);
  EXPECT_EQ(rig.store.document().lanes.size(), 4);

  // One lane left: the button stays but cannot be used.
  rig.store.updateDocument([](SetDocumentModel& set) {
    set.lanes.resize(1);
    set.clips.clear();
  });
  EXPECT_FALSE(rig.canvas().headers()->headers()[0].remove->isEnabled());
  rig.store.setBusy(true);
  EXPECT_FALSE(rig.canvas().headers()->headers()[0].cell->isEnabled());
}

TEST(TimelineToolbar, ItemsAndTheirEffects) {
  Rig rig;
  TimelineToolbar& toolbar = *rig.workspace.toolbar();
  EXPECT_TRUE(toolbar.fitTinted());
  EXPECT_EQ(toolbar.fit()->palette().color(QPalette::ButtonText),
            toolbar.palette().color(QPalette::Highlight));
  const QSlider& zoom = *toolbar.zoom();
  EXPECT_EQ(zoom.maximum(), 4585);
  EXPECT_EQ(zoom.minimum(), int(std::lround(std::log2(0.01) * 1000)));

  // The slider leaves fit mode; its left end stores min(0.01, fit).
  toolbar.zoom()->setValue(zoom.minimum());
  ASSERT_TRUE(rig.workspace.zoom().manualScale);
  EXPECT_NEAR(*rig.workspace.zoom().manualScale, 0.01, 1e-5);
  EXPECT_FALSE(toolbar.fitTinted());
  QTest::mouseClick(toolbar.fit(), Qt::LeftButton);
  EXPECT_TRUE(toolbar.fitTinted());

  toolbar.snap()->activated(0);
  EXPECT_EQ(rig.workspace.snap(), 0);
  EXPECT_EQ(toolbar.snap()->itemText(1), "Beat");
  EXPECT_EQ(toolbar.snap()->itemText(2), "Bar");

  EXPECT_EQ(toolbar.inspectorToggle()->toolTip(), "Hide clip inspector");
  QTest::mouseClick(toolbar.inspectorToggle(), Qt::LeftButton);
  EXPECT_FALSE(rig.workspace.showInspector());
  EXPECT_EQ(toolbar.inspectorToggle()->toolTip(), "Show clip inspector");

  const QList<QAction*> lanes = toolbar.addLane()->menu()->actions();
  ASSERT_EQ(lanes.size(), 2);
  lanes[1]->trigger();
  EXPECT_EQ(rig.store.document().lanes.last().kind, Kind::video);
  EXPECT_EQ(rig.store.document().lanes.last().name, "Video 2");
  rig.store.setBusy(true);
  EXPECT_FALSE(toolbar.addLane()->isEnabled());
}

}  // namespace
}  // namespace zel::test
