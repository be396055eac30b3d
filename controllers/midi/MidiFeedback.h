#pragma once

// LED feedback for Pioneer DDJ controllers: from the engine snapshot, the
// three-byte MIDI messages that set every LED, sending only those that differ
// from what this port was last sent. One cache per input port; main thread
// only; a build allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/EngineSnapshot.h"

namespace zel {

class MidiFeedback {
 public:
  static constexpr uint8_t kUnknown = 0xFF;
  static constexpr size_t kMessageBytes = 3;

  struct Flx4Sent {
    std::array<uint8_t, 2> play, cue, slipRev, sync, loopIn, loopOut, chCue, meter;
    std::array<std::array<uint8_t, 8>, 2> pad;
  };
  struct DdjSent {
    std::array<std::array<uint8_t, 14>, 4> lamp;
    std::array<std::array<uint8_t, 8>, 4> pad;
  };
  struct PioneerSent {
    std::array<std::array<uint8_t, 16>, 4> lamp;
    std::array<std::array<uint8_t, 8>, 4> pad;
    std::array<uint8_t, 8> global;
  };

  MidiFeedback() { reset(); }

  // Every LED unknown, so the next build sends them all.
  void reset();

  static bool supports(const char* deviceName);

  // Writes at most `capacity` messages (3 bytes each) and returns their count;
  // LEDs that did not fit go out on a later call.
  static size_t build(MidiFeedback& cache, const char* deviceName, const EngineSnapshot& snapshot,
                      uint8_t* out, size_t capacity);

  const Flx4Sent& flx4Sent() const { return sent_; }
  const DdjSent& ddj1000Sent() const { return ddj1000Sent_; }
  const DdjSent& ddj1000SrtSent() const { return ddj1000SrtSent_; }
  const PioneerSent& pioneerSent(size_t model) const { return pioneerSent_[model]; }

 private:
  Flx4Sent sent_;
  DdjSent ddj1000Sent_;
  DdjSent ddj1000SrtSent_;
  std::array<PioneerSent, 5> pioneerSent_;  // DDJ-800, DDJ-SR2, DDJ-RR, DDJ-RB, DDJ-SX3
};

}  // namespace zel
