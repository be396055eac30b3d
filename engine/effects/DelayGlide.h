#pragma once

// How a delay's read position follows its length. A small change (the tempo
// drifting) glides frame by frame across the block, so the echoes bend in
// pitch a little as tape does instead of jumping; a change too big to glide
// (another beat length, a tempo jump) crossfades from the old tap to the new
// one over a few milliseconds. Plain value, audio thread (real-time safe).

#include <cstdint>

namespace zel {

class DelayGlide {
 public:
  static constexpr double kFadeSeconds = 0.005;
  // Frames of delay per frame a glide may move: under a semitone of bend.
  static constexpr double kMostGlidePerFrame = 0.05;

  // The two taps of one frame: read both and weigh `to` by `toWeight`.
  struct Taps {
    double from;
    double to;
    float toWeight;
  };

  void prepare(double sampleRate);
  // The next block takes its length at once (the ring holds nothing yet).
  void restart() { started_ = false; }
  // Start of a block of `frames` heading for `target` frames of delay.
  void retarget(double target, int32_t frames);
  // Per frame, in order.
  Taps next();
  double current() const { return delay_; }

 private:
  double delay_ = 0.0;
  double step_ = 0.0;
  double from_ = 0.0;
  int32_t fadeFrames_ = 240;
  int32_t fadeLeft_ = 0;
  bool started_ = false;
};

}  // namespace zel
