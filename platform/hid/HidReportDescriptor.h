#pragma once

// Report sizes from a HID report descriptor: the largest input, output and
// feature report in bytes, counting the report ID byte when the device
// numbers its reports. The system gives no sizes on Linux; the descriptor in
// sysfs holds them. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::platform {

// The kernel's limits for a descriptor and for one report.
constexpr size_t kMaxHidDescriptorBytes = 4096;
constexpr uint32_t kMaxHidReportBytes = 16384;

struct HidReportSizes {
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t feature = 0;
};

// False with a sentence in `error` for a descriptor that cannot be read.
bool parseHidReportDescriptor(const uint8_t* bytes, size_t length, HidReportSizes& sizes,
                              std::string& error);

}  // namespace zel::platform
