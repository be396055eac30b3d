/*
 * Sums int16 stereo stems into a float block. The constructor fixes the length once, and each read
 * is clipped to it before the stems are scaled and added one after another.
 */
#include "engine/stems/StemSource.h"

#include <algorithm>
#include <utility>

namespace zel {

namespace {

constexpr float kInt16Scale = 1.0f / 32768.0f;

// Samples are interleaved stereo, so half the smallest size is the frame count every stem can
// supply: sizes 2000, 1998, 2000 and 2000 give 999.
int64_t shortestFrames(const std::array<std::vector<int16_t>, kStemCount>& stems) {
  size_t samples = stems[0].size();
  for (const std::vector<int16_t>& stem : stems) samples = std::min(samples, stem.size());
  return static_cast<int64_t>(samples / 2);
}

}  // namespace

// frames_ is measured on the moved-in stems_, which works because stems_ is declared before it.
StemSource::StemSource(StemBuffers&& buffers)
    : stems_(std::move(buffers.stems)),
      frames_(shortestFrames(stems_)),
      sampleRate_(buffers.sampleRate),
      quality_(buffers.quality),
      label_(std::move(buffers.label)) {}

int32_t StemSource::read(int64_t start, float* out, int32_t frames) const {
  return readStems(start, out, frames, nullptr, nullptr);
}

int32_t StemSource::readStems(int64_t start, float* out, int32_t frames, const float* gainsFrom,
                              const float* gainsTo) const {
  const SourceSpan span = clearAndClipRead(start, out, frames, frames_);
  if (span.frames <= 0) return 0;
  for (int32_t i = 0; i < kStemCount; ++i) {
    const float from = gainsFrom != nullptr ? gainsFrom[i] : 1.0f;
    const float to = gainsTo != nullptr ? gainsTo[i] : 1.0f;
    if (gainsTo != nullptr && from == 0.0f && to == 0.0f) continue;
    // Dividing by frames - 1 lands the last frame on the target: 0 to 1 over 5 frames steps by
    // 0.25.
    const float step = frames >= 2 ? (to - from) / static_cast<float>(frames - 1) : to - from;
    const int16_t* sample = stems_[i].data() + 2 * span.sourceStart;
    float* dest = out + 2 * static_cast<int64_t>(span.outputOffset);
    if (step == 0.0f) {
      const float gain = from * kInt16Scale;
      for (int32_t k = 0; k < 2 * span.frames; ++k) dest[k] += static_cast<float>(sample[k]) * gain;
      continue;
    }
    for (int32_t k = 0; k < span.frames; ++k) {
      // The ramp counts from the start of the block, not of the clipped span: with step 0.25 from
      // 0, an outputOffset of 2 begins at gain 0.5.
      const float gain = (from + step * static_cast<float>(span.outputOffset + k)) * kInt16Scale;
      dest[2 * k] += static_cast<float>(sample[2 * k]) * gain;
      dest[2 * k + 1] += static_cast<float>(sample[2 * k + 1]) * gain;
    }
  }
  return span.frames;
}

size_t StemSource::residentBytes() const {
  size_t bytes = 0;
  for (const std::vector<int16_t>& stem : stems_) bytes += stem.size() * sizeof(int16_t);
  return bytes;
}

}  // namespace zel
