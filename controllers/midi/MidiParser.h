#pragma once

// The byte-stream state of one MIDI input port: running status, System
// Exclusive skipped, real-time bytes passed through anywhere. Used by the one
// thread that delivers the port's bytes; allocates nothing.

#include <cstddef>
#include <cstdint>

#include "controllers/midi/MidiMessage.h"

namespace zel {

class MidiParser {
 public:
  // Forgets the message being assembled; `dropped()` keeps counting.
  void reset();

  // Parses `length` bytes into at most `capacity` messages and returns their
  // count; messages beyond the capacity are counted in `dropped()`.
  size_t feed(const uint8_t* bytes, size_t length, MidiMessage* out, size_t capacity);

  uint64_t dropped() const { return dropped_; }

 private:
  struct Output {
    MidiMessage* messages;
    size_t capacity;
    size_t count;
  };

  void addMessage(Output& output, const MidiMessage& message);
  void takeStatus(uint8_t status, Output& output);
  void takeData(uint8_t data, Output& output);
  void continueRunningStatus();

  uint8_t runningStatus_ = 0;
  uint8_t pending_[2] = {0, 0};
  uint8_t pendingCount_ = 0;
  uint8_t expected_ = 0;
  uint8_t status_ = 0;
  bool inSysEx_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace zel
