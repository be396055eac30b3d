#pragma once

// What the WAV and AIFF readers share: byte-order loads, the RIFF/IFF chunk
// walk and the float-to-16-bit rule. Every read is bounded by the caller's
// length; nothing here reads past it. Any thread.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/decode/DecodedAudio.h"
#include "platform/files/MappedRead.h"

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

// One chunk as the walk hands it over: `length` is already cut to the file.
struct Chunk {
  const uint8_t* id = nullptr;
  const uint8_t* data = nullptr;
  size_t length = 0;
};

constexpr size_t kFirstChunkOffset = 12;
constexpr size_t kChunkHeaderBytes = 8;

// Visits every chunk after the 12-byte container header while a whole chunk
// header fits. A size past the end is cut to the file; odd lengths are padded.
template <bool BigEndian, typename Visit>
void walkChunks(const uint8_t* bytes, size_t size, Visit&& visit) {
  size_t offset = kFirstChunkOffset;
  while (offset <= size && size - offset >= kChunkHeaderBytes) {
    const uint8_t* header = bytes + offset;
    const uint32_t declared = BigEndian ? loadBe32(header + 4) : loadLe32(header + 4);
    const size_t remaining = size - offset - kChunkHeaderBytes;
    const size_t length = declared < remaining ? declared : remaining;
    visit(Chunk{header, header + kChunkHeaderBytes, length});
    offset += kChunkHeaderBytes + length + (length & 1);
  }
}

// Where a reader found its frames: channel 0 starts each frame, channel 1
// starts `rightOffset` bytes into it (0 for mono, which doubles channel 0).
struct FrameLayout {
  const uint8_t* data = nullptr;
  size_t frames = 0;
  size_t frameBytes = 0;
  size_t rightOffset = 0;
  double sampleRate = 0.0;
  SourceUse source = SourceUse::Keep;
};

// Gives the pages of a file mapping back as the conversion passes them, a
// megabyte at a time, so a track never sits in memory as file and samples at
// once. Does nothing for memory the caller keeps.
class PassedPages {
 public:
  PassedPages(const uint8_t* start, SourceUse use)
      : next_(reinterpret_cast<uintptr_t>(start)), release_(use == SourceUse::Release) {}

  void passed(const uint8_t* upTo) {
    const auto end = reinterpret_cast<uintptr_t>(upTo);
    if (!release_ || end - next_ < kReleaseBytes) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (next_ + page - 1) / page * page;
    const uintptr_t to = end / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    next_ = to;
  }

 private:
  static constexpr uintptr_t kReleaseBytes = 1 << 20;
  uintptr_t next_;
  bool release_;
};

constexpr size_t kConvertBlockFrames = 2048;

// One pass over the frames into an output allocated once at its exact size
// and never zero-filled: a block of frames at a time is converted into a
// small buffer and appended.
template <typename Convert>
DecodedAudio interleaveStereo(const FrameLayout& layout, Convert convert) {
  DecodedAudio out;
  out.samples.reserve(layout.frames * 2);
  PassedPages pages(layout.data, layout.source);
  std::array<int16_t, kConvertBlockFrames * 2> block;
  const bool whole = platform::readMapped(layout.data, layout.frames * layout.frameBytes, [&] {
    const uint8_t* frame = layout.data;
    for (size_t done = 0; done < layout.frames;) {
      const size_t count = std::min(kConvertBlockFrames, layout.frames - done);
      for (size_t i = 0; i < count; ++i, frame += layout.frameBytes) {
        block[2 * i] = convert(frame);
        block[2 * i + 1] = convert(frame + layout.rightOffset);
      }
      // Within the reserved size: no allocation a fault could cut short.
      out.samples.insert(out.samples.end(), block.begin(), block.begin() + 2 * count);
      done += count;
      pages.passed(frame);
    }
  });
  if (!whole) {
    return DecodedAudio::failure(
        "the file was cut short or its drive went away while it was read");
  }
  out.sampleRate = layout.sampleRate;
  out.frames = static_cast<int64_t>(layout.frames);
  out.ok = true;
  return out;
}

}  // namespace zel::decode
