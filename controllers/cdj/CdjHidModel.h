#pragma once

// The CDJ player models, their names, the USB devices the HID layer is asked
// for, and the test that decides whether an arriving device becomes a player.
// Any thread; the acceptance test logs.

#include <array>
#include <cstdint>
#include <string>

#include "platform/hid/HidDeviceInfo.h"

namespace zel {

// 0 unknown, 1 CDJ-2000NXS2, 2 CDJ-3000, 3 CDJ-2000NXS, 4 CDJ-850.
using CdjHidModel = uint8_t;

constexpr CdjHidModel kCdjUnknown = 0;
constexpr CdjHidModel kCdj2000Nxs2 = 1;
constexpr CdjHidModel kCdj3000 = 2;
constexpr CdjHidModel kCdj2000Nxs = 3;
constexpr CdjHidModel kCdj850 = 4;

// Texts of a device longer than this many UTF-8 bytes read as empty.
constexpr size_t kCdjHidMaxTextBytes = 127;

// The model a device or MIDI port name speaks of; 0 for null or none.
CdjHidModel parseCdjHidModel(const char* text);

// "CDJ-2000NXS2", ... ; "CDJ" for any value outside 1..4.
const char* cdjHidModelName(CdjHidModel model);

// Vendor 0x2B73 (any product), 0x08E4/0x0162 and 0x08E4/0x0157.
const std::array<platform::HidMatch, 3>& cdjHidMatches();

// A device's text as the players see it: empty when over the byte limit.
std::string cdjHidText(const std::string& text);

// "Manufacturer Product", either alone, or "CDJ" when both are empty.
std::string cdjHidDeviceName(const platform::HidDeviceInfo& info);

// The model of an arriving device that may become a player, or 0 when it is
// ignored. Logs the "CDJ HID enumerated" line for every matched device.
CdjHidModel acceptCdjHidDevice(const platform::HidDeviceInfo& info);

}  // namespace zel
