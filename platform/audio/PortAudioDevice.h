#pragma once

// What ZEL takes of one PortAudio device. Main thread, while PortAudio is
// initialised (PortAudioLibrary).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/AudioSystem.h"

namespace zel::platform {

// PortAudio runs each stream with this many frames per callback; it has no
// device buffer size of its own to read.
constexpr uint32_t kPortAudioBufferFrames = 256;

struct PortAudioDevice {
  int index = -1;  // PaDeviceIndex
  bool jack = false;
  std::string name;
  std::string uid;  // host API name ":" device name
  uint32_t outputChannels = 0;
  uint32_t inputChannels = 0;
  double sampleRate = 0;
  double outputLatencySeconds = 0;
  double inputLatencySeconds = 0;

  // "PortAudio/ALSA", "PortAudio/JACK".
  std::string backendName() const;

  // Device ids are PortAudio device indices + 1, so 0 names none.
  AudioDeviceId id() const { return static_cast<AudioDeviceId>(index + 1); }
  static std::optional<PortAudioDevice> describe(AudioDeviceId id);
};

}  // namespace zel::platform
