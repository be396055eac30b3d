/*
 * Writes strings and numbers as JSON text, appending digits through to_chars so that the locale
 * plays no part.
 */
#include "sets/JsonWriter.h"

#include <charconv>

namespace zel {

std::string jsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      // Both hex digits are written even for small bytes: a newline, 0x0A, becomes 0 and a after
      // the prefix.
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

void appendNumber(std::string& out, double value, int significantDigits) {
  // Ample for the 17 significant digits a double can need; `significantDigits` must stay well
  // below this size.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
  out.append(buffer, result.ptr);
}

std::string formatNumber(double value, int significantDigits) {
  std::string out;
  appendNumber(out, value, significantDigits);
  return out;
}

}  // namespace zel
