#pragma once

// The sine LFO the flanger and the phaser sweep with: 0.05 Hz at speed 0 up
// to 2 Hz at speed 1, its phase in radians wrapped at 2 pi.

#include <cmath>
#include <numbers>

namespace zel {

inline constexpr double kLfoDefaultRate = 48000.0;

// Radians per frame at `speed` (0..1).
inline double lfoStep(float speed, double sampleRate) {
  return (speed * 1.95 + 0.05) * 2.0 * std::numbers::pi / sampleRate;
}

inline double advanceLfo(double phase, double step) {
  phase += step;
  return phase >= 2.0 * std::numbers::pi ? phase - 2.0 * std::numbers::pi : phase;
}

}  // namespace zel
