#pragma once

// JACK MIDI: client "ZEL" with one MIDI input and one output port per slot
// (a JACK port merges its connections, so one shared port would lose which
// source sent a byte). The process callback only moves bytes through
// lock-free rings; a read thread of ours hands them to the read callback.
// Port registrations flag setup changes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

// A JACK MIDI port's device name, stable across replugs: the pretty-name when
// the port has one; for a port of jackd's own ALSA bridges
// (system:midi_capture_N) the device its alias names; else the port's short
// name without the direction words and without the ALSA client number that
// a2jmidid adds ("a2j:DDJ-FLX4 [28] (capture): DDJ-FLX4 MIDI 1" gives
// "DDJ-FLX4 MIDI 1", as the ALSA sequencer names that port).
std::string jackMidiDeviceName(std::string_view fullName, const std::vector<std::string>& aliases,
                               std::string_view prettyName);

class JackMidiSystem : public MidiSystem {
 public:
  const char* name() const override { return "JACK"; }
  const char* clientCall() const override { return "jack_client_open"; }
  const char* inputPortCall() const override { return "jack_port_register"; }
  const char* outputPortCall() const override { return "jack_port_register"; }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;

  // Whether a JACK server answers (none is started).
  static bool serverRuns();
  // Whether the default server's socket exists: a cheap hint, checked by
  // serverRuns before it is trusted.
  static bool serverVisible();
};

}  // namespace zel::platform
