/*
 * A delay line read through a scale that decays frame by frame and returns to 1 only on reset.
 */
#include "engine/effects/SpiralDelay.h"

#include <algorithm>
#include <cmath>

namespace zel {

void SpiralDelay::reset() {
  DelayLine::reset();
  scale_ = 1.0;
}

void SpiralDelay::process(float* buffer, int32_t frames) {
  if (!prepared() || buffer == nullptr || frames <= 0) return;
  glide_.retarget(delaySeconds() * sampleRate(), frames);
  // At 120 bpm and 48000 Hz the scale halves every 192000 frames, four seconds.
  const double decay = std::exp2(-0.5 / ((tempo() / 60.0) * sampleRate()));
  float peak = 0.0f;
  for (int32_t f = 0; f < frames; ++f) {
    scale_ = std::max(kSmallestScale, scale_ * decay);
    echo(buffer + 2 * f, read(glide_.next(), scale_), peak);
  }
  endBlock(peak, frames);
}

}  // namespace zel
