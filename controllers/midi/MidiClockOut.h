#pragma once

// MIDI clock generator: 24 ticks per quarter note on the caller's clock, Start
// and Stop sent once per run, at most 8 bytes a call and no catch-up burst
// after a pause. One thread at a time.

#include <cstdint>

namespace zel {

struct MidiClockOut {
  double bpm = 0.0;
  uint8_t running = 0;  // 1 = the clock runs
  bool started = false;
  bool primed = false;
  double nextTick = 0.0;  // seconds on the caller's clock

  void reset();
  // Seconds between ticks, 0 without a positive tempo.
  double interval() const;
  // Writes the bytes due at `nowSeconds` and returns their count.
  int generate(uint8_t* out, int32_t capacity, double nowSeconds);
};

}  // namespace zel
