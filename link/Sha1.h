#pragma once

// SHA-1 and Base64, just enough for the WebSocket handshake. Any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// The 20-byte digest in its standard big-endian order.
std::array<uint8_t, 20> sha1(const void* bytes, size_t length);

// Standard alphabet with "=" padding.
std::string base64Encode(const void* bytes, size_t length);

}  // namespace zel
