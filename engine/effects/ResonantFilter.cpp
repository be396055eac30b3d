/*
 * One knob sets the filter's type, cutoff and Q together. The setters only store clamped values;
 * run works out the coefficients once per block and applies them to each side with that side's own
 * pair of state values, which last from block to block.
 */
#include "engine/effects/ResonantFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/StateVariableSection.h"

namespace zel {

namespace {

constexpr float kLowestCutoffHz = 30.0f;
constexpr float kHighestCutoffHz = 18000.0f;
constexpr float kCutoffSpan = kHighestCutoffHz / kLowestCutoffHz;  // 600
constexpr float kHighestCutoffOfRate = 0.45f;
constexpr float kLowestQ = 0.707f;
constexpr float kQSpan = 3.293f;  // Q reaches 4 at full resonance and a knob at an end

float cutoffHz(float a, float rate) {
  // Both halves sweep on a log scale: an amount of -0.5 gives 18000 / sqrt(600), about 735 Hz, and
  // 0.5 gives the same from below.
  const float cutoff = a <= 0.0f ? kHighestCutoffHz * std::pow(1.0f / kCutoffSpan, -a)
                                 : kLowestCutoffHz * std::pow(kCutoffSpan, a);
  // Keeps the cutoff under half the sample rate: at 32000 Hz it stops at 14400.
  return std::max(std::min(cutoff, kHighestCutoffOfRate * rate), 1.0f);
}

SvfCoefficients coefficients(float a, float resonance, float rate) {
  return svfCoefficients(cutoffHz(a, rate), kLowestQ + kQSpan * resonance * std::fabs(a), rate);
}

template <bool kLowPass>
void runChannel(const SvfCoefficients& c, float* buffer, int32_t frames, float& m1, float& m2) {
  SvfState s{m1, m2};
  for (int32_t f = 0; f < frames; ++f) {
    float& x = buffer[2 * f];
    const SvfOutputs y = s.tick(c, x);
    x = kLowPass ? y.low : y.high;
  }
  m1 = s.ic1;
  m2 = s.ic2;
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
  // Written as a negated comparison so that a NaN amount also lands here and never reaches the
  // state.
  if (!(std::fabs(amount) >= kBypassAmount)) {
    clear();
    return;
  }
  // The fields are public, so the amount may not have come through setAmount.
  const float a = std::clamp(amount, -1.0f, 1.0f);
  const SvfCoefficients c = coefficients(a, resonance, static_cast<float>(sampleRate));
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
