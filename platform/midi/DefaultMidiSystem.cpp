#include "platform/midi/DefaultMidiSystem.h"

#include "platform/midi/AlsaSequencerSystem.h"
#include "platform/midi/JackMidiSystem.h"

namespace zel::platform {

SelectingMidiSystem::SelectingMidiSystem()
    : jack_(std::make_unique<JackMidiSystem>()),
      alsa_(std::make_unique<AlsaSequencerSystem>()),
      current_(alsa_.get()) {}

std::unique_ptr<MidiClient> SelectingMidiSystem::createClient(const char* name,
                                                              MidiStatus& status) {
  current_ = JackMidiSystem::serverRuns() ? jack_.get() : alsa_.get();
  return current_->createClient(name, status);
}

bool SelectingMidiSystem::anotherBackendReady() {
  return current_ == alsa_.get() && JackMidiSystem::serverVisible() && JackMidiSystem::serverRuns();
}

std::unique_ptr<MidiSystem> defaultMidiSystem() {
  return std::make_unique<SelectingMidiSystem>();
}

}  // namespace zel::platform
