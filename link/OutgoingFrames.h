#pragma once

// The bytes waiting to go out on one connection, kept as whole frames so that
// a backlog can be dropped without ever cutting a frame: the one partly sent
// stays until it is finished. Owned by the connection's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace zel {

class OutgoingFrames {
 public:
  // One unmasked WebSocket frame.
  void queueFrame(uint8_t opcode, const void* payload, size_t length);
  void queueText(std::string_view text) { queueFrame(1, text.data(), text.size()); }
  // Bytes sent as they are (HTTP replies).
  void queueRaw(std::string_view bytes);

  const uint8_t* data() const { return bytes_.data() + head_; }
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }

  // Removes n sent bytes from the front.
  void consume(size_t n);

  // Drops every frame not yet begun; a frame partly sent keeps its rest.
  void dropUnsent();

 private:
  void commit(size_t from);

  std::vector<uint8_t> bytes_;
  size_t head_ = 0;  // bytes at the front already sent; moved out only now and then, so a big page costs no quadratic copying
  std::deque<size_t> units_;  // sizes of the queued units, the front one less what was sent
  size_t frontSent_ = 0;
};

}  // namespace zel
