#include "engine/deck/StemMix.h"

#include <algorithm>
#include <cmath>

namespace zel {

void StemMix::prepare(double sampleRate) {
  const double c = onePoleCoefficient(kGainSeconds, sampleRate);
  for (Smoother& gain : gains_) {
    gain.coefficient = c;
    gain.jumpTo(gain.target);
  }
  mix_.coefficient = c;
  mix_.jumpTo(mix_.target);
}

void StemMix::setStemGain(int32_t stem, double gain) {
  if (stem < 0 || stem >= kStemCount || std::isnan(gain)) return;
  gains_[stem].target = static_cast<float>(std::clamp(gain, 0.0, double{kMaxStemGain}));
}

void StemMix::setEnabled(bool on) {
  enabled_ = on;
  mix_.target = on ? 1.0f : 0.0f;
}

// A stem at gain g with the mix at m plays at (g - 1) m + 1: the stems' own
// gains with the mix in, all of them at 1 (the plain track) with it out.
int32_t StemMix::read(const SampleSource& source, int64_t start, float* out, int32_t frames,
                      int32_t outputFrames) {
  if (outputFrames < 1) return source.read(start, out, frames);
  if (source.stemCount() != kStemCount) {
    mix_.jumpTo(enabled_ ? 1.0f : 0.0f);
    return source.read(start, out, frames);
  }
  if (!enabled_ && mix_.current == 0.0) return source.read(start, out, frames);
  const float mixFrom = mix_.value();
  const float mixTo = mix_.advance(outputFrames);
  float from[kStemCount];
  float to[kStemCount];
  for (int32_t i = 0; i < kStemCount; ++i) {
    const float g0 = gains_[i].value();
    const float g1 = gains_[i].advance(outputFrames);
    from[i] = (g0 - 1.0f) * mixFrom + 1.0f;
    to[i] = (g1 - 1.0f) * mixTo + 1.0f;
  }
  return source.readStems(start, out, frames, from, to);
}

}  // namespace zel
