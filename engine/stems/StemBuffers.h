#pragma once

// The result of one separation: four stems in the order drums, bass, vocals,
// other, each interleaved stereo 16-bit (full scale 32768).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/source/SampleSource.h"

namespace zel {

struct StemBuffers {
  std::array<std::vector<int16_t>, kStemCount> stems;
  double sampleRate = 48000.0;
  int64_t frames = 0;
  uint8_t quality = 0;  // 0 spectral, 1 neural
  std::string label;    // the model's label; empty for spectral

  // At least one frame, a positive rate and exactly frames x 2 samples per stem.
  bool complete() const;
};

}  // namespace zel
