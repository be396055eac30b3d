/*
 * Checks what is read about a HID device from sysfs: its report sizes and a location number built
 * from its bus and port path. The fake tree holds one good device, one with a cut descriptor and
 * no third.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/hid/HidSysfs.h"
#include "support/FakeSysfs.h"

namespace zel::platform {
namespace {

// Input and output share a count of 64 bytes; the count then changes to 8 for the feature report.
const std::vector<uint8_t> kVendor64 = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                                        0x40, 0x81, 0x02, 0x91, 0x02, 0x95, 0x08, 0xB1, 0x02, 0xC0};

TEST(HidSysfs, LocationsPutTheBusFirstAndOneNibblePerPort) {
  struct Case {
    uint32_t bus;
    const char* ports;
    uint32_t location;
  };
  // Bus 1 with ports 1.4.2 gives 01, then 142, then zeros. Only six ports fit, so the seventh is
  // dropped. Port 20 becomes F, and a part that is no number ends the path.
  const Case cases[] = {
      {1, "4", 0x01400000},    {1, "1.4.2", 0x01142000},
      {0x14, "2", 0x14200000}, {3, "1.2.3.4.5.6.7", 0x03123456},
      {2, "20.1", 0x02F10000}, {2, "", 0x02000000},
      {2, "1.x", 0x02100000},  {0x1FF, "1", 0xFF100000},
  };
  for (const Case& c : cases) EXPECT_EQ(hidLocationId(c.bus, c.ports), c.location) << c.ports;
}

TEST(HidSysfs, SizesAndLocationOfAHidrawNode) {
  test::FakeSysfs sysfs;
  const auto player = sysfs.addUsbDevice("0000:00:14.0", "usb1", "1-4.2", "03");
  sysfs.addHidraw(player, "1", "4.2", "hidraw3", kVendor64);
  const auto broken = sysfs.addUsbDevice("0000:00:14.0", "usb1", "1-3", "03");
  sysfs.addHidraw(broken, "1", "3", "hidraw4", {0x75, 0x08, 0x96});

  HidDeviceInfo info;
  readHidrawSysfs(sysfs.sys(), "hidraw3", info);
  EXPECT_EQ(info.maxInputReportSize, 64u);
  EXPECT_EQ(info.maxOutputReportSize, 64u);
  EXPECT_EQ(info.maxFeatureReportSize, 8u);
  EXPECT_EQ(info.locationId, 0x01420000u);

  HidDeviceInfo cut;
  readHidrawSysfs(sysfs.sys(), "hidraw4", cut);
  // An unreadable descriptor leaves the sizes at 0 but must not cost the location.
  EXPECT_EQ(cut.maxInputReportSize, 0u);
  EXPECT_EQ(cut.locationId, 0x01300000u);

  HidDeviceInfo missing;
  // An unknown node leaves the fields at 0.
  readHidrawSysfs(sysfs.sys(), "hidraw9", missing);
  EXPECT_EQ(missing.maxInputReportSize, 0u);
  EXPECT_EQ(missing.locationId, 0u);
}

}  // namespace
}  // namespace zel::platform
