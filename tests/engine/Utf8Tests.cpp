/*
 * Checks isValidUtf8() against a table of accepted and rejected byte strings.
 */
#include "engine/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// The string with a zero byte is built with an explicit length of 3, because a plain literal would
// end at that byte and test only "a". The rejected cases cover overlong forms, surrogates, values
// past the Unicode range, stray or missing continuation bytes and sequences cut short.
TEST(Utf8Tests, AcceptsOnlyShortestFormsOfScalarValues) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"/music/Beyonc\xC3\xA9.mp3", true},
      {"\xE2\x80\x93", true},          // U+2013
      {"\xF0\x9F\x8E\xB5", true},      // U+1F3B5
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"latin1 \xE9.mp3", false},
      {"\xC0\xAF", false},             // overlong '/'
      {"\xC1\xBF", false},             // overlong two-byte
      {"\xE0\x80\xAF", false},         // overlong three-byte
      {"\xF0\x80\x80\xAF", false},     // overlong four-byte
      {"\xED\xA0\x80", false},         // U+D800
      {"\xED\xBF\xBF", false},         // U+DFFF
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"cut \xE2\x82", false},
      {"\x80", false},
      {"\xE2\x28\xA1", false},         // bad continuation
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

}  // namespace
}  // namespace zel
