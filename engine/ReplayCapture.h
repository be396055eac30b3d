#pragma once

// Records every command the engine applies, stamped with the audio frame at
// which it took effect counted from the start of the capture, so a set can be
// replayed exactly. The audio thread writes, the main thread drains.

#include <atomic>
#include <cstdint>

#include "engine/Command.h"
#include "engine/SpscQueue.h"

namespace zel {

struct ReplayEntry {
  static constexpr int kPathBytes = 384;  // at most 383 bytes of path and a terminating zero

  int64_t frame = 0;  // master frame of the slice minus the capture's start frame
  uint32_t generation = 0;
  uint16_t type = NONE;
  int16_t deck = -1;
  double value = 0.0;
  int32_t trackId = 0;      // LOAD only
  char path[kPathBytes]{};  // LOAD only
};

// One MIDI message captured for a recording, stamped like the commands.
struct ReplayMidiEvent {
  int64_t frame = 0;  // frames since the capture's start
  uint32_t generation = 0;
  int16_t port = 0;
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

class ReplayCapture {
 public:
  static constexpr int kRingCapacity = 8192;

  // Main thread. Starts a new capture and returns its generation (never 0); the
  // audio thread picks it up at the next slice boundary.
  uint32_t start();
  // Main thread (and the engine's full stop).
  void stop();
  bool capturing() const { return capturing_.load(); }
  // Audio thread: the current slice is being captured.
  bool active() const { return active_; }

  // Audio thread, at the start of every slice.
  void beginBlock(int64_t masterFrame);
  // Any thread: the capture's time base for a master frame (0 before its start).
  int64_t framesSinceStart(int64_t masterFrame) const;
  // Audio thread, for every applied command; drops the entry when the ring is
  // full. Real-time safe: no allocation, lock or blocking call.
  void record(int64_t masterFrame, const Command& command);

  // Main thread. Copies up to `count` entries out in order; returns how many.
  int drain(ReplayEntry* destination, int count);
  // Any thread: entries lost to a full ring since the engine was made.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  SpscQueue<ReplayEntry, kRingCapacity> ring_;
  std::atomic<bool> capturing_{false};
  std::atomic<uint32_t> generation_{0};
  std::atomic<int64_t> startFrame_{0};
  std::atomic<uint64_t> dropped_{0};
  bool active_ = false;            // audio thread
  uint32_t activeGeneration_ = 0;  // audio thread
};

}  // namespace zel
