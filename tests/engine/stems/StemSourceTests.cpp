/*
 * Checks how four stems are mixed into one stereo stream: its length and description, reads that
 * overrun either end, gain ramps and allocation. Each test moves a block from indexStems into a
 * source, reads from it and, where values matter, compares them with the sum expectedLeft works
 * out from the same numbering. At unit gains the stems add up to at most 1015 + 2015 + 3015 + 4015
 * = 10060, well below 32768, so no expected value comes near full scale.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/stems/StemSource.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

constexpr int64_t kFrames = 16;

// Stem i holds (i + 1) * 1000 + frame on the left and its negation on the
// right, so an output value tells which stems and frame made it.
StemBuffers indexStems(int64_t frames = kFrames) {
  StemBuffers buffers;
  buffers.frames = frames;
  buffers.sampleRate = 44100;
  buffers.quality = 1;
  buffers.label = "model";
  for (int i = 0; i < kStemCount; ++i) {
    for (int64_t f = 0; f < frames; ++f) {
      buffers.stems[i].push_back(static_cast<int16_t>((i + 1) * 1000 + f));
      buffers.stems[i].push_back(static_cast<int16_t>(-((i + 1) * 1000 + f)));
    }
  }
  return buffers;
}

// The left value of a frame at gains g, in 1/32768 units.
float expectedLeft(int64_t frame, const float (&g)[4]) {
  float sum = 0;
  for (int i = 0; i < kStemCount; ++i) sum += g[i] * static_cast<float>((i + 1) * 1000 + frame);
  return sum;
}

TEST(StemSourceTest, TakesTheShortestStemAndDescribesItself) {
  StemBuffers buffers = indexStems();
  // Twenty samples are ten stereo frames, so the source must end at frame 10 although the other
  // stems hold 16.
  buffers.stems[2].resize(20);
  StemSource source(std::move(buffers));
  EXPECT_EQ(source.frameCount(), 10);
  EXPECT_EQ(source.sampleRate(), 44100);
  EXPECT_EQ(source.stemCount(), 4);
  EXPECT_EQ(source.int16Data(), nullptr);
  EXPECT_EQ(source.quality(), 1);
  EXPECT_EQ(source.label(), "model");
  // Samples past the shortest stem still count as held: 3 * 32 + 20 = 116 samples, 232 bytes.
  EXPECT_EQ(source.residentBytes(), (3 * 32 + 20) * sizeof(int16_t));
  std::vector<float> out(2 * 4, 9.0f);
  // Only frames 8 and 9 exist, so two are written and the rest is cleared; out[4] is the left
  // value of the third frame.
  EXPECT_EQ(source.read(8, out.data(), 4), 2);
  EXPECT_EQ(out[4], 0.0f);
}

TEST(StemSourceTest, ReadsPlaceAndRampTheStems) {
  const float ones[4] = {1, 1, 1, 1};
  const float bassOut[4] = {1, 0, 1, 1};
  const float muted[4] = {0, 0, 0, 0};
  const struct {
    const char* name;
    int64_t start;
    int32_t frames;
    const float* from;
    const float* to;
    int32_t written;
    int32_t offset;  // output frames of leading silence
  } cases[] = {
      {"before the block", -10, 4, nullptr, nullptr, 0, 0},
      {"partly before", -2, 4, nullptr, nullptr, 2, 2},
      {"near the end", kFrames - 3, 8, ones, bassOut, 3, 0},
      {"bass fade", 4, 8, ones, bassOut, 8, 0},
      {"all muted", 2, 4, muted, muted, 4, 0},
      {"only from", 2, 4, muted, nullptr, 4, 0},
  };
  StemSource source(indexStems());
  for (const auto& c : cases) {
    std::vector<float> out(2 * static_cast<size_t>(c.frames), 9.0f);
    ASSERT_EQ(source.readStems(c.start, out.data(), c.frames, c.from, c.to), c.written) << c.name;
    for (int32_t k = 0; k < c.frames; ++k) {
      float expected = 0;
      if (k >= c.offset && k < c.offset + c.written) {
        float g[4];
        // The ramp spans the frames asked for, not those written: near the end only three come
        // out, yet the bass still falls by 1/7 a frame.
        const float denominator = static_cast<float>(c.frames - 1);
        for (int i = 0; i < 4; ++i) {
          // A null gain set stands for unit gains, so "only from" rises from silence through 1/3
          // and 2/3 to 1.
          const float from = c.from ? c.from[i] : 1.0f;
          const float to = c.to ? c.to[i] : 1.0f;
          g[i] = from + (to - from) / denominator * static_cast<float>(k);
        }
        expected = expectedLeft(c.start + k, g) / 32768.0f;
      }
      EXPECT_NEAR(out[2 * k], expected, 1e-5) << c.name << " frame " << k;
      EXPECT_NEAR(out[2 * k + 1], -expected, 1e-5) << c.name << " frame " << k;
    }
  }
}

TEST(StemSourceTest, BassFadeEndsAtZeroAndReadEqualsUnitGains) {
  StemSource source(indexStems());
  const float ones[4] = {1, 1, 1, 1};
  const float bassOut[4] = {1, 0, 1, 1};
  std::vector<float> faded(2 * 8), plain(2 * 8), unit(2 * 8);
  source.readStems(0, faded.data(), 8, ones, bassOut);
  const float withoutBass[4] = {1, 0, 1, 1};
  // Index 14 is the left value of frame 7, the last one, where the bass must be gone: 1007 + 3007
  // + 4007 = 8021.
  EXPECT_NEAR(faded[14] * 32768.0f, expectedLeft(7, withoutBass), 1e-3);
  source.read(3, plain.data(), 8);
  source.readStems(3, unit.data(), 8, ones, ones);
  EXPECT_EQ(plain, unit);
}

TEST(StemSourceTest, ReadsAllocateNothing) {
  StemSource source(indexStems());
  const float from[4] = {1, 0.5f, 0, 1};
  const float to[4] = {0, 0.5f, 0, 1};
  std::vector<float> out(2 * 512);
  test::AllocationCounter counter;
  source.readStems(-3, out.data(), 512, from, to);
  source.read(5, out.data(), 512);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
