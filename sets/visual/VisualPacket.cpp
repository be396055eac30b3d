/*
 * Puts the header in front of a payload and checks it on the way back. The header can be decoded
 * alone, which tells a caller how many payload bytes follow, and `decodeVisualPacket` runs the
 * same check on a complete buffer. The text helpers treat the payload as one string with its
 * length.
 */
#include "sets/visual/VisualPacket.h"

#include <cstring>

#include "sets/visual/VisualWire.h"

namespace zel {
namespace {

constexpr char kMagic[4] = {'Z', 'E', 'L', 'V'};

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

// The range test relies on the enum values being contiguous, with `Hello` lowest and `Error`
// highest; a type numbered above `Error` would be refused.
bool isKnownType(uint32_t type) {
  return type >= uint32_t(VisualMessageType::Hello) && type <= uint32_t(VisualMessageType::Error);
}

}  // namespace

bool decodeVisualHeader(const uint8_t* bytes, size_t size, uint16_t& type, uint32_t& length,
                        std::string* error) {
  if (error) error->clear();
  // The size is tested first so that `memcmp` and the loads below stay inside the buffer.
  if (size != kVisualHeaderBytes || std::memcmp(bytes, kMagic, 4) != 0) {
    return fail(error, "Invalid visual packet header.");
  }
  if (decode::loadBe16(bytes + 4) != kVisualProtocolVersion) {
    return fail(error, "Unsupported visual protocol version.");
  }
  const uint16_t headerType = decode::loadBe16(bytes + 6);
  if (!isKnownType(headerType)) return fail(error, "Unknown visual message type.");
  const uint32_t headerLength = decode::loadBe32(bytes + 8);
  // Refusing large lengths here lets a caller size a buffer from `length`, which is at most 1 MiB.
  if (headerLength > kMaxVisualPayloadBytes) {
    return fail(error, "Visual message exceeds the size limit.");
  }
  type = headerType;
  length = headerLength;
  return true;
}

bool encodeVisualPacket(const VisualPacket& packet, std::vector<uint8_t>& bytes,
                        std::string* error) {
  if (error) error->clear();
  if (!isKnownType(packet.type)) return fail(error, "Unknown visual message type.");
  // Same limit as in decoding; it also keeps the cast to 32 bits exact.
  if (packet.payload.size() > kMaxVisualPayloadBytes) {
    return fail(error, "Visual message exceeds the size limit.");
  }
  std::vector<uint8_t> out;
  out.reserve(kVisualHeaderBytes + packet.payload.size());
  VisualWriter writer(out);
  writer.raw(reinterpret_cast<const uint8_t*>(kMagic), 4);
  writer.u16(kVisualProtocolVersion);
  writer.u16(packet.type);
  writer.u32(static_cast<uint32_t>(packet.payload.size()));
  writer.raw(packet.payload.data(), packet.payload.size());
  bytes = std::move(out);
  return true;
}

bool decodeVisualPacket(const uint8_t* bytes, size_t size, VisualPacket& packet,
                        std::string* error) {
  if (error) error->clear();
  if (size < kVisualHeaderBytes) return fail(error, "Truncated visual packet header.");
  uint16_t type = 0;
  uint32_t length = 0;
  if (!decodeVisualHeader(bytes, kVisualHeaderBytes, type, length, error)) return false;
  // A length of 20 needs exactly 32 bytes, so both a cut payload and trailing bytes are refused.
  if (size != kVisualHeaderBytes + length) return fail(error, "Visual packet length mismatch.");
  packet.type = type;
  packet.payload.assign(bytes + kVisualHeaderBytes, bytes + size);
  return true;
}

VisualPacket makeVisualTextPacket(VisualMessageType type, std::string_view text) {
  VisualPacket packet;
  packet.type = uint16_t(type);
  VisualWriter(packet.payload).string(text);
  return packet;
}

std::string decodeVisualErrorText(const VisualPacket& packet) {
  VisualReader reader(packet.payload.data(), packet.payload.size());
  std::string text;
  // The type isn't examined, so the caller must already know that the payload is a string. One
  // over 1024 bytes gives the fallback text.
  if (!reader.string(text, kMaxVisualTextBytes) || !reader.atEnd())
    return "Invalid visual response.";
  return text;
}

}  // namespace zel
