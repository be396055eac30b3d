/*
 * Parses the chunks of an AIFF or AIFC file and converts its samples to stereo 16-bit. One walk
 * over the chunks fills an AiffFormat and notes where the sound lies; nothing is converted until
 * the walk is over, so the two chunks may come in either order. The format is then checked, and
 * only a format that passes is turned into a FrameLayout and given the sample conversion for its
 * encoding and size. Damage ends in a failure, an unsupported format in a refusal, which callers
 * can tell apart.
 */
#include "engine/decode/AiffReader.h"

#include <cmath>
#include <optional>
#include <utility>

#include "engine/decode/ChunkReader.h"

namespace zel {
namespace {

// What a DJ can act on: the file is damaged, not a chunk is missing.
const char* const kNoFormatText =
    "the AIFF file is cut short or damaged: its header does not say how the sound is stored";
const char* const kNoSoundText = "the AIFF file is cut short or damaged: it holds no sound";

using namespace decode;

// COMM holds channels (2 bytes), frames (4), bits (2) and an 80-bit rate (10), 18 in all; AIFC
// adds a 4-byte compression type, hence 22.
constexpr size_t kCommBytes = 18;
constexpr size_t kAifcCommBytes = 22;
constexpr size_t kSsndHeaderBytes = 8;

enum class Encoding { BigInteger, LittleInteger, BigFloat };

struct AiffFormat {
  bool present = false;
  uint16_t channels = 0;
  uint32_t frames = 0;
  uint16_t bits = 0;
  double sampleRate = 0.0;
  Encoding encoding = Encoding::BigInteger;
};

// Sets the encoding (and the size a float type implies); false for a type
// we cannot read.
bool applyCompression(const uint8_t* type, AiffFormat& fmt) {
  if (hasTag(type, "NONE")) {
    fmt.encoding = Encoding::BigInteger;
  } else if (hasTag(type, "sowt")) {
    fmt.encoding = Encoding::LittleInteger;
  } else if (hasTag(type, "fl32") || hasTag(type, "FL32")) {
    // A float type fixes the sample size, so it overrides whatever bit count the header gave.
    fmt.encoding = Encoding::BigFloat;
    fmt.bits = 32;
  } else if (hasTag(type, "fl64") || hasTag(type, "FL64")) {
    fmt.encoding = Encoding::BigFloat;
    fmt.bits = 64;
  } else {
    return false;
  }
  return true;
}

AiffFormat readComm(const uint8_t* p) {
  AiffFormat fmt;
  fmt.present = true;
  fmt.channels = loadBe16(p);
  fmt.frames = loadBe32(p + 2);
  fmt.bits = loadBe16(p + 6);
  fmt.sampleRate = readExtended80(p + 8);
  return fmt;
}

// The first failing check, or none when the format can be read. Damage
// fails; a whole file in a format we do not read is refused.
std::optional<DecodedAudio> checkFormat(const AiffFormat& fmt, bool hasSound) {
  if (!fmt.present) return DecodedAudio::failure(kNoFormatText);
  if (!hasSound) return DecodedAudio::failure(kNoSoundText);
  if (fmt.channels == 0) return DecodedAudio::failure("zero channels");
  // Written as a negated comparison so that a NaN would fail too; readExtended80's 0 for
  // infinities and NaNs also ends here.
  if (!(fmt.sampleRate > 0.0)) return DecodedAudio::failure("invalid sample rate");
  const bool floatSize = fmt.bits == 32 || fmt.bits == 64;
  const bool integerSize = fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32;
  // 64-bit integers have no conversion: refuse them rather than decode silence.
  if (fmt.encoding == Encoding::BigFloat ? !floatSize : !integerSize) {
    return DecodedAudio::refusal("unsupported AIFF bit depth");
  }
  return std::nullopt;
}

DecodedAudio convertFloat(const AiffFormat& fmt, const FrameLayout& layout) {
  if (fmt.bits == 32) {
    return interleaveStereo(
        layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadBe32(p))); });
  }
  return interleaveStereo(
      layout, [](const uint8_t* p) { return floatToPcm16(floatFromBits(loadBe64(p))); });
}

// The most significant byte comes last, so the two bytes kept are the last two of each sample. The
// default case is 32 bits: checkFormat has limited the sizes and convertSamples has already dealt
// with 8.
DecodedAudio convertLittle(const AiffFormat& fmt, const FrameLayout& layout) {
  switch (fmt.bits) {
    case 16:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[1], p[0]); });
    case 24:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[2], p[1]); });
    default:
      return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[3], p[2]); });
  }
}

