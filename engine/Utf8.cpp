#include "engine/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace zel {
namespace {

// Bytes a UTF-8 sequence led by `lead` spans, or 0 for a byte that cannot lead.
int sequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Second byte ranges that rule out overlong forms, surrogates and code points past U+10FFFF.
bool validSecondByte(uint8_t lead, uint8_t second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

}  // namespace

size_t validUtf8SequenceLength(std::string_view text, size_t at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data()) + at;
  const int length = sequenceLength(bytes[0]);
  if (length == 0 || text.size() - at < static_cast<size_t>(length)) return 0;
  if (length > 1 && !validSecondByte(bytes[0], bytes[1])) return 0;
  for (int k = 2; k < length; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
  }
  return static_cast<size_t>(length);
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = validUtf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zel
