#pragma once

// Where the decks meet: every slice the engine adds each deck into the master
// and cue buffers, then runs the master through a smoothed master gain, a peak
// limiter and a hard clip into the device output.

#include <cstdint>
#include <vector>

#include "engine/dsp/Smoother.h"

namespace zel {

class MixingBus {
 public:
  static constexpr float kLimiterCeiling = 0.891f;  // about -1 dBFS
  static constexpr double kGainRampSeconds = 0.010;
  static constexpr double kAttackSeconds = 0.001;
  static constexpr double kReleaseSeconds = 0.120;
  static constexpr float kMaxGain = 4.0f;  // the master control's top, +12 dB

  // Main thread, device stopped; allocates. Buffers of 2 x maxSlice floats,
  // zeroed; master gain 1, no gain reduction.
  void prepareBus(int32_t maxSlice, double sampleRate);

  // The rest runs on the audio thread and is real-time safe: no allocation,
  // lock or blocking call. Frame counts beyond the prepared slice are cut.

  // Zeroes the first `frames` stereo frames of both buffers.
  void clearBus(int32_t frames);
  // master += source x masterGain, cue += source x cueGain; a gain of 0 is skipped.
  void accumulate(const float* source, int32_t frames, float masterGain, float cueGain);
  // Gain ramp, limiter and clip into `out`; then the cue buffer into `cueOut` when given.
  void renderMaster(float* out, float* cueOut, int32_t frames);

  // SET_MASTER_GAIN, held to 0..kMaxGain; a value that is not finite (as a
  // double or as a float) is ignored and the target keeps its value.
  void setTargetGain(double gain);

  float* master() { return master_.data(); }
  float* cue() { return cue_.data(); }
  int32_t maxSlice() const { return maxSlice_; }
  float gain() const { return gain_.value(); }
  float targetGain() const { return gain_.target; }
  float limiterGain() const {
    return static_cast<float>(limiterGain_);
  }                                     // published as gainReduction
  float peak() const { return peak_; }  // published as masterPeak

 private:
  int32_t frameLimit(int32_t frames) const;
  float limit(float level);

  std::vector<float> master_;
  std::vector<float> cue_;
  int32_t maxSlice_ = 0;
  Smoother gain_;
  double limiterGain_ = 1.0;  // double for the same reason as Smoother
  double attackCoefficient_ = 0.0;
  double releaseCoefficient_ = 0.0;
  float peak_ = 0.0f;
};

}  // namespace zel
