/*
 * Checks how a HID device is recognised as a supported player. A product name is reduced to
 * letters and digits and searched for a model; acceptance then also demands the right vendor,
 * product, usage and report sizes for that model. The remaining tests cover the names shown to the
 * user and the log line written for a matched device, which a CapturedLog created beforehand
 * collects.
 */
#include <gtest/gtest.h>

#include <string>

#include "controllers/cdj/CdjHidModel.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

TEST(CdjHidModel, NamesParseToModelsWithNxs2BeforeNxs) {
  struct Case {
    const char* name;
    CdjHidModel model;
  };
  // Case, blanks and hyphens do not matter, and bytes outside ASCII are skipped, so an accented
  // letter inside the name still leaves CDJ850. The literals with hex escapes are split because
  // C++ would otherwise take a following C, D or digit as part of the escape.
  const Case cases[] = {
      {"Pioneer DJ CDJ-2000NXS2", kCdj2000Nxs2},
      {"PIONEER CDJ-2000nexus", kCdj2000Nxs},
      {"cdj-2000 Nexus 2", kCdj2000Nxs2},
      {"cdj-3000", kCdj3000},
      {"Pioneer CDJ-850", kCdj850},
      {"CDJ-3000 MIDI", kCdj3000},
      {"DDJ-FLX4", kCdjUnknown},
      {"", kCdjUnknown},
      {"C\xC3\xA9"
       "DJ-850",
       kCdj850},
      {"\xFF"
       "CDJ\xFF"
       "850",
       kCdj850},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCdjHidModel(c.name), c.model) << c.name;
  EXPECT_EQ(parseCdjHidModel(nullptr), kCdjUnknown);
}

TEST(CdjHidModel, OnlyTheFirst95LettersAndDigitsAreSearched) {
  // 89 filler letters plus the 6 of CDJ850 make exactly 95, so the name still fits.
  EXPECT_EQ(parseCdjHidModel((std::string(89, 'x') + "CDJ850").c_str()), kCdj850);
  // Blanks and hyphens are not counted against the limit.
  EXPECT_EQ(parseCdjHidModel((std::string(89, 'x') + " - CDJ850").c_str()), kCdj850);
  // One more filler letter makes 96: the final 0 falls outside the limit and no model matches.
  EXPECT_EQ(parseCdjHidModel((std::string(90, 'x') + "CDJ850").c_str()), kCdjUnknown);
}

// The function takes a plain number, so values beyond the known models, such as 5 and 255, must
// fall back to the generic name.
TEST(CdjHidModel, DisplayNames) {
  EXPECT_STREQ(cdjHidModelName(0), "CDJ");
  EXPECT_STREQ(cdjHidModelName(1), "CDJ-2000NXS2");
  EXPECT_STREQ(cdjHidModelName(2), "CDJ-3000");
  EXPECT_STREQ(cdjHidModelName(3), "CDJ-2000NXS");
  EXPECT_STREQ(cdjHidModelName(4), "CDJ-850");
  EXPECT_STREQ(cdjHidModelName(5), "CDJ");
  EXPECT_STREQ(cdjHidModelName(255), "CDJ");
}

// Builds a device description from the fields that acceptance looks at. The manufacturer is fixed
// and the remaining fields keep their defaults.
platform::HidDeviceInfo device(uint32_t vendor, uint32_t product, const char* name,
                               uint32_t usagePage, uint32_t usage, uint32_t in, uint32_t out) {
  platform::HidDeviceInfo info;
  info.vendorId = vendor;
  info.productId = product;
  info.manufacturer = "Pioneer";
  info.product = name;
  info.primaryUsagePage = usagePage;
  info.primaryUsage = usage;
  info.maxInputReportSize = in;
  info.maxOutputReportSize = out;
  return info;
}

