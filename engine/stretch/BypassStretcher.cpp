/*
 * Copies input to output frame for frame and fills any shortfall with silence.
 */
#include "engine/stretch/BypassStretcher.h"

#include <algorithm>

namespace zel {

void BypassStretcher::process(const float* input, int32_t inputFrames, float* output,
                              int32_t outputFrames) {
  if (!output || outputFrames <= 0) return;
  // Null or negative input counts as 0 frames; input beyond the block is ignored.
  const int32_t copied = input ? std::clamp(inputFrames, 0, outputFrames) : 0;
  std::copy(input, input + 2 * static_cast<size_t>(copied), output);
  std::fill(output + 2 * static_cast<size_t>(copied),
            output + 2 * static_cast<size_t>(outputFrames), 0.0f);
}

}  // namespace zel
