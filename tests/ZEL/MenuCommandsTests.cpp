/*
 * Drives the application shell over a fake bridge and checks that menu commands, their shortcuts
 * and the quit question follow the state of the models. Most tests build a FakeShell, put the
 * engine, timeline store or video output into a state, then read or trigger the shell's actions.
 * Quitting is tested inside a real event loop with a time limit, because ending that loop is the
 * result under test. Sheet factories are registered globally, so a test that adds one also
 * withdraws it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>

#include "ZEL/AppRig.h"
#include "ZEL/video/VideoDisplays.h"

namespace zel::test {
namespace {

// The defaults describe the set plan on show with nothing edited or running, so each case below
// names only what differs.
struct MenuState {
  bool setPlan = true;
  bool sheet = false;
  bool active = false;
  bool busy = false;
  bool legacyGroups = false;
  bool usbDirty = false;
  bool storeUndo = false;
  bool engineUndo = false;
};

// The open value also stands for the Create Set command, which is expected to be enabled in the
// same states.
struct Expected {
  bool undo;
  bool save;
  bool open;
  const char* saveLabel;
};

// A MIDI sheet, so the sheet flag can stay up.
struct MidiSheet {
  MidiSheet() {
    registerSheet(SheetKind::Midi,
                  [](EngineModel&, QWidget* parent) { return new QDialog(parent); });
  }
  // The registration outlives any one shell, so it is withdrawn here to keep later tests from
  // finding this dialog factory.
  ~MidiSheet() { registerSheet(SheetKind::Midi, nullptr); }
};

// Brings a fresh shell into the given state through the engine, the store and the fake bridge,
// leaving the commands to follow by themselves. It never undoes an earlier edit, so each state
// needs a new shell.
void apply(FakeShell& shell, const MenuState& state) {
  EngineModel& engine = shell.engine();
  TimelineStore& store = engine.timeline();
  engine.setShowingSetPlan(state.setPlan);
  engine.setShowingMidi(state.sheet);
  // Renaming the set is a real edit, which gives the store something to undo.
  if (state.storeUndo) store.setName(QStringLiteral("Edited"));
  shell.bridge->run.active = state.active;
  // Setting the flag on the bridge is not enough: the store takes up the run state when it is
  // refreshed.
  store.refreshNativeRun();
  store.setBusy(state.busy);
  store.setLegacyGroups(state.legacyGroups);
  EngineModelTestAccess::setSetPlanFlags(engine, state.engineUndo, false, state.usbDirty);
}

// Undo draws on two sources. In a set it follows the store's edits, but with playlist groups it
// follows the engine: the clean groups case has a store edit and still expects undo off, while the
// dirty one has only the engine flag and expects it on. Save is open to an unedited set, yet for
// groups it needs unsaved USB changes.
TEST(MenuCommands, LabelsAndEnabledStatesFollowTheModels) {
  struct Case {
    const char* name;
    MenuState state;
    Expected expected;
  };
  // Declared before the shells, so the factory is still registered while each of them is torn
  // down.
  MidiSheet sheet;
  const char* saveSet = "Save ZEL Set…";
  const char* saveGroups = "Save Playlist Groups to USB";
  const Case cases[] = {
      {"mix workspace", {.setPlan = false, .storeUndo = true}, {false, false, false, saveSet}},
      {"set plan, undo", {.storeUndo = true}, {true, true, true, saveSet}},
      {"set plan, nothing to undo", {}, {false, true, true, saveSet}},
      {"sheet up", {.sheet = true, .storeUndo = true}, {false, false, false, saveSet}},
      {"automatic set", {.active = true, .storeUndo = true}, {false, false, false, saveSet}},
      {"store busy", {.busy = true, .storeUndo = true}, {false, false, false, saveSet}},
      {"groups, clean",
       {.legacyGroups = true, .storeUndo = true},
       {false, false, true, saveGroups}},
      {"groups, dirty",
       {.legacyGroups = true, .usbDirty = true, .engineUndo = true},
       {true, true, true, saveGroups}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    apply(shell, c.state);
    const SetPlanCommands& commands = shell.app->setPlanCommands();
    EXPECT_EQ(commands.undo()->isEnabled(), c.expected.undo) << c.name;
    EXPECT_EQ(commands.save()->isEnabled(), c.expected.save) << c.name;
    EXPECT_EQ(commands.open()->isEnabled(), c.expected.open) << c.name;
    EXPECT_EQ(commands.createSet()->isEnabled(), c.expected.open) << c.name;
    // The label ends in a non-ASCII ellipsis, so it is decoded as UTF-8 before comparing.
    EXPECT_EQ(commands.save()->text(), QString::fromUtf8(c.expected.saveLabel)) << c.name;
    EXPECT_FALSE(commands.redo()->isEnabled()) << c.name;
  }
}

TEST(MenuCommands, ClosingTheSheetEnablesTheCommandsAgain) {
  MidiSheet sheet;
  FakeShell shell;
  apply(shell, {.sheet = true, .storeUndo = true});
  // Proves that the sheet really blocked the command, so the later check shows a change and not a
  // state that held all along.
  ASSERT_FALSE(shell.app->setPlanCommands().undo()->isEnabled());
  shell.engine().setShowingMidi(false);
  EXPECT_TRUE(shell.app->setPlanCommands().undo()->isEnabled());
}

// Starting a new set from the playlist groups must also turn the Save command back from the USB
// wording to the set wording.
TEST(MenuCommands, CreateSetLeavesThePlaylistGroups) {
  FakeShell shell;
  apply(shell, {.legacyGroups = true});
  shell.app->setPlanCommands().createSet()->trigger();
  EXPECT_FALSE(shell.engine().timeline().legacyGroups());
  EXPECT_EQ(shell.app->setPlanCommands().save()->text(), QString::fromUtf8("Save ZEL Set…"));
}

TEST(MenuCommands, ShortcutsAreTheDocumentedOnes) {
  FakeShell shell;
  const SetPlanCommands& commands = shell.app->setPlanCommands();
  EXPECT_EQ(commands.undo()->shortcut(), QKeySequence("Ctrl+Z"));
  EXPECT_EQ(commands.redo()->shortcut(), QKeySequence("Ctrl+Shift+Z"));
  EXPECT_EQ(commands.save()->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(commands.open()->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(commands.createSet()->shortcut(), QKeySequence("Ctrl+Shift+N"));
  EXPECT_EQ(shell.app->videoCommands().exitFullScreen()->shortcut(), QKeySequence("Ctrl+Shift+F"));
}

TEST(MenuCommands, VideoCommandsFollowTheOutputWindow) {
  FakeShell shell;
  VideoOutput& video = shell.engine().videoOutput();
  const VideoOutputCommands& commands = shell.app->videoCommands();
  struct Case {
    bool visible, fullScreen, exitEnabled, closeEnabled;
  };
  // Leaving full screen needs both flags, closing needs only a visible window. The second case has
  // full screen set with no window shown, and both commands stay disabled.
  for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, false},
                        Case{true, false, false, true}, Case{true, true, true, true}}) {
    video.setWindowVisible(c.visible);
    video.setFullScreen(c.fullScreen);
    EXPECT_EQ(commands.exitFullScreen()->isEnabled(), c.exitEnabled) << c.visible << c.fullScreen;
    EXPECT_EQ(commands.closeOutput()->isEnabled(), c.closeEnabled) << c.visible << c.fullScreen;
  }
  // Relies on the last case above, which leaves the window visible and full screen, so both
  // commands are enabled here.
  commands.exitFullScreen()->trigger();
  EXPECT_FALSE(video.fullScreen());
  EXPECT_EQ(shell.settings.value("zel.videoOutput.fullScreen").toBool(), false);
  commands.closeOutput()->trigger();
  EXPECT_FALSE(video.windowVisible());
}

TEST(MenuCommands, ReportABugOpensFeedbackInPlaceOfOtherSheets) {
  FakeShell shell;
  int feedbackSheets = 0;
  registerSheet(SheetKind::Feedback, [&](EngineModel&, QWidget* parent) {
    ++feedbackSheets;
    return new QDialog(parent);
  });
  // Another sheet is up first, so the test can see the bug report lower its flag.
  shell.engine().setShowingLink(true);
  shell.app->reportBug()->trigger();
  EXPECT_FALSE(shell.engine().showingLink());
  EXPECT_TRUE(shell.engine().showingFeedback());
  EXPECT_EQ(feedbackSheets, 1);
  QDialog* sheet = shell.app->content().openSheet(SheetKind::Feedback);
  ASSERT_NE(sheet, nullptr);
  sheet->reject();
  EXPECT_FALSE(shell.engine().showingFeedback()) << "closing the sheet lowers its flag";
  // The factory captures a local counter by reference, so it must be gone before this function
  // returns.
  registerSheet(SheetKind::Feedback, nullptr);
}

// The operator window is whichever top-level window holds the content at the time: moving the
// content to another widget moves the role with it.
TEST(MenuCommands, MainWindowIsAnOperatorWindowOfTheVideoOutput) {
  FakeShell shell;
  VideoEscapeRouter& router = shell.engine().videoOutput().escapeRouter();
  EXPECT_TRUE(router.isOperator(&shell.app->window()));
  QWidget other;
  shell.app->content().setParent(&other);
  EXPECT_FALSE(router.isOperator(&shell.app->window()));
  EXPECT_TRUE(router.isOperator(&other));
  // The other widget is destroyed before the shell and would delete the content as its child, so
  // the content goes back first.
  shell.app->content().setParent(&shell.app->window());
}

// Runs the event loop until `quitting` has ended it; false when it did not
// within a generous time.
template <typename Quitting>
bool eventLoopEnds(Quitting quitting) {
  // A zero timer fires only once the loop is running; a quit requested before exec would have no
  // effect on it.
  QTimer::singleShot(0, quitting);
  QTimer failsafe;
  failsafe.setSingleShot(true);
  // Exit code 1 marks the timeout, so the zero that a normal quit returns can be told apart from
  // it.
  QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  failsafe.start(10000);
  return QApplication::exec() == 0;
}

// The main window shown and the video output full screen on the first display.
VideoOutput& showOutputFullScreen(FakeShell& shell) {
  shell.app->window().show();
  VideoOutput& video = shell.engine().videoOutput();
  video.setWindowVisible(true);
  // The display is chosen before going full screen, so the window covers the primary screen from
  // the start.
  video.selectDisplay(screenNumber(*QGuiApplication::primaryScreen()));
  video.setFullScreen(true);
  return video;
}

// The output window covers its display, stays on top and has no parent: Quit
// must still end the event loop, and with it the process.
TEST(MenuCommands, QuitEndsTheApplicationWhileTheOutputIsFullScreen) {
  FakeShell shell;
  ASSERT_TRUE(showOutputFullScreen(shell).windowIsFullScreen());
  EXPECT_TRUE(eventLoopEnds([&shell] { shell.app->quitAction()->trigger(); }))
      << "the event loop outlived Quit";
  EXPECT_FALSE(shell.app->window().isVisible());
}

// Sends a key press instead of triggering the action, so the delivery of the shortcut is tested
// too.
void pressQuit(QWidget& window) {
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
}

// The quit question up over `window`, if any.
QMessageBox* question(const QWidget& window) {
  QMessageBox* shown = nullptr;
  for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
    // A dismissed box can remain as a hidden child, so only visible ones count; a second visible
    // one fails the test.
    if (box->isVisible()) {
      EXPECT_EQ(shown, nullptr) << "asked twice";
      shown = box;
    }
  }
  return shown;
}

// Matches the exact label and returns null when no button has it, so callers must pass the text as
// shown.
QPushButton* button(const QMessageBox& box, const QString& text) {
  for (QAbstractButton* candidate : box.buttons()) {
    if (candidate->text() == text) return qobject_cast<QPushButton*>(candidate);
  }
  return nullptr;
}

// Deck 1 plays, as the bridge's snapshot and the published decks say.
void playDeck(FakeShell& shell) {
  shell.bridge->nextSnapshot.decks[0].state = BridgeDeckStatePlaying;
  // Deck 1 is index 0. The list is copied, changed and published whole.
  std::vector<DeckModel> decks = shell.engine().decks();
  decks[0].state = DeckModel::State::Playing;
  EngineModelTestAccess::setDecks(shell.engine(), decks);
}

void runAutomaticSet(FakeShell& shell) {
  shell.bridge->run.active = true;
  shell.engine().timeline().refreshNativeRun();
}

// Qt matches shortcuts against the active window, so being shown is not enough before keys are
// sent.
void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Each way of asking to quit is tried against each kind of live show: a repeated request must keep
// the same box, Cancel must leave everything up, and a later request must ask again before Quit
// ends the loop.
TEST(QuitWhilePlaying, CtrlQAndClosingTheWindowAskOnceBeforeEndingALiveShow) {
  struct Case {
    const char* name;
    void (*live)(FakeShell&);
    void (*request)(QMainWindow&);
  };
  const Case cases[] = {
      {"deck plays, Ctrl+Q", playDeck, [](QMainWindow& window) { pressQuit(window); }},
      {"deck plays, close", playDeck, [](QMainWindow& window) { window.close(); }},
      {"automatic set, Ctrl+Q", runAutomaticSet, [](QMainWindow& window) { pressQuit(window); }},
      {"automatic set, close", runAutomaticSet, [](QMainWindow& window) { window.close(); }},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    QMainWindow& window = shell.app->window();
    showActive(window);
    c.live(shell);
    // The request returns with the box still open, so the question must not block in a loop of its
    // own.
    c.request(window);
    QMessageBox* asked = question(window);
    ASSERT_NE(asked, nullptr) << c.name;
    EXPECT_EQ(asked->text(), "Decks are playing. Quit ZEL?") << c.name;
    EXPECT_TRUE(window.isVisible()) << c.name;
    c.request(window);
    EXPECT_EQ(question(window), asked) << c.name;
    EXPECT_TRUE(window.isVisible()) << c.name;

    button(*asked, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(question(window), nullptr) << c.name;
    EXPECT_TRUE(window.isVisible()) << c.name << ": Cancel keeps the show";

    c.request(window);
    asked = question(window);
    ASSERT_NE(asked, nullptr) << c.name;
    EXPECT_TRUE(eventLoopEnds([asked] { button(*asked, QStringLiteral("Quit"))->click(); }))
        << c.name;
    EXPECT_FALSE(window.isVisible()) << c.name;
  }
}

TEST(QuitWhilePlaying, CtrlQQuitsAtOnceWhenNothingPlays) {
  FakeShell shell;
  QMainWindow& window = shell.app->window();
  showActive(window);
  pressQuit(window);
  EXPECT_EQ(question(window), nullptr);
  EXPECT_FALSE(window.isVisible());
}

TEST(QuitWhilePlaying, TerminationQuitsWithoutAsking) {
  FakeShell shell;
  QMainWindow& window = shell.app->window();
  showActive(window);
  playDeck(shell);
  // Must come before the signal is raised, since the default action of SIGTERM would end the test
  // process.
  shell.app->quitOnTermination();
  EXPECT_TRUE(eventLoopEnds([] { raise(SIGTERM); }));
  EXPECT_EQ(question(window), nullptr);
  EXPECT_FALSE(window.isVisible());
  // Signal handlers belong to the whole process, so the defaults are restored for the tests that
  // follow.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

TEST(MainWindow, SizeAndPlaceComeBackInTheNextRun) {
  FakeShell shell;
  const QRect placed(60, 40, 1100, 690);
  shell.app->window().setGeometry(placed);
  shell.app->window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.app->window()));
  // The first app is destroyed before the next one starts on the same settings, as between two
  // runs.
  shell.app.reset();
  App next(std::make_unique<RecordingBridge>(), shell.settings, shell.clock());
  EXPECT_EQ(next.window().geometry(), placed);
}

// The output window covers its display and holds the focus: the menu
// shortcuts must still reach their commands.
TEST(MenuCommands, ShortcutsWorkFromTheFullScreenOutputWindow) {
  FakeShell shell;
  VideoOutput& video = showOutputFullScreen(shell);
  ASSERT_TRUE(video.windowIsFullScreen());
  showActive(*video.window());
  QTest::keyClick(video.window(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(video.fullScreen()) << "Ctrl+Shift+F";

  // The first shortcut ended full screen, so it is set again before Ctrl+Q is tried.
  video.setFullScreen(true);
  ASSERT_TRUE(video.windowIsFullScreen());
  showActive(*video.window());
  playDeck(shell);
  pressQuit(*video.window());
  // The key goes to the output window, but the question must appear over the main window.
  QMessageBox* asked = question(shell.app->window());
  ASSERT_NE(asked, nullptr) << "Ctrl+Q";
  EXPECT_TRUE(eventLoopEnds([asked] { button(*asked, QStringLiteral("Quit"))->click(); }));
  EXPECT_FALSE(shell.app->window().isVisible());
}

}  // namespace
}  // namespace zel::test
