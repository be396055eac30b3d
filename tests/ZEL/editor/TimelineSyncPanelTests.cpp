// The sync panel inside the workspace over the real engine model on the
// virtual audio device (routing requested, held pending and confirmed by the
// device on a later refresh), the real video output with its sync profiles
// in a temporary settings file, and the real calibration set.

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineSyncPanel.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/timeline/WorkspaceRig.h"
#include "ZEL/video/CalibrationCache.h"
#include "ZEL/video/VideoOutput.h"

namespace zel::test {
namespace {

// Expected whenever the external mixer is the chosen routing, which includes the state before any
// device runs.
const QString kExternalNote = QStringLiteral(
    "Set the PA delay on your mixer or PA processor. Keep the booth feed immediate. ZEL does not "
    "apply audio delay in this mode.");
const QString kShowNote = QStringLiteral(
    "Both pairs carry the full mix. The booth has no added delay; only the PA pair is delayed.");

// The rig builds its app without arguments, so the number of outputs has to be part of the type.
// The device renders a block only when a test calls step().
template <uint32_t Outputs>
struct OutputsApp : RealApp {
  OutputsApp() : RealApp(steppedDevice(Outputs)) {}
};

// Bundles the panel, engine and video output that these tests use. The base class depends on the
// template parameter, so its members are reached through this->.
template <uint32_t Outputs>
struct PanelRig : WorkspaceRig<OutputsApp<Outputs>> {
  TimelineSyncPanel& panel = *this->workspace.syncPanel();
  EngineModel& engine = *this->app.engine;
  VideoOutput& video = engine.videoOutput();
  // Audio runs and the engine has seen the device once.
  void start() {
    // The ASSERT leaves only this helper: it marks the test as failed, but the test body goes on.
    engine.start();
    ASSERT_TRUE(engine.running()) << this->app.bridge->lastError();
    refresh();
  }
  // One engine refresh after the device rendered a block.
  void refresh() {
    // The order matters: the device renders and so takes up what was requested, the clock moves
    // on, and then the engine reads the new state. Without the step a routing request would stay
    // pending.
    this->app.backend->step();
    this->app.now += 0.1;
    engine.refreshPublishedState();
  }
  // A routing the device has confirmed.
  void route(bool on, int64_t pa, int64_t booth) {
    // Only asks for the change; the refresh that follows lets the device confirm it.
    engine.setShowOutput(on, pa, booth);
    refresh();
    ASSERT_FALSE(engine.showRoutingPending()) << engine.showRoutingStatus().toStdString();
  }
};

void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

// Finds a button by its accessible name, which is how the tests reach the step buttons beside the
// delay fields.
QAbstractButton* button(const QWidget& root, const QString& accessible) {
  return named<QAbstractButton>(root, accessible);
}

// Show routing needs two separate pairs and so at least four outputs; below that the picker is
// disabled and the count note is shown. The pickers list one entry for every two outputs, up to
// 128, so 300 outputs give 128 entries and not 150.
TEST(TimelineSyncPanel, TheRoutingRowsFollowTheDevice) {
  struct Expected {
    bool enabled;
    bool countNote;
    int pairs;
  };
  {
    SCOPED_TRACE("no device");
    // Not started, so the panel has no device to read from.
    PanelRig<8> rig;
    EXPECT_FALSE(rig.panel.routingPicker()->isEnabled());
    EXPECT_TRUE(rig.panel.externalMixerButton()->isChecked());
    EXPECT_FALSE(shownIn(rig.panel.outputPairsRow(), rig.panel));
    EXPECT_EQ(rig.panel.routingNote()->text(), kExternalNote);
    EXPECT_TRUE(shownIn(rig.panel.outputCountNote(), rig.panel));
    EXPECT_EQ(rig.panel.paPicker()->count(), 0);
    EXPECT_EQ(rig.panel.paDelayField()->caption(), "PA delay to apply · ms");
  }
  // A generic lambda, because each number of outputs makes PanelRig a different type.
  const auto check = [](auto& rig, const Expected& e) {
    rig.start();
    EXPECT_EQ(rig.panel.routingPicker()->isEnabled(), e.enabled);
    EXPECT_EQ(shownIn(rig.panel.outputCountNote(), rig.panel), e.countNote);
    EXPECT_EQ(rig.panel.paPicker()->count(), e.pairs);
    EXPECT_EQ(rig.panel.boothPicker()->count(), e.pairs);
  };
  {
    // The block ends this rig before the next one is built.
    SCOPED_TRACE("2 outputs");
    PanelRig<2> rig;
    check(rig, {false, true, 1});
  }
  {
    SCOPED_TRACE("4 outputs");
    PanelRig<4> rig;
    check(rig, {true, false, 2});
  }
  SCOPED_TRACE("300 outputs");
  PanelRig<300> rig;
  check(rig, {true, false, 128});
  EXPECT_EQ(rig.panel.paPicker()->itemText(0), "1/2");
  // Index n stands for outputs 2n+1 and 2n+2, so the last index, 127, reads "255/256".
  EXPECT_EQ(rig.panel.paPicker()->itemText(127), "255/256");
  // The device carries show routing on at most 256 outputs: the request is
  // refused and the pickers stay where the device is.
  rig.panel.paPicker()->setCurrentIndex(127);
  // Sent by hand, since setCurrentIndex alone does not count as a choice by the user.
  emit rig.panel.paPicker()->activated(127);
  EXPECT_FALSE(rig.engine.showRoutingPending());
  EXPECT_TRUE(rig.panel.externalMixerButton()->isChecked());
  EXPECT_EQ(rig.panel.paPicker()->currentText(), "1/2");
  EXPECT_EQ(rig.panel.routingStatus()->text(),
            "Choose distinct PA and booth pairs on an output with at least four channels.");
}

TEST(TimelineSyncPanel, ChoosingThePairTheOtherUsesSwapsThem) {
  // PA is on pair 1 and booth on pair 0. Results are written PA first: choosing 0 for PA gives {0,
  // 1}, while the free pair 3 leaves the booth where it is.
  const TimelineSyncPanel::Routing now{true, 1, 0, 4, true};
  using Pairs = TimelineSyncPanel::Pairs;
  EXPECT_EQ(TimelineSyncPanel::choosePa(now, 0), (Pairs{0, 1}));
  EXPECT_EQ(TimelineSyncPanel::choosePa(now, 3), (Pairs{3, 0}));
  EXPECT_EQ(TimelineSyncPanel::chooseBooth(now, 2), (Pairs{1, 2}));
  EXPECT_EQ(TimelineSyncPanel::chooseBooth(now, 1), (Pairs{0, 1}));

  PanelRig<8> rig;
  rig.start();
  rig.route(true, 1, 0);
  // Between the choice and the refresh the request is pending and the picker is locked, so a
  // second choice can't overtake the first.
  const auto pick = [&rig](QComboBox* picker, int index) {
    picker->setCurrentIndex(index);
    emit picker->activated(index);
    EXPECT_TRUE(rig.engine.showRoutingPending());
    EXPECT_FALSE(rig.panel.paPicker()->isEnabled());
    rig.refresh();
  };
  using Pair = std::pair<int64_t, int64_t>;
  // Reads the pairs from the bridge and not from the panel, so this is what the device really took
  // on.
  const auto device = [&rig] {
    const BridgeDeviceInfo info = rig.app.bridge->deviceInfo();
    return Pair(info.paOutputPair, info.boothOutputPair);
  };
  // Starting from PA 1 and booth 0, this swaps them to (0, 1). Booth 2 is free and gives (0, 2),
  // and the swap button turns that into (2, 0).
  pick(rig.panel.paPicker(), 0);
  EXPECT_EQ(device(), Pair(0, 1));
  pick(rig.panel.boothPicker(), 2);
  EXPECT_EQ(device(), Pair(0, 2));
  rig.panel.swapButton()->click();
  rig.refresh();
  EXPECT_EQ(device(), Pair(2, 0));
  // Pair 2 is the third one, outputs 5 and 6.
  EXPECT_EQ(rig.panel.paPicker()->currentText(), "5/6");
  EXPECT_EQ(rig.panel.boothPicker()->currentText(), "1/2");
}

TEST(TimelineSyncPanel, ARefusedChangeLeavesThePickersOnTheDevicesState) {
  PanelRig<8> rig;
  rig.start();
  // Makes the engine look busy with a track load, without a real file. The panel is then refreshed
  // by hand to show it.
  EngineModelTestAccess::addPendingLoad(rig.engine, 1);
  rig.panel.refresh();
  EXPECT_FALSE(rig.panel.routingPicker()->isEnabled());
  EXPECT_FALSE(rig.panel.prepareButton()->isEnabled());
  // Called directly, because the picker is disabled and a click would not get through. The refusal
  // has to hold here too.
  rig.panel.setShowRouting(true);
  EXPECT_TRUE(rig.panel.externalMixerButton()->isChecked());
  EXPECT_EQ(rig.panel.routingStatus()->text(),
            "Stop playback and finish track loads before changing output pairs.");
  EXPECT_TRUE(shownIn(rig.panel.routingStatus(), rig.panel));
  // This refusal is reported in the store's status, where the routing refusal appears in the
  // panel.
  rig.panel.prepareTest();
  EXPECT_EQ(rig.store.status(),
            "Stop playback and finish track loads before preparing the sync test.");
  // The refused test must not leave a session open or the store busy.
  EXPECT_FALSE(rig.store.calibrationSession() || rig.store.busy());
}

// PA delay runs from 0 to 1000 ms and the video offset from -1000 to 1000. Typed values and button
// steps are both held to these limits.
TEST(TimelineSyncPanel, DelaysAreClampedSteppedAndSavedForTheSetup) {
  PanelRig<4> rig;
  rig.start();
  struct Step {
    const char* name;
    std::function<void()> act;
    // Both values are checked after each step, so a change to one that also moved the other would
    // be caught.
    double paDelay;
    double offset;
  };
  // The steps build on each other: 995 plus 10 would be 1005 and stops at 1000, 4 minus 10 stops
  // at 0, and -995 minus 10 stops at -1000, from where plus 10 gives -990. Text that is not a
  // number changes nothing.
  const Step steps[] = {
      {"PA 995", [&] { type(rig.panel.paDelayField()->field(), "995"); }, 995, 0},
      {"PA +10", [&] { button(rig.panel, "Increase PA delay by 10 milliseconds")->click(); }, 1000,
       0},
      {"PA 4", [&] { type(rig.panel.paDelayField()->field(), "4"); }, 4, 0},
      {"PA -10", [&] { button(rig.panel, "Decrease PA delay by 10 milliseconds")->click(); }, 0, 0},
      {"PA 1500", [&] { type(rig.panel.paDelayField()->field(), "1500"); }, 1000, 0},
      {"PA -20", [&] { type(rig.panel.paDelayField()->field(), "-20"); }, 0, 0},
      {"PA text", [&] { type(rig.panel.paDelayField()->field(), "x"); }, 0, 0},
      {"video -995", [&] { type(rig.panel.videoAdjustmentField()->field(), "-995"); }, 0, -995},
      {"video -10", [&] { button(rig.panel, "Delay video by 10 milliseconds")->click(); }, 0,
       -1000},
      {"video +10", [&] { button(rig.panel, "Advance video by 10 milliseconds")->click(); }, 0,
       -990},
      {"video -1500", [&] { type(rig.panel.videoAdjustmentField()->field(), "-1500"); }, 0, -1000},
      {"video 1500", [&] { type(rig.panel.videoAdjustmentField()->field(), "1500"); }, 0, 1000},
      {"PA 120", [&] { type(rig.panel.paDelayField()->field(), "120"); }, 120, 1000},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(rig.video.paDelayMilliseconds(), s.paDelay) << s.name;
    EXPECT_EQ(rig.video.offsetMilliseconds(), s.offset) << s.name;
    EXPECT_EQ(rig.panel.paDelayField()->field()->text(),
              NumberField::formatted(s.paDelay, QLocale()))
        << s.name;
  }
  // No save button was pressed: changing a delay already stores it for the current setup.
  EXPECT_TRUE(rig.video.syncProfileIsSaved());
  EXPECT_EQ(rig.panel.savedState()->text(), "Saved for this setup");
  // The offset comes first in VideoSyncSettings, then the PA delay.
  EXPECT_EQ(rig.video.syncProfiles().settings(), (VideoSyncSettings{1000, 120}));
  // Another routing counts as another setup with a profile of its own, so the 120 ms typed above
  // does not carry over.
  rig.route(true, 0, 1);
  EXPECT_EQ(rig.app.bridge->deviceInfo().showOutputDelayMilliseconds, 0.0)
      << "the split routing starts from the default";
  type(rig.panel.paDelayField()->field(), "120");
  // The new delay reaches the device's published state with the next block.
  rig.refresh();
  EXPECT_EQ(rig.app.bridge->deviceInfo().showOutputDelayMilliseconds, 120.0)
      << "forwarded to the device";
}

TEST(TimelineSyncPanel, MakeDefaultWritesTheDefaultsAndUseDefaultDropsTheSetup) {
  // German writes a decimal comma, so this shows whether the settings file still gets a point
  // whatever the locale.
  QLocale::setDefault(QLocale(QLocale::German));
  PanelRig<4> rig;
  rig.start();
  // Both values are exact in binary, so the comparisons below can be for equality.
  rig.video.setPaDelayMilliseconds(12.5);
  rig.video.setOffsetMilliseconds(-40.25);
  ASSERT_TRUE(rig.video.syncProfileIsSaved());
  rig.panel.makeDefaultButton()->click();
  // Writes the settings to disk, because the file itself is read next.
  rig.app.settings.sync();
  // The default locale holds for the whole process, and other tests format their expected texts
  // with it.
  QLocale::setDefault(QLocale::c());
  std::ifstream file(rig.app.settings.fileName().toStdString());
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("zel.videoOutput.paDelayMs=12.5"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("zel.videoOutput.offsetMs=-40.25"), std::string::npos) << text.str();
  EXPECT_EQ(VideoSyncProfiles::legacyDefaults(rig.app.settings), (VideoSyncSettings{-40.25, 12.5}));
  // Making the values the default keeps the setup's own profile.
  EXPECT_EQ(rig.panel.savedState()->text(), "Saved for this setup");

  // Moves the setup away from the default, so that dropping its profile has a visible effect on
  // the delay.
  rig.video.setPaDelayMilliseconds(300);
  rig.panel.useDefaultButton()->click();
  EXPECT_EQ(rig.panel.savedState()->text(), "Using default");
  EXPECT_FALSE(rig.video.syncProfileIsSaved());
  EXPECT_EQ(rig.video.paDelayMilliseconds(), 12.5);
  EXPECT_EQ(rig.video.offsetMilliseconds(), -40.25);
}

// After the click the panel still shows the old routing, because it follows the device and not the
// request. The delays belong to a setup, and which one applies is open until the change is
// confirmed.
TEST(TimelineSyncPanel, APendingRoutingChangeHoldsTheDelaysUntilTheDeviceConfirms) {
  PanelRig<4> rig;
  rig.start();
  ASSERT_TRUE(rig.panel.routingPicker()->isEnabled());
  rig.panel.showRoutingButton()->click();
  EXPECT_TRUE(rig.engine.showRoutingPending());
  EXPECT_TRUE(rig.panel.externalMixerButton()->isChecked()) << "the device has not confirmed";
  for (QWidget* held :
       {rig.panel.delaysRow(), static_cast<QWidget*>(rig.panel.useDefaultButton()),
        static_cast<QWidget*>(rig.panel.makeDefaultButton()), rig.panel.routingPicker()}) {
    EXPECT_FALSE(held->isEnabled());
  }
  EXPECT_EQ(rig.panel.routingStatus()->text(), "Changing output routing…");
  // One rendered block is enough for the device to confirm, and the controls come back with the
  // same refresh.
  rig.refresh();
  EXPECT_FALSE(rig.engine.showRoutingPending());
  EXPECT_TRUE(rig.panel.showRoutingButton()->isChecked());
  EXPECT_TRUE(shownIn(rig.panel.outputPairsRow(), rig.panel));
  for (QWidget* freed : {rig.panel.delaysRow(), static_cast<QWidget*>(rig.panel.useDefaultButton()),
                         rig.panel.routingPicker()}) {
    EXPECT_TRUE(freed->isEnabled());
  }
  EXPECT_EQ(rig.panel.routingStatus()->text(),
            "ZEL sends the full mix to the booth and delayed PA pairs.");
}

// The user's caches folder holding the built calibration media.
struct CalibrationHome : XdgHome {
  // Points the cache folder to a temporary place and copies the media in, so the panel finds them
  // there. It has to exist before the rig looks for them.
  CalibrationHome() : XdgHome("XDG_CACHE_HOME") {
    ok = copyCalibrationCache(path() / "ZEL" / "VideoCalibration");
  }
  // Kept for the test to check, since a gtest ASSERT can't be used in a constructor.
  bool ok = false;
};

// Goes through the whole session by the panel's buttons: prepare, play, stop, return. The user's
// set must come back equal to the copy taken before.
TEST(TimelineSyncPanel, TheTestSetPlaysAndGivesTheUsersSetBack) {
  // Declared before the rig, so the folder is still there until the rig is gone.
  CalibrationHome cache;
  ASSERT_TRUE(cache.ok) << "the calibration media could not be built";
  PanelRig<2> rig;
  rig.start();
  rig.store.setName(QStringLiteral("My set"));
  // A copy by value, since the store's document is replaced by the test set.
  const SetDocumentModel mine = rig.store.document();
  rig.video.setWindowVisible(true);
  TimelineSyncPanel& panel = rig.panel;
  EXPECT_TRUE(shownIn(panel.prepareButton(), panel));
  EXPECT_FALSE(shownIn(panel.playTestButton(), panel));

  panel.prepareButton()->click();
  // The session is open as soon as the click returns, even if the store is still busy preparing.
  ASSERT_TRUE(rig.store.calibrationSession());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Preparation may already be over by now, so these checks apply only while it still runs.
  if (rig.store.busy()) {
    EXPECT_FALSE(panel.playTestButton()->isEnabled()) << "being prepared";
    EXPECT_FALSE(panel.returnButton()->isEnabled());
  }
  // Works off the store's pending writes until it is no longer busy; the deadline turns a hang
  // into a failure.
  while (rig.store.busy() && std::chrono::steady_clock::now() < deadline)
    TimelineStoreTestAccess::finishWrites(rig.store);
  ASSERT_FALSE(rig.store.busy());
  EXPECT_EQ(rig.workspace.mainContent(), TimelineWorkspace::MainContent::SyncOnly);
  EXPECT_TRUE(shownIn(panel.playTestButton(), panel));
  EXPECT_EQ(panel.playTestButton()->text(), "Play test");
  EXPECT_TRUE(panel.playTestButton()->isEnabled());
  EXPECT_TRUE(panel.returnButton()->isEnabled());

  panel.playTestButton()->click();
  ASSERT_TRUE(rig.store.active()) << rig.store.status().toStdString();
  // The same button now stops the test, and returning is blocked while the set plays.
  EXPECT_EQ(panel.playTestButton()->text(), "Stop test");
  EXPECT_FALSE(panel.returnButton()->isEnabled());
  // Nothing renders by itself on this device, so each round produces a block and lets the engine
  // pick up the result.
  for (int frame = 0; frame < 20; ++frame) {
    rig.app.backend->step();
    rig.engine.poll();
  }
  panel.playTestButton()->click();
  const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stopping is not done with the click: the device has to render further blocks before the store
  // goes inactive. The short sleep leaves time for other threads.
  while (rig.store.active() && std::chrono::steady_clock::now() < stopDeadline) {
    rig.app.backend->step();
    rig.engine.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(rig.store.active());
  EXPECT_TRUE(panel.returnButton()->isEnabled());
  EXPECT_EQ(panel.playTestButton()->text(), "Play test");

  panel.returnButton()->click();
  EXPECT_FALSE(rig.store.calibrationSession());
  EXPECT_EQ(rig.store.document(), mine);
  // The window was opened before the test was prepared, and returning closes it all the same.
  EXPECT_FALSE(rig.video.windowVisible());
  EXPECT_FALSE(rig.video.window() && rig.video.window()->isVisible());
  EXPECT_TRUE(shownIn(panel.prepareButton(), panel));
}

}  // namespace
}  // namespace zel::test
