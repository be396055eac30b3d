/*
 * Runs two loops through one delay line: the left samples come back after half the delay, the
 * right ones after all of it, and the outputs are swapped.
 */
#include "engine/effects/PingPongDelay.h"

#include <algorithm>
#include <cmath>

namespace zel {

void PingPongDelay::process(float* buffer, int32_t frames) {
  if (!prepared() || buffer == nullptr || frames <= 0) return;
  const double seconds = delaySeconds();
  glide_.retarget(delayFrames(seconds), frames);
  halfGlide_.retarget(delayFrames(0.5 * seconds), frames);
  float peak = 0.0f;
  for (int32_t f = 0; f < frames; ++f) {
    float* x = buffer + 2 * f;
    const float a = read(glide_.next()).right;
    const float b = read(halfGlide_.next()).left;
    write(x[0] + feedback_ * b, x[1] + feedback_ * a);
    // Takes in the dry samples as well as the echoes, so it must run before x is overwritten
    // below.
    peak = std::max({peak, std::fabs(x[0]), std::fabs(x[1]), std::fabs(a), std::fabs(b)});
    x[0] = a;
    x[1] = b;
  }
  endBlock(peak, frames);
}

void PingPongDelay::prepare(double sampleRate) {
  DelayLine::prepare(sampleRate);
  halfGlide_.prepare(sampleRate);
}

void PingPongDelay::reset() {
  DelayLine::reset();
  halfGlide_.restart();
}

}  // namespace zel
