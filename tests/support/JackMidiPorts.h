#pragma once

// A JACK client that registers MIDI output ports the way a2jmidid, jackd's
// bridges or a DAW would, for tests that plug and unplug controllers.

#include <jack/jack.h>

#include <string>

namespace zel::test {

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
