#pragma once

// A stereo sine of any length, worked out as it is read: minutes of a steady
// tone for a deck without minutes of samples in memory. Frame i holds
// sin(i * hz * 2pi / sampleRate) * amplitude on both channels.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/source/SampleSource.h"

namespace zel::test {

class ToneSource final : public SampleSource {
 public:
  ToneSource(int64_t frames, double hz, double sampleRate, float amplitude)
      : frames_(frames),
        sampleRate_(sampleRate),
        step_(2.0 * std::numbers::pi * hz / sampleRate),
        amplitude_(amplitude) {}

  int64_t frameCount() const override { return frames_; }
  double sampleRate() const override { return sampleRate_; }
  int32_t read(int64_t start, float* out, int32_t frames) const override {
    const SourceSpan span = clearAndClipRead(start, out, frames, frames_);
    float* to = out + 2 * static_cast<int64_t>(span.outputOffset);
    for (int32_t i = 0; i < span.frames; ++i) {
      const double phase = static_cast<double>(span.sourceStart + i) * step_;
      to[2 * i] = to[2 * i + 1] = amplitude_ * static_cast<float>(std::sin(phase));
    }
    return span.frames;
  }
  int32_t stemCount() const override { return 0; }
  int32_t readStems(int64_t start, float* out, int32_t frames, const float*,
                    const float*) const override {
    return read(start, out, frames);
  }
  const int16_t* int16Data() const override { return nullptr; }

 private:
  int64_t frames_;
  double sampleRate_;
  double step_;
  float amplitude_;
};

}  // namespace zel::test