TEST(CdjHidModel, AcceptanceFollowsVendorProductUsageAndSizes) {
  struct Case {
    const char* what;
    platform::HidDeviceInfo info;
    CdjHidModel model;
  };
  // Refused rows sit next to an accepted one and mostly differ from it in a single property, which
  // shows the property that decides. For kCdj850 an output size of 36 passes and 35 fails; for
  // kCdj2000Nxs an input size of 20 passes and 64 fails.
  const Case cases[] = {
      {"CDJ-3000", device(0x2B73, 0x0011, "CDJ-3000", 0xFF00, 1, 64, 64), kCdj3000},
      {"CDJ-3000 out 63", device(0x2B73, 0x0011, "CDJ-3000", 0xFF00, 1, 64, 63), kCdjUnknown},
      {"CDJ-3000 in 63", device(0x2B73, 0x0011, "CDJ-3000", 0xFF00, 1, 63, 64), kCdjUnknown},
      {"CDJ-3000 on the 850 device", device(0x08E4, 0x0157, "CDJ-3000", 0xFFA0, 1, 64, 64),
       kCdjUnknown},
      {"NXS2 vendor page", device(0x2B73, 0x0009, "CDJ-2000NXS2", 0xFFA0, 0, 64, 64), kCdj2000Nxs2},
      {"NXS2 other page", device(0x2B73, 0x0009, "CDJ-2000NXS2", 0xFF00, 1, 64, 64), kCdjUnknown},
      {"NXS2 on the NXS device", device(0x08E4, 0x0162, "CDJ-2000NXS2", 0xFFA0, 1, 64, 64),
       kCdjUnknown},
      {"NXS", device(0x08E4, 0x0162, "CDJ-2000NXS", 0xFFA0, 1, 20, 64), kCdj2000Nxs},
      {"NXS named on vendor 2B73", device(0x2B73, 0x0162, "CDJ-2000NXS", 0xFFA0, 1, 20, 64),
       kCdjUnknown},
      {"NXS in 64", device(0x08E4, 0x0162, "CDJ-2000NXS", 0xFFA0, 1, 64, 64), kCdjUnknown},
      {"NXS usage 2", device(0x08E4, 0x0162, "CDJ-2000NXS", 0xFFA0, 2, 20, 64), kCdjUnknown},
      {"NXS on the 850 device", device(0x08E4, 0x0157, "CDJ-2000NXS", 0xFFA0, 1, 20, 64),
       kCdjUnknown},
      {"850 out 36", device(0x08E4, 0x0157, "CDJ-850", 0xFFA0, 1, 20, 36), kCdj850},
      {"850 out 35", device(0x08E4, 0x0157, "CDJ-850", 0xFFA0, 1, 20, 35), kCdjUnknown},
      {"850 other page", device(0x08E4, 0x0157, "CDJ-850", 0xFF00, 1, 20, 36), kCdjUnknown},
      {"unmatched vendor", device(0x1234, 0x0157, "CDJ-850", 0xFFA0, 1, 20, 36), kCdjUnknown},
      {"other 08E4 product", device(0x08E4, 0x0158, "CDJ-850", 0xFFA0, 1, 20, 36), kCdjUnknown},
      {"a mixer", device(0x2B73, 0x0001, "DJM-900NXS2", 0xFFA0, 1, 64, 64), kCdjUnknown},
  };
  test::CapturedLog log;
  for (const Case& c : cases) EXPECT_EQ(acceptCdjHidDevice(c.info), c.model) << c.what;
  // Every matched device is logged; the two unmatched ones are not.
  EXPECT_EQ(log.count("CDJ HID enumerated"), std::size(cases) - 2);
}

TEST(CdjHidModel, EnumeratedLineAndDeviceName) {
  test::CapturedLog log;
  platform::HidDeviceInfo info = device(0x2B73, 0x0011, "CDJ-3000", 0xFF00, 1, 64, 64);
  // The log line is built without the manufacturer. Its identifiers are printed in hex with
  // leading zeros, so version 0x0102 reads 0102.
  info.manufacturer = "";
  info.versionNumber = 0x0102;
  info.maxFeatureReportSize = 8;
  info.locationId = 0x01140000;
  EXPECT_EQ(acceptCdjHidDevice(info), kCdj3000);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "CDJ HID enumerated \"CDJ-3000\": product 0011 version 0102, usage page ff00 usage 1, "
            "max report in 64 out 64 feature 8, location 01140000");

  struct Case {
    const char* manufacturer;
    std::string product;
    const char* name;
  };
  // A product name of 127 characters is still used and one of 128 is dropped, leaving the
  // manufacturer. With both empty the generic name remains. A null name in the table means that
  // the product itself is expected.
  const Case cases[] = {
      {"Pioneer DJ", "CDJ-3000", "Pioneer DJ CDJ-3000"},
      {"Pioneer DJ", "", "Pioneer DJ"},
      {"", "", "CDJ"},
      {"Pioneer DJ", std::string(128, 'x'), "Pioneer DJ"},
      {"", std::string(127, 'x'), nullptr},
  };
  for (const Case& c : cases) {
    info.manufacturer = c.manufacturer;
    info.product = c.product;
    EXPECT_EQ(cdjHidDeviceName(info), c.name ? std::string(c.name) : c.product);
  }
}

}  // namespace
}  // namespace zel
