/*
 * Silences the whole output before narrowing a request to the frames the source has, so an early
 * return still leaves silence.
 */
#include "engine/source/SampleSource.h"

#include <algorithm>
#include <cstring>

namespace zel {

SourceSpan clearAndClipRead(int64_t start, float* out, int32_t frames, int64_t frameCount) {
  SourceSpan span;
  if (frames <= 0 || out == nullptr) return span;
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  if (start >= frameCount) return span;
  int64_t offset = 0;
  if (start < 0) {
    if (-start >= frames) return span;
    // With start -100 and 256 frames, 100 output frames stay silent and at most 156 are read from
    // source frame 0.
    offset = -start;
    start = 0;
  }
  const int64_t n = std::min(frameCount - start, frames - offset);
  if (n <= 0) return span;
  span.sourceStart = start;
  span.outputOffset = static_cast<int32_t>(offset);
  span.frames = static_cast<int32_t>(n);
  return span;
}

}  // namespace zel
