// Controllers send whatever bytes they like. Each input is a list of chunks
// (a port byte, a length byte, then that many bytes) played from eight
// virtual sources into one running bridge whose routers hold a mapping and
// are learning. The parser and routeMidi must not crash, and no message may
// queue more than four commands.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/EngineBridge.h"
#include "controllers/midi/MidiMapping.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/midi/VirtualMidiSystem.h"

namespace {

constexpr const char* kDevices[] = {"DDJ-FLX4", "DDJ-1000", "DDJ-400", "Keyboard"};
constexpr const char* kMapping =
    "zel-mapping 1\n"
    "device DDJ-FLX4\n"
    "bind -1 note 0 11 playPause -1 trigger twos 0 1 0.01 0 Play\n"
    "bind -1 cc 0 33 jog -1 relative twos 0 1 0.01 0 Jog\n"
    "bind -1 cc 0 70 browseScroll -1 relative twos 0 1 0.01 0 Browse\n"
    "bind -1 cc 0 0 rate -1 absolute twos 0 1 0.01 0 Tempo\n";
constexpr int kPorts = 8;

struct Rig {
  Rig() {
    zel::platform::VirtualAudioConfig config;
    config.paced = false;
    config.bufferFrames = 256;
    auto system = std::make_unique<zel::platform::VirtualAudioBackend>(config);
    backend = system.get();
    auto midiSystem = std::make_unique<zel::platform::VirtualMidiSystem>();
    midi = midiSystem.get();
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);
    backends.midiSystem = std::move(midiSystem);
    bridge = std::make_unique<EngineBridge>(std::move(backends));
    for (int port = 0; port < kPorts; ++port) {
      const std::string name = kDevices[port % std::size(kDevices)];
      sources.push_back(midi->addSource(name, true, midi->addDestination(name)));
    }
    if (!bridge->start()) std::abort();
    zel::MidiMapping mapping;
    zel::MidiMapping::read(kMapping, mapping);
    bridge->withMidiRig([&](zel::MidiRig& rig) {
      for (const char* device : kDevices) {
        zel::MidiRouter& router = rig.router(device);
        router.replaceMapping(mapping);
        router.beginLearn(zel::MidiBinding{});
      }
    });
  }
  zel::platform::VirtualAudioBackend* backend = nullptr;
  zel::platform::VirtualMidiSystem* midi = nullptr;
  std::vector<zel::platform::MidiEndpoint> sources;
  std::unique_ptr<EngineBridge> bridge;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  zel::Engine& engine = rig.bridge->session().engine();
  size_t at = 0;
  while (at + 2 <= size) {
    const int port = data[at] % kPorts;
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    const int64_t pendingBefore = engine.pendingCommands();
    rig.midi->play(rig.sources[port], bytes);
    // Each byte completes at most one message; each message posts at most four.
    if (engine.pendingCommands() - pendingBefore > 4 * static_cast<int64_t>(length + 1))
      std::abort();
    rig.backend->step(1);
  }
  rig.bridge->drainBrowseEvents(512);
  return 0;
}
