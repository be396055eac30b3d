#pragma once

// The audio device the desktop session should own. Main thread.

#include <memory>

#include "engine/device/IAudioDevice.h"
#include "platform/audio/AudioSystem.h"

namespace zel {

// The system's default output device through PortAudio when the machine has
// one (a failure to open it later is reported by the device's last error);
// the virtual device when PortAudio finds no output device at all, so the
// application keeps running without a sound card.
std::unique_ptr<IAudioDevice> createDesktopAudioDevice();

// The audio system under that device: PortAudio, or a paced virtual backend.
std::unique_ptr<platform::AudioSystem> createDesktopAudioSystem();

}  // namespace zel
