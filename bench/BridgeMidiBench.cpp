// The bridge's MIDI paths: routeMidi per message (snapshot read and post
// included; a jog wheel sends about 1,000 a second) and the LED step for
// eight controller ports, with nothing changed and with everything resent.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/EngineBridge.h"
#include "controllers/midi/MidiMapping.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/midi/VirtualMidiSystem.h"

namespace {

constexpr const char* kMapping =
    "zel-mapping 1\n"
    "device DDJ-FLX4\n"
    "bind -1 cc 0 33 jog -1 relative twos 0 1 0.01 0 Jog\n";

struct MidiBridge {
  MidiBridge() {
    zel::platform::VirtualAudioConfig config;
    config.paced = false;
    config.bufferFrames = 64;
    auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    backend = system.get();
    auto midiSystem = std::make_unique<zel::platform::VirtualMidiSystem>();
    midi = midiSystem.get();
    for (int port = 0; port < 8; ++port) {
      destinations.push_back(midi->addDestination("DDJ-FLX4"));
      midi->addSource("DDJ-FLX4", true, destinations.back());
    }
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);
    backends.midiSystem = std::move(midiSystem);
    engine = std::make_unique<EngineBridge>(std::move(backends));
    engine->start();
    zel::MidiMapping mapping;
    zel::MidiMapping::read(kMapping, mapping);
    engine->withMidiRig([&](zel::MidiRig& rig) { rig.router("DDJ-FLX4").replaceMapping(mapping); });
  }
  zel::platform::VirtualAudioBackend* backend = nullptr;
  zel::platform::VirtualMidiSystem* midi = nullptr;
  std::vector<zel::platform::MidiEndpoint> destinations;
  std::unique_ptr<EngineBridge> engine;
};

void BM_RouteMidi(benchmark::State& state) {
  MidiBridge bridge;
  const zel::MidiMessage jog{zel::MIDI_CONTROL_CHANGE, 0xB0, 0, 33, 65};
  int sinceStep = 0;
  for (auto _ : state) {
    bridge.engine->routeMidi(0, jog);
    if (++sinceStep == 256) {
      state.PauseTiming();
      bridge.backend->step();  // the audio thread empties the ring
      sinceStep = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RouteMidi);

// range(0): 0 nothing changed, 1 every send fails, so every LED is built again.
void BM_MidiFeedback(benchmark::State& state) {
  MidiBridge bridge;
  const std::vector<std::string> titles;
  bridge.engine->sendMidiFeedbackWithDeckTitles(titles);
  for (auto destination : bridge.destinations) bridge.midi->failSend(destination, state.range(0));
  for (auto _ : state) bridge.engine->sendMidiFeedbackWithDeckTitles(titles);
}
BENCHMARK(BM_MidiFeedback)->Arg(0)->Arg(1);

}  // namespace
