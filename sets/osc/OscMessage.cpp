/*
 * Encodes a message front to back in its own buffer: build starts again at zero and lays down
 * address, type tags and a payload that is already big-endian, which the typed builders prepare.
 * length is both the write position and the result, and a failed build puts it back to 0.
 */
#include "sets/osc/OscMessage.h"

#include <bit>
#include <cstring>

namespace zel {
namespace {

std::array<uint8_t, 4> bigEndian32(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

}  // namespace

size_t oscPaddedSize(const char* text) {
  if (text == nullptr) return 0;
  // The terminator always has room: 3 characters take 4 bytes, 4 characters take 8.
  return std::strlen(text) / 4 * 4 + 4;
}

bool OscMessage::appendString(const char* text) {
  const size_t padded = oscPaddedSize(text);
  if (padded == 0 || padded > kCapacity - length) return false;
  // Zeroing the whole padded span first supplies terminator and padding, since the copy brings
  // only the characters.
  std::memset(data.data() + length, 0, padded);
  std::memcpy(data.data() + length, text, std::strlen(text));
  length += padded;
  return true;
}

bool OscMessage::build(const char* address, const char* typeTags, const uint8_t* payload,
                       size_t payloadLength) {
  length = 0;
  if (address == nullptr || typeTags == nullptr) return false;
  if (!appendString(address) || !appendString(typeTags)) {
    length = 0;
    return false;
  }
  if (payloadLength > kCapacity - length) {
    length = 0;
    return false;
  }
  // buildString passes a null payload with length 0, which must not reach memcpy.
  if (payloadLength > 0) std::memcpy(data.data() + length, payload, payloadLength);
  length += payloadLength;
  return true;
}

bool OscMessage::buildInt(const char* address, int32_t value) {
  const auto bytes = bigEndian32(static_cast<uint32_t>(value));
  return build(address, ",i", bytes.data(), bytes.size());
}

bool OscMessage::buildFloat(const char* address, float value) {
  const auto bytes = bigEndian32(std::bit_cast<uint32_t>(value));
  return build(address, ",f", bytes.data(), bytes.size());
}

bool OscMessage::buildString(const char* address, const char* text) {
  // The text follows the tags as a padded string; if it is null or too long, the address and tags
  // already written are dropped.
  if (!build(address, ",s", nullptr, 0) || !appendString(text)) {
    length = 0;
    return false;
  }
  return true;
}

bool OscMessage::buildStringFloat(const char* address, float value) {
  const auto number = bigEndian32(std::bit_cast<uint32_t>(value));
  const uint8_t payload[8] = {'a', 0, 0, 0, number[0], number[1], number[2], number[3]};
  return build(address, ",sf", payload, sizeof payload);
}

}  // namespace zel
