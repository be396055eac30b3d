#pragma once

// A started bridge on the virtual audio device, stepped by hand so each input
// is judged on one block at a time. `beforeStart` sets up what the bridge
// reads as it starts (the benchmarks' load steps).

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "bridge/EngineBridge.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace zel::fuzz {

struct SteppedBridge {
  explicit SteppedBridge(const std::function<void(EngineBridge&)>& beforeStart = {}) {
    platform::VirtualAudioConfig config;
    config.paced = false;
    config.bufferFrames = 256;
    auto system = std::make_unique<platform::VirtualAudioBackend>(config);
    backend = system.get();
    EngineBridgeBackends backends;
    backends.audioSystem = std::move(system);
    bridge = std::make_unique<EngineBridge>(std::move(backends));
    if (beforeStart) beforeStart(*bridge);
    if (!bridge->start()) std::abort();
  }
  platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<EngineBridge> bridge;
};

}  // namespace zel::fuzz
