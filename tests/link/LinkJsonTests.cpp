/*
 * Checks the JSON helpers of the link, which read in two ways. The tolerant functions look up one
 * key in a text and leave the output alone when they fail; LinkCursor walks a whole object and
 * refuses anything outside the grammar or the expected keys. Further tests cover the number and
 * string writers, the readJson functions that decode escapes, and the splitting of an array into
 * the texts of its objects.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "link/LinkCursor.h"
#include "link/LinkJson.h"

namespace zel {
namespace {

// The result is the offset of the value, or -1. In the first text the "t" at offset 5 is followed
// by a comma, so it is a value and is passed over; the key at 9 has its colon at 12, which gives
// 13. An offset can equal the text's length, so callers must check it before reading there.
TEST(LinkJsonLookupTest, FindsTheMemberNotAnEqualStringValue) {
  EXPECT_EQ(findLinkValue(R"({"x":"t","t":"cmd"})", "t"), 13);
  EXPECT_EQ(findLinkValue(R"({"t" 	:  "cmd"})", "t"), 9);
  EXPECT_EQ(findLinkValue(R"({"t":)", "t"), 5);  // at the end of the text
  EXPECT_EQ(findLinkValue(R"({"tt":1})", "t"), -1);
  EXPECT_EQ(findLinkValue("", "t"), -1);
}

// A string may have 256 characters; 257 are refused, not cut. An escape just drops its backslash,
// so \n becomes the letter n. On failure the output keeps its old value.
TEST(LinkJsonTolerantTest, Strings) {
  const std::string s256(256, 'a');
  struct Case {
    std::string text;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {R"({"p":"begin"})", true, "begin"},
      {R"({"p":"a\"b\\c\nd"})", true, "a\"b\\cnd"},  // escapes are taken literally
      {"{\"p\":\"" + s256 + "\"}", true, s256},
      {"{\"p\":\"" + s256 + "a\"}", false, ""},
      {R"({"p":"open)", false, ""},
      {R"({"p":"ends in \)", false, ""},
      {R"({"p":7})", false, ""},
      {R"({"q":"x"})", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(readLinkString(c.text, "p", out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : "unchanged") << c.text;
  }
}

// The maximum itself is allowed: 4294967295 passes and 4294967296 does not. 2^64 is refused
// instead of wrapping to 0. The digits must be followed by a comma or closing brace, after blanks
// if need be, so a text cut off after 7 fails: more digits might have followed.
TEST(LinkJsonTolerantTest, UnsignedValues) {
  struct Case {
    const char* text;
    uint64_t maximum;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {R"({"g":0})", 10, true, 0},
      {R"({"g":7  })", 10, true, 7},
      {"{\"g\":7\n,\"x\":1}", 10, true, 7},
      {R"({"g":4294967295})", 4294967295u, true, 4294967295u},
      {R"({"g":4294967296})", 4294967295u, false, 0},
      {R"({"g":18446744073709551616})", UINT64_MAX, false, 0},
      {R"({"g":16})", 15, false, 0},
      {R"({"g":01})", 10, false, 0},
      {R"({"g":1.5})", 10, false, 0},
      {R"({"g":-1})", 10, false, 0},
      {R"({"g":"7"})", 10, false, 0},
      {R"({"g":7)", 10, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t out = 99;
    EXPECT_EQ(readLinkUnsigned(c.text, "g", c.maximum, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 99) << c.text;
  }
}

TEST(LinkJsonTolerantTest, NumbersBoolsAndArrays) {
  double number = 0;
  EXPECT_TRUE(readLinkNumber(R"({"v": -1.5e2})", "v", number));
  EXPECT_EQ(number, -150);
  // The tolerant reader lets infinity and NaN through, so a caller that needs a finite number has
  // to check. The strict cursor refuses both texts.
  EXPECT_TRUE(readLinkNumber(R"({"v":1e400})", "v", number));
  EXPECT_TRUE(std::isinf(number));
  EXPECT_TRUE(readLinkNumber(R"({"v":nan})", "v", number));
  EXPECT_TRUE(std::isnan(number));
  number = 3;
  EXPECT_FALSE(readLinkNumber(R"({"v":"1"})", "v", number));
  EXPECT_EQ(number, 3);

  bool flag = false;
  EXPECT_TRUE(readLinkBool(R"({"b":true})", "b", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(readLinkBool(R"({"b":false})", "b", flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(readLinkBool(R"({"b":1})", "b", flag));

  // The array has three numbers for four places, so the last keeps its 9. A value that is no array
  // changes nothing.
  float values[4] = {9, 9, 9, 9};
  readLinkNumbers(R"({"a":[1, 2.5,-3]})", "a", values, 4);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2.5f);
  EXPECT_EQ(values[2], -3);
  EXPECT_EQ(values[3], 9);  // not read
  readLinkNumbers(R"({"a":5})", "a", values, 4);
  EXPECT_EQ(values[0], 1);
}

TEST(LinkJsonTolerantTest, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the text that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  // German writes a decimal comma. Code that followed the locale would stop reading 126.5 at the
  // point and write 126,5, which is not a JSON number.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
  double number = 0;
  EXPECT_TRUE(readLinkNumber(R"({"v":126.5})", "v", number));
  std::string written;
  writeLinkNumber(written, 126.5);
  // Put back before the checks, so the tests that follow run under the old locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(number, 126.5);
  EXPECT_EQ(written, "126.5");
}

TEST(LinkJsonWriterTest, NumbersAsPrintfG) {
  struct Case {
    double value;
    int precision;
    const char* text;
  };
  // The precision counts significant digits. 0.1f is widened to double first, which shows its
  // rounding error at 15 digits. JSON has no NaN or infinity, so both are written as 0.
  const Case cases[] = {
      {0, 15, "0"},
      {3, 15, "3"},
      {-1, 15, "-1"},
      {1.0 / 3, 15, "0.333333333333333"},
      {48000, 15, "48000"},
      {1e20, 15, "1e+20"},
      {0.1f, 15, "0.100000001490116"},
      {1.0 / 3, 6, "0.333333"},
      {NAN, 15, "0"},
      {INFINITY, 15, "0"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeLinkNumber(out, c.value, c.precision);
    EXPECT_EQ(out, c.text);
  }
}

TEST(LinkJsonWriterTest, StringEscapesAndUtf8) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c\td\x1F", R"("a\"b\\c\td\u001f")"},
      {"line\nret\r\x01", R"("line\nret\r\u0001")"},
      {"caf\xC3\xA9 \x7F", "\"caf\xC3\xA9 \x7F\""},
      {"sep\xE2\x80\xA8", "\"sep\xE2\x80\xA8\""},  // U+2028 passes
      {"\xF0\x9F\x8E\xA7", "\"\xF0\x9F\x8E\xA7\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
      {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"too big\xF4\x90\x80\x80", "\"too big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    writeLinkString(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// The strict cursor over a one-member object {"k": value}.
bool strictNumber(const std::string& value, double& out) {
  const std::string text = "{\"k\":" + value + "}";
  LinkCursor cursor(text);
  uint32_t present = 0;
  // The callback reads just the number, and readObject then expects a comma or the closing brace.
  // That is how 1e5x fails although 1e5 is a fine number.
  return cursor.readObject({"k"}, present, [&](int, LinkCursor& c) { return c.readNumber(out); });
}

TEST(LinkCursorTest, JsonNumberGrammar) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1e-3", true, 0.001}, {"-0.5", true, -0.5}, {"0", true, 0},     {"10", true, 10},
      {"2E+2", true, 200},   {".5", false, 0},     {"1.", false, 0},   {"+1", false, 0},
      {"01", false, 0},      {"1e", false, 0},     {"-", false, 0},    {"1e400", false, 0},
      {"0x10", false, 0},    {"nan", false, 0},    {"1e5x", false, 0},
  };
  for (const Case& c : cases) {
    double out = 0;
    EXPECT_EQ(strictNumber(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(out, c.value) << c.text;
    }
  }
}

TEST(LinkCursorTest, ObjectShape) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t present;
  };
  // present has one bit for each key, in the order of the list: a is 1 and b is 2, so both give 3.
  // Repeated and unknown keys, an empty object and text after the closing brace are refused; white
  // space around the parts is not.
  const Case cases[] = {
      {R"({"a":1,"b":2})", true, 3},
      {" \n{ \"b\" :\t2 }\r\n", true, 2},
      {R"({"a":1,})", false, 0},
      {R"({"a":1} x)", false, 0},
      {R"({"a":1,"a":1})", false, 0},
      {R"({"c":1})", false, 0},
      {R"({"a":1)", false, 0},
      {R"({"a\"":1})", false, 0},
      {"{\"a\x01\":1}", false, 0},
      {R"({})", false, 0},
      {R"([])", false, 0},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    LinkCursor cursor(text);
    uint32_t present = 0;
    uint64_t value = 0;
    const bool ok = cursor.readObject({"a", "b"}, present,
                                      [&](int, LinkCursor& k) { return k.readUnsigned(9, value); });
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(present, c.present) << c.text;
    }
  }
}

// readJsonString decodes escapes, so \t becomes a tab here, whereas readLinkString would give the
// letter t. A missing number leaves the variable as it was, so its starting value serves as the
// default.
TEST(LinkJsonBrowseLookupTest, ClientSideReaders) {
  const std::string text = R"({"t":"browse","path":"A\tB\"C","open":true,"n": 12.9})";
  std::string path;
  EXPECT_TRUE(readJsonString(text, "path", path));
  EXPECT_EQ(path, "A\tB\"C");
  bool open = false;
  EXPECT_TRUE(readJsonBool(text, "open", open));
  EXPECT_TRUE(open);
  double n = -1, missing = 5;
  readJsonNumber(text, "n", n);
  readJsonNumber(text, "zz", missing);
  EXPECT_EQ(n, 12.9);
  EXPECT_EQ(missing, 5);
  // Only the first occurrence is tried, and any later ":" is taken.
  EXPECT_EQ(findJsonValue(R"({"x":"k","y":2})", "k"), 13);
  // The offset 13 above is the 2 that belongs to y. This lookup wants the colon right after the
  // key and finds none.
  EXPECT_EQ(findLinkValue(R"({"x":"k","y":2})", "k"), -1);
}

TEST(LinkJsonBrowseLookupTest, SplitsArraysOfObjects) {
  std::vector<std::string> objects;
  // The brace inside the string "a}" must not end the first object, and the nested object must not
  // end the second. Blanks around the commas are skipped.
  ASSERT_TRUE(splitLinkObjectArray(R"({"rows":[{"t":"a}"},{"n":{"x":1}} , {}]})", "rows", objects));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0], R"({"t":"a}"})");
  EXPECT_EQ(objects[1], R"({"n":{"x":1}})");
  EXPECT_EQ(objects[2], "{}");
  const char* malformed[] = {R"({"rows":[{"a":1}x]})", R"({"rows":[{"a":1)", R"({"rows":5})",
                             R"({"x":[]})"};
  for (const char* text : malformed) {
    // A single entry that has to survive, as a failed split must not hand out the objects found
    // before the fault.
    objects = {"kept"};
    EXPECT_FALSE(splitLinkObjectArray(text, "rows", objects)) << text;
    EXPECT_EQ(objects.size(), 1u);
  }
}

}  // namespace
}  // namespace zel
