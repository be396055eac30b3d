/*
 * Runs the engine model against a real JACK server and checks how MIDI ports are found, named,
 * learned from and monitored. One test has a sequencer process running before start; the other
 * registers and removes ports of its own while the engine runs. Ports and messages arrive from
 * other processes or threads, so the checks poll through eventually(), which refreshes the model
 * on each round. Both tests depend on the server being up.
 */
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEL/JackApp.h"
#include "support/ChildProcess.h"
#include "support/JackMidiPorts.h"
#include "support/JackServer.h"

namespace zel {
namespace {

// Tries the condition every 10 ms for ten seconds. The last call after the deadline catches a
// condition that came true during the final sleep.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

using test::JackApp;

// jack_midiseq plays note 60 every 0.1 s into the model over the real bridge
// on JACK MIDI: its port is bound at start, learned from and monitored.
TEST(EngineModelMidiJack, ASequencerPortIsBoundLearnedAndMonitored) {
  // Long periods: a server without real-time scheduling misses short ones.
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  test::BackgroundProcess sequencer({"jack_midiseq", "Seq", "4800", "0", "60", "2400"});
  ASSERT_TRUE(sequencer.running());
  // The port has to be visible before the engine starts, because this test checks the binding made
  // at start.
  ASSERT_TRUE(eventually([] {
    return test::runProcess({"jack_lsp"}).output.find("Seq:out") != std::string::npos;
  })) << "jack_midiseq did not register its port";

  JackApp app;
  EngineModel& engine = *app.engine;
  engine.start();
  ASSERT_TRUE(engine.running());
  ASSERT_EQ(engine.midiPorts().size(), 1u);
  EXPECT_EQ(engine.midiPorts()[0].name, "out");
  engine.refreshMidiLearnState();
  EXPECT_EQ(engine.midiEditingDevice(), "out");

  auto& bridge = static_cast<DesktopEngineModelBridge&>(engine.bridge()).bridge();
  // The learn is requested on the bridge underneath the model, so the model only notices the
  // outcome when refreshMidiLearnState() runs in the loop below.
  bridge.midiLearn("playPause", 0, "trigger", 0, 0);
  ASSERT_TRUE(eventually([&] {
    engine.refreshMidiLearnState();
    return !engine.midiBindings().empty();
  }));
  EXPECT_EQ(engine.midiLastLearned(), "p* ch1 note 60");
  EXPECT_TRUE(app.rig.settings.value(EngineModel::kMidiMappingsKey).toMap().contains("out"));

  engine.setMonitoringMidi(true);
  // Emptied first, so the two entries awaited below were logged after monitoring was switched on.
  engine.clearMidiLog();
  ASSERT_TRUE(eventually([&] {
    engine.refreshPublishedState();
    return engine.midiLog().size() >= 2;
  }));
  EXPECT_EQ(engine.midiLog().back().portName, "out");
  EXPECT_EQ(engine.midiLog().back().data1, 60);
  engine.stop();
}

// A controller that a2jmidid brings in after start (its name carries the
// ALSA client number) gets its preset at once; replugged under another
// client number it keeps its name, so it keeps its mapping.
TEST(EngineModelMidiJack, AControllerPluggedInLaterKeepsItsNameAcrossAReplug) {
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  JackApp app;
  EngineModel& engine = *app.engine;
  engine.start();
  ASSERT_TRUE(engine.running());
  EXPECT_TRUE(engine.midiPorts().empty());
  test::JackMidiPorts a2j("a2j");
  ASSERT_TRUE(a2j.ready());
  // Runs a frame and a refresh before reading the names, so each poll sees the ports as they are
  // now.
  const auto portNames = [&] {
    engine.frameTick();
    engine.refreshPublishedState();
    std::vector<std::string> names;
    for (const BridgeMidiPort& port : engine.midiPorts()) names.push_back(port.name);
    return names;
  };
  jack_port_t* port = a2j.output("DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(eventually([&] { return portNames() == std::vector<std::string>{"DDJ-FLX4"}; }));
  ASSERT_TRUE(test::settleMidiMappings(engine));
  auto& bridge = static_cast<DesktopEngineModelBridge&>(engine.bridge()).bridge();
  EXPECT_EQ(bridge.midiEditingDevice(), "DDJ-FLX4");
  ASSERT_FALSE(bridge.midiBindings().empty());
  const BridgeMidiBinding first = bridge.midiBindings().front();
  // Narrows the range to 0.5 so that the saved mapping differs from the preset. Without this edit,
  // a preset applied afresh would look the same as the restored mapping.
  ASSERT_TRUE(
      engine.setMidiBindingRange(QString::fromStdString(first.address), first.modifier, 0.0, 0.5));

  a2j.remove(port);
  // The removal has to be seen before the replug; otherwise the unchanged name could pass for the
  // old port.
  ASSERT_TRUE(eventually([&] { return portNames().empty(); }));
  // Only the client number differs, 31 instead of 28, and neither may show up in the port's name.
  a2j.output("DDJ-FLX4 [31] (capture): DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(eventually([&] { return portNames() == std::vector<std::string>{"DDJ-FLX4"}; }));
  ASSERT_TRUE(test::settleMidiMappings(engine));
  EXPECT_EQ(bridge.midiEditingDevice(), "DDJ-FLX4");
  ASSERT_FALSE(bridge.midiBindings().empty());
  EXPECT_EQ(bridge.midiBindings().front().max, 0.5) << "the saved mapping is back";
  engine.stop();
}

}  // namespace
}  // namespace zel
