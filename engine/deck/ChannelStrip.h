#pragma once

// A deck's channel strip: three-band equaliser, trim and channel fader for the
// master path, trim alone for the headphone cue path, and a peak meter. Every
// gain glides through a smoother so that changes never click; commands only
// set targets. The equaliser's crossovers kill a band fully; while every band
// stands at 1 they are bypassed (the signal passes bit-exact). They turn the
// phase, so a fade between them and the input would dip wherever the two
// stand apart: leaving flat, the strip fades into the crossovers while their
// splits lie outside hearing (where they add up to the input), spreads the
// splits to their frequencies and only then moves the band gains; back at
// flat, the gains settle on 1 and the same steps run backwards.

#include <array>
#include <cstdint>

#include "engine/deck/BandSplit.h"
#include "engine/dsp/Smoother.h"

namespace zel {

class ChannelStrip {
 public:
  static constexpr double kLevelSeconds = 0.010;  // main and cue gains
  static constexpr double kBandSeconds = 0.015;   // equaliser bands
  // Into and out of the crossovers: the fade, then the spread of the splits.
  // Moving them down raises a level a little while they move and moving them
  // up lowers it, by less the slower they go: in at once, out unhurried.
  static constexpr double kEngageSeconds = 0.080;
  static constexpr double kDisengageSeconds = 0.250;
  static constexpr float kFadeShare = 0.1f;
  static constexpr double kNearUnity = 1e-3;  // a band this close to 1 is flat
  static constexpr double kLowSplitHz = 200.0;
  static constexpr double kHighSplitHz = 4000.0;
  // The controls' ranges: every level command is held inside them.
  static constexpr float kMaxTrim = 2.0f;
  static constexpr float kMaxFader = 1.0f;
  static constexpr float kMaxBandGain = 4.0f;  // +12 dB

  // Main thread, engine stopped. Coefficients for the rate; every gain snaps
  // to its target (fader x trim, trim, the bands), all 1 before any command.
  void prepare(double sampleRate);

  // Audio thread, from the deck's apply. A value that is not finite as a
  // double or as a float is ignored; finite ones are held to the control's
  // range (trim 0..2, fader 0..1, bands 0..4).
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
  template <bool kWithCue, bool kRamping, bool kEqualising>
  void run(float* out, float* cueOut, int32_t frames);
  template <bool kWithCue, bool kRamping>
  void runEqualising(float* out, float* cueOut, int32_t frames);
  void updateLevelTargets();
  bool bandsNearUnity() const;
  bool engaging() const;
  void stepBands(float& low, float& mid, float& high);
  void moveEngagement(float engaged);

  float trim_ = 1.0f;
  float channelFader_ = 1.0f;
  Smoother mainGain_{1.0, 1.0f};
  Smoother cueGain_{1.0, 1.0f};
  Smoother lowGain_{1.0, 1.0f};
  Smoother midGain_{1.0, 1.0f};
  Smoother highGain_{1.0, 1.0f};
  float lastLowGain_ = 1.0f;
  // How far the crossovers are engaged: 0 bypassed, up to kFadeShare faded
  // in with the splits outside hearing, then the splits' spread, 1 in full.
  float engaged_ = 0.0f;
  float engageStep_ = 0.0f;  // per frame
  float disengageStep_ = 0.0f;
  BandSplit bands_;
  float peakL_ = 0.0f;
  float peakR_ = 0.0f;
};

}  // namespace zel
