/*
 * Checks a strict JSON reader in three ways: which texts it accepts, how it counts towards its
 * limits, and what the value tree holds afterwards. The limits are 16 levels, 10,000 items in an
 * array and 300,000 values in all, and the tests sit on both sides of each. Members are looked up
 * by name and kind together, so a value of another kind is treated as absent.
 */
#include "sets/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zel {
namespace {

// Two levels around "1" give [[1]].
std::string nested(int levels, const std::string& inner) {
  return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

// A count of 3 gives [0,0,0], and 0 gives an empty array.
std::string arrayOf(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

TEST(JsonReaderTests, AcceptsAndRefusesByTheGrammarAndLimits) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"blanks around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", true},
      {"literals", "[null,true,false]", true},
      {"duplicate key", "{\"a\":1,\"a\":2}", false},
      {"duplicate key equal values", "{\"id\":\"x\",\"id\":\"x\"}", false},
      {"trailing value", "{} {}", false},
      {"trailing comma", "[1,]", false},
      {"empty text", "", false},
      {"blanks only", "   ", false},
      {"16 levels", nested(16, "1"), true},
      {"17 levels", nested(17, "1"), false},
      {"10000 items", arrayOf(10000), true},
      {"10001 items", arrayOf(10001), false},
      {"raw control byte", "\"a\tb\"", false},
      {"lone low surrogate", "\"\\udc00\"", false},
      {"high surrogate alone", "\"\\ud83d x\"", false},
      {"high surrogate then non-low", "\"\\ud83d\\u0041\"", false},
      {"surrogate pair", "\"\\ud83c\\udfb5\"", true},
      {"bad escape letter", "\"\\x41\"", false},
      {"short hex", "\"\\u12\"", false},
      {"overlong utf-8", "\"\xC0\xAF\"", false},
      {"encoded surrogate utf-8", "\"\xED\xA0\x80\"", false},
      {"cut string", "\"abc", false},
      {"leading zero", "01", false},
      {"leading plus", "+1", false},
      {"bare point", "1.", false},
      {"point first", ".5", false},
      {"exponent without digits", "1e+", false},
      {"infinity", "1e400", false},
      {"negative infinity", "-1e400", false},
      {"underflow reads as zero", "1e-400", true},
      {"nan word", "NaN", false},
      {"capital literal", "True", false},
      {"missing colon", "{\"a\" 1}", false},
      {"non-string key", "{1:2}", false},
  };
  for (const Case& c : cases) {
    JsonValue value;
    EXPECT_EQ(parseJsonText(c.text, value), c.ok) << c.name;
  }
}

TEST(JsonReaderTests, CountsEveryValueTowardsTheTotal) {
  // 30 arrays of 9,999 zeros: 299,970 numbers + 30 arrays + the root = 300,001.
  std::string inner = arrayOf(9999);
  // No single array is over the item limit here, so only the total can refuse the text.
  std::string text = "[";
  for (int i = 0; i < 30; ++i) text += (i == 0 ? "" : ",") + inner;
  JsonValue value;
  EXPECT_FALSE(parseJsonText(text + "]", value));
  // The same inner array passes when the total is small, which shows that its content isn't the
  // cause.
  EXPECT_TRUE(parseJsonText("[" + inner + "," + inner + "]", value));
  // One value fewer is within the limit.
  text = "[";
  // 29 times 9,999 plus 9,998 are 299,969 numbers; with 30 arrays and the root that makes exactly
  // 300,000.
  for (int i = 0; i < 29; ++i) text += (i == 0 ? "" : ",") + inner;
  text += "," + arrayOf(9998) + "]";
  EXPECT_TRUE(parseJsonText(text, value));
}

TEST(JsonReaderTests, BuildsTheValueTree) {
  JsonValue value;
  ASSERT_TRUE(parseJsonText(
      "{\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\\ud83c\\udfb5\",\"n\":-1.5E+2,"
      "\"z\":-0,\"b\":true,\"x\":null,\"a\":[{}]}",
      value));
  std::string text;
  ASSERT_TRUE(value.stringMember("s", text));
  // The length is given because the text holds a zero byte that would end a plain literal early.
  // Nine single characters, 2 bytes for U+00E9, the zero and 4 bytes for the surrogate pair make
  // 16.
  EXPECT_EQ(text, std::string("a\"\\/\b\f\n\r\t\xC3\xA9\0\xF0\x9F\x8E\xB5", 16));
  double number = 0.0;
  ASSERT_TRUE(value.numberMember("n", number));
  EXPECT_EQ(number, -150.0);
  ASSERT_TRUE(value.numberMember("z", number));
  // Minus zero compares equal to zero, so only the sign bit shows that it was kept.
  EXPECT_TRUE(std::signbit(number));
  EXPECT_NE(value.member("b", JsonValue::Boolean), nullptr);
  EXPECT_NE(value.member("x", JsonValue::Null), nullptr);
  EXPECT_EQ(value.member("n", JsonValue::String), nullptr);  // wrong kind
  EXPECT_EQ(value.member("missing", JsonValue::Number), nullptr);
  EXPECT_FALSE(value.stringMember("n", text));
  const JsonValue* array = value.member("a", JsonValue::Array);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->items.size(), 1u);
  EXPECT_EQ(array->items[0].kind, JsonValue::Object);
  EXPECT_EQ(array->member("s", JsonValue::String), nullptr);  // an array has no members
  // An object's values aren't in items, which holds array elements.
  EXPECT_EQ(value.items.size(), 0u);
}

TEST(JsonReaderTests, KeepsPlainIntegersApartFromFractions) {
  struct Case {
    const char* text;
    bool integral;
    int64_t integer;
  };
  // A number is integral only when written without a point or exponent and within int64_t. One
  // above INT64_MAX still parses, but as a plain double.
  const Case cases[] = {
      {"7", true, 7},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
  };
  for (const Case& c : cases) {
    JsonValue value;
    ASSERT_TRUE(parseJsonText(c.text, value)) << c.text;
    EXPECT_EQ(value.integral, c.integral) << c.text;
    // The integer field is read only when the value is integral.
    EXPECT_EQ(value.integral ? value.integer : 0, c.integer) << c.text;
  }
}

}  // namespace
}  // namespace zel
