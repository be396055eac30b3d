// The workspace over the engine model on the real bridge: the virtual device
// stepped by hand stands for the display frames, and sine clips made by
// ffmpeg really play.

#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <thread>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineCursorBar.h"
#include "ZEL/editor/TimelinePreviewStill.h"
#include "ZEL/editor/TimelineSetBar.h"
#include "ZEL/timeline/TimelineStatusBar.h"
#include "ZEL/timeline/WorkspaceRig.h"
#include "engine/decode/MediaTools.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

// Each audio lane needs an output pair of its own.
struct FourOutputApp : RealApp {
  // Two audio lanes at one stereo pair each take four outputs, hence the 4; a narrower device
  // would leave the second lane without a pair of its own.
  FourOutputApp() : RealApp(steppedDevice(4)) {}
};

// Two seconds at 120 BPM with a 440 Hz clip on lane 1 and a 660 Hz clip on
// lane 2 from beat 2.
class TimelineWorkspaceRealRun : public testing::Test {
 protected:
  // Makes the tones before the engine starts, so a machine without ffmpeg skips early. The cursor
  // is put one second in, at beat 2 of 120 BPM, which lets the tests tell a start at the set start
  // (position under 0.5 s) from a start at the cursor (1.0 s or more).
  void SetUp() override {
    const std::string tone = "sine=sample_rate=48000:duration=2:frequency=";
    if (!makeLavfiFile(dir / "a.wav", tone + "440") || !makeLavfiFile(dir / "b.wav", tone + "660"))
      GTEST_SKIP() << "ffmpeg could not make test media";
    rig.app.engine->start();
    ASSERT_TRUE(rig.app.bridge->isRunning()) << rig.app.bridge->lastError();
    rig.store.updateDocument([&](SetDocumentModel& set) {
      set.durationSeconds = 2.0;
      set.playbackMode = SetDocumentModel::Mode::automatic;
      const SetDocumentModel::Media a(text(dir / "a.wav"), "A", 2.0, 0,
                                      SetDocumentModel::Kind::audio);
      const SetDocumentModel::Media b(text(dir / "b.wav"), "B", 2.0, 0,
                                      SetDocumentModel::Kind::audio);
      set.lanes = {SetDocumentModel::Lane("Audio 1", SetDocumentModel::Kind::audio),
                   SetDocumentModel::Lane("Audio 2", SetDocumentModel::Kind::audio)};
      set.media = {a, b};
      // The clips point at media and lanes by id, so the lanes must already be in the set when
      // their ids are read here.
      set.clips = {SetDocumentModel::Clip(a.id, set.lanes[0].id, 0, 0, 2.0),
                   SetDocumentModel::Clip(b.id, set.lanes[1].id, 2, 0, 1.0)};
    });
    rig.store.setCursor(2, 0);  // one second in
  }

  static QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }

  // One display frame, in the order the state travels: the device moves on, the bridge picks up
  // what changed, then the store reads the run from the bridge. Refreshing the store earlier would
  // show it the frame before.
  void frame() {
    rig.app.backend->step();
    rig.app.bridge->poll();
    rig.store.refreshNativeRun();
  }

  // Runs frames until `done` holds and tests it first, so a condition that is already true costs
  // no frame. The limit is ten seconds of real time, looked at between frames; false means it ran
  // out.
  bool framesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
      // Stepping by hand moves device time as fast as the loop turns, while decoding takes real
      // time. The short sleep lets the decoder catch up instead of spinning through frames.
      if (rig.store.buffering()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Opens the play question and answers it by the button's visible text. A text that matches no
  // button clicks nothing and reports nothing, so the callers check the outcome themselves.
  void confirm(bool fromCursor, const QString& button) {
    rig.workspace.requestPlay(fromCursor);
    for (QAbstractButton* choice : rig.workspace.playConfirmation()->buttons())
      if (choice->text() == button) choice->click();
  }

  TimelineStatusBar& bar() { return *rig.workspace.statusBar(); }
  EngineBridge& engine() { return rig.app.bridge->bridge(); }

  // Declared before the rig, so it is destroyed after it: the engine is gone before the folder
  // with the playing files is removed.
  TempDir dir;
  WorkspaceRig<FourOutputApp> rig;
};

