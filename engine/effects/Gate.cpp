#include "engine/effects/Gate.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kEdgeSeconds = 0.004;
constexpr double kLongestEdge = 0.2;  // of a period

float smoothstep(double h) {
  return static_cast<float>(h * h * (3.0 - 2.0 * h));
}

}  // namespace

void Gate::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  reset();
}

void Gate::setDuty(float duty) {
  if (!std::isnan(duty)) duty_ = std::clamp(duty, kMinDuty, kMaxDuty);
}

float Gate::gain(double position, double edge) const {
  if (position >= duty_) return 0.0f;
  if (position < edge) return smoothstep(position / edge);
  if (position > duty_ - edge) return smoothstep((duty_ - position) / edge);
  return 1.0f;
}

// Edges of a few milliseconds, as a share of the period; on short periods at
// most a fifth of it and half the open part, so rise and fall never overlap.
double Gate::edgeOfPeriod(double periodsPerSecond) const {
  return std::min({kEdgeSeconds * periodsPerSecond, kLongestEdge, 0.5 * duty_});
}

void Gate::process(float* buffer, int32_t frames, const BeatClock* clock, bool quantise) {
  if (buffer == nullptr || frames <= 0) return;
  const int32_t waiting = start_.framesBefore(clock, quantise ? 1.0 : 0.0, frames);
  const double step = length_.periodStep(clock, sampleRate_, phase_);
  const double edge = edgeOfPeriod(std::fabs(step) * sampleRate_);
  for (int32_t f = 0; f < frames; ++f) {
    const float g = f < waiting ? 1.0f : gain(phase_ - std::floor(phase_), edge);
    buffer[2 * f] *= g;
    buffer[2 * f + 1] *= g;
    phase_ += step;
    phase_ -= std::floor(phase_);
  }
}

}  // namespace zel
