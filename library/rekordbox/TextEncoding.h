#pragma once

// UTF-8 writing for the rekordbox readers: code points from UTF-16 strings and
// character references, and ISO-8859-1 bytes from DeviceSQL strings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// Appends one code point as 1 to 4 bytes of UTF-8; surrogate values are
// written like any other. Any thread.
void appendUtf8(std::string& out, uint32_t codePoint);

// Bytes below 0x80 are copied; each other byte becomes its two-byte UTF-8 form.
std::string latin1ToUtf8(const uint8_t* bytes, size_t count);

// A code point that XML text may hold: no control character but tab, line
// feed and carriage return, no surrogate, no U+FFFE or U+FFFF.
bool isXmlCharacter(uint32_t codePoint);

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Replaces each byte that does not start or continue well-formed UTF-8, and
// each character XML text may not hold, by U+FFFD. True when anything was
// replaced. Any thread.
bool repairUtf8Text(std::string& text);

}  // namespace zel
