/*
 * Builds the raw input reports, device descriptions and event lists that CDJ tests feed in and
 * compare. A report starts zeroed, apart from its layout byte, in statusInput or legacyInput, is
 * changed by chained set, clear and u16 calls, and is handed on through data and size. evs reduces
 * decoded events to Ev values, so that whole lists can be compared in order and printed.
 */
#pragma once

// Control reports of CDJ players built byte by byte for the tests.

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <string>

#include "controllers/cdj/CdjHidEvent.h"
#include "controllers/cdj/CdjHidModel.h"
#include "platform/hid/HidDeviceInfo.h"

namespace zel::test {

struct CdjReportBytes {
  std::vector<uint8_t> bytes;

  // Nothing is range-checked: byte must lie inside the report, and a bit from 8 to 31 gives an
  // empty mask and changes nothing.
  CdjReportBytes& set(size_t byte, int bit, bool on = true) {
    const auto mask = static_cast<uint8_t>(1u << bit);
    bytes[byte] = static_cast<uint8_t>(on ? bytes[byte] | mask : bytes[byte] & ~mask);
    return *this;
  }
  CdjReportBytes& clear(size_t byte, int bit) { return set(byte, bit, false); }
  // Low byte first: 0x1234 at 3 puts 0x34 in byte 3 and 0x12 in byte 4, so at + 1 must lie inside
  // the report too.
  CdjReportBytes& u16(size_t at, int value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

// Layout B: byte 1 is 0x20.
inline CdjReportBytes statusInput(size_t length = 64) {
  CdjReportBytes r{std::vector<uint8_t>(length, 0)};
  r.bytes[1] = 0x20;
  return r;
}

inline CdjReportBytes legacyInput() {
  return {std::vector<uint8_t>(20, 0)};
}

// Players as the HID system reports them.
inline platform::HidDeviceInfo cdj3000(const std::string& serial, uint32_t location = 0) {
  platform::HidDeviceInfo info;
  info.vendorId = 0x2B73;
  info.productId = 0x0011;
  info.manufacturer = "Pioneer DJ";
  info.product = "CDJ-3000";
  info.serialNumber = serial;
  info.primaryUsagePage = 0xFF00;
  info.primaryUsage = 1;
  info.maxInputReportSize = 64;
  info.maxOutputReportSize = 64;
  info.locationId = location;
  return info;
}

// Every model other than kCdj850 gets the second product id and the 64-byte output size.
inline platform::HidDeviceInfo legacy(CdjHidModel model, const std::string& serial) {
  platform::HidDeviceInfo info;
  info.vendorId = 0x08E4;
  info.productId = model == kCdj850 ? 0x0157 : 0x0162;
  info.manufacturer = "Pioneer";
  info.product = cdjHidModelName(model);
  info.serialNumber = serial;
  info.primaryUsagePage = 0xFFA0;
  info.primaryUsage = 1;
  info.maxInputReportSize = 20;
  info.maxOutputReportSize = model == kCdj850 ? 36 : 64;
  return info;
}

// Starts from cdj3000, so a change to the vendor id or report sizes there changes this player too.
inline platform::HidDeviceInfo nxs2(const std::string& serial, uint32_t location = 0) {
  platform::HidDeviceInfo info = cdj3000(serial, location);
  info.productId = 0x0012;
  info.product = "CDJ-2000NXS2";
  info.primaryUsagePage = 0xFFA0;
  return info;
}


// The fields that matter, for comparing event lists.
struct Ev {
  uint8_t kind;
  bool pressed;
  double value;
  int32_t index = -1;
  // Values are computed: equal within 1e-9.
  bool operator==(const Ev& o) const {
    return kind == o.kind && pressed == o.pressed && index == o.index &&
           std::fabs(value - o.value) < 1e-9;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << cdjHidEventName(e.kind) << ", " << e.pressed << ", " << e.value << ", "
            << e.index << "}";
}

inline std::vector<Ev> evs(const CdjHidEvent* events, size_t count) {
  std::vector<Ev> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back({events[i].kind, events[i].pressed, events[i].value, events[i].index});
  }
  return out;
}

}  // namespace zel::test
