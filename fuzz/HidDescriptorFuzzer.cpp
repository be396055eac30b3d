// Any bytes as a HID report descriptor: read or refused with a sentence,
// sizes never past the kernel's report limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/hid/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::platform::HidReportSizes sizes;
  std::string error;
  const bool ok = zel::platform::parseHidReportDescriptor(data, size, sizes, error);
  if (ok == !error.empty()) std::abort();
  const uint32_t limit = zel::platform::kMaxHidReportBytes;
  if (sizes.input > limit || sizes.output > limit || sizes.feature > limit) std::abort();
  return 0;
}
