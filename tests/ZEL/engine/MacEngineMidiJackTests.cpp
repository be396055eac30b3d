/*
 * Runs the engine over the real bridge against a live JACK server, with a separate sequencer
 * program as the MIDI source. Messages arrive on their own time, so the test polls: it refreshes
 * the engine's copy of the bridge's state until the expected change shows or ten seconds have
 * passed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ZEL/AppRig.h"
#include "platform/midi/JackMidiSystem.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"

namespace zel {
namespace {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// jack_midiseq plays note 60 every 0.1 s into the model over the real bridge
// on JACK MIDI: its port is bound at start, learned from and monitored.
TEST(MacEngineMidiJack, ASequencerPortIsBoundLearnedAndMonitored) {
  // Long periods: a server without real-time scheduling misses short ones.
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  // Declared after the server and before the engine, so the engine is destroyed first, then the
  // sequencer, then the server both depend on.
  test::BackgroundProcess sequencer({"jack_midiseq", "Seq", "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
  // The port has to exist before the engine starts, because the checks below expect it to be bound
  // by start() itself.
  ASSERT_TRUE(eventually([] {
    return test::runProcess({"jack_lsp"}).output.find("Seq:out") != std::string::npos;
  })) << "jack_midiseq did not register its port";

  test::AppRigBase rig;
  platform::VirtualAudioBackend* backend = nullptr;
  MacEngine engine(
      test::realBridge(test::steppedDevice(), backend, std::make_shared<platform::JackMidiSystem>()),
      rig.settings, rig.clock());
  engine.start();
  ASSERT_TRUE(engine.running());
  ASSERT_EQ(engine.midiPorts().size(), 1u);
  EXPECT_EQ(engine.midiPorts()[0].name, "out");
  engine.refreshMidiLearnState();
  EXPECT_EQ(engine.midiEditingDevice(), "out");

  // The cast is unchecked and relies on realBridge() having built a DesktopMacEngineBridge.
  auto& bridge = static_cast<DesktopMacEngineBridge&>(engine.bridge()).bridge();
  bridge.midiLearn("playPause", 0, "trigger", 0, 0);
  // Learning ends only when the sequencer's next note arrives, so the binding appears some time
  // after the request.
  ASSERT_TRUE(eventually([&] {
    engine.refreshMidiLearnState();
    return !engine.midiBindings().empty();
  }));
  EXPECT_EQ(engine.midiLastLearned(), "p* ch1 note 60");
  EXPECT_TRUE(rig.settings.value(MacEngine::kMidiMappingsKey).toMap().contains("out"));

  engine.setMonitoringMidi(true);
  // Emptied first, so the entries counted below arrived after this point.
  engine.clearMidiLog();
  ASSERT_TRUE(eventually([&] {
    engine.refreshPublishedState();
    return engine.midiLog().size() >= 2;
  }));
  EXPECT_EQ(engine.midiLog().back().portName, "out");
  EXPECT_EQ(engine.midiLog().back().data1, 60);
  engine.stop();
}

}  // namespace
}  // namespace zel
