#pragma once

// A small, strict JSON reader for untrusted text: the whole value tree is built
// before anyone looks at it, under fixed limits on depth, value count and array
// length. Set documents use it; so may any other JSON the engine reads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr int kMaxJsonDepth = 16;              // the root is depth 0
inline constexpr size_t kMaxJsonValues = 300000;      // per text, containers included
inline constexpr size_t kMaxJsonArrayItems = 10000;

struct JsonValue {
  enum Kind : uint32_t { Null = 0, Object = 1, Array = 2, String = 3, Number = 4, Boolean = 5 };

  Kind kind = Null;
  std::map<std::string, JsonValue> members;
  std::vector<JsonValue> items;
  std::string text;
  double number = 0.0;
  // Set for a number written without fraction or exponent that fits 64 bits;
  // `integer` then holds it exactly.
  bool integral = false;
  int64_t integer = 0;

  // The member of that key when this is an object and the member has the
  // wanted kind; null otherwise.
  const JsonValue* member(const std::string& key, Kind wanted) const;
  bool stringMember(const std::string& key, std::string& out) const;
  bool numberMember(const std::string& key, double& out) const;
};

// Reads one value at `position`. Fails without a message of its own: callers
// name the failure in their own words. One caller owns a reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool parseValue(JsonValue& out, int depth);
  // True when only blanks follow the position.
  bool atEnd();

  size_t position() const { return position_; }
  // Which limit stopped the reading ("nests deeper than 16 levels"), or null
  // when none did.
  const char* limitExceeded() const { return limitExceeded_; }

 private:
  void skipBlanks();
  bool consume(char c);
  bool parseObject(JsonValue& out, int depth);
  bool parseArray(JsonValue& out, int depth);
  bool parseString(std::string& out);
  bool parseEscape(std::string& out);
  bool parseHex4(uint32_t& out);
  bool parseNumber(JsonValue& out);
  bool parseLiteral(JsonValue& out);

  std::string_view text_;
  size_t position_ = 0;
  size_t valuesRead_ = 0;
  const char* limitExceeded_ = nullptr;
};

// Parses a text that must be exactly one JSON value followed only by blanks.
// On failure `faultOffset`, when given, receives where reading stopped, and
// `limitExceeded` the limit that stopped it, or null for a text that is no JSON.
bool parseJsonText(std::string_view text, JsonValue& out, size_t* faultOffset = nullptr,
                   const char** limitExceeded = nullptr);

// Where an offset of a text lies, for a person: "line 3, column 14", both
// counted from 1, columns in characters (UTF-8 sequences count once).
std::string textPosition(std::string_view text, size_t offset);

}  // namespace zel
