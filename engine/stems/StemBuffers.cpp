/*
 * Checks stems against their own frame count; the negated rate test also rejects NaN.
 */
#include "engine/stems/StemBuffers.h"

namespace zel {

bool StemBuffers::complete() const {
  if (frames < 1 || !(sampleRate > 0.0)) return false;
  for (const std::vector<int16_t>& stem : stems) {
    if (stem.size() != static_cast<uint64_t>(frames) * 2) return false;
  }
  return true;
}

}  // namespace zel
