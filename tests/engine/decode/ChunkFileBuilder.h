/*
 * Assembles small WAV and AIFF files in memory for tests to feed to a reader. The put helpers
 * append to the end of a buffer, so the order of calls is the layout of the file. Chunk bodies are
 * built first, and ChunkFile then wraps each one with its id, size and padding. wavFile and
 * aiffFile chain these steps into a complete file at 44100 Hz.
 */
#pragma once

// Builds RIFF/WAVE and FORM/AIFF files byte by byte, so a test shows exactly
// which field it bends.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zel::test {

using Bytes = std::vector<uint8_t>;

// Keeps only the low `bytes` bytes, least significant first: 0x1234 in two bytes becomes 34 12,
// where putBe gives 12 34.
inline void putLe(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void putBe(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void putTag(Bytes& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// `size` must not exceed bytes.size(); nothing clamps it.
inline Bytes prefix(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

class ChunkFile {
 public:
  ChunkFile(const char* container, const char* form, bool bigEndian) : bigEndian_(bigEndian) {
    putTag(bytes_, container);
    putLe(bytes_, 0, 4);  // container size: never read
    putTag(bytes_, form);
  }
  // A chunk whose size field is `declared` (the real length when negative).
  ChunkFile& chunk(const char* id, const Bytes& data, int64_t declared = -1) {
    putTag(bytes_, id);
    // `declared` changes the size field alone. The data is still written in full, so a chunk can
    // claim more or less than it holds.
    const uint64_t size = declared < 0 ? data.size() : static_cast<uint64_t>(declared);
    bigEndian_ ? putBe(bytes_, size, 4) : putLe(bytes_, size, 4);
    append(bytes_, data);
    // Chunks start at even offsets. The pad byte is not counted in the size: 3 data bytes declare
    // 3 and occupy 4.
    if (data.size() % 2 == 1) bytes_.push_back(0);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  bool bigEndian_;
  Bytes bytes_;
};

// `blockAlign` 0 stands for channels × bits / 8.
inline Bytes wavFmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                    uint16_t blockAlign = 0) {
  if (blockAlign == 0) blockAlign = static_cast<uint16_t>(channels * bits / 8);
  Bytes fmt;
  putLe(fmt, format, 2);
  putLe(fmt, channels, 2);
  putLe(fmt, rate, 4);
  putLe(fmt, uint64_t{rate} * blockAlign, 4);
  putLe(fmt, blockAlign, 2);
  putLe(fmt, bits, 2);
  return fmt;
}

// 44100 as an 80-bit extended float.
inline Bytes extended44100() {
  return {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
}

inline Bytes aiffComm(uint16_t channels, uint32_t frames, uint16_t bits,
                      const char* compression = nullptr) {
  Bytes comm;
  putBe(comm, channels, 2);
  putBe(comm, frames, 4);
  putBe(comm, bits, 2);
  append(comm, extended44100());
  if (compression != nullptr) {
    putTag(comm, compression);
    comm.push_back(0);  // empty Pascal name, padded
    comm.push_back(0);
  }
  return comm;
}

inline Bytes ssnd(const Bytes& samples, uint32_t offset = 0) {
  Bytes data;
  putBe(data, offset, 4);
  putBe(data, 0, 4);
  // The filler is nonzero, so a reader that ignores the offset would return it as sound.
  data.insert(data.end(), offset, 0xEE);
  append(data, samples);
  return data;
}

inline Bytes wavFile(uint16_t format, uint16_t channels, uint16_t bits, const Bytes& samples) {
  return ChunkFile("RIFF", "WAVE", false)
      .chunk("fmt ", wavFmt(format, channels, 44100, bits))
      .chunk("data", samples)
      .bytes();
}

inline Bytes aiffFile(uint16_t channels, uint16_t bits, const Bytes& samples,
                      const char* compression = nullptr) {
  // 12 bytes of 16-bit stereo give 12 / 2 / 2 = 3 frames. `bits` must be at least 8 and `channels`
  // nonzero, since both divide.
  const uint32_t frames = static_cast<uint32_t>(samples.size() / (bits / 8u) / channels);
  return ChunkFile("FORM", compression ? "AIFC" : "AIFF", true)
      .chunk("COMM", aiffComm(channels, frames, bits, compression))
      .chunk("SSND", ssnd(samples))
      .bytes();
}

}  // namespace zel::test
