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
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  commit(from);
}

void OutgoingFrames::consume(size_t n) {
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  frontSent_ += n;
  while (!units_.empty() && frontSent_ >= units_.front()) {
    frontSent_ -= units_.front();
    units_.pop_front();
  }
}

void OutgoingFrames::dropUnsent() {
  if (frontSent_ == 0 || units_.empty()) {
    bytes_.clear();
    units_.clear();
    frontSent_ = 0;
    return;
  }
  const size_t rest = units_.front() - frontSent_;
  bytes_.resize(rest);
  units_.resize(1);
}

}  // namespace zel
