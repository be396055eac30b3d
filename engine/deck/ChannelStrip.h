#pragma once

// A deck's channel strip: three-band equaliser, trim and channel fader for the
// master path, trim alone for the headphone cue path, and a peak meter. Every
// gain glides through a smoother so that changes never click; commands only
// set targets.

#include <array>
#include <cstdint>

#include "engine/dsp/Smoother.h"

namespace zel {

class ChannelStrip {
 public:
  static constexpr double kLevelSeconds = 0.010;  // main and cue gains
  static constexpr double kBandSeconds = 0.015;   // equaliser bands
  static constexpr double kLowSplitHz = 200.0;
  static constexpr double kHighSplitHz = 4000.0;

  // Main thread, engine stopped. Coefficients for the rate; every gain snaps
  // to its target (fader x trim, trim, the bands), all 1 before any command.
  void prepare(double sampleRate);

  // Audio thread, from the deck's apply. A value that is not finite as a
  // double or as a float is ignored; finite ones are taken as they come.
  void setTrim(double gain);
  void setFader(double value);
  // Also ignores negative gains; a positive gain is remembered for CHOP_LOW.
  void setEqLow(double gain);
  void setEqMid(double gain);
  void setEqHigh(double gain);

  // Audio thread. Forgets the band-split memories (a new track, a swap).
  void clearFilterMemories();

  // Audio thread; real-time safe. Runs the strip over `frames` interleaved
  // stereo frames in place and, when cueOut is given, writes the cue path there.
  void process(float* out, float* cueOut, int32_t frames);

  // Audio thread. A silent or empty block reads 0 on the meters.
  void clearPeaks() { peakL_ = peakR_ = 0.0f; }

  float trim() const { return trim_; }
  float channelFader() const { return channelFader_; }
  float eqLowTarget() const { return lowGain_.target; }
  float lastLowGain() const { return lastLowGain_; }
  float mainGain() const { return mainGain_.value(); }
  float mainTarget() const { return mainGain_.target; }
  float cueTarget() const { return cueGain_.target; }
  float peakL() const { return peakL_; }
  float peakR() const { return peakR_; }

 private:
  template <bool kWithCue, bool kRamping>
  void run(float* out, float* cueOut, int32_t frames);
  void updateLevelTargets();

  float trim_ = 1.0f;
  float channelFader_ = 1.0f;
  Smoother mainGain_{1.0, 1.0f};
  Smoother cueGain_{1.0, 1.0f};
  Smoother lowGain_{1.0, 1.0f};
  Smoother midGain_{1.0, 1.0f};
  Smoother highGain_{1.0, 1.0f};
  float lastLowGain_ = 1.0f;
  std::array<float, 2> lowSplit_{};
  std::array<float, 2> highSplit_{};
  float lowCoef_ = 0.0f;
  float highCoef_ = 0.0f;
  float peakL_ = 0.0f;
  float peakR_ = 0.0f;
};

}  // namespace zel
