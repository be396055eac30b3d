/*
 * Builds the whole file image in a zeroed buffer, so the samples are silent already, then fills in
 * a 44-byte PCM header and writes it all at once.
 */
#pragma once

// A one-second silent 48 kHz stereo WAV for benchmarks that load decks.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zel::bench {

inline std::string writeSilentWav(const std::string& path) {
  const uint32_t frames = 48000;
  const uint32_t dataBytes = frames * 4;
  std::vector<uint8_t> bytes(44 + dataBytes, 0);
  // Writes the low byte first, as RIFF requires, whatever the host's byte order: 48000 (0xBB80)
  // becomes 80 BB 00 00.
  auto put = [&](size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  std::memcpy(bytes.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 192,000 = 192,036.
  put(4, 36 + dataBytes, 4);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, 48000, 4);
  put(28, 48000 * 4, 4);
  put(32, 4, 2);
  put(34, 16, 2);
  std::memcpy(bytes.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return path;
}

}  // namespace zel::bench
