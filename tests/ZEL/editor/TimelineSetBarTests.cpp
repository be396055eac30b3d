// The set bar inside the workspace over the real store, engine model and
// video output on the virtual audio device, the output window offscreen.

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineSetBar.h"
#include "ZEL/editor/TimelineVideoMenu.h"
#include "ZEL/timeline/WorkspaceRig.h"
#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoOutput.h"

namespace zel::test {
namespace {

using Rig = WorkspaceRig<RealApp>;
using Mode = SetDocumentModel::Mode;

// Selecting everything makes the typed text replace the old entry, and Return commits it.
void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

// Goes through updateDocument like an edit by the user, so the bar gets to hear of the new lane.
void addLane(TimelineStore& store, SetDocumentModel::Kind kind) {
  store.updateDocument([kind](SetDocumentModel& set) {
    set.lanes.append(SetDocumentModel::Lane(QStringLiteral("Lane"), kind));
  });
}

TimelineSetBar& setBar(Rig& rig) {
  return *rig.workspace.setBar();
}

// Length and tempo entries outside their range are dropped and the old value stays, while the
// video offset is pulled to its nearest limit. The field shows minutes and the document holds
// seconds, so 0.5 is stored as 30.
TEST(TimelineSetBar, NumberEntriesOutsideTheirRangesAreDropped) {
  Rig rig;
  TimelineSetBar& bar = setBar(rig);
  // The offset field comes with the first video lane, and the last part of this test types into
  // it.
  addLane(rig.store, SetDocumentModel::Kind::video);
  const double length = rig.store.document().durationSeconds;
  // 0 and 10081 lie just outside the accepted range; 10080 is still taken further down.
  for (const char* refused : {"0", "10081", "abc", "-1"}) {
    type(bar.lengthField()->field(), refused);
    EXPECT_EQ(rig.store.document().durationSeconds, length) << refused;
    // A refused entry must not stay in the field: the text goes back to the stored length in
    // minutes.
    EXPECT_EQ(bar.lengthField()->field()->text(), NumberField::formatted(length / 60, QLocale()));
  }
  type(bar.lengthField()->field(), "0.5");
  EXPECT_DOUBLE_EQ(rig.store.document().durationSeconds, 30);
  type(bar.lengthField()->field(), "10080");
  EXPECT_DOUBLE_EQ(rig.store.document().durationSeconds, 10080 * 60);

  const struct {
    const char* typed;
    // The rows build on each other: a refused entry keeps the tempo of the row before, so "x"
    // still expects 400. Both limits, 20 and 400, are accepted.
    double bpm;
  } tempos[] = {{"19.9", 120}, {"400.1", 120}, {"20", 20}, {"400", 400}, {"x", 400}};
  for (const auto& c : tempos) {
    type(bar.baseBpmField()->field(), c.typed);
    EXPECT_EQ(rig.store.document().baseBpm, c.bpm) << c.typed;
  }

  const struct {
    const char* typed;
    // 1500 and -2000 end at the limits of 1000 and -1000, and text that is not a number leaves
    // 12.5 in place.
    double offset;
  } offsets[] = {{"1500", 1000}, {"-2000", -1000}, {"12.5", 12.5}, {"abc", 12.5}};
  for (const auto& c : offsets) {
    type(bar.videoOffsetField()->field(), c.typed);
    EXPECT_EQ(rig.app.engine->videoOutput().offsetMilliseconds(), c.offset) << c.typed;
  }
  // NaN is handed over directly, past the field. It compares false with both limits, so clamping
  // alone would let it through to the output.
  TimelineSetBar::setVideoOffset(rig.app.engine->videoOutput(),
                                 std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(rig.app.engine->videoOutput().offsetMilliseconds(), 12.5);
  EXPECT_EQ(bar.videoOffsetField()->field()->text(), NumberField::formatted(12.5, QLocale()));
}

// The field writes to the store on each key without waiting for Return. Typing "Ab" therefore
// makes two undo steps, and one undo leaves "A" in the document and in the field.
TEST(TimelineSetBar, EveryKeystrokeInTheNameIsAnEditOfItsOwn) {
  Rig rig;
  QLineEdit* name = setBar(rig).nameField();
  EXPECT_EQ(name->placeholderText(), "Set name");
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "Ab");
  EXPECT_EQ(rig.store.document().name, "Ab");
  rig.store.undo();
  EXPECT_EQ(rig.store.document().name, "A");
  EXPECT_EQ(name->text(), "A");
}

// First checks the rule for the button's look as a plain function of the run's state, then the
// real button in the bar.
TEST(TimelineSetBar, ThePlayButtonFollowsTheRun) {
  struct Case {
    Mode mode;
    bool active, paused, busy, stopping;
    bool shown;
    TimelineSymbol symbol;
    const char* tip;
    bool enabled;
  };
  // Manual mode hides the button. In automatic mode the symbol is Pause only while a run is active
  // and not paused; stopping keeps that symbol but disables the button, as busy does with Play.
  const Case cases[] = {
      {Mode::manual, false, false, false, false, false, TimelineSymbol::Play, "Play from start",
       true},
      {Mode::automatic, false, false, false, false, true, TimelineSymbol::Play, "Play from start",
       true},
      {Mode::automatic, true, false, false, false, true, TimelineSymbol::Pause,
       "Pause automatic audio", true},
      {Mode::automatic, true, true, false, false, true, TimelineSymbol::Play,
       "Resume automatic audio", true},
      {Mode::automatic, true, false, false, true, true, TimelineSymbol::Pause,
       "Pause automatic audio", false},
      {Mode::automatic, false, false, true, false, true, TimelineSymbol::Play, "Play from start",
       false},
  };
  for (const Case& c : cases) {
    const auto button = TimelineSetBar::playButton(c.mode, c.active, c.paused, c.busy, c.stopping);
    SCOPED_TRACE(c.tip);
    EXPECT_EQ(button.shown, c.shown);
    EXPECT_EQ(button.symbol, c.symbol);
    EXPECT_EQ(button.tip, c.tip);
    EXPECT_EQ(button.enabled, c.enabled);
  }

  Rig rig;
  TimelineSetBar& bar = setBar(rig);
  EXPECT_FALSE(shownIn(bar.playButton(), bar));
  bar.audioPicker()->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the test
  // sends it.
  emit bar.audioPicker()->activated(1);
  EXPECT_EQ(rig.store.document().playbackMode, Mode::automatic);
  EXPECT_TRUE(shownIn(bar.playButton(), bar));
  EXPECT_EQ(bar.playButton()->toolTip(), "Play from start");
  // A busy store locks the fields that edit the set, together with the play button.
  rig.store.setBusy(true);
  EXPECT_FALSE(bar.playButton()->isEnabled());
  EXPECT_FALSE(bar.nameField()->isEnabled());
  EXPECT_FALSE(bar.audioPicker()->isEnabled());
  rig.store.setBusy(false);
  EXPECT_TRUE(bar.lengthField()->isEnabled());

  bar.playButton()->click();
  // The click leaves a confirmation waiting instead of starting playback at once. After
  // confirmPlay has succeeded, the other answer returns false.
  ASSERT_TRUE(rig.workspace.playConfirmation());
  EXPECT_TRUE(rig.workspace.confirmPlay());
  EXPECT_FALSE(rig.workspace.confirmPlayFromCursor());
}

// The calibration test holds the set bar disabled; a refresh then must not
// draw the play icon in the disabled colour for good: back in the user's
// set it is drawn as before.
TEST(TimelineSetBar, ThePlayIconIsNotGreyAfterReturningFromTheTest) {
  Rig rig;
  TimelineSetBar& bar = setBar(rig);
  bar.audioPicker()->setCurrentIndex(1);
  emit bar.audioPicker()->activated(1);
  // Taken as an image because QIcon has no comparison, while QImage compares the pixels. The
  // button is enabled at this point.
  const QImage before = bar.playButton()->icon().pixmap(QSize(16, 16)).toImage();
  // Switches the session on directly, so no calibration media has to be built for this test.
  TimelineStoreTestAccess::setCalibrationSession(rig.store, true);
  ASSERT_FALSE(bar.isEnabled());
  // The refresh has to happen while the bar is disabled, since that is when the wrong colour could
  // be drawn into the icon.
  rig.store.setBusy(true);  // refreshes while held
  rig.store.setBusy(false);
  TimelineStoreTestAccess::setCalibrationSession(rig.store, false);
  ASSERT_TRUE(bar.playButton()->isEnabled());
  EXPECT_EQ(bar.playButton()->icon().pixmap(QSize(16, 16)).toImage(), before);
}

TEST(TimelineSetBar, VideoControlsComeWithTheFirstVideoLaneAndGoWithTheLast) {
  Rig rig;
  TimelineSetBar& bar = setBar(rig);
  // Replaces all lanes, so the test starts without a video lane whatever a new set holds.
  rig.store.updateDocument([](SetDocumentModel& set) {
    set.lanes = {SetDocumentModel::Lane(QStringLiteral("Audio 1"), SetDocumentModel::Kind::audio)};
  });
  EXPECT_FALSE(shownIn(bar.videoControls(), bar));
  addLane(rig.store, SetDocumentModel::Kind::video);
  // Two lanes, so that the first removal leaves one and the controls must stay.
  addLane(rig.store, SetDocumentModel::Kind::video);
  EXPECT_TRUE(shownIn(bar.videoMenu(), bar));
  EXPECT_TRUE(shownIn(bar.videoOffsetField(), bar));
  rig.store.setBusy(true);
  EXPECT_TRUE(bar.videoOffsetField()->isEnabled()) << "a booth setting, not a set edit";
  rig.store.setBusy(false);
  // Removes the first video lane and returns, so one call takes away one lane.
  const auto removeVideoLane = [&rig] {
    for (const SetDocumentModel::Lane& lane : rig.store.document().lanes) {
      if (lane.kind == SetDocumentModel::Kind::video) return rig.store.removeLane(lane.id);
    }
  };
  removeVideoLane();
  EXPECT_TRUE(shownIn(bar.videoControls(), bar));
  removeVideoLane();
  EXPECT_FALSE(shownIn(bar.videoControls(), bar));
}

TEST(TimelineVideoMenu, ItemsDriveTheRealOutputWindow) {
  Rig rig;
  VideoOutput& video = rig.app.engine->videoOutput();
  TimelineVideoMenu menu(video);
  QStringList items;
  // Separators carry no text, so they are written as a dash to check their place too.
  for (QAction* item : menu.menu()->actions()) items << (item->isSeparator() ? "-" : item->text());
  EXPECT_EQ(items, QStringList({"Show Video Output Window", "Full Screen On", "Fill Display (crop)",
                                "-", "Black"}));
  QList<QAction*> displays = menu.fullScreenMenu()->actions();
  // One entry for each screen, after the entry that turns full screen off.
  ASSERT_EQ(displays.size(), QGuiApplication::screens().size() + 1);
  EXPECT_EQ(displays[0]->text(), "Off (window)");
  EXPECT_TRUE(displays[0]->isChecked());
  const uint32_t number = screenNumber(*QGuiApplication::primaryScreen());
  // 0 is what fullScreenDisplay returns when full screen is off, so a real screen must have
  // another number.
  EXPECT_NE(number, 0u);
  EXPECT_EQ(displays[1]->data().toUInt(), number);
  EXPECT_EQ(displays[1]->text(), displayName(*QGuiApplication::primaryScreen()));

  menu.showWindowAction()->trigger();
  ASSERT_TRUE(video.window());
  EXPECT_TRUE(video.windowVisible());
  EXPECT_TRUE(video.window()->isVisible());

  EXPECT_EQ(menu.text(), "Video");
  // One click both picks the display and turns full screen on.
  displays[1]->trigger();
  EXPECT_EQ(menu.text(), "Video · full screen");
  EXPECT_TRUE(video.fullScreen());
  EXPECT_EQ(video.displayNumber(), number);
  EXPECT_TRUE(video.windowIsFullScreen());
  EXPECT_EQ(TimelineVideoMenu::fullScreenDisplay(video), number);
  // The entries are fetched again instead of using the list from above, because the menu may have
  // rebuilt them since.
  EXPECT_TRUE(menu.fullScreenMenu()->actions()[1]->isChecked());

  menu.fullScreenMenu()->actions()[0]->trigger();
  EXPECT_FALSE(video.fullScreen());
  EXPECT_FALSE(video.windowIsFullScreen());
  EXPECT_EQ(video.displayNumber(), number) << "kept for the next time";
  EXPECT_EQ(TimelineVideoMenu::fullScreenDisplay(video), 0u);
  EXPECT_TRUE(menu.fullScreenMenu()->actions()[0]->isChecked());

  menu.fillAction()->trigger();
  // Black wins the button's text, and the choice is written to the settings under the output's own
  // key.
  menu.blackAction()->trigger();
  EXPECT_TRUE(video.fillAspect());
  EXPECT_TRUE(video.blackout());
  EXPECT_EQ(menu.text(), "Video · BLACK");
  EXPECT_EQ(rig.app.settings.value("zel.videoOutput.black").toBool(), true);
  // The same action toggles: the first trigger showed the window, this one hides it.
  menu.showWindowAction()->trigger();
  EXPECT_FALSE(video.windowVisible());
  // Either is accepted here, no window at all or one that is hidden.
  EXPECT_FALSE(video.window() && video.window()->isVisible());
  // Changed on the output and not through the menu, so the check mark has to follow a signal from
  // there.
  video.setBlackout(false);
  EXPECT_FALSE(menu.blackAction()->isChecked()) << "the menu follows the output";
}

// Run by ctest under Xvfb with two X screens.
TEST(TimelineVideoMenuTwoDisplays, EachDisplayHasAStableEntry) {
  if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs an X server with two screens";
  AppRigBase rig;
  // Stands in for the engine's bridge, so the video output can be built here without an engine.
  RecordingBridge bridge;
  VideoOutput video(bridge, rig.settings);
  TimelineVideoMenu menu(video);
  const QList<QAction*> entries = menu.fullScreenMenu()->actions();
  ASSERT_EQ(entries.size(), QGuiApplication::screens().size() + 1);
  QScreen* second = QGuiApplication::screens().at(1);
  EXPECT_NE(entries[1]->data().toUInt(), entries[2]->data().toUInt());
  EXPECT_EQ(entries[2]->text(), displayName(*second));
  EXPECT_EQ(entries[2]->data().toUInt(), screenNumber(*second));
  // Emitted by hand to make the menu list its displays again without opening a popup.
  emit menu.fullScreenMenu()->aboutToShow();
  EXPECT_EQ(menu.fullScreenMenu()->actions()[2]->data().toUInt(), screenNumber(*second))
      << "the same number when listed again";

  // The window has to be shown first, so that going full screen has something to move to the other
  // display.
  video.setWindowVisible(true);
  menu.fullScreenMenu()->actions()[2]->trigger();
  EXPECT_EQ(video.displayNumber(), screenNumber(*second));
  ASSERT_TRUE(video.window());
  EXPECT_EQ(video.window()->screen(), second);
  menu.fullScreenMenu()->actions()[0]->trigger();
  EXPECT_FALSE(video.fullScreen());
  // Leaving full screen keeps the chosen display, as with a single screen.
  EXPECT_EQ(video.displayNumber(), screenNumber(*second));
}

}  // namespace
}  // namespace zel::test
