/*
 * Checks the parser that works out the largest input, output and feature report from a HID report
 * descriptor. Sizes are in bytes, include the ID byte when reports have IDs, and are 0 for a kind
 * that doesn't occur. The first test feeds good descriptors, the second feeds broken ones and
 * expects an exact message with the sizes cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hid/HidReportDescriptor.h"

namespace zel::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// A vendor page device with 64-byte input and output reports and no IDs.
const Bytes kVendor64 = {
    0x06, 0xA0, 0xFF,        // usage page 0xFFA0
    0x09, 0x01,              // usage 1
    0xA1, 0x01,              // collection
    0x75, 0x08,              // report size 8
    0x95, 0x40,              // report count 64
    0x09, 0x01, 0x81, 0x02,  // input
    0x09, 0x01, 0x91, 0x02,  // output
    0xC0,
};

TEST(HidReportDescriptor, LargestReportOfEachKind) {
  struct Case {
    const char* what;
    Bytes bytes;
    HidReportSizes sizes;
  };
  // With IDs, the largest input is 64 bytes plus 1 for the ID, and 9 feature bits round up to 2
  // bytes plus 1. Fields of one report add up in bits: 5 and 3 make 1 byte, and 3 times 16 make 6.
  // After the push, 16 bytes are added, then the pop brings back a count of 2, which makes 18. The
  // huge size times count doesn't fit 32 bits and must end at 16384 instead of wrapping round.
  const Case cases[] = {
      {"no IDs", kVendor64, {64, 64, 0}},
      {"IDs add a byte and the largest wins",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x14, 0x81, 0x02,   // ID 1: 20 bytes in
        0x85, 0x02, 0x95, 0x40, 0x81, 0x02,               // ID 2: 64 bytes in
        0x85, 0x03, 0x75, 0x01, 0x95, 0x09, 0xB1, 0x02},  // ID 3: 9 bits feature
       {65, 0, 3}},
      {"fields of one report add up",
       {0x75, 0x01, 0x95, 0x05, 0x81, 0x02, 0x75, 0x03, 0x95, 0x01, 0x81, 0x01, 0x75, 0x10, 0x95,
        0x03, 0x91, 0x02},
       {1, 6, 0}},
      {"push and pop restore the globals",
       {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02},
       {18, 0, 0}},
      {"a long item is skipped",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x24, 0x91, 0x02},
       {0, 36, 0}},
      {"4-byte data", {0x77, 0x08, 0, 0, 0, 0x97, 0x14, 0, 0, 0, 0x81, 0x02}, {20, 0, 0}},
      {"a huge count stops at the kernel's limit",
       {0x77, 0xFF, 0xFF, 0, 0, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
       {16384, 0, 0}},
  };
  for (const Case& c : cases) {
    HidReportSizes sizes;
    std::string error;
    ASSERT_TRUE(parseHidReportDescriptor(c.bytes.data(), c.bytes.size(), sizes, error)) << c.what;
    EXPECT_EQ(sizes.input, c.sizes.input) << c.what;
    EXPECT_EQ(sizes.output, c.sizes.output) << c.what;
    EXPECT_EQ(sizes.feature, c.sizes.feature) << c.what;
  }
}

TEST(HidReportDescriptor, TruncatedAndHostileDescriptorsFailClearly) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  // The overlong descriptor exceeds the limit by one byte. The cut ones announce more data bytes
  // than follow: two announced and one present, then five announced and one present. The ID 256 is
  // spread over two bytes, low byte first, and is too large for the single byte an ID takes in a
  // report.
  const Case cases[] = {
      {"empty", {}, "The HID report descriptor is empty or too long."},
      {"too long", Bytes(kMaxHidDescriptorBytes + 1, 0),
       "The HID report descriptor is empty or too long."},
      {"cut data", {0x75, 0x08, 0x96, 0x40}, "The HID report descriptor ends inside an item."},
      {"cut long item", {0xFE, 0x05, 0x10, 0x00}, "The HID report descriptor ends inside an item."},
      {"report ID 0", {0x85, 0x00}, "The HID report descriptor names report ID 0."},
      {"report ID 256", {0x86, 0x00, 0x01}, "The HID report descriptor names report ID 256."},
      {"pop without push", {0xB4}, "The HID report descriptor pops more than it pushed."},
      {"push too deep", Bytes(5, 0xA4), "The HID report descriptor pushes too deep."},
  };
  for (const Case& c : cases) {
    // Starts at 1 so that the later check for 0 proves a failed parse clears old sizes.
    HidReportSizes sizes{1, 1, 1};
    std::string error;
    EXPECT_FALSE(parseHidReportDescriptor(c.bytes.data(), c.bytes.size(), sizes, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(sizes.input, 0u) << c.what;
  }
  // Prefix by prefix, every cut of a good descriptor is read or refused, never overrun.
  for (size_t n = 1; n < kVendor64.size(); ++n) {
    HidReportSizes sizes;
    std::string error;
    // The result isn't checked, since it depends on the cut: 2 bytes end inside the usage page
    // item, 3 bytes end right after it.
    parseHidReportDescriptor(kVendor64.data(), n, sizes, error);
  }
}

}  // namespace
}  // namespace zel::platform