// Covers one run from the status bar: refuse, start, pause, resume, stop. Cancel comes first and
// is followed by a frame, so a start that was merely delayed would show up before the real one.
TEST_F(TimelineWorkspaceRealRun, CancelStartsNothingAndPlayStartsAtTheSetStart) {
  confirm(false, "Cancel");
  frame();
  EXPECT_FALSE(engine().nativeSetActive());
  EXPECT_FALSE(rig.store.active());

  confirm(false, "Start Audio");
  EXPECT_TRUE(engine().nativeSetActive()) << rig.store.status().toStdString();
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  // The cursor stands at 1 s, so a position below 0.5 s can only come from a start at the
  // beginning of the set.
  EXPECT_LT(rig.store.positionSeconds(), 0.5);

  // The playing workspace, for review.
  rig.workspace.resize(1100, 720);
  // Saving a pixmap does not create folders, so the folder has to exist first.
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  rig.workspace.grab().save(QStringLiteral(ZEL_ARTEFACTS_DIR "/timeline-workspace-playing.png"));
  // Only the leading word is compared, because the time after it moves with the position.
  EXPECT_EQ(bar().stateLabel()->text().left(4), "AUTO");

  bar().pauseButton()->click();
  // Read without a frame in between: the pause has to reach the engine within the click itself.
  // Resuming and stopping are waited for with frames instead.
  EXPECT_TRUE(engine().nativeSetPaused());
  EXPECT_EQ(bar().stateLabel()->text().left(6), "PAUSED");
  EXPECT_EQ(bar().pauseButton()->text(), "Resume");
  bar().pauseButton()->click();
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  EXPECT_FALSE(engine().nativeSetPaused());

  bar().stopButton()->click();
  ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); }));
  EXPECT_FALSE(engine().nativeSetActive());
}

// One button plays, pauses and resumes, and its tooltip names what the next click will do. The
// test follows that text through a whole run and back to "Play from start".
TEST_F(TimelineWorkspaceRealRun, TheSetBarPlaysFromTheStartThenPausesAndResumes) {
  QToolButton* play = rig.workspace.setBar()->playButton();
  play->click();
  // The first click only opens the question; the set starts once this answer is given. The later
  // clicks pause and resume without asking.
  for (QAbstractButton* choice : rig.workspace.playConfirmation()->buttons())
    if (choice->text() == "Start Audio") choice->click();
  ASSERT_TRUE(engine().nativeSetActive()) << rig.store.status().toStdString();
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  EXPECT_LT(rig.store.positionSeconds(), 0.5) << "the cursor stands at 1 s";
  EXPECT_EQ(play->toolTip(), "Pause automatic audio");

  play->click();
  EXPECT_TRUE(engine().nativeSetPaused());
  EXPECT_TRUE(rig.store.paused());
  EXPECT_EQ(play->toolTip(), "Resume automatic audio");
  play->click();
  // Waits for the store to report playing and no longer paused, so the engine check below does not
  // run halfway through the resume.
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing() && !rig.store.paused(); }));
  EXPECT_FALSE(engine().nativeSetPaused());
  bar().stopButton()->click();
  ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); }));
  EXPECT_EQ(play->toolTip(), "Play from start");
}

TEST_F(TimelineWorkspaceRealRun, PlayFromTheCursorStartsThereAndTakeOverHandsBack) {
  confirm(true, "Start Audio");
  ASSERT_TRUE(engine().nativeSetActive()) << rig.store.status().toStdString();
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  EXPECT_GE(rig.store.positionSeconds(), 1.0);
  // No frame runs between reading the label and the position, so both show the same refresh. A
  // position of 1.02 s, for example, gives "AUTO  0:01".
  EXPECT_EQ(bar().stateLabel()->text(),
            "AUTO  " + TimelineWorkspace::timeText(rig.store.positionSeconds()));
  // Taking over ends the run inside the click, with no frames to wait for, and must also free the
  // locked controls and hide the state label.
  bar().takeOverButton()->click();
  EXPECT_FALSE(engine().nativeSetActive());
  EXPECT_FALSE(engine().controlsLocked());
  EXPECT_FALSE(shownIn(bar().stateLabel(), bar()));
}

TEST_F(TimelineWorkspaceRealRun, WhileTheSetPlaysTheCursorControlsRest) {
  // With a clip selected, the button that goes to it is enabled before the run. When it is
  // disabled later, the run is the cause and not a missing selection.
  rig.store.setSelection(rig.store.document().clips[0].id);
  TimelineCursorBar& cursor = *rig.workspace.cursorBar();
  TimelinePreviewStill& still = *rig.workspace.previewStill();
  EXPECT_TRUE(cursor.toClipButton()->isEnabled());
  confirm(false, "Start Audio");
  ASSERT_TRUE(framesUntil([&] { return rig.store.playing(); }));
  // The casts give the braced list a single element type; pointers to different widget classes
  // would not deduce one.
  for (QWidget* control :
       {static_cast<QWidget*>(cursor.cursorField()), static_cast<QWidget*>(cursor.toStartButton()),
        static_cast<QWidget*>(cursor.toClipButton()),
        static_cast<QWidget*>(cursor.playFromHereButton()),
        static_cast<QWidget*>(still.refreshButton())}) {
    EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
  }
  EXPECT_EQ(still.statusLine()->text(), "Stop playback to inspect a position.");
  bar().stopButton()->click();
  ASSERT_TRUE(framesUntil([&] { return !rig.store.active(); }));
  EXPECT_TRUE(cursor.toClipButton()->isEnabled());
  // Only the disappearance of the message is checked, since the line may say something else once
  // the set has stopped.
  EXPECT_NE(still.statusLine()->text(), "Stop playback to inspect a position.");
}

}  // namespace
}  // namespace zel::test
