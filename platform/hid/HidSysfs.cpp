/*
 * Follows a hidraw node's sysfs links to its report descriptor and to the USB device above it.
 * Sizes and location are read apart, so one can be filled while the other stays 0.
 */
#include "platform/hid/HidSysfs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <vector>

#include "platform/files/FirstLine.h"
#include "platform/hid/HidReportDescriptor.h"

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxPortNibble = 15;
constexpr int kPortNibbles = 6;

void readReportSizes(const fs::path& device, HidDeviceInfo& info) {
  std::ifstream in(device / "report_descriptor", std::ios::binary);
  // One byte over the limit, so a descriptor that is too long is refused by the parser instead of
  // being read cut off. A missing file gives 0 bytes and is refused as well.
  std::vector<uint8_t> bytes(kMaxHidDescriptorBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  HidReportSizes sizes;
  std::string error;
  if (!parseHidReportDescriptor(bytes.data(), static_cast<size_t>(in.gcount()), sizes, error)) {
    return;
  }
  info.maxInputReportSize = sizes.input;
  info.maxOutputReportSize = sizes.output;
  info.maxFeatureReportSize = sizes.feature;
}

// The USB device is the nearest folder above the HID device with a bus number.
void readLocation(const fs::path& sysRoot, const fs::path& device, HidDeviceInfo& info) {
  std::error_code error;
  const fs::path root = fs::canonical(sysRoot, error);
  // The links must be resolved first: only the real path has the USB device among its parents.
  fs::path at = fs::canonical(device, error);
  if (error) return;
  for (; !at.empty() && at != root && at != at.parent_path(); at = at.parent_path()) {
    const std::string bus = readFirstLine(at / "busnum");
    if (bus.empty()) continue;
    uint32_t busNumber = 0;
    const auto [end, status] = std::from_chars(bus.data(), bus.data() + bus.size(), busNumber);
    // A bus number with anything but digits ends the search, with the location left at 0.
    if (status != std::errc() || end != bus.data() + bus.size()) return;
    info.locationId = hidLocationId(busNumber, readFirstLine(at / "devpath"));
    return;
  }
}

}  // namespace

void readHidrawSysfs(const fs::path& sysRoot, const std::string& node, HidDeviceInfo& info) {
  const fs::path device = sysRoot / "class" / "hidraw" / node / "device";
  readReportSizes(device, info);
  readLocation(sysRoot, device, info);
}

uint32_t hidLocationId(uint32_t busNumber, std::string_view portPath) {
  // Only the low byte of the bus number fits: bus 257 reads as 1.
  uint32_t location = (busNumber & 0xFF) << 24;
  int nibble = 0;
  size_t at = 0;
  while (at < portPath.size() && nibble < kPortNibbles) {
    const size_t dot = std::min(portPath.find('.', at), portPath.size());
    uint32_t port = 0;
    const auto [end, status] = std::from_chars(portPath.data() + at, portPath.data() + dot, port);
    if (status != std::errc() || end != portPath.data() + dot) break;
    // The first port goes to bits 20 to 23, the sixth to bits 0 to 3. Bus 2 with "3.17" gives
    // 0x023F0000, as 17 is cut to 15.
    location |= std::min(port, kMaxPortNibble) << (20 - 4 * nibble++);
    at = dot + 1;
  }
  return location;
}

}  // namespace zel::platform
