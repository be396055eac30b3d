/*
 * Feeds synthetic 16-bit stereo audio to buildThreeBandWaveform() and made-up columns to
 * resampleWaveformColumns(), then checks heights, bands and column counts. The audio is
 * interleaved, and frame counts are half the sample counts. Most builds use 150 columns per
 * second, so a column covers 320 frames at 48000 Hz and 294 at 44100 Hz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/WaveformBuilder.h"

namespace zel {
namespace {

// Writes the same value to left and right, so a mono mix of the two has the tone's full amplitude.
std::vector<int16_t> sine(double hz, double sampleRate, uint64_t frames,
                          double amplitude = 32767.0) {
  std::vector<int16_t> samples(frames * 2);
  for (uint64_t i = 0; i < frames; ++i) {
    const auto value = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate)));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  return samples;
}

Waveform build(const std::vector<int16_t>& samples, double sampleRate) {
  return buildThreeBandWaveform(samples.data(), samples.size() / 2, sampleRate, 150.0);
}

TEST(WaveformBuilderTests, SilenceIsAllZero) {
  const std::vector<int16_t> silence(44100 * 2, 0);
  const Waveform waveform = build(silence, 44100);
  ASSERT_EQ(waveform.columns.size(), 150u);
  for (const WaveformColumn& c : waveform.columns) {
    // Comparing the raw 32 bits checks the height and the three bands at once.
    EXPECT_EQ(std::bit_cast<uint32_t>(c), 0u);
  }
}

TEST(WaveformBuilderTests, BandsFollowTheTonesFrequency) {
  const Waveform bass = build(sine(50, 48000, 48000), 48000);
  const Waveform treble = build(sine(8000, 48000, 48000), 48000);
  ASSERT_EQ(bass.columns.size(), 150u);
  EXPECT_EQ(bass.columnsPerSecond, 150.0);
  uint8_t loudest = 0;
  // Past the filters' settling, every column tells the same story.
  for (size_t i = 10; i < 150; ++i) {
    const WaveformColumn& low = bass.columns[i];
    // A 50 Hz period lasts 960 frames, three columns of 320, so a single column may miss the
    // tone's peak. The full height of 31 is therefore looked for across the columns and not
    // demanded of each.
    loudest = std::max(loudest, low.height);
    EXPECT_GE(low.low, 5);
    EXPECT_LE(low.high, 1);
    EXPECT_GT(low.low, low.mid);
    const WaveformColumn& high = treble.columns[i];
    EXPECT_GE(high.height, 28);  // six samples a period: the peak sample is 0.87
    EXPECT_GE(high.high, 5);
    EXPECT_LE(high.low, 1);
    EXPECT_GT(high.high, high.mid);
  }
  EXPECT_EQ(loudest, 31);
}

TEST(WaveformBuilderTests, HeightFollowsThePeak) {
  // Half scale: 0.5^0.6 * 31 = 20.45, rounded down from 20.95.
  std::vector<int16_t> samples(4800 * 2, 0);
  // With 320 frames per column, frame 1000 falls in column 3 (960 to 1279) and frame 2000 in
  // column 6 (1920 to 2239). Column 0 holds only zeros.
  samples[2 * 1000] = samples[2 * 1000 + 1] = 16384;
  samples[2 * 2000] = -32768;  // left only: the mono mix is half scale too
  const Waveform waveform = build(samples, 48000);
  EXPECT_EQ(waveform.columns[0].height, 0);
  EXPECT_EQ(waveform.columns[3].height, 20);
  EXPECT_EQ(waveform.columns[6].height, 20);
}

TEST(WaveformBuilderTests, ColumnsSplitTheFrames) {
  const std::vector<int16_t> samples(1000 * 2, 1000);
  const Waveform waveform = buildThreeBandWaveform(samples.data(), 1000, 48000, 150);
  EXPECT_EQ(waveform.columns.size(), 4u);  // 320 frames per column, the last covers 40
  // The short last column is still measured from the 40 frames it has.
  EXPECT_GT(waveform.columns[3].height, 0);
}

TEST(WaveformBuilderTests, EmptyWhenThereIsNothingToShow) {
  const std::vector<int16_t> samples(200, 1000);
  struct Case {
    const int16_t* samples;
    uint64_t frames;
    double rate, columnsPerSecond;
  };
  // Besides null and zero inputs, the table has a rate of 100 for 150 columns per second, which
  // leaves less than one frame per column, and a rate that is not a number.
  const Case cases[] = {{nullptr, 100, 48000, 150},      {samples.data(), 0, 48000, 150},
                        {samples.data(), 100, 0, 150},   {samples.data(), 100, 48000, 0},
                        {samples.data(), 100, 100, 150}, {samples.data(), 100, NAN, 150}};
  for (const Case& c : cases) {
    const Waveform waveform =
        buildThreeBandWaveform(c.samples, c.frames, c.rate, c.columnsPerSecond);
    EXPECT_TRUE(waveform.columns.empty());
    // The rate reads 150 even in the case that asked for 0 columns per second.
    EXPECT_EQ(waveform.columnsPerSecond, 150.0);
  }
}

Waveform columnsOf(std::vector<WaveformColumn> columns, double rate = 150.0) {
  Waveform waveform;
  waveform.columns = std::move(columns);
  waveform.columnsPerSecond = rate;
  return waveform;
}

TEST(WaveformBuilderTests, ReducingTakesPeaksAndWeightedBands) {
  std::vector<WaveformColumn> input(10);
  for (uint8_t i = 0; i < 10; ++i)
    input[i] = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i < 3 ? 7 : 0), 0,
                static_cast<uint8_t>(i < 3 ? 0 : 7)};
  // A column's height is its weight in the band mean. The plain mean of 7, 1 and 7 would be 5,
  // while the height of 20 pulls the weighted one down to 2.
  input[1] = {20, 1, 0, 0};  // loud column with a low low-band pulls the mean down
  const Waveform reduced = resampleWaveformColumns(columnsOf(input), 3);
  ASSERT_EQ(reduced.columns.size(), 3u);
  // Ten columns become three over the same duration, so the rate falls to 150 * 3 / 10 = 45.
  EXPECT_DOUBLE_EQ(reduced.columnsPerSecond, 45.0);
  // Ranges 0-2, 3-5, 6-9.
  EXPECT_EQ(reduced.columns[0].height, 20);
  EXPECT_EQ(reduced.columns[0].low, 2);  // (1*7 + 20*1 + 3*7) / 24 = 2.0
  EXPECT_EQ(reduced.columns[1].height, 6);
  EXPECT_EQ(reduced.columns[1].high, 7);
  EXPECT_EQ(reduced.columns[2].height, 10);
  EXPECT_EQ(reduced.columns[2].low, 0);
}

TEST(WaveformBuilderTests, ReducingToOverviewAndDetailSizes) {
  const std::vector<int16_t> samples = sine(440, 44100, 44100 * 4);
  const Waveform built = build(samples, 44100);
  ASSERT_EQ(built.columns.size(), 600u);
  // Asking for more columns than the 600 there are returns them unchanged; the function does not
  // stretch.
  const Waveform same = resampleWaveformColumns(built, 2048);
  EXPECT_EQ(same.columns.size(), 600u);
  EXPECT_EQ(same.columnsPerSecond, 150.0);

  const Waveform long1 =
      columnsOf(std::vector<WaveformColumn>(250000, WaveformColumn{31, 7, 0, 0}));
  // Neither count divides 250000: an output column covers about 122 inputs in one case and 1.25 in
  // the other. Checking the last column shows that the uneven ranges still reach the end.
  for (const uint64_t count : {2048u, 200000u}) {
    const Waveform reduced = resampleWaveformColumns(long1, count);
    EXPECT_EQ(reduced.columns.size(), count);
    EXPECT_DOUBLE_EQ(reduced.columnsPerSecond, 150.0 * static_cast<double>(count) / 250000.0);
    EXPECT_EQ(reduced.columns.back().height, 31);
    EXPECT_EQ(reduced.columns.back().low, 7);
  }
  EXPECT_TRUE(resampleWaveformColumns(built, 0).columns.empty());
  EXPECT_TRUE(resampleWaveformColumns(Waveform{}, 10).columns.empty());
  // All heights are 0, so the weights of the band mean add up to 0 as well; the result must still
  // be zero in every bit.
  const Waveform silent = resampleWaveformColumns(columnsOf(std::vector<WaveformColumn>(10)), 2);
  EXPECT_EQ(std::bit_cast<uint32_t>(silent.columns[0]), 0u);
}

}  // namespace
}  // namespace zel
