/*
 * Headers and copied payloads go into bytes_, while units_ records how many of those bytes belong
 * to each frame and which shared payload follows them. pieces lists the unsent bytes without
 * changing anything, and the caller then gives consume the number really sent. The pointers from
 * pieces lead into bytes_ and the shared payloads, so use them before the next call that queues,
 * consumes or drops.
 */
#include "link/OutgoingFrames.h"

#include <algorithm>
#include <utility>

#include "link/WebSocketFrames.h"

namespace zel {

void OutgoingFrames::commit(size_t from, SharedBytes shared) {
  Unit unit{bytes_.size() - from, std::move(shared)};
  // Raw text without bytes adds no unit, so a queued unit has something to send.
  if (unit.total() == 0) return;
  pending_ += unit.total();
  units_.push_back(std::move(unit));
}

void OutgoingFrames::queueFrame(uint8_t opcode, const void* payload, size_t length) {
  const size_t from = bytes_.size();
  encodeWebSocketFrame(opcode, payload, length, bytes_);
  commit(from);
}

void OutgoingFrames::queueSharedFrame(uint8_t opcode, SharedBytes payload) {
  const size_t from = bytes_.size();
  encodeWebSocketHeader(opcode, payload ? payload->size() : 0, bytes_);
  commit(from, std::move(payload));
}

void OutgoingFrames::queueRaw(std::string_view bytes) {
  const size_t from = bytes_.size();
  // Byte pointers of the vector's own type: one block copy, not a loop per char.
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  bytes_.insert(bytes_.end(), begin, begin + bytes.size());
  commit(from);
}

// Own bytes of neighbouring units lie back to back and go as one piece. Once
// a piece finds no room, nothing after it may go ahead of it.
int OutgoingFrames::pieces(iovec* out, int max) const {
  int count = 0;
  bool full = false;
  const auto add = [&](const uint8_t* data, size_t length) {
    if (length == 0 || full) return;
    if (count > 0 &&
        static_cast<const uint8_t*>(out[count - 1].iov_base) + out[count - 1].iov_len == data) {
      out[count - 1].iov_len += length;
    } else if (count < max) {
      out[count++] = {const_cast<uint8_t*>(data), length};
    } else {
      full = true;
    }
  };
  size_t own = head_;
  size_t sent = frontSent_;
  for (const Unit& unit : units_) {
    // Splits the sent count between own and shared bytes. With 4 own bytes, 100 shared and 10
    // sent, the own part is done and the shared part resumes at 6 with 94 left.
    const size_t ownSent = std::min(sent, unit.ownBytes);
    add(bytes_.data() + own, unit.ownBytes - ownSent);
    own += unit.ownBytes - ownSent;
    if (unit.shared) {
      add(unit.shared->data() + (sent - ownSent), unit.shared->size() - (sent - ownSent));
    }
    if (full) break;
    sent = 0;
  }
  return count;
}

void OutgoingFrames::consume(size_t n) {
  // Clamped so that the loop cannot reach for the front of an empty queue.
  n = std::min(n, pending_);
  pending_ -= n;
  while (n > 0) {
    const Unit& front = units_.front();
    const size_t taken = std::min(n, front.total() - frontSent_);
    const size_t ownLeft = front.ownBytes - std::min(frontSent_, front.ownBytes);
    // Shared bytes do not move head_, which counts within bytes_ alone.
    head_ += std::min(taken, ownLeft);
    frontSent_ += taken;
    n -= taken;
    if (frontSent_ == front.total()) {
      units_.pop_front();
      frontSent_ = 0;
    }
  }
  compact();
}

void OutgoingFrames::compact() {
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= bytes_.size() / 2) {
    // Waiting until half is sent means an erase moves no more bytes than it removes.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void OutgoingFrames::dropUnsent() {
  if (frontSent_ == 0 || units_.empty()) {
    bytes_.clear();
    head_ = 0;
    units_.clear();
    frontSent_ = 0;
    pending_ = 0;
    return;
  }
  const Unit& front = units_.front();
  // Cuts off the own bytes of later units. With head_ at 50 and 1 of the front's 4 own bytes sent,
  // 53 bytes stay.
  bytes_.resize(head_ + front.ownBytes - std::min(frontSent_, front.ownBytes));
  pending_ = front.total() - frontSent_;
  units_.resize(1);
}

}  // namespace zel
