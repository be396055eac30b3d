#pragma once

// The position code's lookup: for every value of the shift register, the
// position on the record where it occurs. Built once on the main thread and
// shared read-only with the audio thread.

#include <cstdint>
#include <vector>

#include "engine/timecode/TimecodeConfig.h"

namespace zel {

struct TimecodePositionTable {
  // A table holds 2^bits entries; wider codes get no table (256 MiB and more).
  static constexpr int32_t kMaxBits = 24;

  std::vector<int32_t> positions;  // by register value; -1 where a value never occurs
  uint32_t usableLength = 0;       // positions before the register repeats, at most the code's

  bool empty() const { return positions.empty() || usableLength == 0; }
  // Any thread: the position of `value`, -1 when it never occurs.
  int32_t lookup(uint32_t value) const { return value < positions.size() ? positions[value] : -1; }
};

// The register after `value`: shifted left, the parity of the tapped bits in.
uint32_t nextCodeValue(uint32_t value, uint32_t taps, int32_t bits);

// Main thread. Walks the register from the seed; empty when the configuration
// is invalid, has no code or is wider than kMaxBits.
TimecodePositionTable buildPositionTable(const TimecodeConfig& config);

}  // namespace zel
