#pragma once

// The MIDI system for users: JACK MIDI when a JACK server runs, else the ALSA
// sequencer, chosen again each time a client is created. Whether a server
// runs is learnt by opening the client itself (through JackClients, which
// refuses while a dead server's clients are open), and only once the
// server's socket is there: no client is opened just to ask.

#include <atomic>
#include <memory>

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

class SelectingMidiSystem : public MidiSystem {
 public:
  SelectingMidiSystem();
  // Of the backend chosen last. Any thread.
  const char* name() const override { return current().name(); }
  const char* clientCall() const override { return current().clientCall(); }
  const char* inputPortCall() const override { return current().inputPortCall(); }
  const char* outputPortCall() const override { return current().outputPortCall(); }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;
  // True while the ALSA sequencer serves and a JACK server's socket is there.
  bool anotherBackendReady() override;
  // A JACK client, null when its server's socket is missing or it does not
  // open.
  std::unique_ptr<MidiClient> createPreferredClient(const char* name) override;

 private:
  MidiSystem& current() const { return *current_.load(); }
  std::unique_ptr<MidiClient> openJack(const char* name, MidiStatus& status);

  std::unique_ptr<MidiSystem> jack_;
  std::unique_ptr<MidiSystem> alsa_;
  std::atomic<MidiSystem*> current_;
};

std::unique_ptr<MidiSystem> defaultMidiSystem();

}  // namespace zel::platform
