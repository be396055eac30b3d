#pragma once

// The publisher's transport at one instant, as a receiver places its picture
// from it. Plain functions; caller's thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

inline constexpr size_t kMaxVisualAnchorBytes = 189;  // 61 + a 128-byte session id

enum class VisualTransportState : uint8_t {
  Idle = 0,
  Playing = 1,
  Paused = 2,
  Buffering = 3,
  Stopped = 4
};

struct VisualAnchor {
  std::string sessionId;
  uint64_t revision = 0;
  uint64_t epoch = 0;     // rises when the publisher's transport jumps
  uint64_t sequence = 0;  // rises with every anchor on one connection, from 1
  double publisherTime = 0.0;
  double positionSeconds = 0.0;
  double sampleRate = 48000.0;
  int64_t masterFrame = 0;
  uint8_t state = uint8_t(VisualTransportState::Idle);
  bool operator==(const VisualAnchor&) const = default;
};

bool isValidVisualAnchor(const VisualAnchor& anchor);
bool encodeVisualAnchor(const VisualAnchor& anchor, std::vector<uint8_t>& bytes,
                        std::string* error = nullptr);
// Writes `anchor` only when the payload holds a valid one.
bool decodeVisualAnchor(const uint8_t* bytes, size_t size, VisualAnchor& anchor,
                        std::string* error = nullptr);

}  // namespace zel
