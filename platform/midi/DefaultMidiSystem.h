#pragma once

// The MIDI system for users: JACK MIDI when a JACK server runs, else the ALSA
// sequencer. Main thread.

#include <memory>

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

std::unique_ptr<MidiSystem> defaultMidiSystem();

}  // namespace zel::platform
