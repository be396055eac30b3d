#pragma once

// The ping-pong delay: each side feeds the other, the left one after half the
// delay time and the right one after the whole, so echoes bounce across the
// stereo field. Writes only the wet signal. Audio thread after prepare
// (real-time safe).

#include "engine/effects/DelayLine.h"

namespace zel {

class PingPongDelay : public DelayLine {
 public:
  static constexpr double kTailDelayTimes = 2.5;

  void prepare(double sampleRate);
  void reset();
  void process(float* buffer, int32_t frames);
  bool hasTail() const { return ringsFor(kTailDelayTimes); }

 private:
  DelayGlide halfGlide_;  // the left side's half-length tap
};

}  // namespace zel
