/*
 * Checks the byte layouts in which a track's cues, beats and waveforms are encoded. Each test
 * feeds small inputs to an encoder and compares bytes at fixed offsets, so the expected values
 * also describe the format. Unusable cue and beat times are replaced in the output instead of
 * failing the call, while a waveform that is empty or over a form's column limit gives an empty
 * payload.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "controllers/cdj/CdjTrackPayloads.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// There is no bounds check: from + n must not pass the end of b, hence the size assertions ahead
// of many slices.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return {b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n)};
}

Waveform waveformOf(std::vector<WaveformColumn> columns) {
  Waveform w;
  w.columns = std::move(columns);
  return w;
}

Waveform repeated(size_t n, WaveformColumn column) {
  return waveformOf(std::vector<WaveformColumn>(n, column));
}

const Bytes kFiller{0x00, 0x00, 0x9E, 0x2F, 0x27, 0x01};

TEST(CdjTrackPayloads, MemoryCuesSendTheFirstTenValidTimesAndFillTheRest) {
  const std::vector<double> twelve(12, 1.5);
  const Bytes full = encodeCdjMemoryCues(7, twelve.data(), twelve.size());
  ASSERT_EQ(full.size(), kCdjMemoryCueBytes);
  // Four bytes of id, low byte first, then the count; cue i starts at 5 + 6 * i. Its 1.5 s is sent
  // as minute 0, second 1 and 500 ms, which is 0x01F4 and so F4 01.
  EXPECT_EQ(slice(full, 0, 5), (Bytes{0x07, 0x00, 0x00, 0x00, 10}));
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(slice(full, 5 + 6 * i, 6), (Bytes{0x01, 0x00, 0x00, 0x01, 0xF4, 0x01})) << i;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> three{-0.0, nan, 61.25};
  const Bytes some = encodeCdjMemoryCues(-1, three.data(), three.size());
  ASSERT_EQ(some.size(), kCdjMemoryCueBytes);
  EXPECT_EQ(slice(some, 0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(some, 5, 6), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00})) << "-0 is valid";
  EXPECT_EQ(slice(some, 11, 6), kFiller) << "NaN is not";
  // 61.25 s is minute 1, second 1, 250 ms. It stays in the third slot, because a bad time keeps
  // its place and later ones do not move up.
  EXPECT_EQ(slice(some, 17, 6), (Bytes{0x01, 0x00, 0x01, 0x01, 0xFA, 0x00}));
  for (size_t i = 3; i < 10; ++i) EXPECT_EQ(slice(some, 5 + 6 * i, 6), kFiller) << i;
  EXPECT_EQ(encodeCdjMemoryCues(0, nullptr, 4).size(), kCdjMemoryCueBytes);
}

TEST(CdjTrackPayloads, HotCuesNeedTheirMaskBitAndAValidTime) {
  std::array<float, 8> times{-1.0f, 61.25f, -0.0f, 5.0f, 1e9f, 0.0f, 0.0f, 0.0f};
  // 0x17 sets bits 0, 1, 2 and 4. A slot that lacks its bit or a valid time is six zero bytes, not
  // the filler used for memory cues.
  const Bytes b = encodeCdjHotCues(258, 0x17, times.data());
  ASSERT_EQ(b.size(), kCdjHotCueBytes);
  EXPECT_EQ(slice(b, 0, 4), (Bytes{0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(slice(b, 4, 6), Bytes(6, 0)) << "-1 with its bit set";
  EXPECT_EQ(slice(b, 10, 6), (Bytes{0x01, 0x15, 0x01, 0x01, 0xFA, 0x00}));
  EXPECT_EQ(slice(b, 16, 6), (Bytes{0x01, 0x15, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(b, 22, 6), Bytes(6, 0)) << "bit 3 clear";
  EXPECT_EQ(slice(b, 28, 6), (Bytes{0x01, 0x15, 0xFF, 0x3B, 0xE7, 0x03})) << "capped at 255:59.999";
  EXPECT_EQ(encodeCdjHotCues(0, 0xFF, nullptr), Bytes(kCdjHotCueBytes, 0));
}

TEST(CdjTrackPayloads, BeatsAreBarPlacesAndTwentyFourBitMilliseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each beat takes four bytes: its place in the bar, then the milliseconds, low byte first. 0.5 s
  // is 500 = 0x0001F4. 16777.3 s is 16777300 ms, above the 24-bit limit of 16777215, so it becomes
  // FF FF FF. NaN and negative times become 0, and place 5 comes out as 1.
  const std::vector<Beat> beats{{0.5, 128.0, 2}, {16777.3, 128.0, 5}, {nan, 0.0, 1}, {-1.0, 0.0, 4}};
  EXPECT_EQ(encodeCdjBeats(beats.data(), beats.size()),
            (Bytes{0x04, 0x00, 0x02, 0xF4, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00,
                   0x00, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encodeCdjBeats(nullptr, 5), (Bytes{0x00, 0x00}));
  const std::vector<Beat> many(70000, Beat{1.0, 120.0, 1});
  // The count has only 16 bits, so beats after the first 65535 are dropped to keep count and data
  // in step.
  const Bytes capped = encodeCdjBeats(many.data(), many.size());
  EXPECT_EQ(capped.size(), 2u + 4u * 65535u);
  EXPECT_EQ(slice(capped, 0, 2), (Bytes{0xFF, 0xFF}));
  const std::vector<Beat> three_hundred(300, Beat{1.0, 120.0, 1});
  EXPECT_EQ(encodeCdjBeats(three_hundred.data(), 300).size(), 1202u);
}

// A loud red column and a softer green-led one, each spread over half the overview.
TEST(CdjTrackPayloads, OverviewScalesTheStrongestBandAndTheHeights) {
  const Bytes b = encodeCdjOverview(waveformOf({{31, 7, 0, 0}, {10, 2, 4, 1}}));
  ASSERT_EQ(b.size(), kCdjOverviewBytes);
  // The last two bytes are heights scaled from 31 to 40; in the softer column 10 x 40 / 31 = 12.9
  // gives 13. Only the first column starts with 0x80.
  EXPECT_EQ(slice(b, 0, 7), (Bytes{0x80, 0x00, 0xB8, 0x00, 0xF8, 40, 40}));
  EXPECT_EQ(slice(b, 7 * 299, 7), (Bytes{0x00, 0x00, 0xB8, 0x00, 0xF8, 40, 40}));
  EXPECT_EQ(slice(b, 7 * 300, 7), (Bytes{0x00, 0xE6, 0x65, 0xE8, 0x87, 13, 13}));
  EXPECT_EQ(slice(b, 7 * 599, 7), (Bytes{0x00, 0xE6, 0x65, 0xE8, 0x87, 13, 13}));
}

TEST(CdjTrackPayloads, OverviewEdges) {
  EXPECT_TRUE(encodeCdjOverview(Waveform{}).empty());
  const Bytes silent = encodeCdjOverview(repeated(1000, {0, 0, 0, 0}));
  ASSERT_EQ(silent.size(), kCdjOverviewBytes);
  EXPECT_EQ(slice(silent, 0, 7), (Bytes{0x80, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slice(silent, 7, 7), Bytes(7, 0));

  // 300 columns: every source column fills two output columns.
  std::vector<WaveformColumn> ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = {uint8_t(i % 32), 7, 0, 0};
  const Bytes spread = encodeCdjOverview(waveformOf(ramp));
  for (size_t i = 0; i < 600; i += 2) {
    // Byte 0 is skipped, since the marker in the first column would make that pair differ.
    EXPECT_EQ(slice(spread, 7 * i + 1, 6), slice(spread, 7 * (i + 1) + 1, 6)) << i;
  }

  // Pairs of (31, 0): the tall height takes the top, the body the bottom
  // (never below 1 while the range holds sound); heights above 31 stop at 40.
  std::vector<WaveformColumn> pairs;
  for (int i = 0; i < 600; ++i) {
    pairs.push_back({31, 0, 0, 7});
    pairs.push_back({0, 0, 0, 0});
  }
  EXPECT_EQ(slice(encodeCdjOverview(waveformOf(pairs)), 5, 2), (Bytes{40, 1}));
  EXPECT_EQ(slice(encodeCdjOverview(repeated(1, {255, 255, 255, 255})), 5, 2), (Bytes{40, 40}));
}

TEST(CdjTrackPayloads, ColourWaveformWordsAndLimits) {
  const Bytes b =
      encodeCdjColourWaveform(waveformOf({{31, 7, 7, 7}, {0, 0, 0, 0}, {200, 9, 0, 0}}));
  // After the count come 16-bit words, low byte first: three 3-bit bands from the top, 5 bits of
  // height and two zero bits. {200, 9, 0, 0} is limited to height 31 and band 7, so 111 000 000
  // 11111 00 = 0xE07C. Silence is sent as full bands at height 0, 0xFF80.
  EXPECT_EQ(b, (Bytes{0x03, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0x80, 0xFF, 0x7C, 0xE0}));
  EXPECT_TRUE(encodeCdjColourWaveform(Waveform{}).empty());
  EXPECT_EQ(encodeCdjColourWaveform(repeated(kCdjMaxColourColumns, {})).size(),
            4 + 2 * kCdjMaxColourColumns);
  EXPECT_TRUE(encodeCdjColourWaveform(repeated(kCdjMaxColourColumns + 1, {})).empty());
}

TEST(CdjTrackPayloads, RgbFormsScaleHeightTimesBand) {
  const Waveform one = waveformOf({{10, 3, 0, 7}});
  // 127 x 10/31 x 3/7 = 17.6 gives 18, and the full band 127 x 10/31 = 41.
  EXPECT_EQ(encodeCdjRgbWaveform(one), (Bytes{0x01, 0x00, 0x00, 0x00, 18, 0, 41}));
  EXPECT_EQ(slice(encodeCdjRgbWaveform(repeated(1, {31, 7, 7, 7})), 4, 3), (Bytes{127, 127, 127}));
  EXPECT_EQ(slice(encodeCdjRgbWaveform(repeated(1, {255, 7, 7, 7})), 4, 3), (Bytes{127, 127, 127}));
  EXPECT_TRUE(encodeCdjRgbWaveform(repeated(kCdjMaxRgbColumns + 1, {})).empty());
  EXPECT_EQ(encodeCdjRgbWaveform(repeated(kCdjMaxRgbColumns, {})).size(),
            4 + 3 * kCdjMaxRgbColumns);

  const Bytes preview = encodeCdjRgbPreview(one);
  ASSERT_EQ(preview.size(), kCdjRgbPreviewBytes);
  EXPECT_EQ(slice(preview, 0, 6), (Bytes{18 | 0x80, 0, 41, 18, 0, 41}));
  // Two columns a bucket: the root mean square of 127 and 0 is 89.8, rounded to 90.
  std::vector<WaveformColumn> alternate;
  for (int i = 0; i < 1200; ++i) {
    alternate.push_back({31, 7, 0, 0});
    alternate.push_back({0, 0, 0, 0});
  }
  EXPECT_EQ(slice(encodeCdjRgbPreview(waveformOf(alternate)), 3, 3), (Bytes{90, 0, 0}));
  EXPECT_TRUE(encodeCdjRgbPreview(Waveform{}).empty());
}

TEST(CdjTrackPayloads, Nxs2OverviewScalesLevelsBetweenBaseAndTop) {
  test::CapturedLog log;
  std::vector<WaveformColumn> columns(1056, WaveformColumn{2, 0, 0, 0});
  columns[500] = {31, 0, 0, 0};
  const Waveform waveform = waveformOf(columns);
  const Bytes b = encodeNxs2Overview(waveform);
  ASSERT_EQ(b.size(), kNxs2OverviewBytes);
  // The common level 2 is the base and maps to 0, and the lone 31 is the top, 63. With four bytes
  // a column, i / 4 is the column.
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], i / 4 == 500 ? 63 : 0) << i;
  logNxs2Overview(1, waveform, b);
  ASSERT_EQ(log.lines.size(), 1u);
  // Deck index 1 is logged as deck 2. The one tall column sets the means: 63 / 1056 = 0.06 prints
  // as 0.1, and (1055 x 2 + 31) / 1056 = 2.03 as 2.0.
  EXPECT_EQ(log.lines[0],
            "CDJ HID overview deck 2: 4224 bytes at 1056 columns, height 0..63 median 0 mean 0.1, "
            "0% within a tenth of the top, whiteness 4224/0/0/0; source 1056 columns, mean peak "
            "2.0 of 31, 0% already pinned");
}

TEST(CdjTrackPayloads, Nxs2OverviewEdges) {
  EXPECT_TRUE(encodeNxs2Overview(Waveform{}).empty());
  // Equal quiet levels sit on the base: every height is 0; full high band tints.
  const Bytes level = encodeNxs2Overview(repeated(3000, {4, 0, 0, 7}));
  ASSERT_EQ(level.size(), kNxs2OverviewBytes);
  // The top two bits carry the tint and the lower six the height, so 0xC0 is tint 3 at height 0.
  for (const uint8_t v : level) ASSERT_EQ(v, 0xC0);
  // One column covers every output column; heights above 31 stay within 6 bits.
  const Bytes one = encodeNxs2Overview(repeated(1, {255, 0, 0, 255}));
  ASSERT_EQ(one.size(), kNxs2OverviewBytes);
  EXPECT_EQ(one[0], 0xFF);
  const Bytes silent = encodeNxs2Overview(repeated(2000, {0, 0, 0, 0}));
  for (const uint8_t v : silent) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace zel
