#include "engine/device/DesktopAudioDevice.h"

#include "engine/device/VirtualAudioDevice.h"
#include "engine/device/MacAudioDevice.h"
#include "platform/audio/PortAudioSystem.h"

namespace zel {

std::unique_ptr<IAudioDevice> createDesktopAudioDevice() {
  auto system = std::make_unique<platform::PortAudioSystem>();
  platform::AudioDeviceId device = 0;
  const bool present = system->defaultOutputDevice(device) == platform::kAudioOk && device != 0;
  if (!present) return withVirtualFallback(nullptr);
  return std::make_unique<MacAudioDevice>(std::move(system));
}

}  // namespace zel
