#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "link/OutgoingFrames.h"
#include "link/WebSocketFrames.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<const Bytes> sharedPayload(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return std::make_shared<const Bytes>(std::move(bytes));
}

// Sends what is queued as a socket taking at most `step` bytes a send and
// `maxPieces` pieces would, and returns the bytes in the order they went.
Bytes sendAll(OutgoingFrames& outgoing, size_t step, int maxPieces) {
  Bytes sent;
  while (!outgoing.empty()) {
    std::vector<iovec> pieces(static_cast<size_t>(maxPieces));
    const int count = outgoing.pieces(pieces.data(), maxPieces);
    size_t taken = 0;
    for (int i = 0; i < count && taken < step; ++i) {
      const auto* data = static_cast<const uint8_t*>(pieces[static_cast<size_t>(i)].iov_base);
      const size_t length = std::min(pieces[static_cast<size_t>(i)].iov_len, step - taken);
      sent.insert(sent.end(), data, data + length);
      taken += length;
    }
    outgoing.consume(taken);
  }
  return sent;
}

// A text frame, a shared binary frame, a raw reply and another shared frame:
// whatever the sizes of the sends and of the gather list, the peer receives
// exactly the frames as if each had been copied, in queue order.
TEST(OutgoingFrames, CopiedAndSharedFramesGoOutWholeInQueueOrder) {
  const auto wave = sharedPayload(70000, 3);
  const auto small = sharedPayload(100, 9);
  Bytes expected;
  encodeWebSocketText("state", expected);
  encodeWebSocketFrame(kWebSocketBinary, wave->data(), wave->size(), expected);
  const std::string raw = "HTTP/1.1 200 OK\r\n\r\n";
  expected.insert(expected.end(), raw.begin(), raw.end());
  encodeWebSocketFrame(kWebSocketBinary, small->data(), small->size(), expected);
  encodeWebSocketText("after", expected);

  struct Case {
    size_t step;
    int maxPieces;
  };
  for (const Case& c :
       {Case{1, 1}, Case{7, 2}, Case{4096, 3}, Case{65536, 16}, Case{1 << 20, 16}}) {
    OutgoingFrames outgoing;
    outgoing.queueText("state");
    outgoing.queueSharedFrame(kWebSocketBinary, wave);
    outgoing.queueRaw(raw);
    outgoing.queueSharedFrame(kWebSocketBinary, small);
    outgoing.queueText("after");
    EXPECT_EQ(outgoing.size(), expected.size());
    EXPECT_EQ(sendAll(outgoing, c.step, c.maxPieces), expected)
        << "step " << c.step << ", pieces " << c.maxPieces;
  }
}

// A backlog dropped while a shared frame is half sent keeps that frame's rest
// (its payload still held after the publisher let it go); later frames go.
TEST(OutgoingFrames, DroppingKeepsTheRestOfAPartlySentSharedFrame) {
  auto wave = sharedPayload(5000, 1);
  Bytes whole;
  encodeWebSocketFrame(kWebSocketBinary, wave->data(), wave->size(), whole);
  OutgoingFrames outgoing;
  outgoing.queueSharedFrame(kWebSocketBinary, wave);
  outgoing.queueText("dropped");
  wave.reset();

  outgoing.consume(2);     // within the head
  outgoing.consume(1000);  // into the payload
  outgoing.dropUnsent();
  EXPECT_EQ(outgoing.size(), whole.size() - 1002);
  const Bytes sent = sendAll(outgoing, 333, 2);
  EXPECT_EQ(sent, Bytes(whole.begin() + 1002, whole.end()));

  outgoing.queueText("next");
  outgoing.dropUnsent();  // nothing begun: all goes
  EXPECT_TRUE(outgoing.empty());
}

}  // namespace
}  // namespace zel
