#pragma once

// The bytes waiting to go out on one connection, kept as whole frames so that
// a backlog can be dropped without ever cutting a frame: the one partly sent
// stays until it is finished. A frame's payload may be shared with other
// connections instead of copied: only its head is kept here, and the payload
// goes out from the shared bytes themselves. Owned by the connection's thread.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace zel {

class OutgoingFrames {
 public:
  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

  // One unmasked WebSocket frame.
  void queueFrame(uint8_t opcode, const void* payload, size_t length);
  void queueText(std::string_view text) { queueFrame(1, text.data(), text.size()); }
  // One unmasked frame whose payload is sent from `payload`, held until sent.
  void queueSharedFrame(uint8_t opcode, SharedBytes payload);
  // Bytes sent as they are (HTTP replies).
  void queueRaw(std::string_view bytes);

  size_t size() const { return pending_; }
  bool empty() const { return pending_ == 0; }

  // The pending bytes in order, as at most `max` pieces for one gathered
  // send; returns how many pieces were filled.
  int pieces(iovec* out, int max) const;

  // Removes n sent bytes from the front.
  void consume(size_t n);

  // Drops every frame not yet begun; a frame partly sent keeps its rest.
  void dropUnsent();

 private:
  // A frame or reply: its bytes kept here, then those of its shared payload.
  struct Unit {
    size_t ownBytes = 0;
    SharedBytes shared;
    size_t total() const { return ownBytes + (shared ? shared->size() : 0); }
  };

  void commit(size_t from, SharedBytes shared = {});
  void compact();

  std::vector<uint8_t> bytes_;  // the units' own bytes, back to back
  size_t head_ = 0;  // own bytes at the front already sent; moved out only now and then, so a big
                     // page costs no quadratic copying
  std::deque<Unit> units_;
  size_t frontSent_ = 0;  // bytes of the front unit already sent
  size_t pending_ = 0;
};

}  // namespace zel
