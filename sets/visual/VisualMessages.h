#pragma once

// The small visual link messages: the receiver's hello, the pairing reply on
// the control connection, clock stamps, the receiver's status and the asset
// transfer bodies of the media connection. Each decoder reads its fields in
// order, refuses a short read or bytes left over, and writes its output only
// when everything holds. Plain functions; caller's thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sets/visual/VisualPacket.h"

namespace zel {

inline constexpr uint32_t kVisualLargestFramePixels = 2073600;  // 1920 x 1080
inline constexpr size_t kVisualClockBytes = 32;
inline constexpr size_t kMaxVisualChunkBytes = 65536;
inline constexpr double kMaxVisualClockSeconds = 1e10;

struct VisualHello {
  uint8_t kind = 0;  // 0 control connection, 1 media connection
  uint32_t capabilityVersion = 1;
  uint32_t largestFramePixels = kVisualLargestFramePixels;
  uint32_t capabilityFlags = 1;
  std::string code;
  std::string receiverId;
  std::string sessionId;  // media connection only
  std::string token;      // media connection only
  bool operator==(const VisualHello&) const = default;
};

// Writes the receiver's own capabilities (version 1, 2073600 pixels, flags 1).
VisualPacket encodeVisualHello(const VisualHello& hello);
bool decodeVisualHello(const VisualPacket& packet, VisualHello& hello);

struct VisualPairingReply {
  std::string sessionId;
  std::string token;
  uint64_t revision = 0;
  bool operator==(const VisualPairingReply&) const = default;
};

VisualPacket encodeVisualPairingReply(const VisualPairingReply& reply);
bool decodeVisualPairingReply(const VisualPacket& packet, VisualPairingReply& reply);

// t0 receiver send, t1 publisher receive, t2 publisher send, t3 receiver receive.
struct VisualClockStamps {
  double t0 = 0.0;
  double t1 = 0.0;
  double t2 = 0.0;
  double t3 = 0.0;
  bool operator==(const VisualClockStamps&) const = default;
};

bool encodeVisualClock(const VisualClockStamps& stamps, std::vector<uint8_t>& bytes,
                       std::string* error = nullptr);
bool decodeVisualClock(const uint8_t* bytes, size_t size, VisualClockStamps& stamps,
                       std::string* error = nullptr);

struct VisualReceiverStatus {
  bool ready = false;
  bool holding = false;
  uint32_t assetsVerified = 0;
  uint32_t assetsTotal = 0;
  double positionSeconds = 0.0;
  double clockUncertaintyMs = 0.0;
  std::string text;
  bool operator==(const VisualReceiverStatus&) const = default;
};

VisualPacket encodeVisualReceiverStatus(const VisualReceiverStatus& status);
// The field rules a publisher checks, all but the total against its manifest.
bool decodeVisualReceiverStatus(const VisualPacket& packet, VisualReceiverStatus& status);

// The digest of an asset request, which must be a SHA-256 text.
bool decodeVisualAssetRequest(const VisualPacket& packet, std::string& sha256);

// `data` points into the packet the chunk was read from.
struct VisualAssetChunk {
  std::string sha256;
  uint64_t offset = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;  // 1 to 65536
};

VisualPacket encodeVisualAssetChunk(std::string_view sha256, uint64_t offset, const uint8_t* data,
                                    size_t size);
bool decodeVisualAssetChunk(const VisualPacket& packet, VisualAssetChunk& chunk);

struct VisualAssetEnd {
  std::string sha256;
  uint64_t totalBytes = 0;
  bool operator==(const VisualAssetEnd&) const = default;
};

VisualPacket encodeVisualAssetEnd(const VisualAssetEnd& end);
bool decodeVisualAssetEnd(const VisualPacket& packet, VisualAssetEnd& end);

}  // namespace zel
