/*
 * Builds the audio device over a virtual backend and supplies one when no hardware device is
 * passed in.
 */
#include "engine/device/VirtualAudioDevice.h"

#include "platform/audio/BufferFrames.h"

namespace zel {

VirtualAudioDevice::VirtualAudioDevice(platform::VirtualAudioConfig config) {
  auto backend = std::make_unique<platform::VirtualAudioBackend>(std::move(config));
  // Must be taken before the move below, which leaves `backend` null.
  backend_ = backend.get();
  device_ = std::make_unique<AudioDevice>(std::move(backend));
}

std::unique_ptr<IAudioDevice> withVirtualFallback(std::unique_ptr<IAudioDevice> hardware) {
  if (hardware) return hardware;
  platform::VirtualAudioConfig config;
  config.bufferFrames = platform::chosenBufferFrames();
  return std::make_unique<VirtualAudioDevice>(config);
}

}  // namespace zel
