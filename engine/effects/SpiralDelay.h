#pragma once

// The spiral: a delay whose time shrinks from its full length toward a
// sixteenth of it, halving every tempo / 30 seconds, so its echoes crowd
// together as they fade. Writes only the wet signal. Audio thread after
// prepare (real-time safe).

#include "engine/effects/DelayLine.h"

namespace zel {

class SpiralDelay : public DelayLine {
 public:
  static constexpr double kTailDelayTimes = 1.25;
  static constexpr double kSmallestScale = 0.0625;

  void reset();
  void process(float* buffer, int32_t frames);
  bool hasTail() const { return ringsFor(kTailDelayTimes); }
  double scale() const { return scale_; }

 private:
  double scale_ = 1.0;
};

}  // namespace zel
