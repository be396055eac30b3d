// Visual link bytes: the first byte picks the reader (a whole framed packet,
// the pairing link text, or one payload reader by message type); any input
// gives a record or a refusal with a sentence. Records that decode encode
// back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sets/visual/VisualPairingLink.h"
#include "tests/sets/visual/VisualFixtures.h"

namespace {

void checkPacket(const uint8_t* data, size_t size) {
  zel::VisualPacket packet;
  std::string error;
  if (!zel::decodeVisualPacket(data, size, packet, &error)) {
    if (error.empty()) __builtin_trap();
    return;
  }
  std::vector<uint8_t> again;
  if (!zel::encodeVisualPacket(packet, again) || again != std::vector<uint8_t>(data, data + size)) {
    __builtin_trap();
  }
  if (!zel::test::decodeVisualPayload(packet, error) && error.empty()) __builtin_trap();
}

void checkLink(const uint8_t* data, size_t size) {
  zel::VisualPairingLink link;
  std::string error;
  if (!zel::parseVisualPairingLink(std::string_view(reinterpret_cast<const char*>(data), size), link,
                                   &error)) {
    if (error.empty()) __builtin_trap();
    return;
  }
  const std::string text = zel::makeVisualPairingLink(link.addresses, link.port, link.code);
  zel::VisualPairingLink again;
  if (!zel::parseVisualPairingLink(text, again) || !(again == link)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] % 13;
  ++data;
  --size;
  if (selector == 0) {
    checkPacket(data, size);
  } else if (selector == 12) {
    checkLink(data, size);
  } else {
    zel::VisualPacket packet{uint16_t(selector), std::vector<uint8_t>(data, data + size)};
    std::string error;
    if (!zel::test::decodeVisualPayload(packet, error) && error.empty()) __builtin_trap();
  }
  return 0;
}
