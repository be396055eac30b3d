#pragma once

// The MIDI system for users: JACK MIDI when a JACK server runs, else the ALSA
// sequencer, chosen again each time a client is created. Main thread.

#include <memory>

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

class SelectingMidiSystem : public MidiSystem {
 public:
  SelectingMidiSystem();
  const char* name() const override { return current_->name(); }
  const char* clientCall() const override { return current_->clientCall(); }
  const char* inputPortCall() const override { return current_->inputPortCall(); }
  const char* outputPortCall() const override { return current_->outputPortCall(); }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;
  // True while the ALSA sequencer is in use and a JACK server has come up.
  bool anotherBackendReady() override;

 private:
  std::unique_ptr<MidiSystem> jack_;
  std::unique_ptr<MidiSystem> alsa_;
  MidiSystem* current_;
};

std::unique_ptr<MidiSystem> defaultMidiSystem();

}  // namespace zel::platform
