#pragma once

// What a control record carries: a stereo quadrature carrier (left = sin,
// right = cos of the record's phase at polarity 1) and, optionally, a position
// code of one bit per carrier cycle from a linear-feedback shift register,
// bit 1 at full amplitude and bit 0 at a lower one. Plain value; any thread.

#include <cstdint>

namespace zel {

struct TimecodeConfig {
  double carrierHz = 1000.0;   // carrier frequency at nominal speed (33 1/3 rpm)
  int32_t polarity = 1;        // 1: forward walks quadrants 0, 1, 2, 3; 0: the reverse order
  double bitThreshold = 0.5;   // a bit is 1 above this fraction of the running peak
  double minimumLevel = 0.01;  // envelope below which there is no signal
  int32_t codeBits = 0;        // shift register width; 0: no position code
  uint32_t taps = 0;           // feedback taps of the register
  uint32_t seed = 0;           // register value at position 0
  uint32_t codeLength = 0;     // positions on the record

  // Carrier above 0, threshold within (0, 1), and either no code or a code of
  // 2..31 bits with a non-zero seed that fits and the top tap set.
  bool valid() const {
    if (!(carrierHz > 0.0) || !(bitThreshold > 0.0 && bitThreshold < 1.0)) return false;
    if (codeBits == 0) return true;
    if (codeBits < 2 || codeBits > 31) return false;
    const uint32_t mask = (1u << codeBits) - 1u;
    return seed != 0 && (seed & ~mask) == 0 && (taps & (1u << (codeBits - 1))) != 0;
  }
};

}  // namespace zel
