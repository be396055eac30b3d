#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>

#include "ZEL/AppRig.h"
#include "ZEL/video/VideoDisplays.h"

namespace zel::test {
namespace {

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
  ~MidiSheet() { registerSheet(SheetKind::Midi, nullptr); }
};

void apply(FakeShell& shell, const MenuState& state) {
  EngineModel& engine = shell.engine();
  TimelineStore& store = engine.timeline();
  engine.setShowingSetPlan(state.setPlan);
  engine.setShowingMidi(state.sheet);
  if (state.storeUndo) store.setName(QStringLiteral("Edited"));
  shell.bridge->run.active = state.active;
  store.refreshNativeRun();
  store.setBusy(state.busy);
  store.setLegacyGroups(state.legacyGroups);
  EngineModelTestAccess::setSetPlanFlags(engine, state.engineUndo, false, state.usbDirty);
}

TEST(MenuCommands, LabelsAndEnabledStatesFollowTheModels) {
  struct Case {
    const char* name;
    MenuState state;
    Expected expected;
  };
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
    EXPECT_EQ(commands.save()->text(), QString::fromUtf8(c.expected.saveLabel)) << c.name;
    EXPECT_FALSE(commands.redo()->isEnabled()) << c.name;
  }
}

TEST(MenuCommands, ClosingTheSheetEnablesTheCommandsAgain) {
  MidiSheet sheet;
  FakeShell shell;
  apply(shell, {.sheet = true, .storeUndo = true});
  ASSERT_FALSE(shell.app->setPlanCommands().undo()->isEnabled());
  shell.engine().setShowingMidi(false);
  EXPECT_TRUE(shell.app->setPlanCommands().undo()->isEnabled());
}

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
  for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, false},
                        Case{true, false, false, true}, Case{true, true, true, true}}) {
    video.setWindowVisible(c.visible);
    video.setFullScreen(c.fullScreen);
    EXPECT_EQ(commands.exitFullScreen()->isEnabled(), c.exitEnabled) << c.visible << c.fullScreen;
    EXPECT_EQ(commands.closeOutput()->isEnabled(), c.closeEnabled) << c.visible << c.fullScreen;
  }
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
  shell.engine().setShowingLink(true);
  shell.app->reportBug()->trigger();
  EXPECT_FALSE(shell.engine().showingLink());
  EXPECT_TRUE(shell.engine().showingFeedback());
  EXPECT_EQ(feedbackSheets, 1);
  QDialog* sheet = shell.app->content().openSheet(SheetKind::Feedback);
  ASSERT_NE(sheet, nullptr);
  sheet->reject();
  EXPECT_FALSE(shell.engine().showingFeedback()) << "closing the sheet lowers its flag";
  registerSheet(SheetKind::Feedback, nullptr);
}

TEST(MenuCommands, MainWindowIsAnOperatorWindowOfTheVideoOutput) {
  FakeShell shell;
  VideoEscapeRouter& router = shell.engine().videoOutput().escapeRouter();
  EXPECT_TRUE(router.isOperator(&shell.app->window()));
  QWidget other;
  shell.app->content().setParent(&other);
  EXPECT_FALSE(router.isOperator(&shell.app->window()));
  EXPECT_TRUE(router.isOperator(&other));
  shell.app->content().setParent(&shell.app->window());
}

// The output window covers its display, stays on top and has no parent: Quit
// must still end the event loop, and with it the process.
TEST(MenuCommands, QuitEndsTheApplicationWhileTheOutputIsFullScreen) {
  FakeShell shell;
  shell.app->window().show();
  VideoOutput& video = shell.engine().videoOutput();
  video.setWindowVisible(true);
  video.selectDisplay(screenNumber(*QGuiApplication::primaryScreen()));
  video.setFullScreen(true);
  ASSERT_TRUE(video.windowIsFullScreen());
  QTimer::singleShot(0, shell.app->quitAction(), &QAction::trigger);
  QTimer failsafe;
  failsafe.setSingleShot(true);
  QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  failsafe.start(10000);
  EXPECT_EQ(QApplication::exec(), 0) << "the event loop outlived Quit";
  EXPECT_FALSE(shell.app->window().isVisible());
}

}  // namespace
}  // namespace zel::test
