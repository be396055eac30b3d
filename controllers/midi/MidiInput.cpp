/*
 * Moves MIDI bytes from the read thread to the sink and the log. `feed` cuts them into chunks for
 * the port's parser, and `deliver` calls the sink before queuing, so a full log loses the log
 * entry but not the message. The counters are relaxed atomics, while the open flag and the name
 * are published with release stores. A port outside the range is ignored, or reads as closed, zero
 * or an empty name.
 */
#include "controllers/midi/MidiInput.h"

#include <algorithm>

namespace zel {

bool MidiInput::open(int32_t port, const char* name) {
  if (!valid(port)) return false;
  Port& p = ports_[port];
  p.parser.reset();
  p.messages.store(0, std::memory_order_relaxed);
  p.dropped.store(0, std::memory_order_relaxed);
  p.lost.store(0, std::memory_order_relaxed);
  storeName(p, name);
  // Stored last and with release, so a thread that sees the port open also sees the reset parser
  // and the new name.
  p.open.store(true, std::memory_order_release);
  return true;
}

void MidiInput::storeName(Port& port, const char* name) {
  const uint32_t sequence = port.nameSequence.load(std::memory_order_relaxed);
  // An odd counter marks a name being written: 0 becomes 1 here and 2 at the end. Plain load and
  // store suffice because one thread does the writing.
  port.nameSequence.store(sequence + 1, std::memory_order_relaxed);
  // Release on every character (not a fence, which ThreadSanitizer cannot
  // follow): a reader that sees one also sees the counter odd.
  size_t i = 0;
  // Stops at 63 characters to leave room for the zero; a null name becomes an empty one.
  for (; name != nullptr && i + 1 < port.name.size() && name[i] != 0; ++i) {
    port.name[i].store(name[i], std::memory_order_release);
  }
  // Clears the whole tail, so nothing of a longer earlier name remains.
  for (; i < port.name.size(); ++i) port.name[i].store(0, std::memory_order_release);
  port.nameSequence.store(sequence + 2, std::memory_order_release);
}

MidiPortName MidiInput::portName(int32_t port) const {
  MidiPortName result;
  if (!valid(port)) return result;
  const Port& p = ports_[port];
  for (;;) {
    const uint32_t before = p.nameSequence.load(std::memory_order_acquire);
    for (size_t i = 0; i < p.name.size(); ++i) {
      result.text[i] = p.name[i].load(std::memory_order_acquire);
    }
    // Accepts the copy only if the counter was even and has not moved. The acquire loads above
    // keep this load from being done before them.
    if ((before & 1) == 0 && p.nameSequence.load(std::memory_order_relaxed) == before) break;
  }
  result.text.back() = 0;
  return result;
}

void MidiInput::close(int32_t port) {
  if (valid(port)) ports_[port].open.store(false, std::memory_order_release);
}

void MidiInput::closeAll() {
  for (int32_t port = 0; port < kPorts; ++port) close(port);
}

void MidiInput::feed(int32_t port, const uint8_t* bytes, size_t length, int32_t millis) {
  if (!valid(port) || bytes == nullptr || length == 0) return;
  Port& p = ports_[port];
  if (!p.open.load(std::memory_order_acquire)) return;
  // One message per byte at most, so a chunk never overflows the parser.
  std::array<MidiMessage, kChunkBytes> messages;
  // A feed of 150 bytes is parsed as 64, 64 and 22.
  for (size_t offset = 0; offset < length; offset += kChunkBytes) {
    const size_t chunk = std::min(kChunkBytes, length - offset);
    const size_t count = p.parser.feed(bytes + offset, chunk, messages.data(), messages.size());
    deliver(port, messages.data(), count, millis);
  }
}

void MidiInput::deliver(int32_t port, const MidiMessage* messages, size_t count, int32_t millis) {
  Port& p = ports_[port];
  for (size_t i = 0; i < count; ++i) {
    if (sink_) sink_(port, messages[i]);
    p.messages.fetch_add(1, std::memory_order_relaxed);
    if (!p.queue.push(MidiLogEntry{messages[i], port, millis})) {
      p.dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

size_t MidiInput::drainLog(MidiLogEntry* out, size_t limit) {
  if (out == nullptr || limit == 0) return 0;
  size_t taken = 0;
  bool tookSome = true;
  // Taking one entry per port per pass keeps a busy port from starving the others: three entries
  // on port 0 and one on port 1 come out as 0, 1, 0, 0. A pass that finds nothing ends the loop.
  while (tookSome && taken < limit) {
    tookSome = false;
    for (Port& p : ports_) {
      if (taken == limit) break;
      if (p.queue.pop(out[taken])) {
        ++taken;
        tookSome = true;
      }
    }
  }
  return taken;
}

bool MidiInput::isOpen(int32_t port) const {
  return valid(port) && ports_[port].open.load(std::memory_order_acquire);
}

uint32_t MidiInput::messageCount(int32_t port) const {
  return valid(port) ? ports_[port].messages.load(std::memory_order_relaxed) : 0;
}

uint32_t MidiInput::droppedCount(int32_t port) const {
  return valid(port) ? ports_[port].dropped.load(std::memory_order_relaxed) : 0;
}

uint32_t MidiInput::lostCount(int32_t port) const {
  return valid(port) ? ports_[port].lost.load(std::memory_order_relaxed) : 0;
}

void MidiInput::addLost(int32_t port, uint32_t count) {
  if (valid(port)) ports_[port].lost.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace zel
