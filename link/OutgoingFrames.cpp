#include "link/OutgoingFrames.h"

#include "link/WebSocketFrames.h"

namespace zel {

void OutgoingFrames::commit(size_t from) {
  if (bytes_.size() > from) units_.push_back(bytes_.size() - from);
}

void OutgoingFrames::queueFrame(uint8_t opcode, const void* payload, size_t length) {
  const size_t from = bytes_.size();
  encodeWebSocketFrame(opcode, payload, length, bytes_);
  commit(from);
}

void OutgoingFrames::queueRaw(std::string_view bytes) {
  const size_t from = bytes_.size();
  // Byte pointers of the vector's own type: one block copy, not a loop per char.
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  bytes_.insert(bytes_.end(), begin, begin + bytes.size());
  commit(from);
}

void OutgoingFrames::consume(size_t n) {
  head_ += n;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  frontSent_ += n;
  while (!units_.empty() && frontSent_ >= units_.front()) {
    frontSent_ -= units_.front();
    units_.pop_front();
  }
}

void OutgoingFrames::dropUnsent() {
  if (frontSent_ == 0 || units_.empty()) {
    bytes_.clear();
    head_ = 0;
    units_.clear();
    frontSent_ = 0;
    return;
  }
  const size_t rest = units_.front() - frontSent_;
  bytes_.resize(head_ + rest);
  units_.resize(1);
}

}  // namespace zel
