/*
 * Reads JSON by searching the text for a quoted key instead of building a tree, and writes JSON
 * piece by piece into a string. The search ignores nesting and the first match wins, so
 * splitLinkObjectArray cuts an array into separate objects that can then be searched one by one.
 * The Link readers insist on a colon right after the key; the Json readers take the next colon and
 * decode some escapes. Both share findQuotedKey, readQuoted and readCNumber, and report an absent
 * key as -1.
 */
#include "link/LinkJson.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/Utf8.h"
#include "sets/JsonWriter.h"

namespace zel {

namespace {

locale_t cLocale() {
  // Made once and kept for the life of the process. Under the global locale a decimal comma could
  // make strtod read "1.5" as 1.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Line breaks do not count, unlike in isJsonSpace, so the finders do not step over them to reach a
// value.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void writeEscapedByte(std::string& out, uint8_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool needsEscape(uint8_t c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The string value at text[at]: a backslash takes the next byte literally, or
// decodes t, r and n when asked. Fails past limit bytes or when unterminated.
bool readQuoted(std::string_view text, long at, bool decodeEscapes, size_t limit,
                std::string& out) {
  // A negative position is the finders' "not found", which callers pass straight in.
  if (at < 0 || static_cast<size_t>(at) >= text.size() || text[at] != '"') return false;
  std::string value;
  for (size_t i = static_cast<size_t>(at) + 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      // The output changes only once the closing quote is seen.
      out = std::move(value);
      return true;
    }
    // Tested after the quote, so a string of exactly limit bytes passes. A longer one fails and is
    // not cut short.
    if (value.size() == limit) return false;
    char c = text[i];
    if (c == '\\') {
      if (++i >= text.size()) return false;
      c = text[i];
      // The bytes a\tb give "atb" without decoding and a real tab with it.
      if (decodeEscapes) c = c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    value += c;
  }
  return false;
}

}  // namespace

// Needs terminated text, which is why its callers take std::string and not a view. Returns begin,
// with the output untouched, when there is no number. strtod also skips leading space and accepts
// "inf", "nan" and hex.
const char* readCNumber(const char* begin, double& out) {
  char* end = nullptr;
  const double value = strtod_l(begin, &end, cLocale());
  if (end != begin) out = value;
  return end;
}

// Start of the next occurrence of "key" (quotes included) at or after from.
size_t findQuotedKey(std::string_view text, std::string_view key, size_t from) {
  // Looks for the bare key and then checks the quotes around it. Starting at from + 1 guarantees a
  // byte before the match. The key "bar" does not match "barPhase", as no quote follows it.
  for (size_t at = text.find(key, from + 1); at != std::string_view::npos;
       at = text.find(key, at + 1)) {
    const size_t close = at + key.size();
    if (text[at - 1] == '"' && close < text.size() && text[close] == '"') return at - 1;
  }
  return std::string_view::npos;
}

// Skips matches that are values, not keys: in {"t":"name","name":"x"} the first "name" is followed
// by a comma, so the search goes on to the second.
long findLinkValue(std::string_view text, std::string_view key) {
  for (size_t at = findQuotedKey(text, key, 0); at != std::string_view::npos;
       at = findQuotedKey(text, key, at + 1)) {
    size_t i = at + key.size() + 2;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == ':') {
      ++i;
      while (i < text.size() && isBlank(text[i])) ++i;
      // May equal the text's size when nothing follows the colon, so a caller must check before
      // indexing a view.
      return static_cast<long>(i);
    }
  }
  return -1;
}

bool readLinkString(std::string_view text, std::string_view key, std::string& out) {
  return readQuoted(text, findLinkValue(text, key), false, kMaxLinkStringBytes, out);
}

bool readLinkNumber(const std::string& text, std::string_view key, double& out) {
  const long at = findLinkValue(text, key);
  if (at < 0) return false;
  const char* begin = text.c_str() + at;
  // Text after the number is not checked, unlike in readLinkUnsigned. A number in quotes fails.
  return readCNumber(begin, out) != begin;
}

bool readLinkDigits(std::string_view text, size_t& i, uint64_t maximum, uint64_t& out) {
  const size_t first = i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Checks before multiplying, so the value cannot wrap. With maximum 255 and 25 read so far, a
    // 5 passes because (255 - 5) / 10 is 25, and a 6 fails because it gives 24. The first test
    // keeps the subtraction from going below zero.
    if (digit > maximum || value > (maximum - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Refuses no digits at all and leading zeros such as "007"; a single 0 is fine.
  if (i == first || (i - first > 1 && text[first] == '0')) return false;
  out = value;
  return true;
}

bool readLinkUnsigned(std::string_view text, std::string_view key, uint64_t maximum,
                      uint64_t& out) {
  const long at = findLinkValue(text, key);
  if (at < 0) return false;
  size_t i = static_cast<size_t>(at);
  uint64_t value = 0;
  if (!readLinkDigits(text, i, maximum, value)) return false;
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  // A comma or brace has to follow, so 12.5 and 12e3 fail instead of reading as 12.
  if (i >= text.size() || (text[i] != ',' && text[i] != '}')) return false;
  out = value;
  return true;
}

bool readLinkBool(std::string_view text, std::string_view key, bool& out) {
  const long at = findLinkValue(text, key);
  if (at < 0) return false;
  const std::string_view value = text.substr(static_cast<size_t>(at));
  if (value.starts_with("true")) {
    out = true;
  } else if (value.starts_with("false")) {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Fills at most count values and stops at the first thing that is no number, such as "]" or null.
// Values not reached keep what the caller put there.
void readLinkNumbers(const std::string& text, std::string_view key, float* values, size_t count) {
  const long at = findLinkValue(text, key);
  if (at < 0 || text[static_cast<size_t>(at)] != '[') return;
  const char* cursor = text.c_str() + at + 1;
  for (size_t n = 0; n < count; ++n) {
    while (*cursor == ' ' || *cursor == '\t' || *cursor == ',') ++cursor;
    double value = 0.0;
    const char* end = readCNumber(cursor, value);
    if (end == cursor) return;
    values[n] = static_cast<float>(value);
    cursor = end;
  }
}

// The key is written as it stands, so it must contain nothing that needs escaping.
void writeLinkKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void writeLinkString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      if (needsEscape(c)) {
        writeEscapedByte(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t length = validUtf8SequenceLength(text, i);
    if (length == 0) {
      // Writes U+FFFD for a byte that starts no valid sequence and moves on by one byte only, so a
      // valid character right after it is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

void writeLinkNumber(std::string& out, double value, int precision) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) value = 0.0;
  // Whole numbers below 10^precision print as integers under "%g"; -0 keeps its sign.
  if (value == std::trunc(value) && std::fabs(value) < std::pow(10.0, precision) &&
      !(value == 0.0 && std::signbit(value))) {
    // The cast fits for any precision up to 18. With precision 6, 44100 goes this way and 1000000
    // goes to appendNumber.
    writeLinkInteger(out, static_cast<long long>(value));
    return;
  }
  appendNumber(out, value, precision);
}

void writeLinkInteger(std::string& out, long long value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void writeLinkBool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

// Takes the first quoted match and the next colon after it, whatever stands between them; it does
// not try later matches as findLinkValue does.
long findJsonValue(std::string_view text, std::string_view key) {
  const size_t at = findQuotedKey(text, key, 0);
  if (at == std::string_view::npos) return -1;
  size_t i = text.find(':', at + key.size() + 2);
  if (i == std::string_view::npos) return -1;
  ++i;
  while (i < text.size() && isBlank(text[i])) ++i;
  return static_cast<long>(i);
}

bool readJsonString(std::string_view text, std::string_view key, std::string& out) {
  // The limit of npos means no length limit.
  return readQuoted(text, findJsonValue(text, key), true, std::string::npos, out);
}

bool readJsonBool(std::string_view text, std::string_view key, bool& out) {
  const long at = findJsonValue(text, key);
  if (at < 0) return false;
  const std::string_view value = text.substr(static_cast<size_t>(at));
  if (!value.starts_with("true") && !value.starts_with("false")) return false;
  out = value.starts_with("true");
  return true;
}

// Reports nothing on failure and leaves the output alone, so callers set their default first.
void readJsonNumber(const std::string& text, std::string_view key, double& out) {
  const long at = findJsonValue(text, key);
  if (at >= 0) readCNumber(text.c_str() + at, out);
}

namespace {

// End (one past "}") of the object starting at text[start], or npos when it never closes.
size_t objectEnd(std::string_view text, size_t start) {
  // Counts braces outside strings only, so in {"a":"}"} the quoted brace does not close the
  // object.
  int depth = 0;
  bool inString = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// An entry that is not an object, or one that never closes, fails the whole array and leaves the
// output as it was.
bool splitLinkObjectArray(std::string_view text, std::string_view key,
                          std::vector<std::string>& objects) {
  const long at = findLinkValue(text, key);
  if (at < 0 || static_cast<size_t>(at) >= text.size() || text[at] != '[') return false;
  std::vector<std::string> found;
  size_t i = static_cast<size_t>(at) + 1;
  while (true) {
    while (i < text.size() && (isBlank(text[i]) || text[i] == '\n' || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] == ']') break;
    if (text[i] != '{') return false;
    const size_t end = objectEnd(text, i);
    if (end == std::string_view::npos) return false;
    // Copied into its own string, so the number readers find a terminated text and a search cannot
    // run into the next object.
    found.emplace_back(text.substr(i, end - i));
    i = end;
  }
  objects = std::move(found);
  return true;
}

}  // namespace zel
