/*
 * Walks the descriptor item by item and adds up the bits of each report. Global items change the
 * current size, count and report ID; each main item then adds size times count to the total of its
 * kind and ID. The largest total of a kind becomes its size in bytes. The caller's sizes stay 0
 * unless the whole descriptor was read.
 */
#include "platform/hid/HidReportDescriptor.h"

#include <algorithm>
#include <array>

namespace zel::platform {
namespace {

// The kernel keeps four pushed global states.
constexpr size_t kMaxPushDepth = 4;
constexpr uint8_t kLongItem = 0xFE;
constexpr uint64_t kMaxReportBits = uint64_t{kMaxHidReportBytes} * 8;

enum ItemType { kMain = 0, kGlobal = 1 };
enum MainTag { kInput = 8, kOutput = 9, kFeature = 11 };
enum GlobalTag { kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11 };

struct Globals {
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint32_t reportId = 0;
};

class Reader {
 public:
  // The prefix holds the tag in its top four bits and the type in the next two: 0x75 is tag 7,
  // type 1, so a report size. Items of other types do not change sizes and are passed over.
  bool item(uint8_t prefix, uint32_t data, std::string& error) {
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == kMain) return main(tag);
    if (type == kGlobal) return global(tag, data, error);
    return true;
  }

  HidReportSizes sizes() const {
    HidReportSizes s;
    s.input = largest(0);
    s.output = largest(1);
    s.feature = largest(2);
    return s;
  }

 private:
  // The item's data is not needed: constant padding takes up room in a report just as values do.
  bool main(int tag) {
    const int kind = tag == kInput ? 0 : tag == kOutput ? 1 : tag == kFeature ? 2 : -1;
    if (kind < 0) return true;
    uint64_t& total = bits_[kind][g_.reportId];
    // The product of two 32-bit numbers plus a capped total fits 64 bits, so huge sizes cannot
    // wrap to small ones.
    total = std::min(kMaxReportBits, total + uint64_t{g_.reportSize} * g_.reportCount);
    return true;
  }

  bool global(int tag, uint32_t data, std::string& error) {
    switch (tag) {
      case kReportSize:
        g_.reportSize = data;
        return true;
      case kReportCount:
        g_.reportCount = data;
        return true;
      case kReportId:
        if (data == 0 || data > 255) {
          error = "The HID report descriptor names report ID " + std::to_string(data) + ".";
          return false;
        }
        g_.reportId = data;
        idsUsed_ = true;
        return true;
      case kPush:
        if (depth_ == kMaxPushDepth) {
          error = "The HID report descriptor pushes too deep.";
          return false;
        }
        stack_[depth_++] = g_;
        return true;
      case kPop:
        if (depth_ == 0) {
          error = "The HID report descriptor pops more than it pushed.";
          return false;
        }
        // Brings back the report ID too, but idsUsed_ stays set: numbering holds for the whole
        // device.
        g_ = stack_[--depth_];
        return true;
      default:
        return true;
    }
  }

  // 12 bits round up to 2 bytes, or 3 with the ID byte. A kind without bits stays 0 rather than
  // becoming a lone ID byte.
  uint32_t largest(int kind) const {
    const uint64_t bits = *std::max_element(bits_[kind].begin(), bits_[kind].end());
    if (bits == 0) return 0;
    const uint64_t bytes = (bits + 7) / 8 + (idsUsed_ ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxHidReportBytes));
  }

  Globals g_;
  std::array<Globals, kMaxPushDepth> stack_{};
  size_t depth_ = 0;
  bool idsUsed_ = false;
  std::array<std::array<uint64_t, 256>, 3> bits_{};
};

}  // namespace

bool parseHidReportDescriptor(const uint8_t* bytes, size_t length, HidReportSizes& sizes,
                              std::string& error) {
  sizes = {};
  if (bytes == nullptr || length == 0 || length > kMaxHidDescriptorBytes) {
    error = "The HID report descriptor is empty or too long.";
    return false;
  }
  Reader reader;
  size_t at = 0;
  while (at < length) {
    const uint8_t prefix = bytes[at];
    if (prefix == kLongItem) {
      // Long items carry nothing that sizes reports.
      if (length - at < 3 || length - at - 3 < bytes[at + 1]) break;
      // A long item is three bytes of header plus the data length in its second byte.
      at += 3 + bytes[at + 1];
      continue;
    }
    // Size code 3 stands for four bytes; 0 to 2 stand for themselves.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (length - at - 1 < size) break;
    uint32_t data = 0;
    // Lowest byte first: 0x00 0x02 reads as 512.
    for (size_t i = 0; i < size; ++i) data |= uint32_t{bytes[at + 1 + i]} << (8 * i);
    if (!reader.item(prefix, data, error)) return false;
    at += 1 + size;
  }
  // Both breaks above leave `at` short of the end; a full walk lands exactly on it.
  if (at != length) {
    error = "The HID report descriptor ends inside an item.";
    return false;
  }
  sizes = reader.sizes();
  return true;
}

}  // namespace zel::platform
