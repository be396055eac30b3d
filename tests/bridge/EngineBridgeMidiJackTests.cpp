// The bridge's MIDI over a real JACK server (dummy driver): controllers that
// come in through a bridge's ports, LEDs out to jackd2's jack_midi_dump.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/EngineBridge.h"
#include "engine/Command.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/midi/JackMidiSystem.h"
#include "support/JackMidiDump.h"
#include "support/JackMidiPorts.h"
#include "support/JackServer.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Two DDJ-FLX4 units through jackd's raw MIDI bridge, whose ports alias the
// hardware ("in-hw-CARD-..." and "out-hw-CARD-..."); both units' LED ports
// carry the same pretty-name. Each unit gets its own LEDs, and those of the
// second show decks 3 and 4, which it drives.
TEST(MidiBridgeJack, TwinControllersEachGetTheirOwnLeds) {
  test::JackServer server({.periodFrames = 2048});
  ZEL_REQUIRE_JACK(server);
  test::TestFolders folders;
  test::JackMidiPorts rawBridge("raw-bridge");
  ASSERT_TRUE(rawBridge.ready());
  for (const char* card : {"2", "3"}) {
    jack_port_t* input = rawBridge.output(std::string("midi_capture_") + card);
    jack_port_set_alias(input, (std::string("in-hw-") + card + "-0-0-DDJ-FLX4-MIDI-1").c_str());
  }
  test::JackMidiDump firstLeds(rawBridge.client(), "leds-2", "DDJ-FLX4 MIDI 1",
                               {"out-hw-2-0-0-DDJ-FLX4-MIDI-1"});
  test::JackMidiDump secondLeds(rawBridge.client(), "leds-3", "DDJ-FLX4 MIDI 1",
                                {"out-hw-3-0-0-DDJ-FLX4-MIDI-1"});
  ASSERT_TRUE(firstLeds.ready() && secondLeds.ready());

  platform::VirtualAudioConfig audio;
  audio.paced = false;
  auto system = std::make_unique<platform::VirtualAudioBackend>(audio);
  platform::VirtualAudioBackend& backend = *system;
  EngineBridgeBackends backends;
  backends.audioSystem = std::move(system);
  backends.midiSystem = std::make_shared<platform::JackMidiSystem>();
  backends.folders = platform::userFolders();
  EngineBridge bridge(std::move(backends));
  ASSERT_TRUE(bridge.start()) << bridge.lastError();
  const std::vector<BridgeMidiPort> ports = bridge.midiPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].name, "DDJ-FLX4");
  EXPECT_EQ(ports[1].name, "DDJ-FLX4 #2");
  bridge.bindMidiPort(0);
  bridge.bindMidiPort(1);

  ASSERT_TRUE(bridge.postDeck(SET_CUE, 2, 1.0));
  backend.step(2);
  bridge.sendMidiFeedbackWithDeckTitles({});
  EXPECT_TRUE(eventually([&] { return secondLeds.receivedMessage(0x90, 84, 127); }))
      << "the second unit's first deck is deck 3, whose headphone cue is on";
  EXPECT_TRUE(eventually([&] { return firstLeds.receivedMessage(0x90, 84, 0); }));
  EXPECT_FALSE(firstLeds.receivedMessage(0x90, 84, 127));
  bridge.stop();
}

}  // namespace
}  // namespace zel
