#pragma once

// What ZEL takes of one PortAudio device. Main thread, while PortAudio is
// initialised (PortAudioLibrary).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/AudioSystem.h"

namespace zel::platform {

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
  // ALSA: the buffer size the user chose (BufferFrames.h). JACK: 0, since
  // the server's period rules and may change while the stream runs.
  uint32_t chosenFrames = 0;

  // "PortAudio/ALSA", "PortAudio/JACK".
  std::string backendName() const;
  // Frames per callback now: the JACK server's period (0 when it does not
  // answer), else the chosen size. JACK costs a round trip to the server.
  uint32_t bufferFrames() const;

  // Device ids are PortAudio device indices + 1, so 0 names none.
  AudioDeviceId id() const { return static_cast<AudioDeviceId>(index + 1); }
  static std::optional<PortAudioDevice> describe(AudioDeviceId id);
};

}  // namespace zel::platform
