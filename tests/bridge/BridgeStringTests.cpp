#include <gtest/gtest.h>

#include <string>

#include "bridge/BridgeString.h"

namespace zel {
namespace {

TEST(BridgeString, ValidUtf8CrossesUnchangedAnythingElseBecomesEmpty) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Opening.mp3", true},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", true},  // 2-, 3- and 4-byte forms
      {std::string("a\0b", 3), true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x8E", false},
      {"\x80", false},              // a lone continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ok\xC3(", false},           // a lead byte without its continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridgeString(c.bytes), c.valid ? c.bytes : std::string())
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zel
