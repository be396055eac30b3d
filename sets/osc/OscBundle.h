#pragma once

// An OSC bundle under construction in a fixed 8192-byte buffer: "#bundle",
// the time tag for "immediately" and size-prefixed messages. No allocation;
// one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>

#include "sets/osc/OscMessage.h"

namespace zel {

struct OscBundle {
  static constexpr size_t kCapacity = 8192;
  static constexpr size_t kHeaderBytes = 16;

  std::array<uint8_t, kCapacity> data{};
  uint64_t length = 0;  // below 16: no header yet

  // Writes the header; `length` becomes 16.
  void reset();
  // False, with the bundle unchanged, for an empty or unaligned message or
  // one that would pass 8192 bytes.
  bool add(const OscMessage& message);
};

}  // namespace zel
