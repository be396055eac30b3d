/*
 * Holds sample input of the kind a surface sends: a list of JSON messages, and one byte stream
 * that carries an upgrade head followed by masked frames. The stream takes its text frame from the
 * message list.
 */
#pragma once

// Surface-to-server inputs used by the reader tests and as fuzz seeds.

#include <string>
#include <vector>

#include "link/WebSocketFrames.h"

namespace zel::test {

inline std::vector<std::string> surfaceMessageFixtures() {
  return {
      R"({"t":"hello","pair":"0427"})",
      R"({"t":"cmd","c":6.9,"d":15.7,"v":-2.5})",
      R"({"t":"pick","i":2,"d":1})",
      R"({"t":"load","id":7,"d":3})",
      R"({"t":"cueLease","p":"begin","g":7,"d":15,"id":1,"lg":4294967295})",
      R"({"t":"jogLease","p":"begin","g":1,"d":2,"id":3,"lg":4,"touch":true})",
      R"({"t":"jogLease","p":"sample","g":1,"n":2,"v":-3.5})",
      R"({"t":"tempoControl","p":"begin","g":9,"d":1,"id":5,"lg":2,"x":-0.5,"v":1,"e":0.001,)"
      R"("m":3,"reset":true,"continuous":false})",
      R"({"t":"tempoControl","p":"sample","g":9,"n":2,"x":1,"v":1.5,"e":1e-3,"m":0,)"
      R"("reset":false,"continuous":true})",
  };
}

// Bytes a client sends: an upgrade head, then masked text, a ping and a fragmented binary.
inline std::vector<uint8_t> webSocketStreamFixture() {
  const std::string head =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:17999\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  // Picks the cmd message by position, so reordering the list changes the stream.
  const std::string text = surfaceMessageFixtures()[1];
  encodeMaskedWebSocketFrame(kWebSocketText, text.data(), text.size(), 0x11223344u, bytes);
  encodeMaskedWebSocketFrame(kWebSocketPing, "p", 1, 0x55667788u, bytes);
  const std::vector<uint8_t> binary(300, 0x5A);
  encodeMaskedWebSocketFrame(kWebSocketBinary, binary.data(), 200, 0x01020304u, bytes);
  // A payload of 200 bytes needs the longer length form, so the frame head is 2 + 2 + 4 bytes with
  // the mask: 8 before the payload. The index thus lands on the frame's first byte, whose top bit
  // marks the last fragment. It counts from the end, so this must come before the next frame is
  // appended.
  bytes[bytes.size() - 200 - 8] &= 0x7F;  // not the last fragment
  encodeMaskedWebSocketFrame(kWebSocketContinuation, binary.data(), 100, 0x0A0B0C0Du, bytes);
  return bytes;
}

}  // namespace zel::test
