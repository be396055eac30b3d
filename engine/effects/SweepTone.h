#pragma once

// The sweep tone behind Mobius saw and Mobius tri: a sine at 0.22 whose pitch
// sweeps from 40 Hz to 2 kHz once per beat length, rising (saw) or rising and
// falling (triangle). It replaces the input; the unit adds it at the mix.
// Given the target's beat clock the sweep lies on the beat grid (with
// quantise it starts on the next beat).
// Plain record, audio thread (real-time safe).

#include <cstdint>

#include "engine/effects/BeatLength.h"

namespace zel {

class SweepTone {
 public:
  static constexpr float kAmplitude = 0.22f;

  void prepare(double sampleRate);
  void reset();
  void setBeats(double beats) { length_.setBeats(beats); }
  void setTempo(double bpm) { length_.setTempo(bpm); }
  // Set per block by the effect type.
  void setTriangle(bool triangle) { triangle_ = triangle; }

  void process(float* buffer, int32_t frames, const BeatClock* clock = nullptr,
               bool quantise = false);

 private:
  double sampleRate_ = 48000.0;
  bool triangle_ = false;
  BeatLength length_{4.0};
  double sweepPhase_ = 0.0;
  double tonePhase_ = 0.0;
  BeatStart start_;
};

}  // namespace zel
