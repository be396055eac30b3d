#pragma once

// One OSC 1.0 message in a fixed 512-byte buffer: padded strings, big-endian
// 32-bit integers and floats. Building only copies bytes, so messages can be
// made on any thread without allocating; one thread per record at a time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zel {

// The encoded size of an OSC string: 0 without text, else its length rounded
// down to a multiple of 4, plus 4 (one to four zero bytes).
size_t oscPaddedSize(const char* text);

struct OscMessage {
  static constexpr size_t kCapacity = 512;

  std::array<uint8_t, kCapacity> data{};
  uint64_t length = 0;  // 0: no message

  // Each rebuilds the message; false (and nothing to send) when it does not fit.
  bool build(const char* address, const char* typeTags, const uint8_t* payload, size_t payloadLength);
  bool buildInt(const char* address, int32_t value);
  bool buildFloat(const char* address, float value);
  bool buildString(const char* address, const char* text);
  bool buildStringFloat(const char* address, float value);  // ",sf" with the string "a"
  // Appends one padded string at `length`; false when it would pass 512 bytes.
  bool appendString(const char* text);
};

}  // namespace zel
