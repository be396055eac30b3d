#pragma once

// The reverb: per side eight damped comb filters in parallel, then four
// all-passes in series, their lengths scaled from 44.1 kHz (the right side a
// little longer for width). Writes only the wet signal; its tail lasts three
// seconds past the last block above the silence level. The comb input gain
// follows room size and damping so that the wet is about as loud as the dry. Prepare on the main
// thread (allocates); the rest on the audio thread (real-time safe).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/effects/TailWatch.h"

namespace zel {

class Reverb {
 public:
  static constexpr int kCombs = 8;
  static constexpr int kAllPasses = 4;
  static constexpr double kTailSeconds = 3.0;

  void prepare(double sampleRate);
  void reset();
  void setRoomSize(float roomSize);
  void setDamping(float damping);
  float roomSize() const { return roomSize_; }
  float damping() const { return damping_; }

  void process(float* buffer, int32_t frames);
  bool hasTail() const { return tail_.sounds(kTailSeconds * sampleRate_); }

 private:
  struct Comb {
    std::vector<float> buffer;
    size_t index = 0;
    float memory = 0.0f;
  };
  struct AllPass {
    std::vector<float> buffer;
    size_t index = 0;
  };
  struct Side {
    std::array<Comb, kCombs> combs;
    std::array<AllPass, kAllPasses> allPasses;
  };
  float processFrame(Side& side, float x, float feedback, float damp) const;

  double sampleRate_ = 48000.0;
  float roomSize_ = 0.5f;
  float damping_ = 0.4f;
  float inputGain_ = 0.0f;  // set with the room and damping, so the wet matches the dry
  std::array<Side, 2> sides_;
  TailWatch tail_;
};

}  // namespace zel
