#pragma once

// The plain beat-synced delay behind Echo, Delay and Low-cut echo: each frame
// comes back one delay time later, fed back into the ring at the feedback.
// Writes only the wet signal. Audio thread after prepare (real-time safe).

#include "engine/effects/DelayLine.h"

namespace zel {

class DelayEffect : public DelayLine {
 public:
  static constexpr double kTailDelayTimes = 1.25;

  // Interleaved stereo in place: the input goes in, the echoes come out.
  void process(float* buffer, int32_t frames);
  bool hasTail() const { return ringsFor(kTailDelayTimes); }
};

}  // namespace zel
