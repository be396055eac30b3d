#pragma once

// The separator every installation has: a short-time Fourier transform split
// into harmonic and percussive parts by smoothing in time and in frequency,
// then fixed bass and vocal bands and a centre-panning test. "Other" is what
// the three stems leave of the input, so the four always sum to the mix.

#include <cstdint>
#include <memory>

#include "engine/stems/IStemSeparator.h"

namespace zel {

// The smoothing windows at one sample rate.
struct SpectralWindows {
  int32_t halfHops = 1;    // K: hops either side of the centre frame (90 ms)
  int32_t ringFrames = 3;  // T = 2K + 1
  int32_t halfBins = 1;    // W: bins either side in the frequency mean (250 Hz)
};

class SpectralSeparator final : public IStemSeparator {
 public:
  static SpectralWindows windowsFor(double sampleRate);

  uint8_t quality() const override { return 0; }
  std::string modelLabel() const override { return {}; }
  // Loader worker. Allocates its working storage per call.
  bool separate(const int16_t* samples, int64_t frames, double sampleRate, StemBuffers& out,
                const StemProgress& progress) override;
};

std::unique_ptr<IStemSeparator> makeSpectralSeparator();

}  // namespace zel
