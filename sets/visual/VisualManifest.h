#pragma once

// What a publisher tells a receiver about the set it shows: the session, the
// set document (video lanes only, each media path the SHA-256 text of one
// declared asset) and the assets the receiver fetches by digest. Plain
// functions; caller's thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sets/SetDocument.h"

namespace zel {

inline constexpr size_t kMaxVisualAssets = 10000;
inline constexpr uint64_t kMaxVisualAssetBytes = 1099511627776;  // 1 TiB
inline constexpr size_t kVisualAssetWireBytes = 76;
inline constexpr size_t kVisualManifestFixedBytes = 28;

struct VisualAsset {
  std::string sha256;
  uint64_t size = 0;
  bool operator==(const VisualAsset&) const = default;
};

struct VisualManifest {
  std::string sessionId;
  uint64_t revision = 1;
  uint64_t epoch = 1;
  SetDocument set;
  std::vector<VisualAsset> assets;
  bool operator==(const VisualManifest&) const = default;
};

bool validateVisualManifest(const VisualManifest& manifest, std::string* error = nullptr);
// Validates first; the payload replaces `bytes` only on success.
bool encodeVisualManifest(const VisualManifest& manifest, std::vector<uint8_t>& bytes,
                          std::string* error = nullptr);
// Writes `manifest` only when the payload reads and validates.
bool decodeVisualManifest(const uint8_t* bytes, size_t size, VisualManifest& manifest,
                          std::string* error = nullptr);

}  // namespace zel
