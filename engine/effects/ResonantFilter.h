#pragma once

// The resonant filter behind every deck's filter knob and the effects unit's
// Filter type: a two-pole state-variable filter in trapezoidal form, low-pass
// below the knob's centre and high-pass above it, its resonance rising the
// further the knob is turned (Q 0.707..4). Plain record; run it on the audio
// thread only (real-time safe: no allocation, lock or blocking call).

#include <array>
#include <cstdint>

namespace zel {

struct ResonantFilter {
  // Below this knob distance from the centre the filter steps aside.
  static constexpr float kBypassAmount = 0.02f;
  static constexpr double kDefaultRate = 48000.0;

  double sampleRate = kDefaultRate;
  float amount = 0.0f;           // -1..1: below 0 low-pass, above 0 high-pass
  float resonance = 0.0f;        // 0..1
  std::array<float, 4> state{};  // two per channel, left then right

  // Main thread, device stopped: the rate (48000 when not positive); clears the state.
  void setSampleRate(double rate);
  void clear() { state = {}; }
  void setAmount(float value);
  void setResonance(float value);

  // Filters interleaved stereo in place; near the centre the state is cleared
  // and the buffer passes untouched.
  void run(float* buffer, int32_t frames);
};

}  // namespace zel
