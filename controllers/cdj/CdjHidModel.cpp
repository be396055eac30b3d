/*
 * Decides whether an arriving HID device is a supported CDJ player, and which model. The vendor
 * and product numbers are matched first, then the model is read from the device's own name, and
 * finally the report sizes and usage numbers must fit that model. A device that fails one of these
 * steps comes out as unknown. The name parser also stands alone for other texts, such as port
 * names.
 */
#include "controllers/cdj/CdjHidModel.h"

#include <cstring>

#include "engine/Log.h"
#include "platform/hid/HidSystem.h"

namespace zel {
namespace {

// Counts the terminating zero, so 95 characters are kept; a model name that starts after them is
// not found.
constexpr size_t kNameBufferBytes = 96;
constexpr uint32_t kPioneerDj = 0x2B73;
constexpr uint32_t kPioneer = 0x08E4;
constexpr uint32_t kNxsProduct = 0x0162;
constexpr uint32_t kCdj850Product = 0x0157;
constexpr uint32_t kVendorUsagePage = 0xFFA0;
constexpr uint32_t kLegacyInputBytes = 20;
constexpr uint32_t kCdj850OutputBytes = 36;
constexpr uint32_t kReportBytes = 64;

// Upper-case letters and digits only, at most 95 of them.
void normalise(const char* text, char (&out)[kNameBufferBytes]) {
  size_t stored = 0;
  for (const char* p = text; *p != '\0' && stored < kNameBufferBytes - 1; ++p) {
    const char c = *p;
    // Dropping spaces and punctuation lets one pattern match several spellings: "CDJ-2000 nxs2"
    // and "CDJ 2000NXS2" both become "CDJ2000NXS2".
    if (c >= 'a' && c <= 'z') {
      out[stored++] = static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out[stored++] = c;
    }
  }
  out[stored] = '\0';
}

// Compares against one vendor number, so a device of the other matched vendor is not taken for a
// legacy player even if its product number is equal.
bool isDevice(const platform::HidDeviceInfo& info, uint32_t product) {
  return info.vendorId == kPioneer && info.productId == product;
}

// The input size must be exactly 20 bytes, the length the legacy parser reads. The CDJ-850 must
// also accept output reports of at least 36 bytes.
bool legacyDeviceFits(const platform::HidDeviceInfo& info, CdjHidModel model) {
  if (!isDevice(info, model == kCdj2000Nxs ? kNxsProduct : kCdj850Product)) return false;
  if (info.primaryUsagePage != kVendorUsagePage || info.primaryUsage != 1) return false;
  if (info.maxInputReportSize != kLegacyInputBytes) return false;
  return model != kCdj850 || info.maxOutputReportSize >= kCdj850OutputBytes;
}

// The two legacy products are turned away here even when their name speaks of a newer model. The
// usage page is tested for the CDJ-2000NXS2 alone; both models need 64-byte reports in each
// direction.
bool reportDeviceFits(const platform::HidDeviceInfo& info, CdjHidModel model) {
  if (model == kCdj2000Nxs2 && info.primaryUsagePage != kVendorUsagePage) return false;
  if (isDevice(info, kNxsProduct) || isDevice(info, kCdj850Product)) return false;
  return info.maxInputReportSize >= kReportBytes && info.maxOutputReportSize >= kReportBytes;
}

}  // namespace

CdjHidModel parseCdjHidModel(const char* text) {
  if (text == nullptr) return kCdjUnknown;
  char name[kNameBufferBytes];
  normalise(text, name);
  const auto has = [&](const char* pattern) { return std::strstr(name, pattern) != nullptr; };
  // Every NXS2 name also holds the NXS pattern, so NXS2 goes first.
  if (has("CDJ2000NXS2") || has("CDJ2000NEXUS2")) return kCdj2000Nxs2;
  if (has("CDJ2000NXS") || has("CDJ2000NEXUS")) return kCdj2000Nxs;
  if (has("CDJ3000")) return kCdj3000;
  if (has("CDJ850")) return kCdj850;
  return kCdjUnknown;
}

const char* cdjHidModelName(CdjHidModel model) {
  switch (model) {
    case kCdj2000Nxs2:
      return "CDJ-2000NXS2";
    case kCdj3000:
      return "CDJ-3000";
    case kCdj2000Nxs:
      return "CDJ-2000NXS";
    case kCdj850:
      return "CDJ-850";
    default:
      return "CDJ";
  }
}

const std::array<platform::HidMatch, 3>& cdjHidMatches() {
  static const std::array<platform::HidMatch, 3> matches = {{
      {kPioneerDj, true, 0},
      {kPioneer, false, kNxsProduct},
      {kPioneer, false, kCdj850Product},
  }};
  return matches;
}

// An overlong text is dropped whole, not cut, so no UTF-8 character is split.
std::string cdjHidText(const std::string& text) {
  return text.size() > kCdjHidMaxTextBytes ? std::string() : text;
}

std::string cdjHidDeviceName(const platform::HidDeviceInfo& info) {
  const std::string manufacturer = cdjHidText(info.manufacturer);
  const std::string product = cdjHidText(info.product);
  std::string name = manufacturer;
  // The space is added when both parts exist, so a single part has no stray blank.
  if (!manufacturer.empty() && !product.empty()) name += ' ';
  name += product;
  return name.empty() ? std::string("CDJ") : name;
}

CdjHidModel acceptCdjHidDevice(const platform::HidDeviceInfo& info) {
  const auto& matches = cdjHidMatches();
  if (!platform::hidMatches({matches.begin(), matches.end()}, info.vendorId, info.productId)) {
    return kCdjUnknown;
  }
  const std::string name = cdjHidDeviceName(info);
  // Logged before the model tests, so a matched device that is then ignored still leaves its
  // numbers in the log.
  logInfo(
      "CDJ HID enumerated \"%s\": product %04x version %04x, usage page %04x usage %d, max report "
      "in %d out %d feature %d, location %08x",
      name.c_str(), info.productId, info.versionNumber, info.primaryUsagePage,
      static_cast<int>(info.primaryUsage), static_cast<int>(info.maxInputReportSize),
      static_cast<int>(info.maxOutputReportSize), static_cast<int>(info.maxFeatureReportSize),
      info.locationId);
  const CdjHidModel model = parseCdjHidModel(name.c_str());
  switch (model) {
    case kCdj2000Nxs:
    case kCdj850:
      return legacyDeviceFits(info, model) ? model : kCdjUnknown;
    case kCdj2000Nxs2:
    case kCdj3000:
      return reportDeviceFits(info, model) ? model : kCdjUnknown;
    default:
      return kCdjUnknown;
  }
}

}  // namespace zel
