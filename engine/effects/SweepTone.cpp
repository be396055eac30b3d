/*
 * Two phases work together: the sweep phase, 0 to 1 over a period, sets the pitch, and the tone
 * phase adds up that pitch to drive the sine. Because the tone phase accumulates, the wave stays
 * continuous even where the saw drops back to its lowest pitch.
 */
#include "engine/effects/SweepTone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kLowestHz = 40.0;
constexpr double kSweepSpan = 50.0;  // up to 2 kHz
constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

void SweepTone::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  reset();
}

void SweepTone::reset() {
  sweepPhase_ = 0.0;
  tonePhase_ = 0.0;
  start_.arm();
}

void SweepTone::process(float* buffer, int32_t frames, const BeatClock* clock, bool quantise) {
  if (buffer == nullptr || frames <= 0) return;
  const int32_t waiting = start_.framesBefore(clock, quantise ? 1.0 : 0.0, frames);
  const double sweepStep = length_.periodStep(clock, sampleRate_, sweepPhase_);
  std::fill_n(buffer, 2 * static_cast<std::size_t>(waiting), 0.0f);
  for (int32_t f = 0; f < frames; ++f) {
    // The triangle peaks at mid-period: phases 0.25 and 0.75 both give 0.5.
    const double g =
        triangle_ ? 2.0 * (sweepPhase_ < 0.5 ? sweepPhase_ : 1.0 - sweepPhase_) : sweepPhase_;
    sweepPhase_ += sweepStep;
    sweepPhase_ -= std::floor(sweepPhase_);
    if (f < waiting) continue;  // the sweep runs on the grid, silent until the start
    // Exponential, so equal steps are equal musical intervals; 0.5 gives about 283 Hz.
    const double hz = kLowestHz * std::pow(kSweepSpan, g);
    tonePhase_ += kTwoPi * hz / sampleRate_;
    if (tonePhase_ >= kTwoPi) tonePhase_ -= kTwoPi;
    buffer[2 * f] = buffer[2 * f + 1] = kAmplitude * static_cast<float>(std::sin(tonePhase_));
  }
}

}  // namespace zel
