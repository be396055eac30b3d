#include "library/rekordbox/TextEncoding.h"

#include <algorithm>

namespace zel {

void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | ((codePoint >> 18) & 0x07)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Sized once, and copied whole when every byte is ASCII (nearly every string).
std::string latin1ToUtf8(const uint8_t* bytes, size_t count) {
  const auto* end = bytes + count;
  const auto high = static_cast<size_t>(std::count_if(bytes, end, [](uint8_t b) { return b >= 0x80; }));
  if (high == 0) return std::string(reinterpret_cast<const char*>(bytes), count);
  std::string out(count + high, '\0');
  char* to = out.data();
  for (const uint8_t* from = bytes; from != end; ++from) {
    if (*from < 0x80) {
      *to++ = static_cast<char>(*from);
      continue;
    }
    *to++ = static_cast<char>(0xC0 | (*from >> 6));
    *to++ = static_cast<char>(0x80 | (*from & 0x3F));
  }
  return out;
}

}  // namespace zel
