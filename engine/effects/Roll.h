#pragma once

// The roll: captures a beat-length slice of the incoming audio, passing it
// through, then loops it; as Helix the loop speeds up to four times its pace.
// A reset captures afresh; given the target's beat clock the capture starts
// on the next grid line of its length (with quantise, the next beat). Prepare on the main thread
// (allocates); the rest on the audio thread (real-time safe).

#include <cstdint>
#include <vector>

#include "engine/effects/BeatLength.h"

namespace zel {

class Roll {
 public:
  static constexpr int64_t kShortestLoopFrames = 16;
  static constexpr double kTopSpeed = 4.0;

  void prepare(double sampleRate);
  void reset();
  void setBeats(double beats) { length_.setBeats(beats); }
  void setTempo(double bpm) { length_.setTempo(bpm); }
  // Helix speeds the loop up; set per block by the effect type.
  void setAccelerate(bool accelerate) { accelerate_ = accelerate; }
  double speed() const { return speed_; }

  void process(float* buffer, int32_t frames, const BeatClock* clock = nullptr,
               bool quantise = false);

 private:
  int64_t loopFrames() const;

  double sampleRate_ = 48000.0;
  BeatLength length_{0.25};
  bool accelerate_ = false;
  std::vector<float> captured_;
  int64_t capacity_ = 0;
  int64_t capturedFrames_ = 0;
  double readPos_ = 0.0;
  double speed_ = 1.0;
  BeatStart start_;
};

}  // namespace zel
