#pragma once

// A float source held in memory, and the test tones built on it. The
// application builds none; tests, benchmarks and diagnostics do.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/source/SampleSource.h"

namespace zel {

class MemorySource final : public SampleSource {
 public:
  // Any thread. Interleaved stereo floats; an odd last value is never read.
  MemorySource(std::vector<float> samples, double sampleRate);

  int64_t frameCount() const override { return frames_; }
  double sampleRate() const override { return sampleRate_; }
  int32_t read(int64_t start, float* out, int32_t frames) const override;
  int32_t stemCount() const override { return 0; }
  int32_t readStems(int64_t start, float* out, int32_t frames, const float*,
                    const float*) const override {
    return read(start, out, frames);
  }
  const int16_t* int16Data() const override { return nullptr; }

 private:
  std::vector<float> samples_;
  int64_t frames_;
  double sampleRate_;
};

// Frame i holds sin(i * frequency * 2pi / sampleRate) * amplitude on both
// channels; frames <= 0 gives an empty source.
std::unique_ptr<MemorySource> makeSineSource(int64_t frames, double frequency, double sampleRate,
                                             float amplitude);

// Every sample holds `value`.
std::unique_ptr<MemorySource> makeConstantSource(uint64_t frames, float value, double sampleRate);

}  // namespace zel
