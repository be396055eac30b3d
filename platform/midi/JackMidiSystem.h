#pragma once

// JACK MIDI: client "ZEL" with one MIDI input and one output port per slot
// (a JACK port merges its connections, so one shared port would lose which
// source sent a byte). The process callback only moves bytes through
// lock-free rings; a read thread of ours hands them to the read callback.
// Port registrations flag setup changes.

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

class JackMidiSystem : public MidiSystem {
 public:
  const char* name() const override { return "JACK"; }
  const char* clientCall() const override { return "jack_client_open"; }
  const char* inputPortCall() const override { return "jack_port_register"; }
  const char* outputPortCall() const override { return "jack_port_register"; }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;

  // Whether a JACK server answers (none is started).
  static bool serverRuns();
};

}  // namespace zel::platform
