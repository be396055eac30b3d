/*
 * Reads single JSON tokens from a text held by reference, which must outlive the cursor and the
 * string views it hands out. All readers share one position: a successful read moves it past the
 * token, a failed value read leaves it and the output unchanged. Value readers do not skip blanks;
 * the object walkers in the header do that before each key and value.
 */
#include "link/LinkCursor.h"

#include <cmath>

#include "link/LinkJson.h"

namespace zel {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void LinkCursor::skipSpace() {
  while (at_ < text_.size() &&
         (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
    ++at_;
  }
}

bool LinkCursor::expect(char c) {
  // Blanks stay skipped even when the character does not match. The object walkers rely on this:
  // after failing to find "}" they test for a comma right at the position.
  skipSpace();
  if (at_ >= text_.size() || text_[at_] != c) return false;
  ++at_;
  return true;
}

// The index doubles as the bit number in readObject's 32-bit mask, so a key list may hold at most
// 32 names.
int LinkCursor::keyIndex(std::initializer_list<std::string_view> keys, std::string_view key) const {
  int index = 0;
  for (const std::string_view known : keys) {
    if (known == key) return index;
    ++index;
  }
  return -1;
}

bool LinkCursor::readString(std::string_view& out) {
  if (at_ >= text_.size() || text_[at_] != '"') return false;
  const size_t start = at_ + 1;
  for (size_t i = start; i < text_.size(); ++i) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative and count as control bytes.
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      out = std::string_view(text_).substr(start, i - start);
      at_ = i + 1;
      return true;
    }
    if (c == '\\' || c < 0x20) return false;
  }
  return false;
}

bool LinkCursor::readUnsigned(uint64_t maximum, uint64_t& out) {
  // Works on a copy, since readLinkDigits moves its index even when it fails.
  size_t i = at_;
  if (!readLinkDigits(text_, i, maximum, out)) return false;
  at_ = i;
  return true;
}

// Scans the grammar first, then converts and demands that both end at the same byte. In "01" and
// "0x1" the scan stops after the zero while strtod reads on, so both fail.
bool LinkCursor::readNumber(double& out) {
  size_t i = at_;
  if (i < text_.size() && text_[i] == '-') ++i;
  if (i >= text_.size() || !isDigit(text_[i])) return false;
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < text_.size() && isDigit(text_[i])) ++i;
  }
  const auto digitsFrom = [&](size_t from) {
    size_t k = from;
    while (k < text_.size() && isDigit(text_[k])) ++k;
    return k;
  };
  if (i < text_.size() && text_[i] == '.') {
    const size_t end = digitsFrom(i + 1);
    if (end == i + 1) return false;
    i = end;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    size_t k = i + 1;
    if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) ++k;
    const size_t end = digitsFrom(k);
    if (end == k) return false;
    i = end;
  }
  double value = 0.0;
  const char* begin = text_.c_str() + at_;
  // The finite test refuses numbers too large for a double, such as 1e999.
  if (readCNumber(begin, value) != text_.c_str() + i || !std::isfinite(value)) return false;
  out = value;
  at_ = i;
  return true;
}

bool LinkCursor::readJogValue(double& out) {
  const size_t start = at_;
  double value = 0.0;
  if (!readNumber(value)) return false;
  if (std::fabs(value) > 4.0) {
    at_ = start;
    return false;
  }
  out = value;
  return true;
}

// Does not look at what follows: "truest" reads as true, and the walker then fails for want of a
// comma or brace.
bool LinkCursor::readBool(bool& out) {
  const std::string_view rest = std::string_view(text_).substr(at_);
  if (rest.starts_with("true")) {
    out = true;
    at_ += 4;
  } else if (rest.starts_with("false")) {
    out = false;
    at_ += 5;
  } else {
    return false;
  }
  return true;
}

}  // namespace zel
