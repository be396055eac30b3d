#pragma once

// The channel strip's three-band split: eighth-order Linkwitz-Riley
// crossovers (48 dB per octave) at the low and the high split, so a killed
// band is gone (more than 40 dB down an octave from its split) while the
// three bands still add up to the input's level exactly, only its phase
// turned. The splits can be moved out of the audible range, where the bands
// add up to the input itself (see setSpread). Plain record: prepare on the
// main thread, split and setSpread on the audio thread (real-time safe).

#include <array>

#include "engine/dsp/StateVariableSection.h"

namespace zel {

class BandSplit {
 public:
  struct Bands {
    float low;
    float mid;
    float high;
  };

  // At full spread.
  void prepare(double lowHz, double highHz, double sampleRate);
  void clear();
  // How far the splits stand from their start toward their frequencies, 0..1:
  // at 0 both lie above what is heard, so the three bands add up to the
  // input, its phase all but untouched; in between, each split glides there
  // on a logarithmic scale.
  // The bands' sum keeps the input's level all the way (it only turns the
  // phase), so moving the spread never dips a frequency.
  void setSpread(float spread);
  // One sample of `channel` (0 left, 1 right).
  Bands split(int channel, float x);

 private:
  // An eighth-order Linkwitz-Riley split: two fourth-order Butterworth
  // sections (two SVF stages each) in series on each side.
  static constexpr int kStages = 7;  // the first stage serves both sides
  using Crossover = std::array<SvfState, kStages>;
  using Sections = std::array<SvfCoefficients, 2>;
  struct Pair {
    float low;
    float high;
  };
  static Pair crossover(const Sections& c, Crossover& s, float x);
  static Sections sectionsFor(double g);

  struct Channel {
    Crossover high{};
    Crossover low{};
    std::array<SvfState, 2> highPhase{};  // the low split's all-pass on the high band
  };
  // The prewarped gains of each split at spread 0 and 1, as logarithms.
  double lowFromLog_ = 0.0, lowToLog_ = 0.0;
  double highFromLog_ = 0.0, highToLog_ = 0.0;
  Sections lowSplit_{};
  Sections highSplit_{};
  std::array<Channel, 2> channels_{};
};

}  // namespace zel
