#pragma once

// A whole decoded track as interleaved stereo 16-bit samples: what every
// loaded track plays from until stems replace it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/source/SampleSource.h"

namespace zel {

class Int16Source final : public SampleSource {
 public:
  // Any thread. Takes the decoder's samples without a copy; an odd last value is never read.
  Int16Source(std::vector<int16_t> samples, double sampleRate);

  int64_t frameCount() const override { return frames_; }
  double sampleRate() const override { return sampleRate_; }
  int32_t read(int64_t start, float* out, int32_t frames) const override;
  int32_t stemCount() const override { return 0; }
  // The gains are ignored: a plain source has no stems.
  int32_t readStems(int64_t start, float* out, int32_t frames, const float*,
                    const float*) const override {
    return read(start, out, frames);
  }
  const int16_t* int16Data() const override { return samples_.empty() ? nullptr : samples_.data(); }

  // Bytes held, for the loader's memory accounting.
  std::size_t byteSize() const { return samples_.size() * sizeof(int16_t); }

 private:
  std::vector<int16_t> samples_;
  int64_t frames_;
  double sampleRate_;
};

}  // namespace zel
