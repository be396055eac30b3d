#pragma once

// A one-pole smoother for gains that commands change: it glides towards its
// target and snaps onto it once within kSnap, so a settled gain is exact.
// Plain value, real-time safe.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace zel {

// exp(-1 / (timeSeconds * sampleRate)); 0 (an instant jump) when that product is not positive.
inline double onePoleCoefficient(double timeSeconds, double sampleRate) {
  const double frames = timeSeconds * sampleRate;
  if (!(frames > 0.0)) return 0.0;
  return std::exp(-1.0 / frames);
}

// A command value as a gain: false for a value that is not finite as a double
// or would not be once converted to float (1e300), which would otherwise turn
// a smoother into NaN for good.
inline bool toFiniteFloat(double value, float& out) {
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
  out = static_cast<float>(value);
  return true;
}

// A command value as a gain held to 0..most (-0 counts as 0); false, and
// `out` untouched, for a value toFiniteFloat refuses.
inline bool toGainWithin(double value, float most, float& out) {
  float gain;
  if (!toFiniteFloat(value, gain)) return false;
  out = std::clamp(gain, 0.0f, most) + 0.0f;
  return true;
}

// The running value is kept in double precision: in single precision a slow
// smoother stalls some 1e-5 short of any target away from 0 (each step rounds
// back to the same float) and never reaches the snap.
struct Smoother {
  static constexpr double kSnap = 1e-6;

  double current = 0.0;
  float target = 0.0f;
  double coefficient = 0.0;

  float value() const { return static_cast<float>(current); }

  // Sets both values at once.
  void jumpTo(float value) {
    current = value;
    target = value;
  }

  bool settled() const { return current == target; }

  float step() {
    const double next = target + coefficient * (current - target);
    current = std::fabs(target - next) <= kSnap ? target : next;
    return value();
  }

  // n steps; a settled smoother costs nothing.
  float advance(int64_t steps) {
    for (int64_t i = 0; i < steps && !settled(); ++i) step();
    return value();
  }
};

}  // namespace zel
