#pragma once

// The one in-memory form of a MIDI message, its status tables and its text
// form. Pure functions; any thread.

#include <cstddef>
#include <cstdint>

namespace zel {

enum MidiMessageType : uint8_t {
  MIDI_NONE = 0,
  MIDI_NOTE_OFF = 1,
  MIDI_NOTE_ON = 2,
  MIDI_POLY_PRESSURE = 3,
  MIDI_CONTROL_CHANGE = 4,
  MIDI_PROGRAM_CHANGE = 5,
  MIDI_CHANNEL_PRESSURE = 6,
  MIDI_PITCH_BEND = 7,
  MIDI_REAL_TIME = 8,
  MIDI_SYSTEM = 9,
};

struct MidiMessage {
  uint8_t type = MIDI_NONE;
  uint8_t status = 0;
  uint8_t channel = 0;  // 0 = channel 1
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  bool operator==(const MidiMessage&) const = default;
};

// Type of a status byte; 0 for data bytes.
uint8_t midiMessageType(uint8_t status);

// Data bytes that follow a status: 0, 1 or 2.
uint8_t midiDataLength(uint8_t status);

// Short constant name of a status byte, "?" for bytes without one.
const char* midiStatusName(uint8_t status);

// Writes the message's bytes (room for 3) and returns their count, 0 for a
// missing buffer or a message of type none.
int encodeMidiMessage(const MidiMessage& message, uint8_t* out);

// One line of text, always zero-terminated within `size` bytes.
void describeMidiMessage(const MidiMessage& message, char* text, size_t size);

}  // namespace zel
