#include "engine/effects/SweepTone.h"

#include <cmath>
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
  start_.begin(clock, quantise ? 1.0 : 0.0);
  const double sweepStep = length_.periodStep(clock, sampleRate_, sweepPhase_);
  for (int32_t f = 0; f < frames; ++f) {
    if (start_.before(clock, f)) {
      buffer[2 * f] = buffer[2 * f + 1] = 0.0f;
      sweepPhase_ += sweepStep;
      sweepPhase_ -= std::floor(sweepPhase_);
      continue;
    }
    const double g =
        triangle_ ? 2.0 * (sweepPhase_ < 0.5 ? sweepPhase_ : 1.0 - sweepPhase_) : sweepPhase_;
    const double hz = kLowestHz * std::pow(kSweepSpan, g);
    sweepPhase_ += sweepStep;
    sweepPhase_ -= std::floor(sweepPhase_);
    tonePhase_ += kTwoPi * hz / sampleRate_;
    if (tonePhase_ >= kTwoPi) tonePhase_ -= kTwoPi;
    buffer[2 * f] = buffer[2 * f + 1] = kAmplitude * static_cast<float>(std::sin(tonePhase_));
  }
}

}  // namespace zel
