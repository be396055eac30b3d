/*
 * Turns a JSON text into a tree of values by recursive descent, in one pass over a single shared
 * cursor. parseJsonText starts at the root; parseValue looks at the first non-blank byte and hands
 * over to the object, array, string, literal or number step, and the two containers call
 * parseValue again one level deeper. Each step moves the cursor past what it accepted, and the
 * first failure unwinds the whole reading with the cursor left near the fault. Hitting a limit
 * also records a message, which tells an oversized text from a malformed one.
 */
#include "sets/JsonReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "engine/Utf8.h"
#include "library/rekordbox/TextEncoding.h"

namespace zel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// from_chars leaves a value out of range alone; such a number is an infinity
// when its leading digit stands at or above the tens place after the exponent,
// else it underflows to zero. `number` is already known to match the grammar.
bool overflows(std::string_view number) {
  size_t i = number[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;  // power of ten of the first non-zero digit, plus one
  bool seenDigit = false;
  bool afterPoint = false;
  // For 0.001 the two zeros after the point bring magnitude to -2, so 0.001e400 gives 398 and
  // overflows. For 1e-400 the sum is 1 - 400 = -399, an underflow.
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      afterPoint = true;
    } else if (!seenDigit && number[i] == '0') {
      if (afterPoint) --magnitude;
    } else if (!seenDigit) {
      seenDigit = true;
      if (!afterPoint) magnitude = 1;
    } else if (!afterPoint) {
      ++magnitude;
    }
  }
  int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    // Digits stop counting once the exponent reaches 100000, far outside the range of a double, so
    // a long run of digits cannot overflow the integer.
    for (; i < number.size() && exponent < 100000; ++i) exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

const JsonValue* JsonValue::member(const std::string& key, Kind wanted) const {
  if (kind != Object) return nullptr;
  const auto found = members.find(key);
  if (found == members.end() || found->second.kind != wanted) return nullptr;
  return &found->second;
}

// On failure `out` keeps its old value, so a caller may preset a default; numberMember works the
// same way.
bool JsonValue::stringMember(const std::string& key, std::string& out) const {
  const JsonValue* value = member(key, String);
  if (value == nullptr) return false;
  out = value->text;
  return true;
}

bool JsonValue::numberMember(const std::string& key, double& out) const {
  const JsonValue* value = member(key, Number);
  if (value == nullptr) return false;
  out = value->number;
  return true;
}

void JsonReader::skipBlanks() {
  while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
}

// Blanks are skipped even when the character does not match, so a failure leaves the position on
// the offending byte.
bool JsonReader::consume(char c) {
  skipBlanks();
  if (position_ >= text_.size() || text_[position_] != c) return false;
  ++position_;
  return true;
}

bool JsonReader::atEnd() {
  skipBlanks();
  return position_ == text_.size();
}

// Containers pass depth + 1, so a value at depth 16 is still read and one at 17 fails. The value
// count runs over the whole text and includes scalars, but not object keys.
bool JsonReader::parseValue(JsonValue& out, int depth) {
  if (depth > kMaxJsonDepth) {
    limitExceeded_ = "nests deeper than 16 levels";
    return false;
  }
  if (++valuesRead_ > kMaxJsonValues) {
    limitExceeded_ = "holds more than 300,000 values";
    return false;
  }
  skipBlanks();
  if (position_ >= text_.size()) return false;
  // Strings are appended to and items are added, so leftovers in a reused `out` must go first.
  out.kind = JsonValue::Null;
  out.members.clear();
  out.items.clear();
  out.text.clear();
  switch (text_[position_]) {
    case '"':
      out.kind = JsonValue::String;
      return parseString(out.text);
    case '[':
      return parseArray(out, depth);
    case '{':
      return parseObject(out, depth);
    default:
      // Whatever is not a literal has to be a number, so a stray byte such as the ']' in "[1,]"
      // fails there.
      if (parseLiteral(out)) return true;
      out.kind = JsonValue::Number;
      return parseNumber(out);
  }
}

bool JsonReader::parseObject(JsonValue& out, int depth) {
  out.kind = JsonValue::Object;
  ++position_;
  if (consume('}')) return true;
  do {
    skipBlanks();
    std::string key;
    if (position_ >= text_.size() || text_[position_] != '"' || !parseString(key)) return false;
    if (!consume(':')) return false;
    // A repeated key fails the whole text instead of letting one of the values win. The value is
    // parsed straight into its slot, which stays put because map nodes do not move.
    const auto [slot, inserted] = out.members.try_emplace(std::move(key));
    if (!inserted || !parseValue(slot->second, depth + 1)) return false;
  } while (consume(','));
  return consume('}');
}

