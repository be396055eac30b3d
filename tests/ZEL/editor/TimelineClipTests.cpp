// Clip blocks on the real canvas over the real store and bridge: media made
// by ffmpeg and measured by the store, drags sent as the window would.

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "ZEL/editor/TimelineClip.h"
#include "ZEL/editor/TimelineLaneCanvas.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/WorkspaceRig.h"

namespace zel::test {
namespace {

using Kind = SetDocumentModel::Kind;
using Clip = SetDocumentModel::Clip;

// Checks how dragging a clip block turns points into beats, trims, lanes and undo steps in the
// store, then how narrow clips, tooltips and missing media look. The drag tests share one fixture:
// a press picks a block and remembers it, later events go to that same block, and the assertions
// read the clip and the revision back from the store. A drag cut short is finished later, from the
// event loop, so those tests turn the loop before they read the outcome.
class TimelineClipDrag : public testing::Test {
 public:
  // Lanes Audio 1, Audio 2, Video 1; a 30-second tone at 120 BPM placed at
  // beat 0 of Audio 1 (60 beats, 600 points at 10 points a beat).
  void SetUp() override {
    for (const char* name : {"tone30.wav", "clip10.mp4"}) {
      if (sharedMedia(name).empty()) GTEST_SKIP() << "ffmpeg could not make " << name;
    }
    rig.workspace.resize(1600, 1000);
    rig.workspace.show();
    rig.importFile(sharedMedia("tone30.wav"), false);
    ASSERT_EQ(rig.store.document().media.size(), 1);
    ASSERT_NEAR(rig.store.document().media[0].durationSeconds, 30, 0.05);
    // The set also runs at 120 BPM, so the clip plays at natural speed and each second is 2 beats.
    rig.store.setMediaBpm(rig.store.document().media[0].id, 120);
    rig.store.updateDocument([](SetDocumentModel& set) {
      set.media[0].durationSeconds = 30;  // exact, so trims read round numbers
      set.clips[0].startBeat = 0;
      set.clips[0].sourceOutSeconds = 30;
    });
    rig.workspace.setZoom({10.0});
    rig.workspace.setSnap(4);
    QCoreApplication::processEvents();
  }

  TimelineLaneCanvas& canvas() { return *rig.workspace.laneCanvas(); }
  void canvasShown() {
    canvas().show();
    QCoreApplication::processEvents();
  }
  const Clip& clip(int index = 0) { return rig.store.document().clips[index]; }
  TimelineClip* view(int index = 0) { return canvas().clipView(clip(index).id); }
  qint64 revision() { return TimelineStoreTestAccess::revision(rig.store); }

  void send(QEvent::Type type, const QPointF& global, Qt::KeyboardModifiers modifiers = {}) {
    // Without a grabbed block the first clip's block is used. The QPointer turns null if the block
    // is deleted, so no event goes to a dead widget.
    TimelineClip* target = grabbed ? grabbed.data() : view();
    // As Qt reports it, a move names no button but holds the left one; a release names the left
    // button and holds none.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // The local position is worked out anew for each event, because the block moves under the
    // pointer while the global position stays comparable.
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, modifiers);
    QApplication::sendEvent(target, &event);
  }
  // Presses the block `index` at `local` and keeps it as the target of the drag.
  QPointF press(QPointF local, int index = 0) {
    grabbed = view(index);
    const QPointF global = grabbed->mapToGlobal(local);
    send(QEvent::MouseButtonPress, global);
    return global;
  }
  // A single move carries the whole distance. The target is dropped at the end, so the next drag
  // looks up its block afresh.
  void drag(QPointF local, QPointF by, Qt::KeyboardModifiers modifiers = {}, int index = 0) {
    const QPointF start = press(local, index);
    send(QEvent::MouseMove, start + by, modifiers);
    send(QEvent::MouseButtonRelease, start + by, modifiers);
    grabbed = nullptr;
    QCoreApplication::processEvents();
  }
  // The middle of the 600-point block, far from both edges, so a press here moves the clip instead
  // of trimming it.
  QPointF body() { return {300, 42}; }

