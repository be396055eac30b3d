/*
 * feed appends received bytes to a buffer, and readFrame takes complete frames from it, so the
 * input may be cut anywhere. Control frames go straight to the output, while data frames gather in
 * fragment_ until the final one, when emit hands over the message. A failure sets a reason and a
 * close code and leaves the buffer as it was, so call reset before feeding another stream.
 * Messages finished earlier in the failing call stay in the output.
 */
#include "link/WebSocketDecoder.h"

#include <string_view>
#include <utility>

#include "engine/Utf8.h"

namespace zel {
namespace {

// Opcodes 3-7 and 11-15 are reserved: no extension gives them a meaning here.
bool isKnownOpcode(uint8_t opcode) {
  // 0 continues a message, 1 is text, 2 binary, 8 close, 9 ping and 10 pong.
  return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}

}  // namespace

void WebSocketDecoder::reset() {
  buffer_.clear();
  fragment_.clear();
  fragmentOpcode_ = 1;
  fragmentOpen_ = false;
  error_ = "";
  closeCode_ = 0;
}

bool WebSocketDecoder::fail(const char* reason, uint16_t closeCode) {
  error_ = reason;
  closeCode_ = closeCode;
  return false;
}

// A whole message; a text one must be UTF-8.
bool WebSocketDecoder::emit(uint8_t opcode, std::vector<uint8_t>&& payload,
                            std::vector<WebSocketMessage>& messages) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // Checked on the joined message, because a character may be split between two fragments.
  if (opcode == 1 && !isValidUtf8(text)) return fail("text is not UTF-8", kWebSocketInvalidText);
  messages.push_back({opcode, std::move(payload)});
  return true;
}

bool WebSocketDecoder::feed(const void* bytes, size_t length,
                            std::vector<WebSocketMessage>& messages) {
  if (bytes != nullptr && length > 0) {
    // Compared by subtraction so that a huge length cannot wrap the sum; the check keeps buffer_
    // within the limit.
    if (length > kMaxBufferedBytes - buffer_.size()) {
      return fail("receive buffer overflowed", kWebSocketTooBig);
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), data, data + length);
  }
  size_t offset = 0;
  while (buffer_.size() - offset >= 2) {
    const Step step = readFrame(offset, messages);
    if (step == Step::Failed) return false;
    if (step == Step::NeedMore) break;
  }
  // Erased once after the loop, so many small frames in one chunk cost a single move of the
  // remainder.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

// Advances offset past a frame once it has been taken. On NeedMore nothing has changed, and the
// same frame is read again from its first byte when more arrives.
WebSocketDecoder::Step WebSocketDecoder::readFrame(size_t& offset,
                                                   std::vector<WebSocketMessage>& messages) {
  const uint8_t* frame = buffer_.data() + offset;
  const size_t available = buffer_.size() - offset;
  if (frame[0] & 0x70) {
    fail("reserved bits set without a negotiated extension");
    return Step::Failed;
  }
  const bool fin = frame[0] & 0x80;
  const uint8_t opcode = frame[0] & 0x0F;
  const bool masked = frame[1] & 0x80;
  uint64_t length = frame[1] & 0x7F;
  size_t header = 2;
  if (length == 126 || length == 127) {
    const size_t lengthBytes = length == 126 ? 2 : 8;
    if (available < 2 + lengthBytes) return Step::NeedMore;
    length = 0;
    // Big-endian: a 126 followed by 0x01 and 0x00 means 256 bytes.
    for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | frame[2 + i];
    header += lengthBytes;
    // Refused from the header alone, before the payload is waited for.
    if (length > kMaxFrameBytes) {
      fail("frame larger than the message limit", kWebSocketTooBig);
      return Step::Failed;
    }
  }
  // Frames from a server may come unmasked; a masked one is decoded as well.
  if (!masked && sender_ == WebSocketSender::Client) {
    fail("client frame not masked");
    return Step::Failed;
  }
  if (!isKnownOpcode(opcode)) {
    fail("reserved opcode");
    return Step::Failed;
  }
  const bool control = opcode & 0x08;
  // Control frames must be whole and short. They may come between the fragments of a message, so
  // they leave fragment_ alone.
  if (control && (!fin || length > kMaxControlBytes)) {
    fail("malformed control frame");
    return Step::Failed;
  }
  const size_t maskOffset = header;
  if (masked) header += 4;
  if (available < header + length) return Step::NeedMore;

  std::vector<uint8_t> payload(frame + header, frame + header + length);
  if (masked) {
    // The four mask bytes repeat: payload byte 5 uses mask byte 1.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= frame[maskOffset + i % 4];
  }
  if (control) {
    messages.push_back({opcode, std::move(payload)});
  } else if (!takeDataFrame(opcode, fin, std::move(payload), messages)) {
    return Step::Failed;
  }
  offset += header + length;
  return Step::Consumed;
}

bool WebSocketDecoder::takeDataFrame(uint8_t opcode, bool fin, std::vector<uint8_t>&& payload,
                                     std::vector<WebSocketMessage>& messages) {
  if (opcode != 0) {
    if (fragmentOpen_) return fail("new message started before the previous one finished");
    fragment_ = std::move(payload);
    // Kept from the first frame, as continuations carry opcode 0. An unfragmented message takes
    // the same path, opened and closed in one call.
    fragmentOpcode_ = opcode;
    fragmentOpen_ = true;
  } else {
    if (!fragmentOpen_) return fail("continuation frame with nothing to continue");
    if (payload.size() > kMaxMessageBytes - fragment_.size()) {
      return fail("fragmented message exceeded the limit", kWebSocketTooBig);
    }
    fragment_.insert(fragment_.end(), payload.begin(), payload.end());
  }
  if (!fin) return true;
  fragmentOpen_ = false;
  // The exchange leaves fragment_ empty for the next message.
  return emit(fragmentOpcode_, std::exchange(fragment_, {}), messages);
}

}  // namespace zel
