#pragma once

// What hidapi does not tell about a hidraw node, read from sysfs: the report
// sizes from the device's report descriptor and the USB location, formed as
// the players' other desktop home forms it (bus in the top byte, then one
// nibble per hub port from the root), so a player seen twice is still known
// by where it is plugged in. Any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/hid/HidDeviceInfo.h"

namespace zel::platform {

// Fills the report sizes and location of `info` for the node ("hidraw0")
// below `sysRoot` ("/sys"); what cannot be read stays 0.
void readHidrawSysfs(const std::filesystem::path& sysRoot, const std::string& node,
                     HidDeviceInfo& info);

// Bus 1 with the port path "1.4.2" gives 0x01142000; ports above 15 read 15.
uint32_t hidLocationId(uint32_t busNumber, std::string_view portPath);

}  // namespace zel::platform
