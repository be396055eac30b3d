/*
 * Builds a bundle in place: add writes the header through reset when none is there yet, then puts
 * each message behind its big-endian byte count.
 */
#include "sets/osc/OscBundle.h"

#include <cstring>

namespace zel {

void OscBundle::reset() {
  static constexpr uint8_t kHeader[kHeaderBytes] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0,
                                                    0,   0,   0,   0,   0,   0,   0,   1};
  std::memcpy(data.data(), kHeader, kHeaderBytes);
  length = kHeaderBytes;
}

bool OscBundle::add(const OscMessage& message) {
  if (message.length == 0 || message.length % 4 != 0 || message.length > OscMessage::kCapacity) {
    return false;
  }
  // Sized as if the header were already there, so a refused message leaves an unstarted bundle
  // untouched; a first 16-byte message ends at 16 + 4 + 16 = 36.
  const uint64_t start = length < kHeaderBytes ? kHeaderBytes : length;
  if (start + 4 + message.length > kCapacity) return false;
  if (length < kHeaderBytes) reset();
  uint8_t* at = data.data() + length;
  const uint32_t size = static_cast<uint32_t>(message.length);
  at[0] = uint8_t(size >> 24), at[1] = uint8_t(size >> 16), at[2] = uint8_t(size >> 8), at[3] = uint8_t(size);
  std::memcpy(at + 4, message.data.data(), message.length);
  length += 4 + message.length;
  return true;
}

}  // namespace zel
