#pragma once

// What every separator offers: the spectral one always, neural ones through a
// registered factory. Called on the loader's worker thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/stems/StemBuffers.h"

namespace zel {

// The fraction done (0..1); answering false stops the separation.
using StemProgress = std::function<bool(float)>;

class IStemSeparator {
 public:
  virtual ~IStemSeparator() = default;

  // 0 spectral, 1 neural.
  virtual uint8_t quality() const = 0;
  // The model in use; empty for spectral.
  virtual std::string modelLabel() const = 0;

  // Splits interleaved stereo 16-bit `samples` (frames x 2 values) into `out`.
  // False with `out` untouched for null samples, frames < 1 or a rate not
  // above 0; false with `out` incomplete when progress answers false. On
  // success quality is 0 and the label empty: the caller stamps its own.
  virtual bool separate(const int16_t* samples, int64_t frames, double sampleRate, StemBuffers& out,
                        const StemProgress& progress) = 0;
};

}  // namespace zel
