/*
 * Drives the timeline workspace on the recording fake bridge, so a test sets a state through the
 * store or the workspace and reads the widgets or the recorded calls straight back, without device
 * frames. Tables of flags cover the combinations, with a new rig for each case so that nothing
 * carries over. Visibility is judged relative to the workspace, which therefore need not be on
 * screen. Tests of sizes and key presses do show a window, because geometry and focus are only
 * real there, and one of them lays the workspace out inside the full application window.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ZEL/set/sheets/SetCheckView.h"
#include "ZEL/timeline/TimelineClipList.h"
#include "ZEL/timeline/TimelineStatusBar.h"
#include "ZEL/timeline/WorkspaceRig.h"
#include "ZEL/window/ContentView.h"
#include "ZEL/window/WindowArtefacts.h"

namespace zel::test {
namespace {

using Rig = WorkspaceRig<FakeApp>;
using Slot = TimelineWorkspace::Slot;

// Both stacks hold a step: after two names, one undone.
void makeUndoAndRedo(TimelineStore& store, bool canUndo, bool canRedo) {
  // Each name is one undo step. For both stacks, two names and one undo leave one step on each
  // side; for redo alone, a second undo empties the undo stack; for undo alone, a single name is
  // enough.
  if (canRedo) store.setName(QStringLiteral("first"));
  if (canUndo || canRedo) store.setName(QStringLiteral("second"));
  if (canRedo) store.undo();
  if (canRedo && !canUndo) store.undo();
}

// The store learns of a run by refreshing, so changing the fake's flag alone would leave the
// widgets as they were.
void runActive(Rig& rig, bool active) {
  rig.app.bridge->run.active = active;
  rig.store.refreshNativeRun();
}

// Shown and enabled: 'e', shown and disabled: 'd', hidden: '-'.
char state(const QWidget* widget, const QWidget& root) {
  // A null widget counts as hidden and is never dereferenced. Enabled means effectively enabled: a
  // widget inside a disabled parent reads 'd'.
  if (!shownIn(widget, root)) return '-';
  return widget->isEnabled() ? 'e' : 'd';
}

// Builds one letter per header item and compares the whole string, so an item that changes under
// the wrong flag shows up as well as one that fails to change.
TEST(TimelineWorkspaceHeader, ItemsFollowTheStoreGates) {
  struct Case {
    bool active, busy, calibration, groups, canUndo, canRedo;
    // Create Set, File, Check Set, Show sync, Timeline, Undo, Redo, Playlist groups.
    const char* expected;
  };
  // In the fourth row a set is running: "dddeedde" blocks Create Set, File and Check Set, keeps
  // Show sync and Timeline, and blocks Undo and Redo although both have steps. Calibration instead
  // leaves Timeline, Undo and Redo usable and blocks the other five. Playlist groups hide four
  // items, and hidden wins over disabled: groups with calibration give "dd-d---d".
  const Case cases[] = {
      {false, false, false, false, false, false, "eeeeedde"},
      {false, false, false, false, true, false, "eeeeeede"},
      {false, false, false, false, false, true, "eeeeedee"},
      {true, false, false, false, true, true, "dddeedde"},
      {false, true, false, false, true, true, "dddeedde"},
      {false, false, true, false, true, true, "ddddeeed"},
      {false, false, false, true, true, true, "ee-e---e"},
      {false, false, true, true, false, false, "dd-d---d"},
      {true, true, true, false, true, true, "ddddeddd"},
  };
  // Must keep the order of the letters in `expected`, since the string is built by walking this
  // list.
  const char* names[] = {"Create Set", "File", "Check Set", "Show sync",
                         "Timeline",   "Undo", "Redo",      "Playlist groups"};
  for (const Case& c : cases) {
    Rig rig;
    // The history is made and confirmed before any gate is set. A disabled Undo in a gated row is
    // then the gate's doing and not an empty stack.
    makeUndoAndRedo(rig.store, c.canUndo, c.canRedo);
    ASSERT_EQ(rig.store.canUndo(), c.canUndo);
    ASSERT_EQ(rig.store.canRedo(), c.canRedo);
    runActive(rig, c.active);
    rig.store.setBusy(c.busy);
    TimelineStoreTestAccess::setCalibrationSession(rig.store, c.calibration);
    rig.store.setLegacyGroups(c.groups);
    std::string seen;
    for (const char* name : names) seen += state(named(rig.workspace, name), rig.workspace);
    EXPECT_EQ(seen, c.expected) << c.active << c.busy << c.calibration << c.groups << c.canUndo
                                << c.canRedo;
  }
}

TEST(TimelineWorkspaceHeader, TextsTooltipsAndTheFileMenu) {
  Rig rig;
  EXPECT_EQ(named(rig.workspace, "Check Set")->toolTip(),
            "Check the whole arrangement and source media without starting playback");
  EXPECT_EQ(named(rig.workspace, "Undo")->toolTip(), "Undo");
  EXPECT_EQ(named(rig.workspace, "Redo")->toolTip(), "Redo");
  EXPECT_EQ(named(rig.workspace, "Playlist groups")->toolTip(),
            "Existing rekordbox playlist load groups, separate from native ZEL sets.");
  for (const char* name : {"Create Set", "Undo", "Redo", "Show sync", "Timeline"})
    EXPECT_FALSE(named(rig.workspace, name)->icon().isNull()) << name;

  QStringList items;
  // Separators become "-", so the comparison also fixes where the groups of the menu begin and
  // end.
  for (QAction* action : rig.workspace.fileMenu()->actions())
    items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(items,
            QStringList({"Open Set…", "Open Autosaved Set…", "Save", "Save As…", "Duplicate Set",
                         "-", "Export Portable ZEL Set…", "Device Library via rekordbox…", "-",
                         "Repair Media…", "Grant Media Folder Access…"}));
  auto trigger = [&](const QString& text) {
    for (QAction* action : rig.workspace.fileMenu()->actions())
      if (action->text() == text) action->trigger();
  };
  // The exports ask the store's panels; nothing is chosen here.
  QStringList panels;
  // Notes the panel's accept label and returns no choice, so each export gets as far as asking and
  // writes nothing.
  rig.store.setPanelChooser([&panels](QFileDialog& panel) {
    panels.append(panel.labelText(QFileDialog::Accept));
    return std::optional<QStringList>();
  });
  trigger("Export Portable ZEL Set…");
  trigger("Device Library via rekordbox…");
  ASSERT_EQ(panels.size(), 2);
  EXPECT_EQ(panels[0], "Export ZEL Set");
  // Duplicate makes a new set of the same content.
  const QUuid session = rig.store.documentSession();
  trigger("Duplicate Set");
  EXPECT_NE(rig.store.documentSession(), session);
}

// Clicks the real buttons and reads the store, where the header test above looks only at their
// state.
TEST(TimelineWorkspaceHeader, ButtonsCallTheStore) {
  Rig rig;
  // Starting from playlist groups shows that Create Set also leads back to the native editor,
  // besides replacing the named set.
  rig.store.setLegacyGroups(true);
  rig.store.setName(QStringLiteral("Old"));
  named(rig.workspace, "Create Set")->click();
  EXPECT_EQ(rig.store.document().name, "Untitled Set");
  EXPECT_FALSE(rig.store.legacyGroups());

  rig.store.setName(QStringLiteral("Named"));
  named(rig.workspace, "Undo")->click();
  EXPECT_EQ(rig.store.document().name, "Untitled Set");
  named(rig.workspace, "Redo")->click();
  EXPECT_EQ(rig.store.document().name, "Named");

  EngineModelTestAccess::setVisibleDecks(*rig.app.engine, 3);
  named(rig.workspace, "Check Set")->click();
  EXPECT_TRUE(rig.store.setCheckVisible());
  ASSERT_NE(qobject_cast<SetCheckView*>(rig.workspace.setCheckSheet()), nullptr);
  // Closing the sheet by itself must reach the store, or the store would go on reporting an open
  // check.
  rig.workspace.setCheckSheet()->reject();
  EXPECT_FALSE(rig.store.setCheckVisible());

  // Timeline is a toggle: off puts the clip list in place of the lanes, and on removes the list
  // altogether, so its accessor returns null and not a hidden widget.
  named(rig.workspace, "Timeline")->click();
  EXPECT_FALSE(rig.store.timelineVisible());
  EXPECT_TRUE(shownIn(rig.workspace.clipList(), rig.workspace));
  named(rig.workspace, "Timeline")->click();
  EXPECT_EQ(rig.workspace.clipList(), nullptr);
  named(rig.workspace, "Show sync")->click();
  EXPECT_TRUE(rig.workspace.showSync());
}

// Fixes which flag wins. Show sync alone adds the sync block above the editor, while calibration
// alone replaces the editor. With playlist groups it is the other way round: Show sync takes the
// place of the groups, and calibration leaves them in view below the sync block.
TEST(TimelineWorkspaceLayout, OneOfThreeMainContents) {
  using Content = TimelineWorkspace::MainContent;
  struct Case {
    bool groups, showSync, calibration;
    Content content;
    bool syncBlock;
    // The set bar has three outcomes: calibration without groups keeps it in view but disabled,
    // and groups hide it whatever the other flags say.
    char setBar;  // 'e' shown, 'd' shown disabled, '-' hidden
  };
  const Case cases[] = {
      {false, false, false, Content::Editor, false, 'e'},
      {false, true, false, Content::Editor, true, 'e'},
      {false, false, true, Content::SyncOnly, true, 'd'},
      {true, false, false, Content::LegacyGroups, false, '-'},
      {true, true, false, Content::SyncOnly, true, '-'},
      {true, false, true, Content::LegacyGroups, true, '-'},
      {true, true, true, Content::SyncOnly, true, '-'},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.store.setLegacyGroups(c.groups);
    rig.workspace.setShowSync(c.showSync);
    TimelineStoreTestAccess::setCalibrationSession(rig.store, c.calibration);
    const TimelineWorkspace& ws = rig.workspace;
    const std::string label =
        std::to_string(c.groups) + std::to_string(c.showSync) + std::to_string(c.calibration);
    EXPECT_EQ(ws.mainContent(), c.content) << label;
    // Comparing the two booleans checks both directions: the part is shown for its own content and
    // hidden for the others.
    EXPECT_EQ(shownIn(ws.slot(Slot::Canvas), ws), c.content == Content::Editor) << label;
    EXPECT_EQ(shownIn(ws.slot(Slot::Library), ws), c.content == Content::Editor) << label;
    EXPECT_EQ(shownIn(ws.legacyGroupsHost(), ws), c.content == Content::LegacyGroups) << label;
    EXPECT_EQ(shownIn(ws.slot(Slot::SyncPanel), ws), c.syncBlock) << label;
    EXPECT_EQ(state(ws.slot(Slot::SetBar), ws), c.setBar) << label;
    EXPECT_TRUE(shownIn(ws.statusBar(), ws)) << label;
  }
}

// With the sync panel open at the first-run window size, the set stays in
// view under it: library, lanes, inspector and cursor preview keep room.
TEST(TimelineWorkspaceLayout, ShowSyncKeepsTheEditorInView) {
  Rig rig;
  rig.workspace.resize(1280, 660);
  rig.workspace.show();
  rig.workspace.setShowSync(true);
  // Layouts are redone through posted events, so sizes read before this would still be those
  // without the sync panel.
  QCoreApplication::processEvents();
  const TimelineWorkspace& ws = rig.workspace;
  EXPECT_TRUE(shownIn(ws.slot(Slot::SyncPanel), ws));
  for (const Slot slot : {Slot::Canvas, Slot::Library, Slot::Inspector, Slot::PreviewStill}) {
    const QWidget* part = ws.slot(slot);
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(shownIn(part, ws)) << int(slot);
    // Being visible is not enough, since a layout can squeeze a visible widget to almost nothing;
    // the floor of 120 pixels catches that.
    EXPECT_GE(part->height(), 120) << int(slot);
  }
}

// A widget of `root` that its layout placed partly outside its parent is
// drawn over its neighbours there; a scroll area's content may be larger.
std::vector<std::string> overflows(const QWidget& root) {
  std::vector<std::string> found;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    const QWidget* parent = widget->parentWidget();
    // Skips what cannot be judged by its parent: hidden widgets, windows, whose geometry is in
    // screen coordinates, and the content of a scroll area.
    if (!widget->isVisibleTo(&root) || widget->isWindow() ||
        parent->objectName() == QStringLiteral("qt_scrollarea_viewport")) {
      continue;
    }
    // The whole rectangle must lie inside. In a parent 100 pixels wide, a child at x 90 with width
    // 20 reaches past the edge and is reported; one that just touches the edge is not.
    if (!parent->rect().contains(widget->geometry())) {
      found.push_back(std::string(widget->metaObject()->className()) + " \"" +
                      widget->accessibleName().toStdString() + "\" in " +
                      parent->metaObject()->className());
    }
  }
  return found;
}

// Puts a widget's rectangle in window coordinates, so that parts with different parents can be
// compared.
QRect inWindow(const QWidget* widget) {
  return {widget->mapTo(widget->window(), QPoint()), widget->size()};
}

// The first-run window with the sync panel open: the sync block, the set
// bar, the library, the lanes and the inspector each keep their least size
// and the workspace scrolls for the rest, instead of drawing the inspector
// over the lanes and squeezing the library's buttons.
TEST(TimelineWorkspaceLayout, ShowSyncInTheFirstRunWindowOverlapsNothing) {
  FakeShell shell;
  // The page is chosen before the window is sized and shown, so the layout under test is the one
  // the window opens with.
  shell.app->content().windowSettings().setWorkspace(Workspace::SetPlan);
  shell.app->window().resize(1280, 720);
  shell.app->window().show();
  auto* workspace = shell.app->window().findChild<TimelineWorkspace*>();
  ASSERT_NE(workspace, nullptr);
  workspace->setShowSync(true);
  QCoreApplication::processEvents();
  saveWindowArtefact(shell.app->window().grab().toImage(), "set-plan-show-sync-1280x720.png");
  // If the content's minimum were larger than the window, the window would grow and the checks
  // below would pass at a size nobody asked for.
  ASSERT_EQ(shell.app->window().size(), QSize(1280, 720));
  for (const std::string& overflow : overflows(*workspace)) ADD_FAILURE() << overflow;
  EXPECT_FALSE(inWindow(workspace->slot(Slot::Inspector))
                   .intersects(inWindow(workspace->slot(Slot::Canvas))));
  EXPECT_GE(workspace->slot(Slot::Canvas)->height(), 180);
  for (const QAbstractButton* button :
       workspace->slot(Slot::Library)->findChildren<QAbstractButton*>()) {
    // Hidden buttons are left out because a layout gives them no room, and their height says
    // nothing.
    if (!button->isVisibleTo(workspace)) continue;
    // A button lower than its size hint has been squeezed below what its text needs.
    EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
  }
}

// The busy gate only disables the inspector, while its own toggle hides it; with both in force,
// hidden is what shows.
TEST(TimelineWorkspaceLayout, InspectorFollowsItsToggleAndTheGate) {
  Rig rig;
  const QWidget* inspector = rig.workspace.slot(Slot::Inspector);
  EXPECT_EQ(state(inspector, rig.workspace), 'e');
  rig.store.setBusy(true);
  EXPECT_EQ(state(inspector, rig.workspace), 'd');
  rig.workspace.setShowInspector(false);
  EXPECT_EQ(state(inspector, rig.workspace), '-');
}

TEST(TimelineWorkspaceReactions, SheetsOfAnOldSetOrDeckCountClose) {
  Rig rig;
  // Sets the flags directly, without opening the sheets through a menu, so the test rests on
  // nothing but the reaction to the new set.
  TimelineStoreTestAccess::setSetCheckVisible(rig.store, true);
  TimelineStoreTestAccess::setMediaRepairVisible(rig.store, true);
  rig.workspace.setZoom({2.5});
  // The reset is a counter, not a position: one more than before means the view was sent back
  // exactly once.
  const int reset = rig.workspace.horizontalReset();
  rig.store.newSet();
  EXPECT_FALSE(rig.store.setCheckVisible());
  EXPECT_FALSE(rig.store.mediaRepairVisible());
  // Passes both when no sheet was ever made and when one exists but is hidden.
  EXPECT_FALSE(rig.workspace.mediaRepairSheet() && rig.workspace.mediaRepairSheet()->isVisible());
  EXPECT_FALSE(rig.workspace.zoom().manualScale);
  EXPECT_EQ(rig.workspace.horizontalReset(), reset + 1);

  TimelineStoreTestAccess::setSetCheckVisible(rig.store, true);
  EngineModelTestAccess::setVisibleDecks(*rig.app.engine, 4);
  // A check result belongs to one deck count, so changing the count closes the check just as a new
  // set does.
  EXPECT_FALSE(rig.store.setCheckVisible());
}

TEST(TimelineWorkspaceReactions, PreviewFollowsCursorDocumentAndGates) {
  Rig rig;
  rig.store.setCursor(8, 0);
  // Beat 8 at 120 BPM is 4 seconds, and std::to_string writes six decimals, hence "4.000000".
  EXPECT_EQ(rig.calls.back(), "preview 4.000000");
  rig.calls.clear();
  rig.workspace.setShowSync(true);
  // The whole list is compared: opening the sync panel drops the preview and must not ask for
  // another.
  EXPECT_EQ(rig.calls, std::vector<std::string>{"reset preview"});
  rig.workspace.setShowSync(false);
  rig.calls.clear();
  emit rig.store.mediaAccessRevisionChanged();
  // Order matters here: the old picture is dropped first and the same position is then asked for
  // again, as the media may have become readable.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"reset preview", "preview 4.000000"}));
}

// A revealed clip has to be visible in the inspector, so both things that could stand in the way
// are set first.
TEST(TimelineWorkspaceReactions, RevealShowsTheInspectorAndHidesSync) {
  Rig rig;
  rig.workspace.setShowInspector(false);
  rig.workspace.setShowSync(true);
  TimelineStoreTestAccess::revealClip(rig.store);
  EXPECT_TRUE(rig.workspace.showInspector());
  EXPECT_FALSE(rig.workspace.showSync());
}

// Sends the delete keys from three places: a text field, a button while playlist groups are shown,
// and the same button in the editor. Only the last may remove the selected clip.
TEST(TimelineWorkspaceDelete, TextFieldsAndGroupsKeepTheClip) {
  Rig rig;
  auto* name = new QLineEdit(QStringLiteral("Audio 1"), rig.workspace.slot(Slot::SetBar));
  rig.workspace.slot(Slot::SetBar)->layout()->addWidget(name);
  auto* focusable = new QPushButton(QStringLiteral("x"), rig.workspace.slot(Slot::Toolbar));
  rig.workspace.slot(Slot::Toolbar)->layout()->addWidget(focusable);
  rig.workspace.show();
  rig.workspace.activateWindow();
  // Key focus exists only in an active window; without the wait, setFocus could leave the widget
  // without it and the keys would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.workspace));
  rig.store.updateDocument([](SetDocumentModel& set) { set = documentWithClip(); });
  const QString clip = rig.store.document().clips[0].id;

  rig.store.setSelection(clip);
  name->setFocus();
  QTest::keyClick(name, Qt::Key_Backspace);
  QTest::keyClick(name, Qt::Key_Delete);
  EXPECT_EQ(rig.store.document().clips.size(), 1);
  // Backspace takes the "1" and leaves "Audio "; Delete then stands at the end of the text and has
  // nothing to remove. The field used the keys, and the clip stayed.
  EXPECT_EQ(name->text(), "Audio ");

  rig.store.setLegacyGroups(true);
  focusable->setFocus();
  QTest::keyClick(focusable, Qt::Key_Delete);
  EXPECT_EQ(rig.store.document().clips.size(), 1);

  // The counterpart to the check above: same button and same selection with the groups gone, so
  // the clip survived before because of the groups and not because the key went astray.
  rig.store.setLegacyGroups(false);
  QTest::keyClick(focusable, Qt::Key_Backspace);
  EXPECT_TRUE(rig.store.document().clips.isEmpty());
}

TEST(TimelineWorkspaceWindow, RegistersItsWindowOnShowAndAfterReparenting) {
  Rig rig;
  QMainWindow first, second;
  first.setCentralWidget(new QWidget);
  rig.workspace.setParent(first.centralWidget());
  // Showing the window shows the workspace inside it, and that is what registers the window and
  // asks for the first preview.
  first.show();
  EXPECT_TRUE(rig.called("preview 0.000000"));
  EXPECT_EQ(TimelineStoreTestAccess::editorWindow(rig.store), &first);

  second.setCentralWidget(new QWidget);
  second.show();
  rig.workspace.setParent(second.centralWidget());
  // Changing the parent hides a widget, and the second window is already on screen, so the
  // workspace needs a show of its own.
  rig.workspace.show();
  EXPECT_EQ(TimelineStoreTestAccess::editorWindow(rig.store), &second);
  // The rig holds the workspace as a plain member, and the windows are destroyed before the rig.
  // Left as a child, the workspace would be deleted by its parent and then destroyed a second
  // time.
  rig.workspace.setParent(nullptr);
}

// Asks for playback, answers in four ways and reads the fake's calls. Cancel and closing the box
// without a button must both leave the engine alone.
TEST(TimelineWorkspaceConfirmation, StartsOnlyWhenConfirmed) {
  struct Case {
    bool fromCursor;
    const char* button;
    const char* started;  // null: nothing
  };
  const Case cases[] = {
      {false, "Start Audio", "start set 2 0.000000"},
      {true, "Start Audio", "start set 2 4.000000"},
      {false, "Cancel", nullptr},
      {true, nullptr, nullptr},  // closed without a button
  };
  for (const Case& c : cases) {
    Rig rig;
    EngineModelTestAccess::setVisibleDecks(*rig.app.engine, 2);
    rig.store.setPlaybackMode(SetDocumentModel::Mode::automatic);
    rig.store.setCursor(8, 0);
    rig.workspace.requestPlay(c.fromCursor);
    EXPECT_TRUE(rig.workspace.confirmPlay());
    QMessageBox* box = rig.workspace.playConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Start automatic audio?");
    EXPECT_TRUE(box->isVisible());
    if (c.button) {
      for (QAbstractButton* button : box->buttons())
        if (button->text() == c.button) button->click();
    } else {
      box->reject();
    }
    // The question is over however it was closed, but the choice of starting point is kept after
    // it.
    EXPECT_FALSE(rig.workspace.confirmPlay());
    EXPECT_EQ(rig.workspace.confirmPlayFromCursor(), c.fromCursor);
    const auto& calls = rig.app.bridge->calls;
    // Matches on the beginning of the call, so a start with other values also counts as a start
    // and fails the cases that expect none.
    const bool started = std::any_of(calls.begin(), calls.end(),
                                     [](auto& call) { return call.rfind("start set", 0) == 0; });
    EXPECT_EQ(started, c.started != nullptr) << c.fromCursor;
    if (c.started) {
      EXPECT_TRUE(std::find(calls.begin(), calls.end(), c.started) != calls.end());
    }
  }
}

// Fixes the cut to whole seconds and the limits: 75.9 gives "1:15" without rounding up, 3725 gives
// "62:05" because there are no hours, and -5 is held at zero. Infinite and NaN values give a dash,
// as does 1e300, which fits no 64-bit integer. 1e17 does fit and is written in full,
// 1666666666666666 minutes and 40 seconds.
TEST(TimelineWorkspaceTimeText, WholeMinutesAndSeconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {std::nan(""), "—"}, {INFINITY, "—"},
      {-INFINITY, "—"},    {-5, "0:00"},
      {0, "0:00"},         {59.9, "0:59"},
      {75.9, "1:15"},      {3725, "62:05"},
      {1e300, "—"},        {1e17, "1666666666666666:40"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimelineWorkspace::timeText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

}  // namespace
}  // namespace zel::test
