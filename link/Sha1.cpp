/*
 * sha1 runs its input through a five-word state in 64-byte blocks, reading full blocks straight
 * from the caller's memory and the padded rest from a local buffer. base64Encode is independent of
 * it and turns groups of up to three bytes into four characters. Neither keeps anything between
 * calls.
 */
#include "link/Sha1.h"

#include <cstring>

namespace zel {

namespace {

uint32_t rotateLeft(uint32_t value, int bits) {
  // bits must be 1 to 31, since shifting a 32-bit value by 32 is undefined.
  return (value << bits) | (value >> (32 - bits));
}

struct Sha1State {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

  void block(const uint8_t* chunk) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      // Assembled byte by byte, high byte first, so the result does not depend on the machine's
      // byte order or on alignment.
      w[i] = (uint32_t{chunk[4 * i]} << 24) | (uint32_t{chunk[4 * i + 1]} << 16) |
             (uint32_t{chunk[4 * i + 2]} << 8) | uint32_t{chunk[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6u;
      }
      const uint32_t next = rotateLeft(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten.
      e = d, d = c, c = rotateLeft(b, 30), b = a, a = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
};

}  // namespace

std::array<uint8_t, 20> sha1(const void* bytes, size_t length) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  Sha1State state;
  size_t offset = 0;
  for (; offset + 64 <= length; offset += 64) state.block(data + offset);

  // The tail, the 0x80 marker and the bit length fill one or two last blocks.
  uint8_t tail[128] = {};
  const size_t rest = length - offset;
  // Skipped for an empty rest, because memcpy may not be given a null pointer even for zero bytes.
  if (rest > 0) std::memcpy(tail, data + offset, rest);
  tail[rest] = 0x80;
  // The marker and the length need 9 bytes: a rest of 55 fills one block exactly, 56 needs a
  // second.
  const size_t tailLength = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  // Stored high byte first at the block's end: a 3-byte input has 24 bits, so tail[63] is 24.
  for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t block = 0; block < tailLength; block += 64) state.block(tail + block);

  std::array<uint8_t, 20> digest{};
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<uint8_t>(state.h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string base64Encode(const void* bytes, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* data = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t take = length - i < 3 ? length - i : 3;
    // Missing bytes count as zero bits. The single byte "M" (0x4D) gives the indexes 19 and 16, so
    // "TQ==".
    uint32_t group = uint32_t{data[i]} << 16;
    if (take > 1) group |= uint32_t{data[i + 1]} << 8;
    if (take > 2) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += take > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += take > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace zel
