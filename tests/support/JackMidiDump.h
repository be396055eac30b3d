#pragma once

// A controller's MIDI input for tests that check what ZEL sends: jackd2's
// own jack_midi_dump, a process of its own (a JACK peer in the test's
// process would read ZEL's port buffer through shared memory that libjack
// orders by futexes ThreadSanitizer cannot see). Its port takes the names a
// bridge gives a device's input: a pretty-name and aliases, set through a
// client of the test's.

#include <jack/jack.h>
#include <jack/metadata.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace zel::test {

class JackMidiDump {
 public:
  JackMidiDump(jack_client_t* namer, const std::string& client, const std::string& prettyName,
               const std::vector<std::string>& aliases = {})
      : process_({"jack_midi_dump", client}) {
    const std::string port = client + ":input";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_ == nullptr && std::chrono::steady_clock::now() < deadline) {
      port_ = jack_port_by_name(namer, port.c_str());
      if (port_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == nullptr) return;
    jack_set_property(namer, jack_port_uuid(port_), JACK_METADATA_PRETTY_NAME, prettyName.c_str(),
                      "text/plain");
    for (const std::string& alias : aliases) jack_port_set_alias(port_, alias.c_str());
  }
  bool ready() const { return process_.running() && port_ != nullptr; }

  // The bytes of every event printed so far ("  96: 90 3c 64 note on ...").
  std::vector<uint8_t> received() {
    std::vector<uint8_t> bytes;
    std::istringstream lines(process_.output());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream words(line.substr(colon + 1));
      for (std::string word;
           words >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]);) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
      }
    }
    return bytes;
  }
  // Whether the three bytes arrived as one message.
  bool receivedMessage(uint8_t status, uint8_t data1, uint8_t data2) {
    const std::vector<uint8_t> bytes = received();
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
      if (bytes[i] == status && bytes[i + 1] == data1 && bytes[i + 2] == data2) return true;
    }
    return false;
  }

 private:
  BackgroundProcess process_;
  jack_port_t* port_ = nullptr;
};

}  // namespace zel::test
