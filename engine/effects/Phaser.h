#pragma once

// The phaser: six first-order all-pass stages per side whose shared
// coefficient a sine sweeps between 0.15 and 0.9, with feedback from the last
// output. Writes only the wet signal; a speed of 0 gives silence. Plain
// record, audio thread (real-time safe).

#include <array>
#include <cstdint>

namespace zel {

class Phaser {
 public:
  static constexpr float kMaxFeedback = 0.5f;
  static constexpr int kStages = 6;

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
  std::array<std::array<float, kStages>, 2> memories_{};
  std::array<float, 2> lastOutput_{};
};

}  // namespace zel