bool JsonReader::parseArray(JsonValue& out, int depth) {
  out.kind = JsonValue::Array;
  ++position_;
  if (consume(']')) return true;
  do {
    // Checked before the item is read: a comma after the 10,000th item is already enough to fail.
    if (out.items.size() >= kMaxJsonArrayItems) {
      limitExceeded_ = "holds a list of more than 10,000 items";
      return false;
    }
    // The reference to the new item stays valid during the recursion, which adds to that item's
    // own children and not to this list.
    if (!parseValue(out.items.emplace_back(), depth + 1)) return false;
  } while (consume(','));
  return consume(']');
}

// Expects the position on the opening mark and `out` empty, because the UTF-8 check at the closing
// mark covers all of `out`, escapes included.
bool JsonReader::parseString(std::string& out) {
  ++position_;  // the opening mark
  while (position_ < text_.size()) {
    // Plain bytes are taken a run at a time.
    size_t end = position_;
    // Stopping at single bytes cannot split a character: the bytes of a multi-byte UTF-8 sequence
    // are all 0x80 or higher.
    while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
           static_cast<unsigned char>(text_[end]) >= 0x20) {
      ++end;
    }
    out.append(text_.data() + position_, end - position_);
    position_ = end;
    if (position_ >= text_.size()) return false;
    const char c = text_[position_++];
    if (c == '"') return isValidUtf8(out);
    if (c != '\\' || !parseEscape(out)) return false;  // a raw control byte, or a bad escape
  }
  return false;
}

bool JsonReader::parseEscape(std::string& out) {
  if (position_ >= text_.size()) return false;
  const char letter = text_[position_++];
  switch (letter) {
    case '"': case '\\': case '/': out.push_back(letter); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return false;
  }
  uint32_t unit = 0;
  if (!parseHex4(unit)) return false;
  // A low surrogate with no high one before it stands for no character.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    uint32_t low = 0;
    if (text_.substr(position_, 2) != "\\u") return false;
    position_ += 2;
    if (!parseHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Joins a surrogate pair: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
    unit = (unit - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
  }
  appendUtf8(out, unit);
  return true;
}

bool JsonReader::parseHex4(uint32_t& out) {
  if (text_.size() - position_ < 4) return false;
  const char* first = text_.data() + position_;
  // All four are checked first because from_chars would stop quietly at a bad digit and accept
  // "12g4" as 0x12.
  for (int i = 0; i < 4; ++i) {
    if (!isHexDigit(first[i])) return false;
  }
  std::from_chars(first, first + 4, out, 16);
  position_ += 4;
  return true;
}

bool JsonReader::parseLiteral(JsonValue& out) {
  static constexpr std::pair<std::string_view, JsonValue::Kind> kLiterals[] = {
      {"null", JsonValue::Null}, {"true", JsonValue::Boolean}, {"false", JsonValue::Boolean}};
  for (const auto& [word, kind] : kLiterals) {
    // A matching prefix is enough here. In "nullx" the x is left over and fails in the caller, at
    // the next consume or at atEnd.
    if (text_.substr(position_, word.size()) == word) {
      out.kind = kind;
      position_ += word.size();
      return true;
    }
  }
  return false;
}

bool JsonReader::parseNumber(JsonValue& value) {
  double& out = value.number;
  value.integral = false;
  const size_t start = position_;
  auto digits = [&] {
    const size_t before = position_;
    while (position_ < text_.size() && isDigit(text_[position_])) ++position_;
    return position_ > before;
  };
  auto next = [&](char c) { return position_ < text_.size() && text_[position_] == c; };
  if (next('-')) ++position_;
  // A leading zero stands alone: "012" ends the number after the 0, and the caller then trips over
  // the 1.
  if (next('0')) {
    ++position_;
  } else if (!digits()) {
    return false;
  }
  const size_t integerEnd = position_;
  if (next('.')) {
    ++position_;
    if (!digits()) return false;
  }
  if (next('e') || next('E')) {
    ++position_;
    if (next('+') || next('-')) ++position_;
    if (!digits()) return false;
  }
  const std::string_view number = text_.substr(start, position_ - start);
  // No fraction or exponent was read. An integer too large for 64 bits just leaves `integral`
  // false and still gets its nearest double below.
  if (integerEnd == position_) {
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value.integer);
    value.integral = parsed.ec == std::errc();
  }
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (status == std::errc::result_out_of_range) {
    if (overflows(number)) return false;
    // Too small for a double counts as zero with its sign kept, not as an error.
    out = number[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  return status == std::errc() && end == number.data() + number.size() && std::isfinite(out);
}

// On failure `out` may hold a partly built tree, so it is meaningful only after a true result.
bool parseJsonText(std::string_view text, JsonValue& out, size_t* faultOffset,
                   const char** limitExceeded) {
  JsonReader reader(text);
  if (reader.parseValue(out, 0) && reader.atEnd()) return true;
  if (faultOffset != nullptr) *faultOffset = reader.position();
  if (limitExceeded != nullptr) *limitExceeded = reader.limitExceeded();
  return false;
}

std::string textPosition(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < std::min(offset, text.size()); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace zel
