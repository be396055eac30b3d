#pragma once

// The ratio rule the stretchers share: a NaN keeps the current ratio, other
// values are clamped to what the stretchers support. Any thread.

#include <algorithm>
#include <cmath>

#include "engine/stretch/ITimeStretcher.h"

namespace zel {

inline double nextStretchRatio(double current, double requested) {
  if (std::isnan(requested)) return current;
  return std::clamp(requested, ITimeStretcher::kMinRatio, ITimeStretcher::kMaxRatio);
}

}  // namespace zel
