/*
 * Cuts a raw MIDI byte stream into messages, one byte at a time. A status byte opens a message,
 * data bytes fill it, and it is emitted once the expected count is reached. The state outlives a
 * call, so a message may be split across two feeds.
 */
#include "controllers/midi/MidiParser.h"

namespace zel {

void MidiParser::reset() {
  runningStatus_ = 0;
  pendingCount_ = 0;
  expected_ = 0;
  status_ = 0;
  inSysEx_ = false;
}

size_t MidiParser::feed(const uint8_t* bytes, size_t length, MidiMessage* out, size_t capacity) {
  if (bytes == nullptr || out == nullptr || length == 0 || capacity == 0) return 0;
  Output output{out, capacity, 0};
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    // Real-time bytes leave the parsing state alone, so a clock byte between a note's two data
    // bytes does not disturb the note.
    if (b >= 0xF8) {
      addMessage(output, MidiMessage{MIDI_REAL_TIME, b, 0, 0, 0});
    } else if (b == 0xF0) {
      runningStatus_ = 0;
      status_ = 0;
      pendingCount_ = 0;
      inSysEx_ = true;
    } else if (b == 0xF7) {
      status_ = 0;
      pendingCount_ = 0;
      inSysEx_ = false;
    } else if (b >= 0x80) {
      takeStatus(b, output);
    } else {
      takeData(b, output);
    }
  }
  return output.count;
}

void MidiParser::addMessage(Output& output, const MidiMessage& message) {
  if (output.count < output.capacity) {
    output.messages[output.count++] = message;
  } else {
    ++dropped_;
  }
}

void MidiParser::takeStatus(uint8_t status, Output& output) {
  inSysEx_ = false;
  status_ = status;
  pendingCount_ = 0;
  if (status < 0xF0) {
    expected_ = midiDataLength(status);
    runningStatus_ = status;
    return;
  }
  // System common: never a running status.
  runningStatus_ = 0;
  expected_ = midiDataLength(status);
  if (expected_ == 0) {
    addMessage(output, MidiMessage{MIDI_SYSTEM, status, 0, 0, 0});
    status_ = 0;
  }
}

void MidiParser::takeData(uint8_t data, Output& output) {
  if (inSysEx_) return;
  if (status_ == 0) {
    // Data bytes with neither an open message nor a running status to belong to are dropped.
    if (runningStatus_ == 0) return;
    continueRunningStatus();
  }
  if (pendingCount_ < 2) pending_[pendingCount_] = data;
  ++pendingCount_;
  if (pendingCount_ < expected_) return;
  addMessage(output, MidiMessage{midiMessageType(status_), status_, static_cast<uint8_t>(status_ & 0x0F),
                           pending_[0], expected_ == 2 ? pending_[1] : uint8_t{0}});
  // Arms the next message without a new status byte: 90 3C 40 3E 40 yields two note ons. After a
  // system common message the running status is 0, so this closes the message instead.
  continueRunningStatus();
}

void MidiParser::continueRunningStatus() {
  status_ = runningStatus_;
  expected_ = midiDataLength(runningStatus_);
  pendingCount_ = 0;
}

}  // namespace zel
