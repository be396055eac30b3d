#pragma once

// A deck's stem mix: the gains of drums, bass, vocals and other, and the mix
// level that fades between the stems and the unseparated track. The deck's
// reader asks it for every window it reads from the source.

#include <array>
#include <cstdint>

#include "engine/dsp/Smoother.h"
#include "engine/source/SampleSource.h"

namespace zel {

class StemMix {
 public:
  static constexpr double kGainSeconds = 0.015;
  static constexpr float kMaxStemGain = 4.0f;

  // Main thread, engine stopped. Every gain and the mix level snap to their
  // targets (stem gains 1 and the mix out before any command).
  void prepare(double sampleRate);

  // Audio thread. The gain clamped to 0..4; a NaN is ignored.
  void setStemGain(int32_t stem, double gain);
  // Audio thread. The mix level heads for 1 when on, else 0.
  void setEnabled(bool on);

  // Audio thread; real-time safe. Reads a window of `frames` frames from
  // `start` for `outputFrames` frames of playback: through the source's stem
  // read, the gains stepped outputFrames times and ramped across the window,
  // while the stems are (or are fading) in use; else plainly. Returns what the
  // source returns.
  int32_t read(const SampleSource& source, int64_t start, float* out, int32_t frames,
               int32_t outputFrames);

  bool enabled() const { return enabled_; }
  float stemGain(int32_t stem) const { return gains_[stem].value(); }
  float stemTarget(int32_t stem) const { return gains_[stem].target; }
  float mixLevel() const { return mix_.value(); }
  float mixTarget() const { return mix_.target; }

 private:
  bool enabled_ = false;
  std::array<Smoother, kStemCount> gains_{Smoother{1.0, 1.0f}, Smoother{1.0, 1.0f},
                                          Smoother{1.0, 1.0f}, Smoother{1.0, 1.0f}};
  Smoother mix_;
};

}  // namespace zel
