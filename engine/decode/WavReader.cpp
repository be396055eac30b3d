/*
 * Decodes a WAV in two steps: a walk over the chunks notes the format fields and where the sound
 * lies, then one pass converts the frames. The format check sits between them, so the frame
 * arithmetic and the sample converters can rely on a non-zero channel count, rate and sample size.
 * Memory and open files take the same road, since the pointer overload wraps its bytes in an
 * AudioBytes first.
 */
#include "engine/decode/WavReader.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/decode/ChunkReader.h"

namespace zel {
namespace {

// What a DJ can act on: the file is damaged, not a chunk is missing.
const char* const kNoFormatText =
    "the WAV file is cut short or damaged: its header does not say how the sound is stored";
const char* const kNoSoundText = "the WAV file is cut short or damaged: it holds no sound";

using namespace decode;

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kFmtBytes = 16;
constexpr size_t kExtensibleFmtBytes = 40;
constexpr size_t kSubFormatOffset = 24;

struct WavFormat {
  bool present = false;
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

// Needs at least kFmtBytes at `p`. An extensible header keeps the real codec in the first two
// bytes of its sub-format field; one shorter than 40 bytes keeps 0xFFFE here, and checkFormat then
// refuses it.
WavFormat readFmt(const uint8_t* p, size_t length) {
  WavFormat fmt;
  fmt.present = true;
  fmt.format = loadLe16(p);
  fmt.channels = loadLe16(p + 2);
  fmt.sampleRate = loadLe32(p + 4);
  fmt.blockAlign = loadLe16(p + 12);
  fmt.bits = loadLe16(p + 14);
  if (fmt.format == kFormatExtensible && length >= kExtensibleFmtBytes) {
    fmt.format = loadLe16(p + kSubFormatOffset);
  }
  return fmt;
}

bool isWholeByteDepth(uint16_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Bytes one integer sample occupies. Depths that are no whole number of bytes
// (20 bits in 3, 12 in 2) sit left-justified in a container that the block
// align tells; 0 when neither gives a container we read.
size_t pcmSampleBytes(const WavFormat& fmt) {
  if (isWholeByteDepth(fmt.bits)) return fmt.bits / 8u;
  // checkFormat has turned away zero channels before it calls this, so the modulo never divides by
  // zero.
  if (fmt.bits == 0 || fmt.blockAlign % fmt.channels != 0) return 0;
  // 20 bits in stereo with a block align of 6 gives 3 bytes, and 24 bits hold 20. A block align of
  // 4 gives 2 bytes, too few, so the result is 0.
  const size_t container = fmt.blockAlign / fmt.channels;
  return container * 8 >= fmt.bits && isWholeByteDepth(static_cast<uint16_t>(container * 8))
             ? container
             : 0;
}

// The first failing check, or none when the format can be read. Damage
// fails; a whole file in a format we do not read is refused.
std::optional<DecodedAudio> checkFormat(const WavFormat& fmt, bool hasData) {
  if (!fmt.present) return DecodedAudio::failure(kNoFormatText);
  if (!hasData) return DecodedAudio::failure(kNoSoundText);
  if (fmt.channels == 0) return DecodedAudio::failure("zero channels");
  if (fmt.sampleRate == 0) return DecodedAudio::failure("zero sample rate");
  if (fmt.format != kFormatPcm && fmt.format != kFormatFloat) {
    return DecodedAudio::refusal("unsupported WAV codec (compressed WAV is not supported)");
  }
  if (fmt.format == kFormatFloat && fmt.bits != 32 && fmt.bits != 64) {
    return DecodedAudio::refusal("unsupported float bit depth");
  }
  if (fmt.format == kFormatPcm && pcmSampleBytes(fmt) == 0) {
    return DecodedAudio::refusal("unsupported PCM bit depth");
  }
  return std::nullopt;
}

DecodedAudio convertSamples(const WavFormat& fmt, size_t sampleBytes, const FrameLayout& layout) {
  if (fmt.format == kFormatFloat) {
    if (fmt.bits == 32) {
      return interleaveStereo(
          layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadLe32(p))); });
    }
    return interleaveStereo(
        layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadLe64(p))); });
  }
  switch (sampleBytes) {
    case 1:
      // 8-bit WAV samples are unsigned: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
      return interleaveStereo(
          layout, [](const uint8_t* p) { return static_cast<int16_t>(p[0] * 256 - 32768); });
    case 2:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[1], p[0]); });
    case 3:
      // The file is little-endian, so the last two bytes are the most significant; the low byte is
      // dropped without rounding.
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[2], p[1]); });
    default:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[3], p[2]); });
  }
}

}  // namespace

DecodedAudio readWav(const uint8_t* bytes, size_t size) {
  AudioBytes source(bytes, size);
  return readWav(source);
}

DecodedAudio readWav(AudioBytes& bytes) {
  const uint8_t* head = bytes.at(0, kFirstChunkOffset);
  if (head == nullptr) return DecodedAudio::failure("file too short to be a WAV");
  // RF64 (recordings past 4 GiB) keeps its sizes in a chunk of its own.
  if (hasTag(head, "RF64")) return DecodedAudio::refusal("missing RIFF header");
  if (!hasTag(head, "RIFF")) return DecodedAudio::failure("missing RIFF header");
  if (!hasTag(head + 8, "WAVE")) return DecodedAudio::failure("not a WAVE file");
  if (bytes.size() < kFirstChunkOffset + kChunkHeaderBytes)
    return DecodedAudio::failure(kNoFormatText);

  // The walk goes on to the end of the file, so "fmt " and "data" may come in either order, and a
  // repeated chunk replaces the earlier one. A "fmt " chunk under 16 bytes is passed over as if
  // absent.
  WavFormat fmt;
  Chunk data;
  bool hasData = false;
  const bool read = walkChunks<false>(bytes, [&](const Chunk& chunk) {
    if (hasTag(chunk.id.data(), "fmt ") && chunk.length >= kFmtBytes) {
      const size_t length = std::min(chunk.length, kExtensibleFmtBytes);
      const uint8_t* p = bytes.at(chunk.offset, length);
      if (p == nullptr) return false;
      fmt = readFmt(p, length);
    } else if (hasTag(chunk.id.data(), "data")) {
      data = chunk;
      hasData = true;
    }
    return true;
  });
  if (!read) return cutShort();
  if (std::optional<DecodedAudio> problem = checkFormat(fmt, hasData)) return std::move(*problem);

  const size_t sampleBytes = fmt.format == kFormatFloat ? fmt.bits / 8u : pcmSampleBytes(fmt);
  FrameLayout layout;
  layout.bytes = &bytes;
  layout.offset = data.offset;
  layout.frameBytes = sampleBytes * fmt.channels;
  // Bytes after the last whole frame are left out: 1000 bytes of 24-bit stereo at 6 bytes a frame
  // give 166 frames and 4 unused bytes.
  layout.frames = data.length / layout.frameBytes;
  // With more than two channels the first two become left and right.
  layout.rightOffset = fmt.channels > 1 ? sampleBytes : 0;
  layout.sampleRate = fmt.sampleRate;
  return convertSamples(fmt, sampleBytes, layout);
}

}  // namespace zel
