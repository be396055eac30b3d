#pragma once

// JACK MIDI: client "ZEL" with one MIDI input and one output port per slot
// (a JACK port merges its connections, so one shared port would lose which
// source sent a byte). The process callback only moves bytes through
// lock-free rings (the incoming one holds two cycles of full port buffers, and
// counts per slot what it had no room for); a read thread of ours hands them
// to the read callback. Port registrations and connections flag setup
// changes. A port is one endpoint for as long as it is registered: jackd
// reuses a freed port's id, so a port that comes back is a new endpoint.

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

// The names the port that answers a source (its device's other direction)
// may have: the source's full name and aliases with the direction turned,
// "(capture)" to "(playback)" as a2jmidid names ports, "/midi_capture_N" to
// "/midi_playback_N", ":midi/capture_N" to ":midi/playback_N" and "in-hw-"
// to "out-hw-" as jackd's bridges alias them. Empty for a source whose names
// say no direction.
std::vector<std::string> jackMidiAnsweringNames(const std::string& fullName,
                                                const std::vector<std::string>& aliases);

class JackMidiSystem : public MidiSystem {
 public:
  // createClient's status when no server took the client, and when the
  // server counts as gone (JackClients) so no client may open.
  static constexpr MidiStatus kJackServerAbsent = 1;
  static constexpr MidiStatus kJackServerGone = 2;

  const char* name() const override { return "JACK"; }
  const char* clientCall() const override { return "jack_client_open"; }
  const char* inputPortCall() const override { return "jack_port_register"; }
  const char* outputPortCall() const override { return "jack_port_register"; }
  // The client of the default server, opened through JackClients.
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;
};

}  // namespace zel::platform
