/*
 * Sums interleaved stereo sources into a master and a cue buffer, then sends the master through a
 * smoothed gain and a peak limiter. prepareBus must run first, as it sizes the buffers and sets
 * the ramps; after that each slice goes through clearBus, accumulate for its sources, and
 * renderMaster. Frame counts are cut to the prepared slice size. The cue mix leaves as it was
 * summed, without gain or limiting.
 */
#include "engine/mix/MixingBus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {

void MixingBus::prepareBus(int32_t maxSlice, double sampleRate) {
  maxSlice_ = std::max(maxSlice, 0);
  master_.assign(2 * static_cast<size_t>(maxSlice_), 0.0f);
  cue_.assign(2 * static_cast<size_t>(maxSlice_), 0.0f);
  gain_.coefficient = onePoleCoefficient(kGainRampSeconds, sampleRate);
  attackCoefficient_ = onePoleCoefficient(kAttackSeconds, sampleRate);
  releaseCoefficient_ = onePoleCoefficient(kReleaseSeconds, sampleRate);
  gain_.jumpTo(1.0f);
  limiterGain_ = 1.0;
  peak_ = 0.0f;
}

int32_t MixingBus::frameLimit(int32_t frames) const {
  return std::clamp(frames, 0, maxSlice_);
}

void MixingBus::clearBus(int32_t frames) {
  const size_t samples = 2 * static_cast<size_t>(frameLimit(frames));
  if (samples == 0) return;
  std::memset(master_.data(), 0, samples * sizeof(float));
  std::memset(cue_.data(), 0, samples * sizeof(float));
}

void MixingBus::accumulate(const float* source, int32_t frames, float masterGain, float cueGain) {
  const int32_t samples = 2 * frameLimit(frames);
  if (masterGain != 0.0f) {
    for (int32_t i = 0; i < samples; ++i) master_[i] += source[i] * masterGain;
  }
  if (cueGain != 0.0f) {
    for (int32_t i = 0; i < samples; ++i) cue_[i] += source[i] * cueGain;
  }
}

void MixingBus::setTargetGain(double gain) {
  toGainWithin(gain, kMaxGain, gain_.target);
}

// Moves the limiter gain towards what keeps `level` under the ceiling: fast
// down (attack), slow back up (release).
float MixingBus::limit(float level) {
  // A level of twice the ceiling wants a gain of 0.5. From 1.0 with a coefficient of 0.9, one step
  // gives (1.0 - 0.5) * 0.9 + 0.5 = 0.95.
  const double wanted = level > kLimiterCeiling ? double{kLimiterCeiling / level} : 1.0;
  const double c = limiterGain_ > wanted ? attackCoefficient_ : releaseCoefficient_;
  limiterGain_ = (limiterGain_ - wanted) * c + wanted;
  return static_cast<float>(limiterGain_);
}

void MixingBus::renderMaster(float* out, float* cueOut, int32_t frames) {
  const int32_t n = frameLimit(frames);
  peak_ = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float g = gain_.step();
    const float left = master_[2 * i] * g;
    const float right = master_[2 * i + 1] * g;
    const float level = std::max(std::fabs(left), std::fabs(right));
    // Measured after the gain but before the limiter, so the peak can exceed 1.
    peak_ = std::max(peak_, level);
    const float reduction = limit(level);
    // One reduction for both channels keeps the stereo balance. The clamp catches peaks that pass
    // while the attack is still closing.
    out[2 * i] = std::clamp(left * reduction, -1.0f, 1.0f);
    out[2 * i + 1] = std::clamp(right * reduction, -1.0f, 1.0f);
  }
  if (cueOut != nullptr && n > 0) std::memcpy(cueOut, cue_.data(), 2 * n * sizeof(float));
}

}  // namespace zel
