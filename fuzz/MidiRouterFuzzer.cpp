// A mapping text and a stream of timed messages through the MIDI rig: never
// more commands than the capacity, every deck within -1..15. Records are six
// bytes: port, status, data1, data2 and a little-endian time step; a few
// undefined system statuses arm learn, move the focus or flip the switches.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "controllers/midi/MidiMapping.h"
#include "controllers/midi/MidiRig.h"

namespace {

// The input's first byte sets the command capacity, the second the engine snapshot, then comes the
// mapping text up to a zero byte, and the rest is records. A new rig is built for each input.
// control first takes the records that change the rig itself; the others become messages for
// route, whose commands and browse event get their decks checked.
constexpr size_t kRecordBytes = 6;

void checkDeck(int32_t deck) {
  if (deck < -1 || deck > 15) std::abort();
}

// Every deck gets the same values, and the snapshot stays fixed for the whole input. Flags 0x91
// give state 1, a length of 48000 frames, a playhead at 0, no looping or sync, master -1 and a
// beat jump of 64.
zel::EngineSnapshot snapshotOf(uint8_t flags) {
  zel::EngineSnapshot snapshot;
  for (zel::DeckSnapshot& deck : snapshot.decks) {
    deck.state = flags & 3;
    deck.looping = (flags & 4) != 0;
    deck.syncEnabled = (flags & 8) != 0;
    deck.lengthFrames = (flags & 16) != 0 ? 48000 : 0;
    deck.playhead = (flags & 32) != 0 ? 100.0 : 0.0;
  }
  snapshot.syncMaster = (flags & 64) != 0 ? 1 : -1;
  snapshot.beatJumpBeats = (flags & 128) != 0 ? 64 : 12;
  return snapshot;
}

// Returns true when the record is used up here and must not be routed. It acts on the router of
// port 0's device, whatever port the record names.
bool control(zel::MidiRig& rig, const uint8_t* record, bool& visible) {
  zel::MidiRouter& router = rig.router(rig.portDevice(0));
  switch (record[1]) {
    case 0xF4: {
      zel::MidiBinding learnTemplate;
      learnTemplate.action = record[2] % zel::kMidiActionCount;
      learnTemplate.modifier = record[3];
      router.beginLearn(learnTemplate);
      return true;
    }
    case 0xF5:
      // Bytes from 0x80 up turn negative, so the focus is tried with values far outside the decks.
      router.setFocus(static_cast<int8_t>(record[2]));
      return true;
    case 0xF9:
      visible = !visible;
      rig.setLibraryVisible(visible);
      return true;
    case 0xFD:
      rig.setMixerControl((record[2] & 1) != 0);
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // At most 4, the size of the commands array; with 0 the router may report no command at all.
  const uint8_t capacity = data[0] % 5;
  const zel::EngineSnapshot snapshot = snapshotOf(data[1]);
  const auto* text = reinterpret_cast<const char*>(data + 2);
  // Without a zero byte the text takes the whole rest, the record loop starts past the end and no
  // record runs.
  const void* end = std::memchr(text, 0, size - 2);
  const size_t textSize = end != nullptr ? static_cast<const char*>(end) - text : size - 2;
  zel::MidiMapping mapping;
  zel::MidiMapping::read(std::string_view(text, textSize), mapping);

  zel::MidiRig rig;
  rig.setPortDevice(0, "Device");
  rig.router("Device").replaceMapping(mapping);
  zel::Command commands[4];
  zel::MidiBrowseEvent event;
  uint32_t now = 0;
  bool visible = false;
  for (size_t at = 2 + textSize + 1; at + kRecordBytes <= size; at += kRecordBytes) {
    const uint8_t* record = data + at;
    // Control records advance the clock too. Bytes 0x10, 0x01 add 272, and the unsigned sum may
    // wrap.
    now += record[4] | (record[5] << 8);
    if (control(rig, record, visible)) continue;
    zel::MidiMessage message;
    message.status = record[1];
    message.type = zel::midiMessageType(record[1]);
    message.channel = record[1] < 0xF0 ? record[1] & 0x0F : 0;
    // The data bytes are not masked, so values above 0x7F also reach the router.
    message.data1 = record[2];
    message.data2 = record[3];
    // Gives -1..7, while only port 0 has been given a device.
    const int port = static_cast<int>(record[0] % 9) - 1;
    const int count = rig.route(port, message, snapshot, commands, capacity, &event, now);
    if (count < 0 || count > capacity) std::abort();
    for (int i = 0; i < count; ++i) checkDeck(commands[i].deck);
    if (event.action != 0) checkDeck(event.deck);
  }
  return 0;
}
