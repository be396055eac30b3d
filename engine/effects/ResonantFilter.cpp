#include "engine/effects/ResonantFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

constexpr float kLowestCutoffHz = 30.0f;
constexpr float kHighestCutoffHz = 18000.0f;
constexpr float kCutoffSpan = kHighestCutoffHz / kLowestCutoffHz;  // 600
constexpr float kHighestCutoffOfRate = 0.45f;
constexpr float kLowestQ = 0.707f;
constexpr float kQSpan = 3.293f;  // Q reaches 4 at full resonance and a knob at an end

struct Coefficients {
  float g;
  float k;
  float a1;
  float a2;
};

float cutoffHz(float a, float rate) {
  const float cutoff = a <= 0.0f ? kHighestCutoffHz * std::pow(1.0f / kCutoffSpan, -a)
                                 : kLowestCutoffHz * std::pow(kCutoffSpan, a);
  return std::max(std::min(cutoff, kHighestCutoffOfRate * rate), 1.0f);
}

Coefficients coefficients(float a, float resonance, float rate) {
  Coefficients c;
  c.g = std::tan(std::numbers::pi_v<float> * cutoffHz(a, rate) / rate);
  c.k = 1.0f / (kLowestQ + kQSpan * resonance * std::fabs(a));
  c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
  c.a2 = c.g * c.a1;
  return c;
}

template <bool kLowPass>
void runChannel(const Coefficients& c, float* buffer, int32_t frames, float& m1, float& m2) {
  for (int32_t f = 0; f < frames; ++f) {
    float& x = buffer[2 * f];
    const float b = c.a1 * m1 + c.a2 * (x - m2);
    const float lp = m2 + c.g * b;
    m1 = 2.0f * b - m1;
    m2 = 2.0f * lp - m2;
    x = kLowPass ? lp : x - c.k * b - lp;
  }
}

}  // namespace

void ResonantFilter::setSampleRate(double rate) {
  sampleRate = rate > 0.0 ? rate : kDefaultRate;
  clear();
}

void ResonantFilter::setAmount(float value) {
  amount = std::clamp(value, -1.0f, 1.0f);
}

void ResonantFilter::setResonance(float value) {
  resonance = std::clamp(value, 0.0f, 1.0f);
}

void ResonantFilter::run(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  if (!(std::fabs(amount) >= kBypassAmount)) {
    clear();
    return;
  }
  const float a = std::clamp(amount, -1.0f, 1.0f);
  const Coefficients c = coefficients(a, resonance, static_cast<float>(sampleRate));
  for (int channel = 0; channel < 2; ++channel) {
    float& m1 = state[2 * channel];
    float& m2 = state[2 * channel + 1];
    if (amount < 0.0f) {
      runChannel<true>(c, buffer + channel, frames, m1, m2);
    } else {
      runChannel<false>(c, buffer + channel, frames, m1, m2);
    }
  }
}

}  // namespace zel
