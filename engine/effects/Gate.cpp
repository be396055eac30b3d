#include "engine/effects/Gate.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kEdgeSeconds = 0.004;
constexpr double kShortestEdge = 0.02;  // of a period
constexpr double kLongestEdge = 0.2;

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

void Gate::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  const double periodsPerSecond = 1.0 / length_.seconds();
  const double edge =
      std::clamp(kEdgeSeconds * sampleRate_ * periodsPerSecond, kShortestEdge, kLongestEdge);
  const double step = periodsPerSecond / sampleRate_;
  for (int32_t f = 0; f < frames; ++f) {
    const float g = gain(phase_ - std::floor(phase_), edge);
    buffer[2 * f] *= g;
    buffer[2 * f + 1] *= g;
    phase_ += step;
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

}  // namespace zel
