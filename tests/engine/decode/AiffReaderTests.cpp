/*
 * Builds small AIFF and AIFC files in memory, decodes them and compares the 16-bit stereo samples,
 * frame count, rate or error sentence with what is expected. The builders write COMM and SSND
 * chunks, and tests that need a malformed file patch bytes at fixed offsets or chain the chunks by
 * hand. A refusal must leave no samples and must also say whether the format or the file itself
 * was at fault, since the loader acts on that difference.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "engine/decode/AiffReader.h"
#include "engine/decode/ChunkFileBuilder.h"

namespace zel {
namespace {

using test::aiffComm;
using test::aiffFile;
using test::Bytes;
using test::ChunkFile;
using test::putBe;
using test::ssnd;

DecodedAudio read(const Bytes& bytes) {
  return readAiff(bytes.data(), bytes.size());
}

// One mono frame in a given encoding. The bytes in sample are in file order, so the sowt rows list
// the lowest byte first.
struct SampleCase {
  const char* name;
  const char* compression;  // nullptr: plain AIFF
  uint16_t bits;
  Bytes sample;
  int16_t expected;
};

TEST(AiffReaderTests, ConvertsEachEncodingTo16Bits) {
  Bytes one32;
  putBe(one32, std::bit_cast<uint32_t>(1.0f), 4);
  Bytes under64;
  putBe(under64, std::bit_cast<uint64_t>(-2.0), 8);
  Bytes half32;
  putBe(half32, std::bit_cast<uint32_t>(-0.5f), 4);
  // Wider integers keep their top 16 bits: 0x123499 becomes 0x1234. Eight bits move up by eight,
  // so 0x7F gives 127 * 256 = 32512. Floats scale by 32767 and lose the fraction, so -0.5 gives
  // -16383, while -2.0 is out of range and stops at -32768.
  const SampleCase cases[] = {
      {"s8", nullptr, 8, {0x80}, -32768},
      {"s8 sowt", "sowt", 8, {0x7F}, 32512},
      {"s16 big", nullptr, 16, {0x12, 0x34}, 0x1234},
      {"s16 NONE", "NONE", 16, {0x92, 0x34}, static_cast<int16_t>(0x9234)},
      {"s16 sowt", "sowt", 16, {0x34, 0x12}, 0x1234},
      {"s24 big", nullptr, 24, {0x12, 0x34, 0x99}, 0x1234},
      {"s24 sowt", "sowt", 24, {0x99, 0x34, 0x12}, 0x1234},
      {"s32 big", nullptr, 32, {0x80, 0x00, 0x99, 0x99}, -32768},
      {"s32 sowt", "sowt", 32, {0x99, 0x99, 0x34, 0x12}, 0x1234},
      {"fl32", "fl32", 32, one32, 32767},
      {"FL32 with a wrong COMM size", "FL32", 16, half32, -16383},
      {"fl64", "fl64", 64, under64, -32768},
      {"FL64", "FL64", 64, under64, -32768},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = aiffFile(1, c.bits, c.sample, c.compression);
    const DecodedAudio out = read(file);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames, 1);
    EXPECT_EQ(out.samples[0], c.expected);
    // Output is interleaved stereo, so a mono sample appears on both sides.
    EXPECT_EQ(out.samples[1], c.expected);
    EXPECT_EQ(out.sampleRate, 44100.0);
  }
}

TEST(AiffReaderTests, ReadsExtendedSampleRates) {
  const Bytes rate44100 = test::extended44100();
  EXPECT_EQ(readExtended80(rate44100.data()), 44100.0);
  // The exponent 0x400E less the bias 16383 is 15, and the mantissa's top 16 bits, 0xBB80, are
  // 48000 in units of 1/32768. Hence 48000 / 32768 * 2^15 = 48000.
  const Bytes rate48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readExtended80(rate48000.data()), 48000.0);
  const Bytes negative = {0xC0, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readExtended80(negative.data()), -48000.0);
  // An exponent of all ones has no usable rate. It reads as 0, the same value as ten zero bytes,
  // rather than as an infinity that callers would have to test for.
  const Bytes infinity = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readExtended80(infinity.data()), 0.0);
  EXPECT_EQ(readExtended80(Bytes(10, 0).data()), 0.0);
}

TEST(AiffReaderTests, KeepsTwoOfSixChannels) {
  Bytes samples;
  for (int frame = 0; frame < 2; ++frame) {
    // Each value names its place: frame 1, channel 1 is 11. The expected result therefore shows
    // that the first two channels are kept and the other four are skipped in every frame.
    for (int channel = 0; channel < 6; ++channel) putBe(samples, frame * 10 + channel, 2);
  }
  const DecodedAudio out = read(aiffFile(6, 16, samples));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.samples, (std::vector<int16_t>{0, 1, 10, 11}));
}

TEST(AiffReaderTests, FrameCountComesFromCommWhenTheDataHoldsIt) {
  const Bytes threeFrames = {0, 1, 0, 2, 0, 3};
  struct Case {
    uint32_t commFrames;
    int64_t expected;
  };
  // The data holds three mono frames. A smaller count in COMM is obeyed, but 0 or a count beyond
  // the data gives way to the three frames present.
  for (const Case c : {Case{2, 2}, Case{0, 3}, Case{1000, 3}}) {
    const Bytes file = ChunkFile("FORM", "AIFF", true)
                           .chunk("COMM", aiffComm(1, c.commFrames, 16))
                           .chunk("SSND", ssnd(threeFrames))
                           .bytes();
    EXPECT_EQ(read(file).frames, c.expected) << c.commFrames;
  }
}

TEST(AiffReaderTests, SoundStartsAfterTheSsndOffset) {
  // The offset of 3 puts filler before the sound. Without skipping it, the first sample would not
  // be 0x1234.
  const Bytes file = ChunkFile("FORM", "AIFF", true)
                         .chunk("COMM", aiffComm(1, 0, 16))
                         .chunk("SSND", ssnd({0x12, 0x34}, 3))
                         .bytes();
  const DecodedAudio out = read(file);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.frames, 1);
  EXPECT_EQ(out.samples[0], 0x1234);
}

TEST(AiffReaderTests, RefusesWhatItCannotReadWithOneSentence) {
  const Bytes sample = {0, 1};
  Bytes notAiff = aiffFile(1, 16, sample);
  // The form type follows the four-byte FORM mark and the four-byte size.
  std::memcpy(notAiff.data() + 8, "8SVX", 4);
  Bytes zeroRate = aiffComm(1, 1, 16);
  // In COMM the ten-byte sample rate starts at byte 8, after channels, frame count and bit depth.
  std::fill(zeroRate.begin() + 8, zeroRate.begin() + 18, 0);
  Bytes badOffset = ssnd(sample);
  // This is the low byte of the big-endian SSND offset, so the sound would start 9 bytes in, with
  // only 2 bytes there.
  badOffset[3] = 9;
  auto file = [&](const Bytes& comm) {
    return ChunkFile("FORM", "AIFF", true).chunk("COMM", comm).chunk("SSND", ssnd(sample)).bytes();
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  const Case cases[] = {
      {"short", Bytes(11, 0), "file too short to be an AIFF"},
      {"no FORM", Bytes(12, 'x'), "missing FORM header"},
      {"other form", notAiff, "FORM container is not AIFF or AIFC"},
      {"header only", test::prefix(aiffFile(1, 16, sample), 19),
       "the AIFF file is cut short or damaged: its header does not say how the sound is stored"},
      {"short COMM", file(Bytes(17, 0)),
       "the AIFF file is cut short or damaged: its header does not say how the sound is stored"},
      {"no SSND", ChunkFile("FORM", "AIFF", true).chunk("COMM", aiffComm(1, 1, 16)).bytes(),
       "the AIFF file is cut short or damaged: it holds no sound"},
      {"SSND offset past data",
       ChunkFile("FORM", "AIFF", true)
           .chunk("COMM", aiffComm(1, 1, 16))
           .chunk("SSND", badOffset)
           .bytes(),
       "the AIFF file is cut short or damaged: it holds no sound"},
      {"zero channels", file(aiffComm(0, 1, 16)), "zero channels"},
      {"zero rate", file(zeroRate), "invalid sample rate"},
      {"12-bit", file(aiffComm(1, 1, 12)), "unsupported AIFF bit depth"},
      {"ADPCM", aiffFile(1, 16, sample, "ima4"), "compressed AIFC is not supported"},
      // A 64-bit integer sample has no conversion: refused, not decoded as silence.
      {"64-bit integer", aiffFile(1, 64, Bytes(8, 0x40)), "unsupported AIFF bit depth"},
      {"64-bit sowt", aiffFile(1, 64, Bytes(8, 0x40), "sowt"), "unsupported AIFF bit depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedAudio out = read(c.file);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.samples.empty());
    // Formats we do not read go on to the platform decoder; damage does not.
    const bool format = std::string(c.error).starts_with("unsupported") ||
                        std::string(c.error).starts_with("compressed");
    EXPECT_EQ(out.formatRefused, format);
  }
}

}  // namespace
}  // namespace zel
