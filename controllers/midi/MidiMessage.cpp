/*
 * Classifies MIDI status bytes, gives their data length and name, and turns a message into bytes
 * or a line of text. The parser sizes incoming messages with the same length function the encoder
 * uses, so both directions agree on how many bytes a message has. The functions work on their
 * arguments and constant tables alone and keep no state between calls.
 */
#include "controllers/midi/MidiMessage.h"

#include <cstdio>

namespace zel {

uint8_t midiMessageType(uint8_t status) {
  if (status > 0xF7) return MIDI_REAL_TIME;
  if (status >= 0xF0) return MIDI_SYSTEM;
  if (status < 0x80) return MIDI_NONE;
  // High nibbles 8 to 14 land on types 1 to 7, so the enum must keep this order: 0x90 gives 9 - 7
  // = 2, note on.
  return static_cast<uint8_t>((status >> 4) - 7);
}

uint8_t midiDataLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) return 2;
  if (status < 0xE0) return 1;
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  // Real-time bytes, the tune request and both sysex bytes end here; a sysex body has no fixed
  // length to report.
  return 0;
}

const char* midiStatusName(uint8_t status) {
  static constexpr const char* kChannelNames[] = {"note off", "note on",  "aftertouch", "cc",
                                                  "program",  "pressure", "pitch bend"};
  static constexpr const char* kSystemNames[] = {
      "sysex", "mtc", "song pos", "song sel", "?",    "?", "tune",    "sysex end",
      "clock", "?",   "start",    "continue", "stop", "?", "sensing", "reset"};
  if (status < 0x80) return "?";
  if (status < 0xF0) return kChannelNames[(status >> 4) - 8];
  return kSystemNames[status - 0xF0];
}

int encodeMidiMessage(const MidiMessage& message, uint8_t* out) {
  if (out == nullptr || message.type == MIDI_NONE) return 0;
  out[0] = message.status;
  const int length = midiDataLength(message.status);
  if (length >= 1) out[1] = message.data1;
  if (length == 2) out[2] = message.data2;
  return 1 + length;
}

void describeMidiMessage(const MidiMessage& m, char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  text[0] = 0;
  const int channel = m.channel + 1;
  const char* name = midiStatusName(m.status);
  switch (m.type) {
    case MIDI_NONE:
      std::snprintf(text, size, "(none)");
      break;
    case MIDI_NOTE_OFF:
    case MIDI_NOTE_ON:
      // A note on with velocity 0 means note off, so it is labelled that way although its status
      // byte says note on.
      std::snprintf(text, size, "ch%-3d %-10s note %3d  vel %3d", channel,
                    (m.type == MIDI_NOTE_ON && m.data2 != 0) ? "note on" : "note off", m.data1,
                    m.data2);
      break;
    case MIDI_POLY_PRESSURE:
      std::snprintf(text, size, "ch%-3d %-10s note %3d  val %3d", channel, name, m.data1, m.data2);
      break;
    case MIDI_CONTROL_CHANGE:
      std::snprintf(text, size, "ch%-3d %-10s num  %3d  val %3d", channel, name, m.data1, m.data2);
      break;
    case MIDI_PROGRAM_CHANGE:
    case MIDI_CHANNEL_PRESSURE:
      std::snprintf(text, size, "ch%-3d %-10s val  %3d", channel, name, m.data1);
      break;
    case MIDI_PITCH_BEND:
      // Joins two 7-bit halves, low half in data1, and centres them: data1 0 with data2 64 makes
      // 8192 and prints as +0.
      std::snprintf(text, size, "ch%-3d %-10s %+6d", channel, name,
                    ((m.data2 << 7) | m.data1) - 8192);
      break;
    case MIDI_REAL_TIME:
      std::snprintf(text, size, "--    %-10s", name);
      break;
    case MIDI_SYSTEM:
      std::snprintf(text, size, "--    %-10s %3d  %3d", name, m.data1, m.data2);
      break;
    default:
      break;
  }
  text[size - 1] = 0;
}

}  // namespace zel
