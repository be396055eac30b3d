#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ZEL/JackApp.h"
#include "ZEL/panels/MidiView.h"
#include "ZEL/panels/SheetProbe.h"
#include "support/ChildProcess.h"
#include "support/JackMidiPorts.h"
#include "support/JackServer.h"

namespace zel {
namespace {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

QPushButton* learnButton(QWidget& view) {
  QPushButton* learn = test::visibleButton<QPushButton>(view, QStringLiteral("Learn"));
  return learn ? learn : test::visibleButton<QPushButton>(view, QStringLiteral("Listening\u2026"));
}

// The engine started and its MIDI sheet shown; null when it did not start.
std::unique_ptr<MidiView> openSheet(EngineModel& engine, QWidget& window) {
  engine.start();
  if (!engine.running()) return nullptr;
  auto view = std::make_unique<MidiView>(engine, &window);
  view->show();
  return view;
}

// The sheet over the real bridge on JACK MIDI: nothing to learn from until
// jack_midiseq's port appears and sends notes; then a note is learned, and
// closing the sheet while listening ends the learn.
TEST(MidiViewJack, NoControllerThenASequencerNoteIsLearned) {
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  test::JackApp app;
  EngineModel& engine = *app.engine;
  QWidget window;
  auto view = openSheet(engine, window);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(test::showsText(
      *view,
      QStringLiteral("Press a control on a CDJ or mixer to identify it, then load a preset.")));
  EXPECT_EQ(test::visibleButton(*view, QStringLiteral("Load preset")), nullptr);
  EXPECT_EQ(test::visibleButton(*view, QStringLiteral("Clear bindings")), nullptr);
  learnButton(*view)->click();
  EXPECT_EQ(view->status(), QStringLiteral("no controller yet \u2014 press something on it first"));

  test::BackgroundProcess sequencer({"jack_midiseq", "Seq", "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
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
  // A poll drains the monitor before it reads the learn state, so the note
  // that ended the learn may show only on the next poll.
  EXPECT_TRUE(eventually([&] {
    engine.refreshPublishedState();
    return !engine.midiLog().empty();
  })) << "the monitor filled while open";

  EngineModelBridge& bridge = engine.bridge();
  learnButton(*view)->click();
  ASSERT_TRUE(bridge.midiLearning());
  view->close();
  EXPECT_FALSE(bridge.midiLearning());
  EXPECT_FALSE(engine.midiLearning());
  EXPECT_FALSE(engine.monitoringMidi());
  view.reset();
  engine.stop();
}

// A studio graph over real JACK MIDI: a2jmidid's Midi Through is there at
// start and a DDJ-FLX4 is plugged in later. The sheet lists Midi Through as
// left out with the reason, the controller gets its preset at once (trim
// 0-2, unity at the centre), and a range edited in the sheet is the
// binding's and is saved.
TEST(MidiViewJack, APlugInGetsItsPresetAndMidiThroughIsListedAsLeftOut) {
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  test::JackMidiPorts a2j("a2j");
  ASSERT_TRUE(a2j.ready());
  a2j.output("Midi Through [14] (capture): Midi Through Port-0");
  test::JackApp app;
  EngineModel& engine = *app.engine;
  QWidget window;
  auto view = openSheet(engine, window);
  ASSERT_NE(view, nullptr);
  const QString leftOut =
      QStringLiteral("left out: Midi-Through-Port-0 (a pass-through port, never connected)");
  EXPECT_TRUE(eventually([&] {
    engine.frameTick();
    engine.refreshPublishedState();
    return test::showsText(*view, leftOut);
  }));

  a2j.output("DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(eventually([&] {
    engine.frameTick();
    engine.refreshPublishedState();
    return test::settleMidiMappings(engine) &&
           engine.midiEditingDevice() == QStringLiteral("DDJ-FLX4") &&
           !engine.midiBindings().empty();
  })) << "the controller plugged in later got no bindings";
  const std::vector<BridgeMidiBinding>& bindings = engine.midiBindings();
  const auto trim = std::find_if(bindings.begin(), bindings.end(),
                                 [](const BridgeMidiBinding& b) { return b.action == "trim"; });
  ASSERT_NE(trim, bindings.end());
  EXPECT_EQ(trim->max, 2.0) << "unity at the centre";
  QList<QDoubleSpinBox*> ends;
  for (QDoubleSpinBox* end : view->findChildren<QDoubleSpinBox*>()) {
    if (end->value() == 2.0 && end->accessibleName() == QStringLiteral("Range to")) ends << end;
  }
  ASSERT_FALSE(ends.isEmpty());
  ends.front()->setValue(1.5);
  emit ends.front()->editingFinished();
  EXPECT_TRUE(std::any_of(engine.midiBindings().begin(), engine.midiBindings().end(),
                          [](const BridgeMidiBinding& b) { return b.max == 1.5; }));
  EXPECT_TRUE(app.rig.settings.value(EngineModel::kMidiMappingsKey).toMap().contains("DDJ-FLX4"))
      << "an edited range is saved under the stable name";
  EXPECT_TRUE(test::showsText(*view, leftOut));
  view.reset();
  engine.stop();
}

}  // namespace
}  // namespace zel
