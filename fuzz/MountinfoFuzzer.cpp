// Lines of /proc/self/mountinfo through our parser: a stick's label lands in
// the mount point, octal escapes and all, so any bytes may come.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/volumes/Volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto entry = zel::platform::parseMountinfoLine(line);
  // Unescaping only ever shortens a field.
  if (entry && entry->mountPoint.size() > line.size()) __builtin_trap();
  return 0;
}
