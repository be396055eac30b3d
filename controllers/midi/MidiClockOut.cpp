/*
 * Emits the clock bytes due at each call, keeping the time of the next tick between calls, so it
 * has to be called regularly with a clock that moves forward.
 */
#include "controllers/midi/MidiClockOut.h"

namespace zel {

namespace {
constexpr int kMaxBytesPerCall = 8;
constexpr double kTickSlackSeconds = 1e-9;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kClock = 0xF8;
constexpr uint8_t kStop = 0xFC;
}  // namespace

void MidiClockOut::reset() {
  *this = MidiClockOut{};
}

double MidiClockOut::interval() const {
  return bpm > 0.0 ? 60.0 / (24.0 * bpm) : 0.0;
}

int MidiClockOut::generate(uint8_t* out, int32_t capacity, double nowSeconds) {
  if (out == nullptr || capacity <= 0) return 0;
  if (running == 1 && bpm > 0.0) {
    int written = 0;
    if (!started) {
      out[written++] = kStart;
      started = true;
      primed = true;
      nextTick = nowSeconds;
    } else if (!primed) {
      nextTick = nowSeconds;
      primed = true;
    }
    const double step = interval();
    while (written < capacity && written < kMaxBytesPerCall &&
           nextTick <= nowSeconds + kTickSlackSeconds) {
      out[written++] = kClock;
      nextTick += step;
    }
    // Ticks more than one interval overdue are dropped. At 120 bpm the interval is about 20.8 ms.
    if (nextTick < nowSeconds - step) nextTick = nowSeconds + step;
    return written;
  }
  // Reached when the tempo falls to 0 as well, so a later tempo sends Start again.
  if (started) {
    out[0] = kStop;
    started = false;
    primed = false;
    return 1;
  }
  primed = false;
  return 0;
}

}  // namespace zel
