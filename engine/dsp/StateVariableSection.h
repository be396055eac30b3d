#pragma once

// One second-order state-variable section in trapezoidal (zero-delay
// feedback) form, giving low-, band- and high-pass outputs at once; the
// building block of the channel strip's crossovers and the resonant filter.
// Plain values, audio thread (real-time safe).

#include <cmath>
#include <numbers>

namespace zel {

struct SvfCoefficients {
  float g = 0.0f;
  float k = 2.0f;  // 1 / Q
  float a1 = 1.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
};

// The cut-off as the prewarped gain g = tan(pi x hz / rate), and quality `q`.
inline SvfCoefficients svfCoefficientsForGain(double g, double q) {
  SvfCoefficients c;
  c.g = static_cast<float>(g);
  c.k = static_cast<float>(1.0 / q);
  c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
  c.a2 = c.g * c.a1;
  c.a3 = c.g * c.a2;
  return c;
}

// The prewarped gain of cut-off `hz` (held below Nyquist) at `sampleRate`.
inline double svfGain(double hz, double sampleRate) {
  return std::tan(std::numbers::pi * std::fmin(hz / sampleRate, 0.49));
}

// Cut-off `hz` (held below Nyquist) and quality `q` at `sampleRate`.
inline SvfCoefficients svfCoefficients(double hz, double q, double sampleRate) {
  return svfCoefficientsForGain(svfGain(hz, sampleRate), q);
}

struct SvfOutputs {
  float low;
  float band;
  float high;
};

struct SvfState {
  float ic1 = 0.0f;
  float ic2 = 0.0f;

  SvfOutputs tick(const SvfCoefficients& c, float x) {
    const float v3 = x - ic2;
    const float v1 = c.a1 * ic1 + c.a2 * v3;
    const float v2 = ic2 + c.a2 * ic1 + c.a3 * v3;
    ic1 = 2.0f * v1 - ic1;
    ic2 = 2.0f * v2 - ic2;
    return {v2, v1, x - c.k * v1 - v2};
  }
  // The all-pass of the same section: flat in level, its phase turning.
  float allPass(const SvfCoefficients& c, float x) { return x - 2.0f * c.k * tick(c, x).band; }
};

}  // namespace zel
