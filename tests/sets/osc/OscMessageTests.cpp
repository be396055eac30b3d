/*
 * Compares encoded OSC messages and bundles byte for byte with arrays put together by hand. The
 * expected bytes come from padded strings chained with join, while bytesOf cuts a message's buffer
 * to its used length. Both size limits are probed from either side: 512 bytes for a message and
 * 8192 for a bundle.
 */
#include "sets/osc/OscMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sets/osc/OscBundle.h"

namespace zel {
namespace {

std::vector<uint8_t> bytesOf(const OscMessage& m) { return {m.data.begin(), m.data.begin() + long(m.length)}; }

// Pads to a multiple of four with at least one zero, because an OSC string needs its terminator:
// "abc" takes 4 bytes, but "/a/b" takes 8.
std::vector<uint8_t> padded(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(text.size() / 4 * 4 + 4, 0);
  return bytes;
}

std::vector<uint8_t> join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(OscMessageTest, EncodingTable) {
  struct Case {
    const char* name;
    bool (*build)(OscMessage&);
    std::vector<uint8_t> bytes;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"address only", [](OscMessage& m) { return m.build("/a/b", ",", nullptr, 0); },
       join({padded("/a/b"), padded(",")})},
      {"int -1", [](OscMessage& m) { return m.buildInt("/a/b", -1); },
       join({padded("/a/b"), {',', 'i', 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}})},
      {"float 1", [](OscMessage& m) { return m.buildFloat("/x", 1.0f); },
       join({padded("/x"), {',', 'f', 0, 0}, {0x3F, 0x80, 0, 0}})},
      {"string", [](OscMessage& m) { return m.buildString("/x", "abc"); },
       join({padded("/x"), {',', 's', 0, 0}, padded("abc")})},
      {"string float", [](OscMessage& m) { return m.buildStringFloat("/t", 126.0f); },
       join({padded("/t"), padded(",sf"), {'a', 0, 0, 0}, {0x42, 0xFC, 0, 0}})},
      {"address of 500", [](OscMessage& m) { return m.buildInt(("/" + std::string(499, 'x')).c_str(), 7); },
       join({padded("/" + std::string(499, 'x')), {',', 'i', 0, 0}, {0, 0, 0, 7}})},
      {"address of 504", [](OscMessage& m) { return m.buildInt(("/" + std::string(503, 'x')).c_str(), 7); }, {}},
      {"no address", [](OscMessage& m) { return m.buildInt(nullptr, 7); }, {}},
      {"no tags", [](OscMessage& m) { return m.build("/a", nullptr, nullptr, 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OscMessage message;
    // The leftover length shows that a build starts afresh and that a refused one leaves the
    // message empty, not at 3.
    message.length = 3;
    EXPECT_EQ(c.build(message), !c.bytes.empty());
    EXPECT_EQ(bytesOf(message), c.bytes);
  }
  // Index 5 is the 500-character case, so a case inserted before it would break this check. Its
  // address pads to 504, and tags and value add 8, giving 512; 504 characters would need 508 + 8 =
  // 516 and are refused.
  EXPECT_EQ(cases[5].bytes.size(), 512u);
  EXPECT_EQ(oscPaddedSize(nullptr), 0u);
  EXPECT_EQ(oscPaddedSize(""), 4u);
  EXPECT_EQ(oscPaddedSize("abc"), 4u);
  EXPECT_EQ(oscPaddedSize("abcd"), 8u);
}

TEST(OscMessageTest, AppendStringStopsAtTheCapacity) {
  OscMessage message;
  ASSERT_TRUE(message.buildInt("/a", 1));
  const uint64_t before = message.length;
  // The message uses 12 bytes, so 500 are left. A string of 500 characters needs 504 with its
  // padding and is refused whole; 499 characters fill the space exactly.
  EXPECT_FALSE(message.appendString(std::string(512 - before, 'x').c_str()));
  EXPECT_EQ(message.length, before);
  EXPECT_TRUE(message.appendString(std::string(512 - before - 1, 'x').c_str()));
  EXPECT_EQ(message.length, 512u);
}

TEST(OscBundleTest, HeaderElementsAndLimit) {
  OscBundle bundle;
  OscMessage message;
  ASSERT_TRUE(message.buildInt("/a/b", 5));
  ASSERT_TRUE(bundle.add(message));
  // The last eight bytes are the time tag, where OSC gives the value 1 the meaning "immediately".
  const std::vector<uint8_t> header = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> expected = join({header, {0, 0, 0, 16}, bytesOf(message)});
  EXPECT_EQ(std::vector<uint8_t>(bundle.data.begin(), bundle.data.begin() + long(bundle.length)), expected);

  OscMessage odd = message;
  // OSC packet sizes are multiples of four, so a length of 6 is refused.
  odd.length = 6;
  EXPECT_FALSE(bundle.add(odd));
  OscMessage empty;
  EXPECT_FALSE(bundle.add(empty));

  OscMessage big;
  ASSERT_TRUE(big.buildInt(("/" + std::string(499, 'x')).c_str(), 1));  // 512 bytes, 516 with its size
  bundle.reset();
  EXPECT_EQ(bundle.length, 16u);
  int added = 0;
  while (bundle.add(big)) ++added;
  EXPECT_EQ(added, (8192 - 16) / 516);
  const OscBundle before = bundle;
  EXPECT_FALSE(bundle.add(big));
  EXPECT_EQ(bundle.length, before.length);
  EXPECT_EQ(bundle.data, before.data);
  // Fill the rest exactly: 8192 is allowed, one byte more is not.
  const uint64_t left = 8192 - bundle.length - 4;
  OscMessage fill;
  ASSERT_TRUE(fill.build("/f", ",", nullptr, 0));
  // The header and 15 elements of 516 take 7756 bytes, and the size field 4 more, so 432 remain.
  // Setting the length by hand is enough, since just the total size is checked afterwards.
  fill.length = left;
  EXPECT_TRUE(bundle.add(fill));
  EXPECT_EQ(bundle.length, 8192u);
}

}  // namespace
}  // namespace zel
