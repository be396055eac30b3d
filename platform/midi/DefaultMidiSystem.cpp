#include "platform/midi/DefaultMidiSystem.h"

#include "platform/midi/AlsaSequencerSystem.h"
#include "platform/midi/JackMidiSystem.h"

namespace zel::platform {

std::unique_ptr<MidiSystem> defaultMidiSystem() {
  if (JackMidiSystem::serverRuns()) return std::make_unique<JackMidiSystem>();
  return std::make_unique<AlsaSequencerSystem>();
}

}  // namespace zel::platform
