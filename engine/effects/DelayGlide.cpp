#include "engine/effects/DelayGlide.h"

#include <algorithm>
#include <cmath>

namespace zel {

void DelayGlide::prepare(double sampleRate) {
  fadeFrames_ = std::max(1, static_cast<int32_t>(kFadeSeconds * sampleRate));
  fadeLeft_ = 0;
  started_ = false;
}

// A fade still running carries on at its length; the target, computed
// afresh for every block, is taken up by the next one.
void DelayGlide::retarget(double target, int32_t frames) {
  step_ = 0.0;
  if (!started_) {
    delay_ = target;
    started_ = true;
    return;
  }
  if (fadeLeft_ > 0 || frames <= 0) return;
  const double change = target - delay_;
  if (std::fabs(change) <= kMostGlidePerFrame * frames) {
    step_ = change / frames;
    return;
  }
  from_ = delay_;
  delay_ = target;
  fadeLeft_ = fadeFrames_;
}

DelayGlide::Taps DelayGlide::next() {
  if (fadeLeft_ > 0) {
    --fadeLeft_;
    const auto weight =
        static_cast<float>(fadeFrames_ - fadeLeft_) / static_cast<float>(fadeFrames_);
    return {from_, delay_, weight};
  }
  delay_ += step_;
  return {delay_, delay_, 1.0f};
}

}  // namespace zel
