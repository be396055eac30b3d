/*
 * Replaces the input in place: process takes one sine value per frame, turns it into the
 * coefficient both sides share, and runs each side through its own chain of stages. Stage
 * memories, last outputs and phase carry over between blocks.
 */
#include "engine/effects/Phaser.h"

#include <algorithm>
#include <cmath>

#include "engine/effects/SweepLfo.h"

namespace zel {

namespace {

constexpr float kLowestCoefficient = 0.15f;
constexpr float kCoefficientSpan = 0.75f;  // up to 0.9

}  // namespace

void Phaser::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kLfoDefaultRate;
  reset();
}

void Phaser::reset() {
  memories_ = {};
  lastOutput_ = {};
  phase_ = 0.0;
}

void Phaser::setSpeed(float speed) {
  if (std::isnan(speed)) return;
  const float old = speed_;
  speed_ = std::clamp(speed, 0.0f, 1.0f);
  // Only the move from above 0 down to 0 resets, so the next start begins from silent memories
  // instead of an old sweep.
  if (speed_ <= 0.0f && old > 0.0f) reset();
}

void Phaser::setFeedback(float feedback) {
  if (!std::isnan(feedback)) feedback_ = std::clamp(feedback, 0.0f, kMaxFeedback);
}

void Phaser::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  if (speed_ <= 0.0f) {
    std::fill_n(buffer, 2 * static_cast<size_t>(frames), 0.0f);
    return;
  }
  const double step = lfoStep(speed_, sampleRate_);
  for (int32_t f = 0; f < frames; ++f) {
    const float c = static_cast<float>(std::sin(phase_));
    const float a = (0.5f * c + 0.5f) * kCoefficientSpan + kLowestCoefficient;
    for (int side = 0; side < 2; ++side) {
      float g = buffer[2 * f + side] + feedback_ * lastOutput_[side];
      for (float& m : memories_[side]) {
        const float h = -a * g + m;
        // The memory takes both the stage's new output and its input, so it must be updated before
        // g is overwritten.
        m = a * h + g;
        g = h;
      }
      lastOutput_[side] = g;
      buffer[2 * f + side] = g;
    }
    phase_ = advanceLfo(phase_, step);
  }
}

}  // namespace zel
