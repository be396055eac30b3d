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

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const int length = sequenceLength(bytes[i]);
    if (length == 0 || size - i < static_cast<size_t>(length)) return false;
    if (length > 1 && !validSecondByte(bytes[i], bytes[i + 1])) return false;
    for (int k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace zel
