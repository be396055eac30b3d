/*
 * Serves stereo float reads from 16-bit samples held in memory, converting only the part of a
 * request that overlaps the track.
 */
#include "engine/source/Int16Source.h"

#include <utility>

namespace zel {

namespace {
constexpr float kInt16Scale = 1.0f / 32768.0f;
}

// Frames are counted from the member because the parameter has already been moved from; five
// values make two frames.
Int16Source::Int16Source(std::vector<int16_t> samples, double sampleRate)
    : samples_(std::move(samples)),
      frames_(static_cast<int64_t>(samples_.size() / 2)),
      sampleRate_(sampleRate) {}

int32_t Int16Source::read(int64_t start, float* out, int32_t frames) const {
  const SourceSpan span = clearAndClipRead(start, out, frames, frames_);
  const int16_t* from = samples_.data() + 2 * span.sourceStart;
  float* to = out + 2 * static_cast<int64_t>(span.outputOffset);
  const int64_t count = 2 * static_cast<int64_t>(span.frames);
  for (int64_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]) * kInt16Scale;
  return span.frames;
}

}  // namespace zel
