#pragma once

// The receive side of one WebSocket connection: frames in any split, fragment
// reassembly, control frames between fragments, and hard size limits so a slow
// or hostile peer holds at most a few MiB. Owned by one connection and used
// from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

// Who sends the frames a decoder reads: a client must mask every frame.
enum class WebSocketSender { Any, Client };

// Close codes (RFC 6455 section 7.4.1): a server that goes away, and those a
// decoder failure calls for.
constexpr uint16_t kWebSocketGoingAway = 1001;
constexpr uint16_t kWebSocketProtocolError = 1002;
constexpr uint16_t kWebSocketInvalidText = 1007;
constexpr uint16_t kWebSocketTooBig = 1009;

struct WebSocketMessage {
  uint8_t opcode = 0;            // of the first frame for a fragmented message
  std::vector<uint8_t> payload;  // unmasked
};

class WebSocketDecoder {
 public:
  static constexpr size_t kMaxBufferedBytes = 2 * 1024 * 1024;
  static constexpr size_t kMaxFrameBytes = 1024 * 1024;
  static constexpr size_t kMaxMessageBytes = 1024 * 1024;
  static constexpr size_t kMaxControlBytes = 125;

  explicit WebSocketDecoder(WebSocketSender sender = WebSocketSender::Any) : sender_(sender) {}

  void reset();

  // Appends the messages completed by these bytes, in arrival order. False on
  // a protocol or limit violation (reason in error()); the decoder is then
  // unusable until reset(). Null or empty input only runs over what is buffered.
  bool feed(const void* bytes, size_t length, std::vector<WebSocketMessage>& messages);

  const char* error() const { return error_; }
  // The close code for the failure: protocol error, invalid UTF-8 text or too big.
  uint16_t closeCode() const { return closeCode_; }

 private:
  enum class Step { Consumed, NeedMore, Failed };

  Step readFrame(size_t& offset, std::vector<WebSocketMessage>& messages);
  bool takeDataFrame(uint8_t opcode, bool fin, std::vector<uint8_t>&& payload,
                     std::vector<WebSocketMessage>& messages);
  bool fail(const char* reason, uint16_t closeCode = kWebSocketProtocolError);
  bool emit(uint8_t opcode, std::vector<uint8_t>&& payload,
            std::vector<WebSocketMessage>& messages);

  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> fragment_;
  uint8_t fragmentOpcode_ = 1;
  bool fragmentOpen_ = false;
  const char* error_ = "";
  uint16_t closeCode_ = 0;
  WebSocketSender sender_;
};

}  // namespace zel
