#include "engine/decode/WavReader.h"

#include "engine/decode/ChunkReader.h"

namespace zel {
namespace {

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
  uint16_t bits = 0;
};

WavFormat readFmt(const Chunk& chunk) {
  const uint8_t* p = chunk.data;
  WavFormat fmt;
  fmt.present = true;
  fmt.format = loadLe16(p);
  fmt.channels = loadLe16(p + 2);
  fmt.sampleRate = loadLe32(p + 4);
  fmt.bits = loadLe16(p + 14);
  if (fmt.format == kFormatExtensible && chunk.length >= kExtensibleFmtBytes) {
    fmt.format = loadLe16(p + kSubFormatOffset);
  }
  return fmt;
}

// The first failing check's text, or nullptr when the format can be read.
const char* checkFormat(const WavFormat& fmt, bool hasData) {
  if (!fmt.present) return "no fmt chunk";
  if (!hasData) return "no data chunk";
  if (fmt.channels == 0) return "zero channels";
  if (fmt.sampleRate == 0) return "zero sample rate";
  if (fmt.format != kFormatPcm && fmt.format != kFormatFloat) {
    return "unsupported WAV codec (compressed WAV is not supported)";
  }
  if (fmt.format == kFormatFloat && fmt.bits != 32 && fmt.bits != 64) {
    return "unsupported float bit depth";
  }
  if (fmt.format == kFormatPcm && fmt.bits != 8 && fmt.bits != 16 && fmt.bits != 24 &&
      fmt.bits != 32) {
    return "unsupported PCM bit depth";
  }
  return nullptr;
}

DecodedAudio convertSamples(const WavFormat& fmt, const FrameLayout& layout) {
  if (fmt.format == kFormatFloat) {
    if (fmt.bits == 32) {
      return interleaveStereo(
          layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadLe32(p))); });
    }
    return interleaveStereo(
        layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadLe64(p))); });
  }
  switch (fmt.bits) {
    case 8:
      return interleaveStereo(
          layout, [](const uint8_t* p) { return static_cast<int16_t>(p[0] * 256 - 32768); });
    case 16:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[1], p[0]); });
    case 24:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[2], p[1]); });
    default:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[3], p[2]); });
  }
}

}  // namespace

DecodedAudio readWav(const uint8_t* bytes, size_t size, SourceUse use) {
  if (bytes == nullptr || size < kFirstChunkOffset)
    return DecodedAudio::failure("file too short to be a WAV");
  if (!hasTag(bytes, "RIFF")) return DecodedAudio::failure("missing RIFF header");
  if (!hasTag(bytes + 8, "WAVE")) return DecodedAudio::failure("not a WAVE file");
  if (size < kFirstChunkOffset + kChunkHeaderBytes) return DecodedAudio::failure("no fmt chunk");

  WavFormat fmt;
  Chunk data;
  bool hasData = false;
  walkChunks<false>(bytes, size, [&](const Chunk& chunk) {
    if (hasTag(chunk.id, "fmt ") && chunk.length >= kFmtBytes) {
      fmt = readFmt(chunk);
    } else if (hasTag(chunk.id, "data")) {
      data = chunk;
      hasData = true;
    }
  });
  if (const char* problem = checkFormat(fmt, hasData)) return DecodedAudio::failure(problem);

  const size_t sampleBytes = fmt.bits / 8u;
  FrameLayout layout;
  layout.data = data.data;
  layout.frameBytes = sampleBytes * fmt.channels;
  layout.frames = data.length / layout.frameBytes;
  layout.rightOffset = fmt.channels > 1 ? sampleBytes : 0;
  layout.sampleRate = fmt.sampleRate;
  layout.source = use;
  return convertSamples(fmt, layout);
}

}  // namespace zel
