#pragma once

// A JACK client that registers MIDI output ports the way a2jmidid, jackd's
// bridges or a DAW would, for tests that plug and unplug controllers.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::test {

// jack_midi_event_write for a peer in the test's process, byte by byte out
// of ThreadSanitizer's sight: libjack hands the port buffer over to ZEL's
// client by futexes the sanitizer cannot see, and a race it reports (even a
// suppressed one, the first time) holds JACK's process thread up long enough
// for the graph to drop the cycle's MIDI.
__attribute__((no_sanitize_thread)) inline bool writeMidiEvent(void* buffer, jack_nframes_t time,
                                                               const uint8_t* bytes, size_t size) {
  jack_midi_data_t* event = jack_midi_event_reserve(buffer, time, size);
  if (event == nullptr) return false;
  volatile jack_midi_data_t* out = event;
  for (size_t i = 0; i < size; ++i) out[i] = bytes[i];
  return true;
}

class JackMidiPorts {
 public:
  // An active client without a process callback holds up the process
  // callbacks of the other clients in this process: it gets an empty one.
  explicit JackMidiPorts(const char* name) {
    jack_status_t status{};
    client_ = jack_client_open(name, JackNoStartServer, &status);
    if (client_ == nullptr) return;
    jack_set_process_callback(
        client_, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_activate(client_);
  }
  ~JackMidiPorts() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  JackMidiPorts(const JackMidiPorts&) = delete;
  JackMidiPorts& operator=(const JackMidiPorts&) = delete;

  bool ready() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }
  jack_port_t* output(const std::string& name) {
    return jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  }
  void remove(jack_port_t* port) { jack_port_unregister(client_, port); }

 private:
  jack_client_t* client_ = nullptr;
};

}  // namespace zel::test
