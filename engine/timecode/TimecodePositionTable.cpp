/*
 * Steps the code's register through its values in record order and stores each one's position
 * under that value, so a lookup is one read.
 */
#include "engine/timecode/TimecodePositionTable.h"

#include <algorithm>
#include <bit>

namespace zel {

uint32_t nextCodeValue(uint32_t value, uint32_t taps, int32_t bits) {
  const uint32_t mask = (1u << bits) - 1u;
  // With 3 bits and taps 101, the value 001 has one tapped bit set, so a 1 enters and 011 follows.
  const auto feedback = static_cast<uint32_t>(std::popcount(value & taps) & 1);
  return ((value << 1) | feedback) & mask;
}

TimecodePositionTable buildPositionTable(const TimecodeConfig& config) {
  TimecodePositionTable table;
  const int32_t bits = config.codeBits;
  if (!config.valid() || bits == 0 || bits > TimecodePositionTable::kMaxBits) return table;
  const uint32_t values = 1u << bits;
  // Zero never occurs from a valid seed, which leaves one value fewer.
  const uint32_t length = std::min(config.codeLength, values - 1u);
  if (length == 0) return table;
  table.positions.assign(values, -1);
  uint32_t value = config.seed;
  uint32_t stored = 0;
  for (; stored < length; ++stored) {
    if (table.positions[value] >= 0) break;  // the register cycles before the code ends
    table.positions[value] = static_cast<int32_t>(stored);
    value = nextCodeValue(value, config.taps, bits);
  }
  table.usableLength = stored;
  return table;
}

}  // namespace zel
