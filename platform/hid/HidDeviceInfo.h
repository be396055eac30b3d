#pragma once

// What the HID layer tells about one device, as read when it arrives. Texts
// are UTF-8; numbers that the system does not give read as 0.

#include <cstdint>
#include <string>

namespace zel::platform {

// The backend's name for one attached device; 0 names none.
using HidDeviceId = uint64_t;

struct HidDeviceInfo {
  HidDeviceId id = 0;
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  uint32_t versionNumber = 0;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  uint32_t primaryUsagePage = 0;
  uint32_t primaryUsage = 0;
  uint32_t maxInputReportSize = 0;
  uint32_t maxOutputReportSize = 0;
  uint32_t maxFeatureReportSize = 0;
  // Bus number in the top byte, then one nibble per hub port from the root.
  uint32_t locationId = 0;
};

// A device the system should report: the vendor, and the product unless any.
struct HidMatch {
  uint32_t vendorId = 0;
  bool anyProduct = true;
  uint32_t productId = 0;
};

}  // namespace zel::platform
