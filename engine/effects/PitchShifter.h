#pragma once

// The pitch shifter: two taps half a window apart read the recent input at a
// delay that sweeps at 1 - ratio frames per frame, crossfaded with a raised
// cosine so each tap is silent where its delay jumps back across the window.
// Up to an octave each way; writes only the wet signal. Prepare on the main
// thread (allocates); the rest on the audio thread (real-time safe).

#include <cstdint>

#include "engine/effects/StereoRing.h"

namespace zel {

class PitchShifter {
 public:
  // Closer to the centre than this the shifter is idle.
  static constexpr float kDeadZone = 0.02f;

  void prepare(double sampleRate);
  void reset();
  // -1..1 octaves; leaving the dead zone clears the old ring first.
  void setPitch(float pitch);
  float pitch() const { return pitch_; }

  void process(float* buffer, int32_t frames);

 private:
  double sampleRate_ = 48000.0;
  float pitch_ = 0.0f;
  StereoRing ring_;
  double sweep_ = 0.0;
};

}  // namespace zel
