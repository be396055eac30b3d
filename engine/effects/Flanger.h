#pragma once

// The flanger: each side reads a short delay (0.8..8 ms) swept by a sine, the
// two sides in opposite phase, with feedback into the ring. Writes only the
// wet signal; a speed of 0 gives silence. Prepare on the main thread
// (allocates); the rest on the audio thread (real-time safe).

#include <cstdint>

#include "engine/effects/StereoRing.h"

namespace zel {

class Flanger {
 public:
  static constexpr float kMaxFeedback = 0.72f;

  void prepare(double sampleRate);
  void reset();
  // 0..1; turning it down to 0 from above also resets.
  void setSpeed(float speed);
  void setFeedback(float feedback);
  float speed() const { return speed_; }
  float feedback() const { return feedback_; }

  void process(float* buffer, int32_t frames);

 private:
  double sampleRate_ = 48000.0;
  float speed_ = 0.5f;
  float feedback_ = 0.35f;
  double phase_ = 0.0;
  StereoRing ring_;
};

}  // namespace zel