  WorkspaceRig<RealApp> rig;
  QPointer<TimelineClip> grabbed;
};

TEST_F(TimelineClipDrag, DragTable) {
  struct Case {
    const char* what;
    QPointF local, by;
    Qt::KeyboardModifiers modifiers;
    double snap;
    double start, in, out;
    int lane;
    qint64 steps;
  };
  // At 10 points a beat, 50 points are 5 beats, which snap to 4 unless Alt is held. Rows are 105
  // points apart, so 52.5 is exactly the half that reaches the next lane. The leading trim stops
  // 0.01 s before the source's end: in at 29.99 s, which is beat 59.98. Pulling the trailing edge
  // 100 points left takes off 10 beats, or 5 s, leaving 25.
  const Case cases[] = {
      {"5 beats snapped to the bar", {300, 42}, {50, 0}, {}, 4, 4, 0, 30, 0, 1},
      {"Alt bypasses the snap", {300, 42}, {50, 0}, Qt::AltModifier, 4, 5, 0, 30, 0, 1},
      {"1 point is no drag", {300, 42}, {1, 0}, {}, 0, 0, 0, 30, 0, 0},
      {"half a row down moves a lane", {300, 42}, {0, 52.5}, {}, 4, 0, 0, 30, 1, 1},
      {"just under half a row does not", {300, 42}, {0, 52}, {}, 4, 0, 0, 30, 0, 0},
      {"audio never lands on the video lane", {300, 42}, {0, 500}, {}, 4, 0, 0, 30, 0, 0},
      {"leading trim stops at the media's start", {5, 42}, {-200, 0}, {}, 0, 0, 0, 30, 0, 0},
      {"leading trim keeps 0.01 s", {5, 42}, {5000, 0}, {}, 0, 59.98, 29.99, 30, 0, 1},
      {"trailing trim stops at the duration", {595, 42}, {300, 0}, {}, 0, 0, 0, 30, 0, 0},
      {"trims never change lanes", {595, 42}, {-100, 200}, {}, 0, 0, 0, 25, 0, 1},
  };
  const SetDocumentModel before = rig.store.document();
  for (const Case& c : cases) {
    rig.workspace.setSnap(c.snap);
    // Read after setSnap, so the difference counts only what the drag itself records.
    const qint64 revisionBefore = revision();
    drag(c.local, c.by, c.modifiers);
    EXPECT_NEAR(clip().startBeat, c.start, 1e-9) << c.what;
    EXPECT_NEAR(clip().sourceInSeconds, c.in, 1e-9) << c.what;
    EXPECT_NEAR(clip().sourceOutSeconds, c.out, 1e-9) << c.what;
    EXPECT_EQ(clip().laneId, rig.store.document().lanes[c.lane].id) << c.what;
    EXPECT_EQ(revision() - revisionBefore, c.steps) << c.what;
    EXPECT_FALSE(rig.store.gestureExtentBeats()) << c.what;
    // Where the drag recorded nothing, an undo could take back an earlier edit of the setup and
    // break the comparison below.
    if (c.steps > 0) rig.store.undo();
    EXPECT_EQ(rig.store.document(), before) << c.what;
  }
}

TEST_F(TimelineClipDrag, TwoPointsBackToTheStartSelectsAndRecordsNothing) {
  rig.store.setSelection(std::nullopt);
  const qint64 revisionBefore = revision();
  const QPointF start = press(body());
  // 2 points are enough to begin a drag; the 1 point in DragTable is not.
  send(QEvent::MouseMove, start + QPointF(2, 0));
  EXPECT_TRUE(rig.store.gestureExtentBeats());  // the drag has begun
  EXPECT_EQ(rig.store.selection(), clip().id);
  send(QEvent::MouseMove, start);
  send(QEvent::MouseButtonRelease, start);
  EXPECT_EQ(revision(), revisionBefore);
  EXPECT_FALSE(rig.store.gestureExtentBeats());
}

TEST_F(TimelineClipDrag, VideoClipsStayOnVideoLanesAndFallToTheLastLane) {
  rig.importFile(sharedMedia("clip10.mp4"), true);
  ASSERT_EQ(rig.store.document().clips.size(), 2);
  const QString videoLane = rig.store.document().lanes[2].id;
  ASSERT_EQ(clip(1).laneId, videoLane);
  QCoreApplication::processEvents();
  // Presses at x = 100, since 10 seconds of video are only about 200 points wide, and pulls up one
  // row onto Audio 2, which must refuse it.
  drag(body() - QPointF(200, 0), {0, -105}, {}, 1);
  EXPECT_EQ(clip(1).laneId, videoLane);
  rig.store.addLane(true);  // Video 2 below
  QCoreApplication::processEvents();
  // Far past the final row, so the clip is held at the last lane, now Video 2 at index 3.
  drag(body() - QPointF(200, 0), {0, 1000}, {}, 1);
  EXPECT_EQ(clip(1).laneId, rig.store.document().lanes[3].id);
}

TEST_F(TimelineClipDrag, ZoomMidDragKeepsTheStartScaleAndTheWholeDragIsOneUndo) {
  const SetDocumentModel before = rig.store.document();
  rig.workspace.setSnap(0);
  const QPointF start = press(body());
  send(QEvent::MouseMove, start + QPointF(50, 0));
  EXPECT_DOUBLE_EQ(clip().startBeat, 5);
  rig.workspace.setZoom({20.0});
  // The pointer is now 100 points from the press. At the scale the drag began with that is 10
  // beats; at the new 20 points a beat it would be 5.
  send(QEvent::MouseMove, start + QPointF(100, 105));
  EXPECT_DOUBLE_EQ(clip().startBeat, 10);
  send(QEvent::MouseButtonRelease, start + QPointF(100, 105));
  EXPECT_EQ(clip().laneId, rig.store.document().lanes[1].id);
  rig.store.undo();
  EXPECT_EQ(rig.store.document(), before);
}

TEST_F(TimelineClipDrag, CancelledDragsStillMakeOneUndoStep) {
  struct Case {
    const char* what;
    std::function<void(TimelineClipDrag&)> cancel;
  };
  const Case cases[] = {
      {"grab lost",
       [](TimelineClipDrag& t) {
         QEvent ungrab(QEvent::UngrabMouse);
         QApplication::sendEvent(t.grabbed, &ungrab);
       }},
      {"window deactivated",
       [](TimelineClipDrag& t) {
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(t.grabbed, &deactivate);
       }},
      {"canvas hidden", [](TimelineClipDrag& t) { t.canvas().hide(); }},
  };
  for (const Case& c : cases) {
    canvasShown();
    const qint64 revisionBefore = revision();
    const QPointF start = press(body());
    // 80 points are 8 beats, already a multiple of the 4-beat snap, so a real change is pending
    // when the drag is cut short.
    send(QEvent::MouseMove, start + QPointF(80, 0));
    c.cancel(*this);
    QCoreApplication::processEvents();
    EXPECT_EQ(revision() - revisionBefore, 1) << c.what;
    EXPECT_FALSE(rig.store.gestureExtentBeats()) << c.what;
    grabbed = nullptr;
    // Brings the canvas back after the hiding case; the undo then returns the clip to beat 0 for
    // the next one.
    canvasShown();
    rig.store.undo();
  }
}

TEST_F(TimelineClipDrag, ADragBegunBeforeTheDeferredFinishIsLeftAlone) {
  const qint64 revisionBefore = revision();
  const QPointF start = press(body());
  // This first drag reaches beat 4 and is then cut short, which leaves its finish waiting in the
  // event loop.
  send(QEvent::MouseMove, start + QPointF(40, 0));
  QEvent ungrab(QEvent::UngrabMouse);
  QApplication::sendEvent(grabbed, &ungrab);
  // Pressed and dragged again before the event loop turns.
  send(QEvent::MouseButtonPress, start);
  send(QEvent::MouseMove, start + QPointF(80, 0));
  QCoreApplication::processEvents();
  // The waiting finish has had its turn and must not have closed the new drag: the gesture is
  // still open and nothing is recorded.
  EXPECT_TRUE(rig.store.gestureExtentBeats());
  EXPECT_EQ(revision(), revisionBefore);
  send(QEvent::MouseButtonRelease, start + QPointF(80, 0));
  EXPECT_EQ(revision() - revisionBefore, 1);
  // The 80 points count from beat 0, where the clip stood before both drags. Counted from beat 4,
  // which the first drag had reached, they would give 12.
  EXPECT_DOUBLE_EQ(clip().startBeat, 8);
}

TEST_F(TimelineClipDrag, OnlyTheDraggedBlockChangesAndItIsNeverReplaced) {
  rig.store.updateDocument([](SetDocumentModel& set) {
    set.clips.append(Clip(set.media[0].id, set.lanes[1].id, 0, 0, 10));
  });
  QCoreApplication::processEvents();
  TimelineClip* other = view(1);
  const QRect otherGeometry = other->geometry();
  const QPointF start = press(body());
  TimelineClip* held = grabbed;
  for (int step = 1; step <= 5; ++step) {
    send(QEvent::MouseMove, start + QPointF(step * 40, 0));
    // The pointer must stay the same through each store change: a replacement block would not hold
    // the press that the drag depends on.
    EXPECT_EQ(view(), held);
    EXPECT_EQ(held->x(), int(clip().startBeat * 10) - int(canvas().scrollX()));
  }
  EXPECT_EQ(view(1), other);
  EXPECT_EQ(other->geometry(), otherGeometry);
  send(QEvent::MouseButtonRelease, start + QPointF(200, 0));
}

TEST(TimelineClipPresentation, CompactBelow28PointsAndTheSpeedLine) {
  WorkspaceRig<RealApp> rig;
  rig.workspace.resize(1600, 1000);
  rig.workspace.show();
  rig.workspace.setZoom({1.0});
  rig.store.updateDocument([](SetDocumentModel& set) {
    // At 1 point a beat and 2 beats a second, 13.5 s are 27 points and 14 s are exactly 28, so the
    // two clips lie on either side of the limit.
    const SetDocumentModel::Media narrow(QStringLiteral("/m/a.wav"), QStringLiteral("Narrow"), 13.5,
                                         0, Kind::audio);
    const SetDocumentModel::Media wide(QStringLiteral("/m/b.wav"), QStringLiteral("Wide"), 14, 0,
                                       Kind::audio);
    set.media = {narrow, wide};
    set.clips = {Clip(narrow.id, set.lanes[0].id, 0, 0, 13.5),
                 Clip(wide.id, set.lanes[1].id, 0, 0, 14)};
  });
  QCoreApplication::processEvents();
  auto* canvas = rig.workspace.laneCanvas();
  // The compact bar is the canvas's own drawing, not a block.
  EXPECT_EQ(canvas->clipView(rig.store.document().clips[0].id), nullptr);
  const QPoint compact(TimelineLaneCanvas::stripLeft() + 13,
                       TimelineLaneCanvas::laneTop(0) + TimelineLaneCanvas::kClipInset + 40);
  QHelpEvent help(QEvent::ToolTip, compact, canvas->viewport()->mapToGlobal(compact));
  QApplication::sendEvent(canvas->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "Narrow — zoom in to trim, or select it in List.");
  TimelineClip* detailed = canvas->clipView(rig.store.document().clips[1].id);
  ASSERT_TRUE(detailed);
  EXPECT_TRUE(detailed->detailed());
  EXPECT_EQ(detailed->toolTip(),
            "Drag to move. Drag either edge to trim. Alt bypasses snap; drag vertically to a "
            "matching lane.");

  // Missing media: the compact bar is filled orange, the detailed border orange.
  TimelineStoreTestAccess::setMissingMedia(
      rig.store, {rig.store.document().media[0].id, rig.store.document().media[1].id});
  rig.store.setSelection(std::nullopt);
  QCoreApplication::processEvents();
  const QColor orange(0xF5, 0x93, 0x1E);
  EXPECT_EQ(canvas->viewport()->grab().toImage().pixelColor(compact), orange);
  const QImage block = detailed->grab().toImage();
  // Row 0 is the block's top border, and x = 14 is the middle of its 28 points, clear of the
  // corners.
  EXPECT_EQ(block.pixelColor(14, 0), orange);

  struct Case {
    Kind kind;
    double bpm;
    const char* line;
  };
  // The video row has a known BPM and still reads as natural speed, so the kind counts before the
  // tempo. A BPM of 0 stands for unknown.
  const Case lines[] = {{Kind::video, 120, "VIDEO · natural speed"},
                        {Kind::audio, 128, "128.0 → 120.0 BPM"},
                        {Kind::audio, 0, "BPM unknown · natural speed"}};
  for (const Case& c : lines) {
    SetDocumentModel::Media media(QStringLiteral("/m/c"), QStringLiteral("C"), 10, c.bpm, c.kind);
    EXPECT_EQ(TimelineClip::speedLine(media, 120), c.line);
  }

  // While the set plays or a job runs, blocks take no input.
  rig.store.setBusy(true);
  EXPECT_FALSE(detailed->isEnabled());
}

}  // namespace
}  // namespace zel::test
