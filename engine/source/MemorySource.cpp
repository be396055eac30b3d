/*
 * Plays interleaved stereo floats from memory by copying the part of a request that overlaps them,
 * and builds sine and constant sources on the same class.
 */
#include "engine/source/MemorySource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zel {

// samples_ is declared before frames_, so it is already filled when its size is halved.
MemorySource::MemorySource(std::vector<float> samples, double sampleRate)
    : samples_(std::move(samples)),
      frames_(static_cast<int64_t>(samples_.size() / 2)),
      sampleRate_(sampleRate) {}

int32_t MemorySource::read(int64_t start, float* out, int32_t frames) const {
  const SourceSpan span = clearAndClipRead(start, out, frames, frames_);
  // A request that misses the source gives an empty span: nothing is copied and the output stays
  // cleared.
  const float* from = samples_.data() + 2 * span.sourceStart;
  std::copy(from, from + 2 * static_cast<int64_t>(span.frames),
            out + 2 * static_cast<int64_t>(span.outputOffset));
  return span.frames;
}

std::unique_ptr<MemorySource> makeSineSource(int64_t frames, double frequency, double sampleRate,
                                             float amplitude) {
  const size_t count = frames > 0 ? static_cast<size_t>(frames) : 0;
  std::vector<float> samples(2 * count);
  const double step = frequency * 2.0 * std::numbers::pi / sampleRate;
  for (size_t i = 0; i < count; ++i) {
    // The phase comes from the index rather than a running sum, so rounding errors do not build
    // up.
    const float value = static_cast<float>(std::sin(static_cast<double>(i) * step) * amplitude);
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return std::make_unique<MemorySource>(std::move(samples), sampleRate);
}

std::unique_ptr<MemorySource> makeConstantSource(uint64_t frames, float value, double sampleRate) {
  return std::make_unique<MemorySource>(std::vector<float>(2 * frames, value), sampleRate);
}

}  // namespace zel
