/*
 * Builds outgoing WebSocket bytes: the handshake reply, and frames appended to the caller's
 * vector. Each frame encoder goes through appendHeader, so the length rules live in one place.
 */
#include "link/WebSocketFrames.h"

#include "link/Sha1.h"

namespace zel {

namespace {

// Fixed by RFC 6455; with any other value the client rejects the handshake.
constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The length picks the form: 125 fits the second byte, 300 becomes 126, 0x01, 0x2C, and 65536
// becomes 127 and eight bytes, high byte first.
void appendHeader(uint8_t opcode, size_t length, bool masked, std::vector<uint8_t>& out) {
  const uint8_t maskBit = masked ? 0x80 : 0x00;
  out.push_back(static_cast<uint8_t>(0x80 | opcode));
  if (length <= 125) {
    out.push_back(static_cast<uint8_t>(maskBit | length));
  } else if (length <= 0xFFFF) {
    out.push_back(maskBit | 126);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      // Widened first, since shifting a 32-bit size_t by 56 is undefined.
      out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift));
    }
  }
}

}  // namespace

std::string webSocketAccept(std::string_view key) {
  std::string keyed(key);
  keyed += kHandshakeGuid;
  // The raw digest bytes are encoded, not their hex text.
  const auto digest = sha1(keyed.data(), keyed.size());
  return base64Encode(digest.data(), digest.size());
}

std::string webSocketUpgradeResponse(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         webSocketAccept(key) + "\r\n\r\n";
}

void encodeWebSocketHeader(uint8_t opcode, size_t length, std::vector<uint8_t>& out) {
  appendHeader(opcode, length, false, out);
}

void encodeWebSocketFrame(uint8_t opcode, const void* payload, size_t length,
                          std::vector<uint8_t>& out) {
  // Cleared before the header is written, so the announced length matches the bytes that follow.
  if (payload == nullptr) length = 0;
  appendHeader(opcode, length, false, out);
  const auto* bytes = static_cast<const uint8_t*>(payload);
  if (length > 0) out.insert(out.end(), bytes, bytes + length);
}

void encodeWebSocketText(std::string_view text, std::vector<uint8_t>& out) {
  encodeWebSocketFrame(kWebSocketText, text.data(), text.size(), out);
}

void encodeMaskedWebSocketFrame(uint8_t opcode, const void* payload, size_t length,
                                uint32_t maskKey, std::vector<uint8_t>& out) {
  if (payload == nullptr) length = 0;
  appendHeader(opcode, length, true, out);
  const uint8_t mask[4] = {static_cast<uint8_t>(maskKey >> 24), static_cast<uint8_t>(maskKey >> 16),
                           static_cast<uint8_t>(maskKey >> 8), static_cast<uint8_t>(maskKey)};
  out.insert(out.end(), mask, mask + 4);
  const auto* bytes = static_cast<const uint8_t*>(payload);
  out.reserve(out.size() + length);
  // The mask index counts from the payload's start: with key 0x12345678, bytes 0 and 4 are both
  // XORed with 0x12.
  for (size_t i = 0; i < length; ++i) out.push_back(bytes[i] ^ mask[i % 4]);
}

}  // namespace zel
