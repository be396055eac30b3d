#pragma once

// The frame of every visual link message: a 12-byte header ("ZELV", version
// 1, type, payload length up to 1 MiB) and the payload. Plain functions;
// caller's thread. A failed decode leaves its outputs unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr size_t kVisualHeaderBytes = 12;
inline constexpr uint32_t kMaxVisualPayloadBytes = 1048576;
inline constexpr uint16_t kVisualProtocolVersion = 1;
inline constexpr size_t kMaxVisualTextBytes = 1024;

enum class VisualMessageType : uint16_t {
  Hello = 1,
  PairingReply = 2,
  Manifest = 3,
  AssetRequest = 4,
  AssetChunk = 5,
  AssetEnd = 6,
  ClockRequest = 7,
  ClockReply = 8,
  Anchor = 9,
  ReceiverStatus = 10,
  Error = 11,
};

struct VisualPacket {
  uint16_t type = 0;  // a VisualMessageType value
  std::vector<uint8_t> payload;
  bool operator==(const VisualPacket&) const = default;
};

// `size` must be 12; type and length are written only on success.
bool decodeVisualHeader(const uint8_t* bytes, size_t size, uint16_t& type, uint32_t& length,
                        std::string* error = nullptr);
// Header and payload, replacing `bytes`.
bool encodeVisualPacket(const VisualPacket& packet, std::vector<uint8_t>& bytes,
                        std::string* error = nullptr);
// The buffer must hold exactly one packet.
bool decodeVisualPacket(const uint8_t* bytes, size_t size, VisualPacket& packet,
                        std::string* error = nullptr);

// A packet whose payload is the one string: media pairing reply, asset request, error.
VisualPacket makeVisualTextPacket(VisualMessageType type, std::string_view text);
// The one string of an error or media pairing reply, or "Invalid visual response.".
std::string decodeVisualErrorText(const VisualPacket& packet);

}  // namespace zel
