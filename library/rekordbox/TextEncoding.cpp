/*
 * Encodes code points as UTF-8 and mends strings that are not well formed. repairUtf8Text walks a
 * string one sequence at a time: utf8SequenceAt judges the bytes, isXmlCharacter judges the code
 * point, and either the original bytes or U+FFFD go to a new string. latin1ToUtf8 has no failing
 * case, since each single byte maps straight to a code point. The functions share no state.
 */
#include "library/rekordbox/TextEncoding.h"

#include <algorithm>

namespace zel {

// Each branch puts the top bits in the lead byte and six bits in each following one: U+00E9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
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

bool isXmlCharacter(uint32_t codePoint) {
  if (codePoint < 0x20) return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
  return codePoint <= 0x10FFFF && codePoint != 0xFFFE && codePoint != 0xFFFF;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0
// when the bytes there are none (overlong forms and surrogates included).
size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and so is
  // refused as overlong.
  uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
  }
  return codePoint < minimum ? 0 : length;
}

// Control characters, tab and line feed included, count as not plain, so that the full walk
// decides which of them may stay.
bool isPlainAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return b >= 0x20 && b < 0x80;
  });
}

}  // namespace

bool repairUtf8Text(std::string& text) {
  if (isPlainAscii(text)) return false;
  std::string repaired;
  repaired.reserve(text.size());
  bool changed = false;
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = utf8SequenceAt(text, at, codePoint);
    if (length > 0 && isXmlCharacter(codePoint)) {
      repaired.append(text, at, length);
      at += length;
    } else {
      appendUtf8(repaired, kReplacementCharacter);
      changed = true;
      // A refused character is replaced as a whole: ED A0 80 (U+D800) becomes one U+FFFD. After
      // malformed bytes only one is skipped, since the next may start a good sequence: C3 41 keeps
      // its "A".
      at += length > 0 ? length : 1;
    }
  }
  if (changed) text = std::move(repaired);
  return changed;
}

// Sized once, and copied whole when every byte is ASCII (nearly every string).
std::string latin1ToUtf8(const uint8_t* bytes, size_t count) {
  const auto* end = bytes + count;
  // Each high byte grows to two, so count + high is the exact output size and `to` ends at the
  // string's end.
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
