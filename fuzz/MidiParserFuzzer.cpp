// Any bytes with any capacity through the MIDI parser: never more messages
// than the capacity, every message well formed, every message encodes and
// describes without overrunning.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controllers/midi/MidiParser.h"

namespace {

void check(const zel::MidiMessage& m) {
  const bool typeMatches = m.type == zel::midiMessageType(m.status);
  const bool dataBytes = m.data1 < 0x80 && m.data2 < 0x80;
  const bool channelMatches =
      m.type == zel::MIDI_REAL_TIME || m.type == zel::MIDI_SYSTEM || m.channel == (m.status & 0x0F);
  if (m.type == zel::MIDI_NONE || !typeMatches || !dataBytes || !channelMatches) std::abort();
  uint8_t bytes[3];
  if (zel::encodeMidiMessage(m, bytes) < 1) std::abort();
  char text[24];
  zel::describeMidiMessage(m, text, sizeof text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t capacity = data[0] % 17;
  zel::MidiMessage out[17];
  zel::MidiParser parser;
  uint64_t emitted = 0;
  for (size_t offset = 1; offset < size; offset += 23) {
    const size_t length = size - offset < 23 ? size - offset : 23;
    const size_t count = parser.feed(data + offset, length, out, capacity);
    if (count > capacity) std::abort();
    for (size_t i = 0; i < count; ++i) check(out[i]);
    emitted += count;
  }
  if (emitted + parser.dropped() > size) std::abort();
  return 0;
}
