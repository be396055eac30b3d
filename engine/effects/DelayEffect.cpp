/*
 * Sets one glide target per block from the delay time, then reads and echoes frame by frame,
 * tracking the peak for endBlock.
 */
#include "engine/effects/DelayEffect.h"

namespace zel {

void DelayEffect::process(float* buffer, int32_t frames) {
  if (!prepared() || buffer == nullptr || frames <= 0) return;
  glide_.retarget(delayFrames(delaySeconds()), frames);
  float peak = 0.0f;
  for (int32_t f = 0; f < frames; ++f) echo(buffer + 2 * f, read(glide_.next()), peak);
  endBlock(peak, frames);
}

}  // namespace zel
