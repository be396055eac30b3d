#pragma once

// The real bridge over the virtual audio backend and the virtual MIDI and HID
// systems, with the user's folders in a temporary folder. Unpaced by default:
// the test steps the device by hand. The MIDI and HID systems may outlive the
// bridge; a clock may stand in for the main thread's.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/EngineBridge.h"
#include "engine/ReplayCapture.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "platform/hid/VirtualHidSystem.h"
#include "platform/midi/VirtualMidiSystem.h"
#include "support/TestFolders.h"

namespace zel::test {

inline platform::VirtualAudioConfig steppedAudio(uint32_t outputs = 2, uint32_t inputs = 0) {
  platform::VirtualAudioConfig config;
  config.paced = false;
  config.sampleRate = 48000.0;
  config.bufferFrames = 256;
  config.outputChannels = outputs;
  config.inputChannels = inputs;
  return config;
}

struct BridgeRig {
  explicit BridgeRig(platform::VirtualAudioConfig config = steppedAudio(),
                     platform::SteadyClock clock = platform::steadyNow,
                     bool inputProducers = true) {
    auto system = std::make_unique<platform::VirtualAudioBackend>(config);
    backend = system.get();
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);
    midiSystem = std::make_shared<platform::VirtualMidiSystem>();
    midi = midiSystem.get();
    backends.midiSystem = midiSystem;
    hidSystem = std::make_shared<platform::VirtualHidSystem>();
    hid = hidSystem.get();
    backends.hidSystem = hidSystem;
    backends.clock = std::move(clock);
    backends.inputProducers = inputProducers;
    backends.folders = platform::userFolders();
    bridge = std::make_unique<EngineBridge>(std::move(backends));
  }

  EngineBridge& operator*() { return *bridge; }
  EngineBridge* operator->() { return bridge.get(); }
  Engine& engine() { return bridge->session().engine(); }

  // Every entry the engine's capture holds now.
  std::vector<ReplayEntry> drainCapture() {
    std::vector<ReplayEntry> entries(ReplayCapture::kRingCapacity);
    entries.resize(static_cast<size_t>(
        engine().replay().drain(entries.data(), static_cast<int>(entries.size()))));
    return entries;
  }

  TestFolders folders;                               // first: the bridge reads them when it is made
  platform::VirtualAudioBackend* backend = nullptr;  // owned by the bridge's device
  std::shared_ptr<platform::VirtualMidiSystem> midiSystem;
  std::shared_ptr<platform::VirtualHidSystem> hidSystem;
  platform::VirtualMidiSystem* midi = nullptr;
  platform::VirtualHidSystem* hid = nullptr;
  std::unique_ptr<EngineBridge> bridge;
};

}  // namespace zel::test

namespace zel::test {

// Polls the bridge until `count` loads finished (or 10 s passed).
inline std::vector<BridgeLoadResult> pollLoads(EngineBridge& bridge, size_t count) {
  std::vector<BridgeLoadResult> results;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& result : bridge.poll()) results.push_back(std::move(result));
    if (results.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return results;
}

}  // namespace zel::test
