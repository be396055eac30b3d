/*
 * Drives the main content view through a complete application and checks what the user sees
 * against what the engine and audio bridge were told. Most tests use a fake shell whose bridge
 * records calls as strings, with a clock the test moves by hand. The usual order is to set up the
 * fake, show the window, clear the recorded calls, act, and then look for the expected call. The
 * last test runs the real bridge on a virtual audio backend instead. Some tests also save
 * screenshots.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <set>

#include "ZEL/AppRig.h"
#include "ZEL/window/ChromeRow.h"
#include "ZEL/window/DeckGrid.h"
#include "ZEL/window/DeckTextLabel.h"

namespace zel::test {
namespace {

// Matches a whole recorded string, arguments included. Recorded calls pile up, so a test that
// cares when a call happened must clear the list first.
bool called(const RecordingBridge& bridge, const std::string& call) {
  return std::find(bridge.calls.begin(), bridge.calls.end(), call) != bridge.calls.end();
}

// Saves a grabbed screen for review under build/artefacts.
void saveArtefact(const QImage& image, const QString& name) {
  // QImage::save does not create directories, so the folder has to exist before the image is
  // written.
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  image.save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
}

// Samples every fourth pixel in both directions, so a 100 by 100 image costs 625 lookups. The
// result is a lower bound on the real number of colours, and an empty image gives 0.
int distinctColours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  }
  return int(colours.size());
}

TEST(ContentViewSettings, EmptyStoreGivesTheDefaults) {
  FakeShell shell;
  WindowSettings& settings = shell.app->content().windowSettings();
  EXPECT_EQ(settings.workspace(), Workspace::Mix);
  EXPECT_EQ(settings.arrangement(), DeckArrangement::Grid);
  EXPECT_TRUE(settings.showFx());
  EXPECT_FALSE(settings.showRec());
  EXPECT_FALSE(settings.dvsOn());
  EXPECT_TRUE(settings.verticalGrowsUp());
  EXPECT_TRUE(settings.horizontalGrowsRight());
  EXPECT_FALSE(settings.chromeAtStart());
}

// Values match by exact spelling and case. "SetPlan" and "Columns" fall back to Mix and Grid, and
// a showFx of 0 is not taken as false. A bad value affects only its own setting: the row with the
// workspace "plan" still gets its columns.
TEST(ContentViewSettings, StoredValuesAreReadExactly) {
  struct Case {
    const char* ini;
    Workspace workspace;
    DeckArrangement arrangement;
    bool showFx;
  };
  const Case cases[] = {
      {"zel.workspace=setPlan\nzel.deckArrangement=rows\n", Workspace::SetPlan,
       DeckArrangement::Rows, true},
      {"zel.workspace=SetPlan\nzel.deckArrangement=Columns\n", Workspace::Mix,
       DeckArrangement::Grid, true},
      {"zel.workspace=plan\nzel.deckArrangement=columns\nzel.showFx=false\n", Workspace::Mix,
       DeckArrangement::Columns, false},
      {"zel.workspace=mix, setPlan\nzel.showFx=0\n", Workspace::Mix, DeckArrangement::Grid, true},
  };
  for (const Case& c : cases) {
    FakeShell shell(std::string("[General]\n") + c.ini);
    shell.app->window().show();
    WindowSettings& settings = shell.app->content().windowSettings();
    EXPECT_EQ(settings.workspace(), c.workspace) << c.ini;
    EXPECT_EQ(settings.arrangement(), c.arrangement) << c.ini;
    EXPECT_EQ(settings.showFx(), c.showFx) << c.ini;
    // The stored workspace has to reach the engine as well as the settings object, and the widget
    // on screen must agree with both.
    EXPECT_EQ(shell.engine().showingSetPlan(), c.workspace == Workspace::SetPlan) << c.ini;
    const bool mixShown = shell.app->content().workspaceContent() == shell.app->content().mixArea();
    EXPECT_EQ(mixShown, c.workspace == Workspace::Mix) << c.ini;
    shell.app->window().close();
  }
}

TEST(ContentViewWindow, ErrorScreenWinsInBothWorkspacesUntilTryAgainSucceeds) {
  FakeShell shell("[General]\nzel.workspace=setPlan\n");
  // The failure is set up before the window is shown, because showing it is what starts the audio.
  shell.bridge->startResult = false;
  shell.bridge->error = "The device is busy.";
  ContentView& content = shell.app->content();
  shell.app->window().show();
  // The error view sits inside a container, and that container is what takes the workspace's
  // place, so the comparison is with its parent. The 32 pixel inset checked below belongs to the
  // container's layout.
  ASSERT_EQ(content.workspaceContent(), content.errorView()->parentWidget());
  EXPECT_EQ(content.errorView()->errorText(), "The device is busy.");
  EXPECT_EQ(content.errorView()->titleText(), "ZEL could not start audio");
  EXPECT_EQ(content.errorView()->tryAgainButton()->text(), "Try Again");
  const QMargins inset = content.errorView()->parentWidget()->layout()->contentsMargins();
  EXPECT_EQ(inset, QMargins(32, 32, 32, 32));
  saveArtefact(shell.app->window().grab().toImage(), "audio-error-screen.png");

  shell.bridge->startResult = true;
  QTest::mouseClick(content.errorView()->tryAgainButton(), Qt::LeftButton);
  EXPECT_TRUE(shell.engine().running());
  // Content that is neither the error container nor the mix area shows that the stored workspace
  // came back, not the default one.
  EXPECT_NE(content.workspaceContent(), content.errorView()->parentWidget());
  EXPECT_NE(content.workspaceContent(), content.mixArea()) << "the set plan workspace returns";
}

// Audio that ran and stopped says so; Try Again starts again everything
// that ran, the Link server the phones pair with among it.
TEST(ContentViewWindow, ALostStreamShowsTheStoppedScreenUntilTryAgainStartsItAllAgain) {
  FakeShell shell;
  ContentView& content = shell.app->content();
  shell.app->window().show();
  ASSERT_TRUE(shell.engine().running());
  // Link has to be running before the stream is lost, otherwise the retry would have nothing to
  // bring back.
  ASSERT_TRUE(shell.engine().startLink());
  shell.bridge->lost = true;
  // The loss is noticed on a frame tick, not when the flag changes. Processing events afterwards
  // lets queued work finish before the screen is checked.
  shell.engine().frameTick();
  QApplication::processEvents();
  ASSERT_EQ(content.workspaceContent(), content.errorView()->parentWidget());
  EXPECT_TRUE(called(*shell.bridge, "stop"));
  EXPECT_FALSE(shell.engine().running());
  EXPECT_TRUE(content.errorView()->errorText().startsWith("The audio output stopped"));
  EXPECT_EQ(content.errorView()->titleText(), QString::fromUtf8("ZEL\u2019s audio stopped"));
  // Port 0 means Link is not running, so losing the audio takes the server down too.
  EXPECT_EQ(shell.engine().linkPort(), 0);

  shell.bridge->lost = false;
  // Clearing here means that a start found below can only come from Try Again, not from the first
  // startLink.
  shell.bridge->calls.clear();
  QTest::mouseClick(content.errorView()->tryAgainButton(), Qt::LeftButton);
  EXPECT_TRUE(shell.engine().running());
  EXPECT_EQ(content.workspaceContent(), content.mixArea());
  EXPECT_EQ(shell.engine().linkPort(), 17999);
  // The expected call is built from the engine's current pairing code, as the code is part of the
  // recorded string.
  const std::string linkStart =
      "startLink 17999 " + shell.engine().linkPairingCode().toStdString() + " 30";
  EXPECT_TRUE(called(*shell.bridge, linkStart)) << "the phones' server listens again";

  // A later quit and start leaves Link to the user.
  shell.engine().stop();
  // Removes the Link start recorded by Try Again, which would otherwise make the check below fail.
  shell.bridge->calls.clear();
  shell.engine().start();
  EXPECT_FALSE(called(*shell.bridge, linkStart));
}

TEST(ContentViewWindow, CannotBeSmallerThanTheMinimum) {
  FakeShell shell;
  shell.app->window().show();
  // Asks for far less than the minimum. The checks measure the content, not the window, and accept
  // a larger size.
  shell.app->window().resize(400, 300);
  EXPECT_GE(shell.app->content().width(), 880);
  EXPECT_GE(shell.app->content().height(), 640);
}

TEST(ContentViewWindow, TimecodeFollowsTheFocusDeckWithinTheVisibleDecks) {
  struct Case {
    int64_t visible, focus, deck;
  };
  // The timecode deck is the focus deck clamped to 0 through visible - 1. With 2 visible, focus 5
  // gives deck 1; with 1 visible, focus 6 gives 0; no focus (-1) gives 0; and focus 3 of 8 is
  // kept.
  for (const Case& c : {Case{2, 5, 1}, Case{4, -1, 0}, Case{1, 6, 0}, Case{8, 3, 3}}) {
    FakeShell shell;
    shell.bridge->focusDeck = c.focus;
    shell.app->window().show();
    shell.app->content().windowSettings().setDvsOn(true);
    // The clock has to move before the tick for the engine to read the fake's focus deck again.
    // The calls are cleared after that, so the ones checked below come from the change in visible
    // decks.
    shell.now += 1.0;
    shell.engine().frameTick();  // republishes the focus deck
    shell.bridge->calls.clear();
    EngineModelTestAccess::setVisibleDecks(shell.engine(), c.visible);
    EXPECT_TRUE(called(*shell.bridge, "timecode deck " + std::to_string(c.deck)))
        << c.visible << " visible, focus " << c.focus;
    EXPECT_TRUE(called(*shell.bridge, "timecode inputs 8 9"));
    EXPECT_TRUE(called(*shell.bridge, "timecode off")) << "the fake device is not duplex";
  }
}

TEST(ContentViewWindow, TimecodeFollowsDuplexAndPendingRoutingButNoOtherDeviceChange) {
  FakeShell shell;
  shell.bridge->device.outputChannels = 8;
  shell.app->window().show();
  shell.app->content().windowSettings().setDvsOn(true);
  // Changes the fake device, then moves the clock on a second and ticks so the engine picks the
  // change up. The calls are cleared first, so what remains was caused by this one change.
  const auto refresh = [&](auto&& change) {
    shell.bridge->calls.clear();
    change(shell.bridge->device);
    shell.now += 1.0;
    shell.engine().frameTick();
  };
  refresh([](BridgeDeviceInfo& device) { device.duplex = true, device.inputChannels = 10; });
  EXPECT_TRUE(called(*shell.bridge, "timecode on")) << "the device became duplex";
  refresh([](BridgeDeviceInfo& device) { device.sampleRate = 44100; });
  EXPECT_FALSE(called(*shell.bridge, "timecode on") || called(*shell.bridge, "timecode off"))
      << "duplex did not change";
  shell.bridge->calls.clear();
  // Requests PA pair 2 and booth pair 1, which need at least six outputs; the fake was given
  // eight. Timecode stays off until the device itself reports this routing, which the next refresh
  // does with the same pairs.
  shell.engine().setShowOutput(true, 2, 1);
  EXPECT_TRUE(called(*shell.bridge, "timecode off")) << "a routing change is pending";
  refresh([](BridgeDeviceInfo& device) {
    device.showOutputEnabled = true, device.paOutputPair = 2, device.boothOutputPair = 1;
  });
  EXPECT_TRUE(called(*shell.bridge, "timecode on")) << "the change was confirmed";
}

TEST(ContentViewWindow, ChoosingSetPlanClosesOnlyTheLibrarySheet) {
  // Plain dialogs stand in for the real sheets, so the test depends only on which sheets are open.
  // Both are opened below to show that changing workspace closes one and leaves the other.
  registerSheet(SheetKind::Library,
                [](EngineModel&, QWidget* parent) { return new QDialog(parent); });
  registerSheet(SheetKind::Link, [](EngineModel&, QWidget* parent) { return new QDialog(parent); });
  FakeShell shell;
  shell.app->window().show();
  shell.engine().setShowingLibrary(true);
  shell.engine().setShowingLink(true);
  shell.app->content().windowSettings().setWorkspace(Workspace::SetPlan);
  EXPECT_FALSE(shell.engine().showingLibrary());
  EXPECT_TRUE(shell.engine().showingLink());
  EXPECT_TRUE(shell.engine().showingSetPlan());
  shell.app->content().windowSettings().setWorkspace(Workspace::Mix);
  EXPECT_FALSE(shell.engine().showingLibrary()) << "going back does not reopen the library";
  registerSheet(SheetKind::Library, nullptr);
  registerSheet(SheetKind::Link, nullptr);
}

TEST(ContentViewWindow, RealAudioStartsWhenShownAndStopsWhenClosed) {
  AppRigBase rig;
  platform::VirtualAudioBackend* backend = nullptr;
  // realBridge hands the bridge over and also fills in the backend pointer, which the test does
  // not own. The raw bridge pointer is taken before the move, because the unique pointer is empty
  // afterwards, and it is valid only while the app keeps the bridge alive.
  auto owned = realBridge(steppedDevice(16), backend);
  DesktopEngineModelBridge* bridge = owned.get();
  App app(std::move(owned), rig.settings, rig.clock());

  app.window().resize(1000, 700);
  app.window().show();
  EXPECT_TRUE(bridge->isRunning());
  EXPECT_EQ(app.engine().visibleDecks(), 8);
  // The virtual device advances only when stepped, so the test decides how much audio has run
  // before the frame tick. All four steps must be carried out for the rest to mean anything.
  ASSERT_EQ(backend->step(4), 4);
  app.engine().frameTick();
  DeckGrid* grid = app.content().deckGrid();
  // Cards are indexed from zero, so eight visible decks give cards 0 to 7 and nothing at 8.
  ASSERT_NE(grid->card(7), nullptr);
  EXPECT_EQ(grid->card(8), nullptr);
  EXPECT_EQ(grid->card(0)->findChild<DeckTextLabel*>("state")->text(), "EMPTY");

  const QImage image = app.window().grab().toImage();
  saveArtefact(image, "main-window-offscreen.png");
  const QRect chrome = app.content().chromeRow()->geometry();
  QWidget* content = app.content().workspaceContent();
  // The workspace content may be nested deeper, so its corner is mapped into the content view to
  // be compared with the chrome row.
  const QRect workspace(content->mapTo(&app.content(), QPoint(0, 0)), content->size());
  EXPECT_GT(chrome.height(), 0);
  // QRect::bottom is the last row inside the rectangle: a chrome row 40 high at the top ends at
  // 39, so a workspace starting at 40 or lower passes.
  EXPECT_GT(workspace.top(), chrome.bottom()) << "chrome row, divider, workspace from the top";
  const QImage gridImage = grid->grab().toImage();
  // A blank grid would show only one or two colours, so more than two is taken as a sign that the
  // cards painted.
  EXPECT_GT(distinctColours(gridImage), 2) << "the deck cards draw their controls";

  app.window().close();
  EXPECT_FALSE(bridge->isRunning());
  EXPECT_FALSE(app.engine().running());
}

}  // namespace
}  // namespace zel::test
