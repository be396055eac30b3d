#pragma once

// SHA-256 (FIPS 180-4): names stem cache files, checks stem models and the
// visual link's media files. A plain value: copy it to fork a running hash.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

class Sha256 {
 public:
  // Any thread. Adds bytes; false, changing nothing, when data is null with a
  // length, or when the total would pass 2^61 - 1 bytes (the bit count must
  // fit the 64-bit length field). A length of 0 is always accepted.
  bool update(const void* data, std::size_t length);

  // Any thread. The digest of everything added so far as 64 lowercase hex
  // digits; finishes a copy, so more data may follow.
  std::string hexDigest() const;

 private:
  void compress(const uint8_t* block);

  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t buffer_[64] = {};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// Any thread. The digest of one buffer, or empty when update refused it.
std::string sha256Hex(const void* data, std::size_t length);

}  // namespace zel
