#pragma once

// The eight MIDI input ports that the source's slots feed. Each port parses
// its bytes, hands every message to the sink and logs it into a ring that the
// MIDI monitor drains. `feed` runs on the MIDI read thread and allocates
// nothing; the log has that thread as its one producer and the draining
// thread as its one consumer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "controllers/midi/MidiMessage.h"
#include "controllers/midi/MidiParser.h"
#include "engine/SpscQueue.h"

namespace zel {

struct MidiLogEntry {
  MidiMessage message;
  int32_t port = 0;
  int32_t millis = 0;
};

// A port's display name, zero-terminated, at most 63 bytes used.
struct MidiPortName {
  std::array<char, 64> text{};
  const char* c_str() const { return text.data(); }
};

class MidiInput {
 public:
  static constexpr int32_t kPorts = 8;
  static constexpr size_t kChunkBytes = 64;
  using Sink = std::function<void(int32_t port, const MidiMessage& message)>;

  // Owner, before input starts.
  void setSink(Sink sink) { sink_ = std::move(sink); }

  // Owner's thread (rescans). Resets the port's parser and counters and sets
  // its name; false for a port outside 0-7. The log is kept.
  bool open(int32_t port, const char* name);
  void close(int32_t port);
  void closeAll();

  // MIDI read thread.
  void feed(int32_t port, const uint8_t* bytes, size_t length, int32_t millis);

  // The log's consumer thread: one entry per port per pass, ports 0-7 in order.
  size_t drainLog(MidiLogEntry* out, size_t limit);

  // Any thread.
  bool isOpen(int32_t port) const;
  MidiPortName portName(int32_t port) const;
  // Messages handed to the sink since the port opened, logged or not.
  uint32_t messageCount(int32_t port) const;
  // Of those, the ones the monitor's log had no room for.
  uint32_t droppedCount(int32_t port) const;
  // Messages the source sent that never reached the port (the platform's
  // ring was full), since the port opened.
  uint32_t lostCount(int32_t port) const;
  // Owner's thread: counts messages the platform lost for the port.
  void addLost(int32_t port, uint32_t count);

 private:
  struct Port {
    MidiParser parser;
    SpscQueue<MidiLogEntry, 256> queue;
    std::atomic<bool> open{false};
    std::atomic<uint32_t> messages{0};
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> lost{0};
    // Written by `open`, read from any thread: a sequence counter around
    // atomic characters gives readers a whole name, never a torn one.
    std::atomic<uint32_t> nameSequence{0};
    std::array<std::atomic<char>, 64> name{};
  };

  static bool valid(int32_t port) { return port >= 0 && port < kPorts; }
  void storeName(Port& port, const char* name);
  void deliver(int32_t port, const MidiMessage* messages, size_t count, int32_t millis);

  Sink sink_;
  std::array<Port, kPorts> ports_;
};

}  // namespace zel
