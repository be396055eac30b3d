/*
 * Builds WAV files in memory, byte by byte, and checks what readWav makes of them: 16-bit stereo
 * samples with the file's own rate, or one error sentence. The small helpers turn a float or a
 * byte vector into what the tables need, and the tables hold one case per row with the expected
 * result worked out by hand. Success is asserted before a sample is indexed, because a failed read
 * must return an empty sample vector. The tests share no state, so they run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/ChunkFileBuilder.h"
#include "engine/decode/WavReader.h"

namespace zel {
namespace {

using test::Bytes;
using test::ChunkFile;
using test::putLe;
using test::wavFile;
using test::wavFmt;

DecodedAudio read(const Bytes& bytes) {
  return readWav(bytes.data(), bytes.size());
}

// Copies the bit pattern instead of converting the value, so a NaN or an out-of-range number
// reaches the reader intact: 1.0f is 0x3F800000 and becomes the bytes 00 00 80 3F.
Bytes float32(float value) {
  Bytes out;
  putLe(out, std::bit_cast<uint32_t>(value), 4);
  return out;
}
Bytes float64(double value) {
  Bytes out;
  putLe(out, std::bit_cast<uint64_t>(value), 8);
  return out;
}

struct SampleCase {
  const char* name;
  uint16_t format;
  uint16_t bits;
  Bytes sample;  // one mono sample
  int16_t expected;
};

// Integer input keeps its top 16 bits: 0x123499 gives 0x1234. Unsigned 8-bit input is first
// centred on 0x80, so 0xFF gives (255 - 128) * 256 = 32512. Floats are scaled by 32767, cut
// towards zero and limited to the 16-bit range: 0.5 gives 16383.5 and so 16383, while -1.0 gives
// -32767 and only values below that range reach -32768.
TEST(WavReaderTests, ConvertsEachSampleFormatTo16Bits) {
  // NaN has its own rows because C++ leaves its conversion to an integer undefined; the reader has
  // to turn it into 0 itself.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SampleCase cases[] = {
      {"u8 centre", 1, 8, {0x80}, 0},
      {"u8 bottom", 1, 8, {0x00}, -32768},
      {"u8 top", 1, 8, {0xFF}, 32512},
      {"s16", 1, 16, {0x34, 0x92}, static_cast<int16_t>(0x9234)},
      {"s24 max", 1, 24, {0xFF, 0xFF, 0x7F}, 32767},
      {"s24 min", 1, 24, {0x00, 0x00, 0x80}, -32768},
      {"s24 top bits", 1, 24, {0x99, 0x34, 0x12}, 0x1234},
      {"s32 top bits", 1, 32, {0x99, 0x88, 0x34, 0x12}, 0x1234},
      {"f32 one", 3, 32, float32(1.0f), 32767},
      {"f32 minus one", 3, 32, float32(-1.0f), -32767},
      {"f32 over", 3, 32, float32(2.0f), 32767},
      {"f32 under", 3, 32, float32(-2.0f), -32768},
      {"f32 truncates", 3, 32, float32(0.5f), 16383},
      {"f32 nan", 3, 32, float32(nan), 0},
      {"f64 one", 3, 64, float64(1.0), 32767},
      {"f64 under", 3, 64, float64(-2.0), -32768},
      {"f64 nan", 3, 64, float64(std::nan("")), 0},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedAudio out = read(wavFile(c.format, 1, c.bits, c.sample));
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames, 1);
    EXPECT_EQ(out.samples[0], c.expected);
    EXPECT_EQ(out.samples[1], c.expected);  // mono doubled
  }
}

// Each sample spells its place as frame * 10 + channel, so a wrong stride shows in the numbers:
// the third channel's 2, 12 and 22 must be missing from the result. The unusual rate of 96000
// shows that nothing is resampled to a fixed rate.
TEST(WavReaderTests, KeepsTheFirstTwoChannelsAtTheFilesRate) {
  Bytes samples;
  for (int frame = 0; frame < 3; ++frame) {
    for (int channel = 0; channel < 3; ++channel) putLe(samples, frame * 10 + channel, 2);
  }
  Bytes fmt = wavFmt(1, 3, 96000, 16);
  const DecodedAudio out =
      read(ChunkFile("RIFF", "WAVE", false).chunk("fmt ", fmt).chunk("data", samples).bytes());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.sampleRate, 96000);
  EXPECT_EQ(out.samples, (std::vector<int16_t>{0, 1, 10, 11, 20, 21}));
}

// Depths of no whole number of bytes sit left-justified in the container
// that the block align gives: their top 16 bits are the sample.
TEST(WavReaderTests, OddDepthsTakeTheirWidthFromTheBlockAlign) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint16_t bits;
    uint16_t blockAlign;
    Bytes frame;
    int16_t left;
    int16_t right;
  };
  // The container width is block align divided by channels: 6 / 2 = 3 bytes in the first row,
  // where 90 34 12 reads as 0x123490 and gives 0x1234, and 00 F0 FF gives 0xFFF0, which is -16. A
  // one-byte container stays unsigned even at 4 bits: 0x90 - 0x80 = 0x10, shifted up to 0x1000.
  const Case cases[] = {
      {"20 in 24, stereo", 2, 20, 6, {0x90, 0x34, 0x12, 0x00, 0xF0, 0xFF}, 0x1234, -16},
      {"20 in 24, mono", 1, 20, 3, {0x00, 0x00, 0x80}, -32768, -32768},
      {"12 in 16, stereo", 2, 12, 4, {0x50, 0x12, 0xF0, 0x7F}, 0x1250, 0x7FF0},
      {"18 in 32, mono", 1, 18, 4, {0x00, 0xC0, 0x34, 0x12}, 0x1234, 0x1234},
      {"4 in 8, mono", 1, 4, 1, {0x90}, 0x1000, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedAudio out =
        read(ChunkFile("RIFF", "WAVE", false)
                 .chunk("fmt ", wavFmt(1, c.channels, 44100, c.bits, c.blockAlign))
                 .chunk("data", c.frame)
                 .bytes());
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames, 1);
    EXPECT_EQ(out.samples[0], c.left);
    EXPECT_EQ(out.samples[1], c.right);
  }
}

TEST(WavReaderTests, ReadsExtensibleFloat) {
  // This tag says that the real coding stands in the extension behind the basic fields. With the
  // same tag and no extension the file is refused as an unsupported codec, as the refusal table
  // below expects.
  Bytes fmt = wavFmt(0xFFFE, 1, 44100, 32);
  putLe(fmt, 22, 2);  // extension size
  putLe(fmt, 32, 2);  // valid bits
  putLe(fmt, 4, 4);   // channel mask
  fmt.insert(fmt.end(), {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                         0x00, 0x38, 0x9B, 0x71});
  // Guards the hand-built layout: 16 basic bytes plus 2 + 2 + 4 + 16 of extension.
  ASSERT_EQ(fmt.size(), 40u);
  const DecodedAudio out = read(
      ChunkFile("RIFF", "WAVE", false).chunk("fmt ", fmt).chunk("data", float32(1.0f)).bytes());
  ASSERT_TRUE(out.ok) << out.error;
  // The value also proves the float path was taken: read as 32-bit integers the same bytes,
  // 0x3F800000, would give 0x3F80, which is 16256.
  EXPECT_EQ(out.samples[0], 32767);
}

TEST(WavReaderTests, WalksChunksThroughPaddingAndOversizedLengths) {
  const Bytes twoFrames = {1, 0, 2, 0, 3, 0, 4, 0};
  const Bytes fmt = wavFmt(1, 2, 44100, 16);
  struct Case {
    const char* name;
    Bytes file;
    int64_t frames;
  };
  // The three-byte LIST chunk is followed by a pad byte, and a reader that forgets it looks for
  // the next header one byte early. The streamed size is cut to the 8 bytes present, two frames of
  // 4. Six bytes hold one whole frame, so the last two are dropped. In the last row the nines
  // would read as 0x0909, so a first sample of 1 shows that the second data chunk won.
  const Case cases[] = {
      {"odd chunk before data",
       ChunkFile("RIFF", "WAVE", false)
           .chunk("fmt ", fmt)
           .chunk("LIST", {7, 7, 7})
           .chunk("data", twoFrames)
           .bytes(),
       2},
      {"streamed data size",
       ChunkFile("RIFF", "WAVE", false)
           .chunk("fmt ", fmt)
           .chunk("data", twoFrames, 0xFFFFFFFF)
           .bytes(),
       2},
      {"partial frame dropped",
       ChunkFile("RIFF", "WAVE", false)
           .chunk("fmt ", fmt)
           .chunk("data", {1, 0, 2, 0, 3, 0})
           .bytes(),
       1},
      {"later data replaces earlier",
       ChunkFile("RIFF", "WAVE", false)
           .chunk("data", {9, 9, 9, 9})
           .chunk("fmt ", fmt)
           .chunk("data", twoFrames)
           .bytes(),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedAudio out = read(c.file);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.frames, c.frames);
    EXPECT_EQ(out.samples[0], 1);
  }
}

TEST(WavReaderTests, RefusesWhatItCannotReadWithOneSentence) {
  const Bytes data = {0, 0, 0, 0};
  auto withFmt = [&](Bytes fmt) {
    return ChunkFile("RIFF", "WAVE", false).chunk("fmt ", fmt).chunk("data", data).bytes();
  };
  Bytes rf64 = wavFile(1, 1, 16, data);
  // Copies four characters without the terminating zero; a fifth byte would run into the size
  // field. The form type patched below starts at offset 8, behind the tag and that size.
  std::memcpy(rf64.data(), "RF64", 4);
  Bytes notWave = wavFile(1, 1, 16, data);
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  // A whole file in a format we do not read is refused (the platform decoder
  // may read it); a damaged one fails.
  struct Case {
    Bytes file;
    const char* error;
    bool refused;
  };
  // The sizes sit just under a limit: 11 bytes is one short of the 12-byte file header, 19 is one
  // short of that header plus an 8-byte chunk header, and 15 is one short of the smallest fmt
  // chunk. With block align 5, mono asks for a 5-byte container and stereo for two and a half
  // bytes each, and both are refused.
  const Case cases[] = {
      {Bytes(11, 0), "file too short to be a WAV", false},
      {rf64, "missing RIFF header", true},
      {notWave, "not a WAVE file", false},
      {test::prefix(wavFile(1, 1, 16, data), 19),
       "the WAV file is cut short or damaged: its header does not say how the sound is stored",
       false},
      {ChunkFile("RIFF", "WAVE", false).chunk("fmt ", Bytes(15, 1)).chunk("data", data).bytes(),
       "the WAV file is cut short or damaged: its header does not say how the sound is stored",
       false},
      {ChunkFile("RIFF", "WAVE", false).chunk("fmt ", wavFmt(1, 1, 44100, 16)).bytes(),
       "the WAV file is cut short or damaged: it holds no sound", false},
      {withFmt(wavFmt(1, 0, 44100, 16)), "zero channels", false},
      {withFmt(wavFmt(1, 1, 0, 16)), "zero sample rate", false},
      {withFmt(wavFmt(2, 1, 44100, 4)), "unsupported WAV codec (compressed WAV is not supported)",
       true},
      {withFmt(wavFmt(7, 1, 44100, 8)), "unsupported WAV codec (compressed WAV is not supported)",
       true},
      {withFmt(wavFmt(0xFFFE, 1, 44100, 16)),
       "unsupported WAV codec (compressed WAV is not supported)", true},
      {withFmt(wavFmt(3, 1, 44100, 16)), "unsupported float bit depth", true},
      {withFmt(wavFmt(1, 1, 44100, 12)), "unsupported PCM bit depth", true},
      {withFmt(wavFmt(1, 1, 44100, 20, 5)), "unsupported PCM bit depth", true},
      {withFmt(wavFmt(1, 2, 44100, 20, 5)), "unsupported PCM bit depth", true},
      {withFmt(wavFmt(1, 1, 44100, 64)), "unsupported PCM bit depth", true},
  };
  // A failed read must leave nothing half filled: samples, frame count and rate are checked as
  // well as the text, so a caller can't pick up values parsed before the error.
  for (const Case& c : cases) {
    const DecodedAudio out = read(c.file);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.formatRefused, c.refused) << c.error;
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(out.frames, 0);
    EXPECT_EQ(out.sampleRate, 0);
  }
  // The length has to be checked before the pointer is read, since there is nothing behind it
  // here.
  EXPECT_EQ(readWav(nullptr, 0).error, "file too short to be a WAV");
}

}  // namespace
}  // namespace zel