DecodedAudio convertSamples(const AiffFormat& fmt, const FrameLayout& layout) {
  if (fmt.encoding == Encoding::BigFloat) return convertFloat(fmt, layout);
  // Tested before the byte order, which means nothing for one byte. The samples are signed, so
  // -128 becomes -32768 and 127 becomes 32512.
  if (fmt.bits == 8) {
    return interleaveStereo(layout, [](const uint8_t* p) {
      return static_cast<int16_t>(static_cast<int8_t>(p[0]) * 256);
    });
  }
  if (fmt.encoding == Encoding::LittleInteger) return convertLittle(fmt, layout);
  // Big-endian integers of every size keep their first two bytes.
  return interleaveStereo(layout, [](const uint8_t* p) { return pcm16(p[0], p[1]); });
}

}  // namespace

double readExtended80(const uint8_t* bytes) {
  const uint16_t signAndExponent = loadBe16(bytes);
  const int exponent = signAndExponent & 0x7FFF;
  const uint64_t mantissa = loadBe64(bytes + 2);
  if (exponent == 0x7FFF || (exponent == 0 && mantissa == 0)) return 0.0;
  // The exponent is biased by 16383 and the mantissa has 63 fraction bits, together 16446. For
  // 44100 the exponent is 16398 and the mantissa 44100 * 2^48, so scaling by 2^(16398 - 16446)
  // gives 44100 back.
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
  return (signAndExponent & 0x8000) ? -value : value;
}

DecodedAudio readAiff(const uint8_t* bytes, size_t size) {
  AudioBytes source(bytes, size);
  return readAiff(source);
}

DecodedAudio readAiff(AudioBytes& bytes) {
  const uint8_t* head = bytes.at(0, kFirstChunkOffset);
  if (head == nullptr) return DecodedAudio::failure("file too short to be an AIFF");
  if (!hasTag(head, "FORM")) return DecodedAudio::failure("missing FORM header");
  const bool aifc = hasTag(head + 8, "AIFC");
  if (!aifc && !hasTag(head + 8, "AIFF"))
    return DecodedAudio::failure("FORM container is not AIFF or AIFC");
  if (bytes.size() < kFirstChunkOffset + kChunkHeaderBytes)
    return DecodedAudio::failure(kNoFormatText);

  AiffFormat fmt;
  Chunk sound;
  bool hasSound = false;
  bool compressed = false;
  const bool read = walkChunks<true>(bytes, [&](const Chunk& chunk) {
    // Once an unreadable compression type is seen, later chunks are ignored, so no second COMM can
    // replace the verdict.
    if (compressed) return true;
    if (hasTag(chunk.id.data(), "COMM") && chunk.length >= kCommBytes) {
      // The type is read only in an AIFC file whose COMM is long enough for it; otherwise the
      // samples count as big-endian integers.
      const bool typed = aifc && chunk.length >= kAifcCommBytes;
      const uint8_t* p = bytes.at(chunk.offset, typed ? kAifcCommBytes : kCommBytes);
      if (p == nullptr) return false;
      fmt = readComm(p);
      if (typed) compressed = !applyCompression(p + kCommBytes, fmt);
    } else if (hasTag(chunk.id.data(), "SSND") && chunk.length >= kSsndHeaderBytes) {
      const uint8_t* p = bytes.at(chunk.offset, kSsndHeaderBytes);
      if (p == nullptr) return false;
      const uint32_t offset = loadBe32(p);
      // An offset pointing past the chunk leaves hasSound as it was, so without another usable
      // SSND the file is reported as holding no sound.
      if (chunk.length - kSsndHeaderBytes < offset) return true;
      sound = Chunk{chunk.id, chunk.offset + kSsndHeaderBytes + offset,
                    chunk.length - kSsndHeaderBytes - offset};
      hasSound = true;
    }
    return true;
  });
  if (!read) return cutShort();
  // Comes before checkFormat so that a compressed file is refused, not failed over a missing sound
  // chunk or an odd bit count.
  if (compressed) return DecodedAudio::refusal("compressed AIFC is not supported");
  if (std::optional<DecodedAudio> problem = checkFormat(fmt, hasSound)) return std::move(*problem);

  const size_t sampleBytes = fmt.bits / 8u;
  FrameLayout layout;
  layout.bytes = &bytes;
  layout.offset = sound.offset;
  // Cannot be 0, which the division below relies on: checkFormat has turned away zero channels and
  // sizes under 8 bits.
  layout.frameBytes = sampleBytes * fmt.channels;
  const size_t available = sound.length / layout.frameBytes;
  // The header's count can shorten the sound but not stretch it. With 1000 bytes of 16-bit stereo,
  // 250 frames are available: a header saying 200 gives 200, one saying 0 or 300 gives 250.
  layout.frames = fmt.frames != 0 && fmt.frames <= available ? fmt.frames : available;
  // In a mono file the right side points at the same sample as the left.
  layout.rightOffset = fmt.channels > 1 ? sampleBytes : 0;
  layout.sampleRate = fmt.sampleRate;
  return convertSamples(fmt, layout);
}

}  // namespace zel
