/*
 * Runs the MIDI sheet against a JACK server with a separate sequencer process as the controller.
 * One test walks the sheet through its states in order: no controller, a controller known from its
 * notes, a learn that ends in a binding, and a learn cut short by closing the sheet. Notes arrive
 * from another process, so the test waits by polling and refreshes the model itself on each try.
 * Button presses and closing act at once and are checked straight after.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <chrono>
#include <functional>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/panels/MacMidiView.h"
#include "ZEL/panels/SheetProbe.h"
#include "platform/midi/JackMidiSystem.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"

namespace zel {
namespace {

// Tries the condition about every 10 ms for up to 10 seconds. The last call after the deadline
// catches a condition that came true during the final sleep.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The button's text changes while a learn is armed, so both texts are tried. Returns null when
// neither is visible.
QPushButton* learnButton(QWidget& view) {
  QPushButton* learn = test::visibleButton<QPushButton>(view, QStringLiteral("Learn"));
  return learn ? learn : test::visibleButton<QPushButton>(view, QStringLiteral("Listening\u2026"));
}

// The sheet over the real bridge on JACK MIDI: nothing to learn from until
// jack_midiseq's port appears and sends notes; then a note is learned, and
// closing the sheet while listening ends the learn.
TEST(MacMidiViewJack, NoControllerThenASequencerNoteIsLearned) {
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  test::AppRigBase rig;
  platform::VirtualAudioBackend* backend = nullptr;
  MacEngine engine(
      test::realBridge(test::steppedDevice(), backend, std::make_shared<platform::JackMidiSystem>()),
      rig.settings, rig.clock());
  engine.start();
  ASSERT_TRUE(engine.running());
  QWidget window;
  auto view = std::make_unique<MacMidiView>(engine, &window);
  view->show();
  EXPECT_TRUE(test::showsText(
      *view, QStringLiteral("Press a control on a CDJ or mixer to identify it, then load a preset.")));
  EXPECT_EQ(test::visibleButton(*view, QStringLiteral("Load preset")), nullptr);
  EXPECT_EQ(test::visibleButton(*view, QStringLiteral("Clear bindings")), nullptr);
  learnButton(*view)->click();
  EXPECT_EQ(view->status(), QStringLiteral("no controller yet \u2014 press something on it first"));

  test::BackgroundProcess sequencer({"jack_midiseq", "Seq", "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
  // The condition does work as well as testing: each try calls the bridge and then refreshes the
  // model, since the editing device is read from the model's published copy.
  ASSERT_TRUE(eventually([&] {
    engine.bridge().sendMidiFeedbackWithDeckTitles({});
    engine.refreshPublishedState();
    return !engine.midiEditingDevice().isEmpty();
  })) << "the sequencer's notes never reached the model";
  EXPECT_TRUE(test::showsText(*view, QStringLiteral("out")));
  EXPECT_NE(test::visibleButton(*view, QStringLiteral("Clear bindings")), nullptr);

  learnButton(*view)->click();
  EXPECT_EQ(view->status(), QStringLiteral("press the control to bind"));
  ASSERT_TRUE(eventually([&] {
    engine.refreshPublishedState();
    return !engine.midiLearning();
  }));
  EXPECT_EQ(view->status(), QStringLiteral("bound p* ch1 note 60"));
  ASSERT_EQ(engine.midiBindings().size(), 1u);
  EXPECT_EQ(engine.midiBindings()[0].action, "playPause");
  EXPECT_FALSE(engine.midiLog().empty()) << "the monitor filled while open";

  // The bridge's own learn flag is checked beside the model's, so a close that merely updated the
  // model would fail here.
  MacEngineBridge& bridge = engine.bridge();
  learnButton(*view)->click();
  ASSERT_TRUE(bridge.midiLearning());
  view->close();
  EXPECT_FALSE(bridge.midiLearning());
  EXPECT_FALSE(engine.midiLearning());
  EXPECT_FALSE(engine.monitoringMidi());
  // The sheet was built on the engine, so it is destroyed before the engine stops.
  view.reset();
  engine.stop();
}

}  // namespace
}  // namespace zel
