/*
 * Checks the strip that records, saves and replays a set. The first two tests publish a made-up
 * replay state into the engine and compare the strip's texts, colours, enabled flags and hidden
 * flags with a table. The third goes the other way: it clicks the buttons and reads what the
 * engine and the strip then say. The last two check the painted strip and the setting that puts it
 * into the main window.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "ZEL/AppRig.h"
#include "ZEL/window/SetReplayBarView.h"
#include "engine/Command.h"

namespace zel::test {
namespace {

using View = EngineModelTestAccess::ReplayView;

// 42:07 long at 1000 frames a second, with 12 MIDI events.
SavedSetReplay savedSet() {
  // No length is stored: the last event, at frame (42 * 60 + 7) * 1000 = 2527000, makes the set
  // 2527 s or 42:07 long. That event is a command, so 13 events still count as 12 MIDI.
  SavedSetReplay replay;
  replay.name = "Set";
  replay.sampleRate = 1000;
  for (int i = 0; i < 12; ++i) replay.events.push_back(SetReplayMidi{i, 0, 0x90, 1, 1});
  replay.events.push_back(SetReplayCommand{(42 * 60 + 7) * 1000, PLAY, 0, 0, 0, ""});
  return replay;
}

// `isVisible()` would be false for any child here, because the bar itself is not shown in most
// tests. `isHidden()` tells whether the child was hidden on its own account.
bool shown(const QWidget* widget) {
  return !widget->isHidden();
}

// `app` must stay declared before `bar`: members are built in that order and destroyed in reverse,
// and the bar is built on the app's engine.
struct BarRig {
  BarRig() : bar(*app.engine) {}
  void show(const View& view) { EngineModelTestAccess::setReplayView(*app.engine, view); }
  FakeApp app;
  SetReplayBarView bar;
};

// The strip has room for one note, and the summary of a saved set wins over a message: "saved Set"
// is published in the third case but stays hidden. While recording, the saved set keeps its
// summary but cannot be replayed. Saving wins over recording for the record button, which is then
// disabled but still red.
TEST(SetReplayBar, IdleStatesShowRecordReplayAndOneNote) {
  struct Case {
    const char* name;
    View view;
    const char* record;
    bool recordEnabled;
    bool replayEnabled;
    const char* summary;  // null: hidden
    const char* message;  // null: hidden
  };
  const Case cases[] = {
      {"nothing", {}, "record", true, false, nullptr, nullptr},
      {"refused",
       {.message = "audio is not running"},
       "record",
       true,
       false,
       nullptr,
       "audio is not running"},
      {"saved",
       {.saved = savedSet(), .message = "saved Set"},
       "record",
       true,
       true,
       "42:07 · 12 MIDI",
       nullptr},
      {"recording",
       {.saved = savedSet(), .recording = true},
       "end & save",
       true,
       false,
       "42:07 · 12 MIDI",
       nullptr},
      {"saving", {.recording = true, .saving = true}, "saving…", false, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    BarRig rig;
    rig.show(c.view);
    const SetReplayBarView& bar = rig.bar;
    EXPECT_EQ(bar.recordButton()->text(), c.record) << c.name;
    EXPECT_EQ(bar.recordButton()->isEnabled(), c.recordEnabled) << c.name;
    EXPECT_TRUE(bar.recordButton()->toolTip().isEmpty()) << c.name;
    // Outside a recording the fill is compared with the rewind button's, which stands for the
    // plain pill style, so a change of that style needs no change here.
    EXPECT_EQ(bar.recordButton()->pillStyle().fill,
              c.view.recording ? QColor(239, 83, 80) : rig.bar.rewindButton()->pillStyle().fill)
        << c.name;
    EXPECT_TRUE(shown(bar.replayButton())) << c.name;
    EXPECT_EQ(bar.replayButton()->isEnabled(), c.replayEnabled) << c.name;
    EXPECT_EQ(bar.replayButton()->pillStyle().fill, QColor(206, 147, 216));
    EXPECT_EQ(shown(bar.summaryLabel()), c.summary != nullptr) << c.name;
    if (c.summary) {
      EXPECT_EQ(bar.summaryLabel()->text(), c.summary) << c.name;
    }
    EXPECT_EQ(shown(bar.messageLabel()), c.message != nullptr) << c.name;
    if (c.message) {
      EXPECT_EQ(bar.messageLabel()->text(), c.message) << c.name;
    }
    // The casts give the list a single element type; the buttons and the label have different
    // classes.
    for (const QWidget* replaying :
         {static_cast<QWidget*>(bar.rewindButton()), static_cast<QWidget*>(bar.pauseButton()),
          static_cast<QWidget*>(bar.speedButton()), static_cast<QWidget*>(bar.takeOverButton()),
          static_cast<QWidget*>(bar.positionLabel())}) {
      EXPECT_FALSE(shown(replaying)) << c.name;
    }
  }
}

// The speed and pause buttons name what a click will do, not the present state, so a fast replay
// offers "1×". Positions drop the fraction of a second: frame 61500 at 1000 a second is 61.5 s and
// reads 1:01. The last case is paused but neither active nor saved; it still counts as replaying,
// with a length of 0:00.
TEST(SetReplayBar, ReplayStatesShowTheReplayControls) {
  struct Case {
    const char* name;
    View view;
    const char* pauseHelp;
    const char* speed;
    const char* speedHelp;
    const char* position;
  };
  const Case cases[] = {
      {"playing",
       {.saved = savedSet(), .active = true, .position = 12000},
       "Pause replay",
       "4×",
       "Replay at four times speed",
       "0:12 / 42:07"},
      {"paused",
       {.saved = savedSet(), .active = true, .paused = true},
       "Resume replay",
       "4×",
       "Replay at four times speed",
       "0:00 / 42:07"},
      {"fast",
       {.saved = savedSet(), .active = true, .fast = true, .position = 61500},
       "Pause replay",
       "1×",
       "Play replay at normal speed",
       "1:01 / 42:07"},
      {"no saved set",
       {.paused = true},
       "Resume replay",
       "4×",
       "Replay at four times speed",
       "0:00 / 0:00"},
  };
  for (const Case& c : cases) {
    BarRig rig;
    rig.show(c.view);
    const SetReplayBarView& bar = rig.bar;
    EXPECT_FALSE(bar.recordButton()->isEnabled()) << c.name;
    EXPECT_FALSE(shown(bar.replayButton())) << c.name;
    EXPECT_FALSE(shown(bar.summaryLabel())) << c.name;
    EXPECT_FALSE(shown(bar.messageLabel())) << c.name;
    EXPECT_EQ(bar.rewindButton()->toolTip(), "Rewind replay");
    EXPECT_FALSE(bar.rewindButton()->icon().isNull());
    EXPECT_EQ(bar.pauseButton()->toolTip(), c.pauseHelp) << c.name;
    EXPECT_FALSE(bar.pauseButton()->icon().isNull());
    EXPECT_EQ(bar.speedButton()->text(), c.speed) << c.name;
    EXPECT_EQ(bar.speedButton()->toolTip(), c.speedHelp) << c.name;
    EXPECT_EQ(bar.takeOverButton()->text(), "take over");
    EXPECT_EQ(bar.takeOverButton()->toolTip(),
              "Release live controls without unloading the sounding mix.");
    EXPECT_EQ(bar.takeOverButton()->pillStyle().fill, QColor(255, 183, 77));
    EXPECT_EQ(bar.positionLabel()->text(), c.position) << c.name;
  }
}

// The buttons act on the model; the bar follows what it publishes.
TEST(SetReplayBar, ButtonsDriveRecordingAndReplay) {
  BarRig rig;
  EngineModel& engine = *rig.app.engine;
  engine.start();
  rig.bar.recordButton()->click();
  EXPECT_EQ(rig.bar.recordButton()->text(), "end & save");
  rig.bar.recordButton()->click();
  EXPECT_EQ(rig.bar.recordButton()->text(), "saving…");
  // The second click leaves the strip at "saving…"; the save is finished by draining, and after
  // these two calls the button is back at "record" with a saved replay in the engine.
  engine.drainSetRecording();
  engine.drainSetRecording();
  EXPECT_EQ(rig.bar.recordButton()->text(), "record");
  ASSERT_TRUE(engine.savedReplay());
  // The save wrote to disk. This removes the whole replays directory, not just the new set.
  QDir(*setReplaysDirectory()).removeRecursively();

  // Swaps the short recording for the set of known length, with replay not yet running.
  EngineModelTestAccess::setReplayView(engine, {.saved = savedSet()});
  rig.bar.replayButton()->click();
  EXPECT_TRUE(shown(rig.bar.takeOverButton()));
  rig.bar.pauseButton()->click();
  EXPECT_EQ(rig.bar.pauseButton()->toolTip(), "Resume replay");
  rig.bar.pauseButton()->click();
  rig.bar.speedButton()->click();
  EXPECT_EQ(rig.bar.speedButton()->text(), "1×");
  rig.bar.takeOverButton()->click();
  EXPECT_TRUE(shown(rig.bar.replayButton()));
  EXPECT_EQ(engine.replayMessage(), QString("replay released — live controls have taken over"));
  // The replay was fast when it was released, so this second start shows that the speed is not
  // carried over.
  rig.bar.replayButton()->click();
  rig.bar.rewindButton()->click();
  EXPECT_EQ(engine.replayPositionFrames(), 0);
  EXPECT_FALSE(engine.replayFastForwarding()) << "a new start plays at normal speed";
  // Ends the replay before the rig goes away.
  engine.takeOverReplay();
}

TEST(SetReplayBar, GrabShowsTheStrip) {
  BarRig rig;
  rig.show({.saved = savedSet(), .active = true, .position = 12000});
  rig.bar.resize(640, 34);
  const QImage image = rig.bar.grab().toImage();
  EXPECT_EQ(image.height(), 34 * int(rig.bar.devicePixelRatioF()));
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  image.save(QStringLiteral(ZEL_ARTEFACTS_DIR "/replay-bar.png"));
  // Two pixels in from the left edge at mid height lies on the pill's fill, before its text
  // begins.
  const QRect pill = rig.bar.takeOverButton()->geometry();
  EXPECT_EQ(image.pixelColor(pill.left() + 2, pill.center().y()), QColor(255, 183, 77));
}

TEST(SetReplayBar, MainWindowShowsTheStripWhenSwitchedOn) {
  // The strip is looked up by type in the window's content: without the setting it is not created
  // at all, rather than created and hidden.
  FakeShell on("zel.showRec=true\n");
  EXPECT_NE(on.app->content().findChild<SetReplayBarView*>(), nullptr);
  FakeShell off;
  EXPECT_EQ(off.app->content().findChild<SetReplayBarView*>(), nullptr);
}

}  // namespace
}  // namespace zel::test
