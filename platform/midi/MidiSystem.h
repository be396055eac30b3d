#pragma once

// The MIDI system as the controller code sees it: a client with one input
// port that many sources connect to (each connection tagged with a slot), one
// output port, the machine's sources and destinations, and a flag for setup
// changes. Backends: the ALSA sequencer and JACK MIDI for users, a virtual
// system with scripted endpoints for tests.
//
// Calls return a status: kMidiOk or the backend's own error number, which the
// caller appends to its error texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel::platform {

using MidiStatus = int32_t;
constexpr MidiStatus kMidiOk = 0;

// 0 names no endpoint.
using MidiEndpoint = uint64_t;

constexpr size_t kMidiNameBytes = 64;

// Called on the backend's read thread with the bytes of one source, tagged
// with the slot given at connection. Must not block or allocate.
using MidiReadCallback = void (*)(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                                  int32_t millis);

// Owner's thread for everything but the read callback.
class MidiClient {
 public:
  virtual ~MidiClient() = default;

  virtual MidiStatus createInputPort(MidiReadCallback callback, void* context) = 0;
  virtual MidiStatus createOutputPort() = 0;
  virtual void disposeInputPort() = 0;
  virtual void disposeOutputPort() = 0;

  virtual std::vector<MidiEndpoint> sources() = 0;
  virtual std::vector<MidiEndpoint> destinations() = 0;
  // The display name, zero-terminated into `name`; false when it has none.
  virtual bool displayName(MidiEndpoint endpoint, char (&name)[kMidiNameBytes]) = 0;
  // Whether the source belongs to a device with its own destinations; when it
  // does, `destination` is the one that answers it (0 when it has none).
  virtual bool deviceDestination(MidiEndpoint source, MidiEndpoint& destination) = 0;
  // Whether the source is a hardware port (a bridge marks a device's ports so).
  virtual bool isHardware(MidiEndpoint) { return false; }

  // Connecting a source that is connected already succeeds.
  virtual MidiStatus connectSource(MidiEndpoint source, int32_t slot) = 0;
  virtual void disconnectSource(MidiEndpoint source) = 0;
  // Sends the bytes at once, whole messages only.
  virtual MidiStatus send(MidiEndpoint destination, const uint8_t* bytes, size_t length) = 0;

  // True once after the machine's sources, destinations or connections
  // changed.
  virtual bool takeSetupChanged() = 0;
  // False once the backend behind the client has gone (a JACK server quit);
  // `lossText` then says so.
  virtual bool alive() const { return true; }
  virtual const char* lossText() const { return "the MIDI system stopped"; }
  // Messages of the slot's source that were lost before the read callback
  // (a full ring) since the last call. Any thread but the read thread.
  virtual uint32_t takeLostMessages(int32_t) { return 0; }
};

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  // "ALSA sequencer", "JACK" or "virtual".
  virtual const char* name() const = 0;
  // The platform calls that create the client and its input port, for the
  // texts of start failures.
  virtual const char* clientCall() const = 0;
  virtual const char* inputPortCall() const = 0;
  virtual const char* outputPortCall() const = 0;
  // Any thread, one call at a time.
  virtual std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) = 0;
  // Whether the preferred backend may have come up while another one serves
  // (a JACK server's socket appeared). Any thread; cheap, never waits on
  // another process.
  virtual bool anotherBackendReady() { return false; }
  // A client of the preferred backend only; null when it does not take one.
  // Any thread, one call at a time.
  virtual std::unique_ptr<MidiClient> createPreferredClient(const char*) { return nullptr; }
};

}  // namespace zel::platform
