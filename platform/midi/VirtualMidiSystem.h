#pragma once

// A MIDI system of scripted sources and destinations for tests and headless
// machines: a test adds and removes endpoints, plays bytes from a source,
// reads what was sent to a destination and makes chosen calls fail. Bytes are
// delivered on the thread that plays them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

class VirtualMidiSystem : public MidiSystem {
 public:
  struct Failures {
    MidiStatus client = kMidiOk;
    MidiStatus inputPort = kMidiOk;
    MidiStatus outputPort = kMidiOk;
  };

  const char* name() const override { return "virtual"; }
  const char* clientCall() const override { return "client"; }
  const char* inputPortCall() const override { return "input port"; }
  const char* outputPortCall() const override { return "output port"; }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;

  void setFailures(const Failures& failures);
  // A source of a device whose first destination is `deviceDestination`
  // (0: a device without destinations); `device` false: a source on its own.
  MidiEndpoint addSource(const std::string& name, bool device = false,
                         MidiEndpoint deviceDestination = 0);
  MidiEndpoint addDestination(const std::string& name);
  void remove(MidiEndpoint endpoint);
  void failConnect(MidiEndpoint source, bool fail);
  void failSend(MidiEndpoint destination, bool fail);
  void setHardware(MidiEndpoint source, bool hardware);
  // Counts messages of a connected source as lost before the read callback,
  // as a full ring would.
  void loseMessages(MidiEndpoint source, uint32_t count);

  // Delivers the bytes through the read callback when the source is connected.
  void play(MidiEndpoint source, const std::vector<uint8_t>& bytes, int32_t millis = 0);
  std::vector<uint8_t> received(MidiEndpoint destination) const;
  size_t writes(MidiEndpoint destination) const;
  bool connected(MidiEndpoint source) const;

 private:
  friend class VirtualMidiClient;
  struct Endpoint {
    std::string name;
    bool source = false;
    bool device = false;
    MidiEndpoint deviceDestination = 0;
    bool failing = false;
    bool hardware = false;
    uint32_t lost = 0;
    int32_t slot = -1;  // connected sources only
    std::vector<uint8_t> received;
    size_t writes = 0;
  };

  mutable std::mutex mutex_;
  // Held while a callback runs, so closing the input waits for it.
  std::mutex deliveryMutex_;
  Failures failures_;
  std::map<MidiEndpoint, Endpoint> endpoints_;
  MidiEndpoint nextEndpoint_ = 1;
  bool setupChanged_ = false;
  MidiReadCallback callback_ = nullptr;
  void* context_ = nullptr;
  bool outputPort_ = false;
};

}  // namespace zel::platform
