#pragma once

// WebSocket frame encoding and the handshake's accept value. Frames are
// appended to a caller-owned vector so several build one outgoing buffer.
// Any thread; no state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

enum WebSocketOpcode : uint8_t {
  kWebSocketContinuation = 0,
  kWebSocketText = 1,
  kWebSocketBinary = 2,
  kWebSocketClose = 8,
  kWebSocketPing = 9,
  kWebSocketPong = 10,
};

// The Sec-WebSocket-Accept value for a client key (28 characters).
std::string webSocketAccept(std::string_view key);

// The whole 101 reply to an upgrade request carrying this key.
std::string webSocketUpgradeResponse(std::string_view key);

// One unmasked frame (the server's form), FIN set, never fragmented.
void encodeWebSocketFrame(uint8_t opcode, const void* payload, size_t length,
                          std::vector<uint8_t>& out);
void encodeWebSocketText(std::string_view text, std::vector<uint8_t>& out);
// The head of such a frame alone, for a payload that is sent from elsewhere.
void encodeWebSocketHeader(uint8_t opcode, size_t length, std::vector<uint8_t>& out);

// One masked frame (the client's form); the key's most significant byte first.
void encodeMaskedWebSocketFrame(uint8_t opcode, const void* payload, size_t length,
                                uint32_t maskKey, std::vector<uint8_t>& out);

}  // namespace zel
