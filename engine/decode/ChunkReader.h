#pragma once

// What the WAV and AIFF readers share: byte-order loads, the RIFF/IFF chunk
// walk, the float-to-16-bit rule and the conversion pass. Every read is
// bounded by the file's length; nothing here reads past it. Any thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/decode/AudioBytes.h"
#include "engine/decode/DecodedAudio.h"

namespace zel::decode {

inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint16_t loadBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t loadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t loadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t loadLe64(const uint8_t* p) {
  return uint64_t{loadLe32(p)} | uint64_t{loadLe32(p + 4)} << 32;
}
inline uint64_t loadBe64(const uint8_t* p) {
  return uint64_t{loadBe32(p)} << 32 | loadBe32(p + 4);
}

inline bool hasTag(const uint8_t* p, const char (&tag)[5]) {
  return std::memcmp(p, tag, 4) == 0;
}

// Two bytes as a signed 16-bit sample, high byte first.
inline int16_t pcm16(uint8_t high, uint8_t low) {
  return static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
}

// Full scale 1.0 to 32767, clamped, truncated toward zero; NaN is silence.
inline int16_t floatToPcm16(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = value * 32767.0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(scaled);
}

inline double floatFromBits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}
inline double floatFromBits(uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// One chunk as the walk hands it over: its id, where its data starts in the
// file, and its length already cut to the file.
struct Chunk {
  std::array<uint8_t, 4> id{};
  size_t offset = 0;
  size_t length = 0;
};

constexpr size_t kFirstChunkOffset = 12;
constexpr size_t kChunkHeaderBytes = 8;

// Visits every chunk after the 12-byte container header while a whole chunk
// header fits. A size past the end is cut to the file; odd lengths are padded.
// `visit` returns false when the chunk's bytes could not be read; the walk
// then stops and returns false, as it does when a header cannot be read.
template <bool BigEndian, typename Visit>
bool walkChunks(AudioBytes& bytes, Visit&& visit) {
  const size_t size = bytes.size();
  size_t offset = kFirstChunkOffset;
  while (offset <= size && size - offset >= kChunkHeaderBytes) {
    const uint8_t* header = bytes.at(offset, kChunkHeaderBytes);
    if (header == nullptr) return false;
    Chunk chunk;
    std::memcpy(chunk.id.data(), header, chunk.id.size());
    const uint32_t declared = BigEndian ? loadBe32(header + 4) : loadLe32(header + 4);
    const size_t remaining = size - offset - kChunkHeaderBytes;
    chunk.offset = offset + kChunkHeaderBytes;
    chunk.length = declared < remaining ? declared : remaining;
    if (!visit(chunk)) return false;
    offset += kChunkHeaderBytes + chunk.length + (chunk.length & 1);
  }
  return true;
}

inline DecodedAudio cutShort() {
  return DecodedAudio::failure("the file was cut short or its drive went away while it was read");
}

// Where a reader found its frames: channel 0 starts each frame, channel 1
// starts `rightOffset` bytes into it (0 for mono, which doubles channel 0).
struct FrameLayout {
  AudioBytes* bytes = nullptr;
  size_t offset = 0;  // of the first frame in the file
  size_t frames = 0;
  size_t frameBytes = 0;
  size_t rightOffset = 0;
  double sampleRate = 0.0;
};

// Frames are read about this many bytes at a time and converted a block of
// kConvertBlockFrames at a time through a small buffer.
constexpr size_t kReadBlockBytes = size_t{1} << 20;
constexpr size_t kConvertBlockFrames = 2048;

// One pass over the frames into an output allocated once at its exact size
// and never zero-filled.
template <typename Convert>
DecodedAudio interleaveStereo(const FrameLayout& layout, Convert convert) {
  DecodedAudio out;
  reserveTrackSamples(out.samples, layout.frames * 2);
  const size_t readFrames = std::max<size_t>(1, kReadBlockBytes / layout.frameBytes);
  std::array<int16_t, kConvertBlockFrames * 2> block;
  for (size_t done = 0; done < layout.frames;) {
    const size_t count = std::min(readFrames, layout.frames - done);
    const uint8_t* frame =
        layout.bytes->at(layout.offset + done * layout.frameBytes, count * layout.frameBytes);
    if (frame == nullptr) return cutShort();
    for (size_t converted = 0; converted < count;) {
      const size_t step = std::min(kConvertBlockFrames, count - converted);
      for (size_t i = 0; i < step; ++i, frame += layout.frameBytes) {
        block[2 * i] = convert(frame);
        block[2 * i + 1] = convert(frame + layout.rightOffset);
      }
      out.samples.insert(out.samples.end(), block.begin(), block.begin() + 2 * step);
      converted += step;
    }
    done += count;
  }
  out.sampleRate = layout.sampleRate;
  out.frames = static_cast<int64_t>(layout.frames);
  out.ok = true;
  return out;
}

}  // namespace zel::decode
