#pragma once

// A desktop session on the virtual audio device, unpaced: the test renders by
// stepping the device's backend.

#include <memory>

#include "engine/DesktopSession.h"
#include "engine/device/VirtualAudioDevice.h"

namespace zel::test {

inline platform::VirtualAudioConfig steppedConfig(double sampleRate = 44100.0) {
  platform::VirtualAudioConfig config;
  config.paced = false;
  config.sampleRate = sampleRate;
  config.bufferFrames = 256;
  return config;
}

struct SteppedSession {
  explicit SteppedSession(platform::VirtualAudioConfig config = steppedConfig()) {
    auto owned = std::make_unique<VirtualAudioDevice>(config);
    device = owned.get();
    session = DesktopSession::create(std::move(owned));
  }
  platform::VirtualAudioBackend& backend() { return device->backend(); }
  VirtualAudioDevice* device = nullptr;
  std::unique_ptr<DesktopSession> session;
};

}  // namespace zel::test
