/*
 * Probes PortAudio for a default output device and builds the desktop's audio device, or the bare
 * audio system, on it, with a virtual one when the probe finds none.
 */
#include "engine/device/DesktopAudioDevice.h"

#include "engine/device/AudioDevice.h"
#include "engine/device/VirtualAudioDevice.h"
#include "platform/audio/PortAudioSystem.h"

namespace zel {
namespace {

// PortAudio when it finds a default output device, else null.
std::unique_ptr<platform::PortAudioSystem> portAudioWithOutput() {
  auto system = std::make_unique<platform::PortAudioSystem>();
  platform::AudioDeviceId device = 0;
  // An id of 0 counts as no device even when the call succeeds.
  const bool present = system->defaultOutputDevice(device) == platform::kAudioOk && device != 0;
  return present ? std::move(system) : nullptr;
}

}  // namespace

std::unique_ptr<IAudioDevice> createDesktopAudioDevice() {
  auto system = portAudioWithOutput();
  if (!system) return withVirtualFallback(nullptr);
  // The probed system moves into the device, which owns it from here.
  return std::make_unique<AudioDevice>(std::move(system));
}

std::unique_ptr<platform::AudioSystem> createDesktopAudioSystem() {
  if (auto system = portAudioWithOutput()) return system;
  return std::make_unique<platform::VirtualAudioBackend>();
}

}  // namespace zel
