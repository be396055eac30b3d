#pragma once

// The trans gate: opens for the first `duty` of every beat-length period and
// shuts for the rest, with smoothstep edges of a few milliseconds so it never
// clicks and still chops. Given the target's beat clock its periods lie on the
// beat grid (with quantise it starts on the next beat); without one they
// start at switch-on. Plain record, audio thread (real-time safe).

#include <cstdint>

#include "engine/effects/BeatLength.h"

namespace zel {

class Gate {
 public:
  static constexpr float kMinDuty = 0.05f;
  static constexpr float kMaxDuty = 0.95f;

  void prepare(double sampleRate);
  void reset() {
    phase_ = 0.0;
    start_.arm();
  }
  void setBeats(double beats) { length_.setBeats(beats); }
  void setTempo(double bpm) { length_.setTempo(bpm); }
  void setDuty(float duty);
  float duty() const { return duty_; }

  void process(float* buffer, int32_t frames, const BeatClock* clock = nullptr,
               bool quantise = false);

 private:
  float gain(double position, double edge) const;
  double edgeOfPeriod(double periodsPerSecond) const;

  double sampleRate_ = 48000.0;
  BeatLength length_{0.5};
  float duty_ = 0.5f;
  double phase_ = 0.0;
  BeatStart start_;
};

}  // namespace zel
